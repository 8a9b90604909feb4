#pragma once

// Seeded generator of INI files as real ones go wrong: every blank Windows knows and a few
// it does not, NULs, every line ending, byte order marks and UTF-16, headers with text after
// them or without their bracket, quotes, comments, duplicates, long lines, bytes 0x80-0xFF.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bfq::test {

struct HostileFile {
    std::string bytes;
    // What a reader could ask: section names and keys as written in the file, give or take
    // the blanks around them, with some that are not there.
    std::vector<std::pair<std::string, std::string>> questions;
    bool unmarkedUtf16 = false;  // a file no reader understands: nothing is written into it
};

class HostileIniGenerator {
public:
    explicit HostileIniGenerator(std::uint64_t seed) : random_(seed) {}

    HostileFile next();

    // A value the tool could write (from a configuration value as read): no blank at either
    // end, no NUL, no line break, no pair of quotes around it; bytes 0x80-0xFF included.
    std::string writableValue();

    std::mt19937_64& random() { return random_; }

private:
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    std::string blanks();
    std::string sectionName();
    std::string keyName();
    std::string value();
    std::string highBytes(std::size_t count);

    std::mt19937_64 random_;
};

}  // namespace bfq::test

// The native profile layer against Windows' own profile functions (the probe, under Wine):
// the same questions about the same files must get the same answers, byte for byte, apart
// from the deliberate differences. The probe answers a whole batch in one process.
//
// Environment: BFQ_PROBE (profile_probe.exe), BFQ_RUNNER (Wine's loader), BFQ_WINEPREFIX,
// BFQ_TOOL (the .exe) and BFQ_NATIVE_TOOL for whole runs. BFQ_DIFFERENTIAL_FILES (default
// 3000) and BFQ_DIFFERENTIAL_SEED set how many generated files and which.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deliberate_differences.h"
#include "hostile_ini.h"
#include "ini_text.h"
#include "profile.h"
#include "scratch.h"
#include "text_encoding.h"

namespace bp = bfq::platform;
using namespace bfq::test;

namespace {

// Gives the fallback when the variable is unset and also when it is set but empty, so an empty
// BFQ_ variable counts as unset.
std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Reads the variable in base 10. Only an unset or empty variable gives the fallback: text that
// does not start with digits reads as 0 through strtoull.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const std::string text = env(name);
    return text.empty() ? fallback : std::strtoull(text.c_str(), nullptr, 10);
}

// Writes two lowercase digits per byte, high half first, so byte 0xA3 becomes "a3". Each request
// and answer is one line, and this is how sections, keys and buffers holding NULs or line breaks
// fit on it.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Reverses hex by reading two characters at a time. The loop needs a full pair, so a trailing odd
// character is dropped.
std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Bytes as a C string literal would show them.
std::string escaped(std::string_view bytes, std::size_t limit = 400) {
    std::string out;
    // Shows at most limit bytes. A longer input gets its full size appended afterwards, so one
    // huge file cannot flood a failure message.
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char code[8];
        // Line ends are shown as escapes, so a difference between CR, LF and CRLF stays visible
        // and the message stays on one line.
        if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else if (b == '\\') out += "\\\\";
        else if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
        else {
            // Any byte outside printable ASCII is shown as an uppercase \x escape, e.g. 0x1A as
            // "\x1A".
            std::snprintf(code, sizeof code, "\\x%02X", b);
            out += code;
        }
    }
    if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Wraps the text in single quotes for the shell. Each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the probe once over a batch of requests; one answer line per request.
std::vector<std::string> askWindows(const ScratchDir& scratch, const std::vector<std::string>& requests,
                                    const std::string& locale = "C") {
    // Writes one request per line. The old answer file is removed first, so a probe that writes
    // nothing cannot leave the answers of an earlier batch to be read as this one's.
    const std::string requestFile = scratch / "requests.txt", answerFile = scratch / "answers.txt";
    {
        std::ofstream out(requestFile, std::ios::binary);
        for (const std::string& r : requests) out << r << '\n';
    }
    std::filesystem::remove(answerFile);
    // env -i empties the environment, so only PATH, HOME, WINEPREFIX, WINEDEBUG and LC_ALL reach
    // Wine. LC_ALL decides the code page Wine takes, as the locale test checks, and WINEDEBUG=-all
    // keeps Wine's debug output out.
    const std::string command = "env -i PATH=/usr/bin:/bin HOME=" + shellQuoted(scratch.path()) +
                                " WINEPREFIX=" + shellQuoted(env("BFQ_WINEPREFIX")) + " WINEDEBUG=-all LC_ALL=" +
                                shellQuoted(locale) + " " + shellQuoted(env("BFQ_RUNNER")) + " " +
                                shellQuoted(env("BFQ_PROBE")) + " " + shellQuoted(requestFile) + " " +
                                shellQuoted(answerFile) + " 2>/dev/null";
    // Now and then Wine fails to start a process: once more before calling it a failure.
    int status = std::system(command.c_str());
    // A second try is made only when the first did not exit with status 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status = std::system(command.c_str());
    // A failed probe is recorded but the test goes on. Any answer lines that are missing read as
    // "(no answer)" in Batch::answers.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<std::string> answers;
    std::ifstream in(answerFile, std::ios::binary);
    for (std::string line; std::getline(in, line);) answers.push_back(line);
    return answers;
}

// Without both the probe and Wine's loader, every test here skips.
bool haveWindows() { return !env("BFQ_PROBE").empty() && !env("BFQ_RUNNER").empty(); }

// Section questions are put to Windows alone, and nativeAnswer answers them with "".
enum class Kind { Names, String, Int, Section };

// size is used only by String questions, as the buffer size of the read.
struct Question {
    Kind kind;
    std::size_t file;
    std::string section, key;
    std::uint32_t size = 0;
};

// Each question refers to a file by its index in paths.
struct Batch {
    std::vector<std::string> paths;  // one per file
    std::vector<Question> questions;

    void names(std::size_t file) { questions.push_back({Kind::Names, file, "", "", 0}); }
    void string(std::size_t file, const std::string& section, const std::string& key, std::uint32_t size) {
        questions.push_back({Kind::String, file, section, key, size});
    }
    void integer(std::size_t file, const std::string& section, const std::string& key) {
        questions.push_back({Kind::Int, file, section, key, 0});
    }
    void section(std::size_t file, const std::string& name) { questions.push_back({Kind::Section, file, name, "", 0}); }

    // An F line opens each run of questions about one file. It is emitted whenever the file
    // changes from the previous question, so questions about a file must be consecutive or the
    // file is opened again. For example, questions on files 0, 0, 1 give F, N, S, F, I.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::size_t current = SIZE_MAX;
        for (const Question& q : questions) {
            if (q.file != current) {
                out.push_back("F " + hex(paths[q.file]));
                current = q.file;
            }
            switch (q.kind) {
            case Kind::Names: out.push_back("N"); break;
            case Kind::String:
                out.push_back("S " + hex(q.section) + " " + hex(q.key) + " " + std::to_string(q.size));
                break;
            case Kind::Int: out.push_back("I " + hex(q.section) + " " + hex(q.key)); break;
            case Kind::Section: out.push_back("P " + hex(q.section)); break;
            }
        }
        return out;
    }

    // Windows' answers, one per question (the acknowledgements of F requests left out).
    std::vector<std::string> answers(const std::vector<std::string>& lines) const {
        std::vector<std::string> out;
        std::size_t current = SIZE_MAX, at = 0;
        for (const Question& q : questions) {
            if (q.file != current) {
                ++at;
                current = q.file;
            }
            // A question past the end of the answer lines, as after a failed probe, gets "(no
            // answer)" and so counts as a difference.
            out.push_back(at < lines.size() ? lines[at] : "(no answer)");
            ++at;
        }
        return out;
    }
};

// The native layer's answer, in the probe's form.
std::string nativeAnswer(bp::Profile& profile, const Question& q) {
    // Builds each answer as the probe's form, "count hex-bytes". For names this is the count, then
    // the list up to and including its closing NUL, which is count + 1 bytes.
    switch (q.kind) {
    case Kind::Names: {
        std::string names;
        const std::size_t count = profile.listSectionNames(names);
        return std::to_string(count) + " " + hex(names.substr(0, count + 1));
    }
    case Kind::String: {
        // The buffer is filled with '#' beforehand, so bytes the read leaves untouched are
        // compared too. Reads at sizes 1 to 8 show exactly where each side cuts a value short.
        std::string buffer(q.size, '#');
        const std::uint32_t count = profile.readString(q.section.c_str(), q.key.c_str(), buffer.data(), q.size);
        return std::to_string(count) + " " + hex(buffer);
    }
    // A missing key reads as the fallback -777 on both sides and so compares equal.
    case Kind::Int: return std::to_string(profile.readInt(q.section.c_str(), q.key.c_str(), -777));
    case Kind::Section: break;  // asked of Windows alone
    }
    return "";
}

// files and questions are counts. deliberate counts each accepted difference by name, and
// differences holds the text of each unexplained one.
struct Tally {
    std::size_t files = 0, questions = 0;
    std::map<std::string, std::size_t> deliberate;
    std::vector<std::string> differences;
};

// Asks both sides every question of the batch and tallies what differs.
void compare(const ScratchDir& scratch, const Batch& batch, Tally& tally) {
    // windows[i] answers batch.questions[i], because answers() has already dropped the F
    // acknowledgements.
    const std::vector<std::string> windows = batch.answers(askWindows(scratch, batch.requests()));
    // Each file gets one read-only Profile, made at its first question and kept for the rest of
    // the batch.
    std::map<std::size_t, std::unique_ptr<bp::Profile>> profiles;
    for (std::size_t i = 0; i < batch.questions.size(); ++i) {
        const Question& q = batch.questions[i];
        auto& profile = profiles[q.file];
        if (!profile) profile = std::make_unique<bp::Profile>(batch.paths[q.file].c_str(), bp::Access::ReadOnly);
        const std::string native = nativeAnswer(*profile, q);
        ++tally.questions;
        if (native == windows[i]) continue;
        // A string or names difference is accepted only when both counts match and the bytes
        // differ only where the native side has '?'. For example, Windows "l" against native "?"
        // is accepted as no-look-alike.
        if (q.kind != Kind::Int) {
            const std::size_t ws = windows[i].find(' '), ns = native.find(' ');
            const DeliberateDifference* d =
                ws == std::string::npos || ns == std::string::npos
                    ? nullptr
                    : deliberateStringDifference(unhex(windows[i].substr(ws + 1)), unhex(native.substr(ns + 1)));
            if (d != nullptr && windows[i].substr(0, ws) == native.substr(0, ns)) {
                ++tally.deliberate[d->name];
                continue;
            }
        }
        // The value's first 29 characters are read as readInt reads them, and both answers are
        // parsed back to numbers. The difference is accepted only if the native side read 0 and
        // Windows' value is what readAsWindows gives for a prefixed or out-of-range text. For
        // example, "0x10" read as 16 against 0 is integer-with-base-prefix.
        if (q.kind == Kind::Int) {
            char text[30] = {};
            profile->readString(q.section.c_str(), q.key.c_str(), text, sizeof text);
            const DeliberateDifference* d =
                deliberateIntegerDifference(text, std::atoi(windows[i].c_str()), std::atoi(native.c_str()));
            if (d != nullptr) {
                ++tally.deliberate[d->name];
                continue;
            }
        }
        // An unexplained difference carries the whole file, escaped, so it can be reproduced from
        // the message alone.
        std::string bytes;
        std::ifstream in(batch.paths[q.file], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const char* kinds[] = {"names", "string", "int"};
        std::string shownWindows = windows[i], shownNative = native;
        if (q.kind != Kind::Int) {
            const auto show = [](const std::string& a) {
                const std::size_t space = a.find(' ');
                return space == std::string::npos ? a : a.substr(0, space) + " \"" + escaped(unhex(a.substr(space + 1))) + "\"";
            };
            shownWindows = show(windows[i]);
            shownNative = show(native);
        }
        tally.differences.push_back(std::string(kinds[static_cast<int>(q.kind)]) + " [" + escaped(q.section) + "] " +
                                    escaped(q.key) + (q.size ? " size " + std::to_string(q.size) : "") +
                                    "\n    file:    \"" + escaped(bytes) + "\"\n    windows: " + shownWindows +
                                    "\n    native:  " + shownNative);
    }
}

// Prints the totals and each deliberate count, then at most the first 25 differences.
void report(const Tally& tally, const char* what) {
    std::printf("%s: %zu files, %zu questions, %zu differences", what, tally.files, tally.questions,
                tally.differences.size());
    for (const auto& [name, count] : tally.deliberate) std::printf(", %zu deliberate (%s)", count, name.c_str());
    std::printf("\n");
    for (std::size_t i = 0; i < tally.differences.size() && i < 25; ++i) {
        std::printf("  %s\n", tally.differences[i].c_str());
    }
}

// Only .cfg files of the corpus folder are taken, in the order the directory iterator gives.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(BFQ_FUZZ_CORPUS)) {
        if (entry.path().extension() == ".cfg") files.push_back(entry.path().string());
    }
    return files;
}

// Sizes small enough to cut even a short value, to compare how both sides end a truncated buffer.
constexpr std::uint32_t kSmallSizes[] = {1, 2, 3, 8};

// Every question about one file: its section names, and each asked key as a string at
// 512 bytes and as an integer; the first key also at small sizes.
void askAbout(Batch& batch, std::size_t file, const std::vector<std::pair<std::string, std::string>>& questions) {
    // The small sizes apply only to the first key, which keeps the batch small.
    batch.names(file);
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& [section, key] = questions[i];
        batch.string(file, section, key, 512);
        batch.integer(file, section, key);
        if (i == 0) {
            for (const std::uint32_t size : kSmallSizes) batch.string(file, section, key, size);
        }
    }
}

// The write check finds this section by name, so no file may already hold it.
const char* const kWrittenSection = "Area.990";  // a name no generated or corpus file holds
// Written in this order. The values in Written line up with these keys, and asRead reads these
// keys in the same order.
const char* const kWrittenKeys[] = {"Title", "Local", "Layer", "Active", "Required"};

}  // namespace

TEST(Differential, ReadsAndWritesAsWindowsDoes) {
    if (!haveWindows()) GTEST_SKIP() << "needs BFQ_PROBE and BFQ_RUNNER";
    const std::uint64_t files = envNumber("BFQ_DIFFERENTIAL_FILES", 3000);
    const std::uint64_t seed = envNumber("BFQ_DIFFERENTIAL_SEED", 20261212);
    // One Wine process answers up to this many generated files at a time.
    const std::uint64_t perBatch = 1000;
    HostileIniGenerator generator(seed);
    Tally reads, writes;
    std::size_t writeMismatches = 0;
    std::vector<std::string> corpus = corpusFiles();

    for (std::uint64_t done = 0; done < files;) {
        ScratchDir scratch;
        Batch batch;
        // What each written copy must read back as, through Windows.
        struct Written {
            std::size_t file;
            std::vector<std::string> values;
        };
        std::vector<Written> written;
        const std::uint64_t count = std::min(perBatch, files - done);
        for (std::uint64_t i = 0; i < count; ++i) {
            HostileFile file = generator.next();
            // generator.next() is still called for a corpus file, so the generated files that
            // follow stay the same ones for a given seed. Corpus files are taken from the back of
            // the list until it is empty.
            if (!corpus.empty()) {
                // The fuzz corpus goes first, asked what the generator would ask of a file.
                std::ifstream in(corpus.back(), std::ios::binary);
                file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                file.questions = {{"General", "Title"}, {"Area.001", "Title"}, {"Area.001", "Layer"},
                                  {"Area.002", "Local"}, {"A", "k"}};
                // Corpus files are treated as not unmarked UTF-16, so each of them also gets a
                // write.
                file.unmarkedUtf16 = false;
                corpus.pop_back();
            }
            const std::size_t index = batch.paths.size();
            batch.paths.push_back(scratch / ("case" + std::to_string(i) + ".cfg"));
            writeFile(batch.paths.back(), file.bytes);
            askAbout(batch, index, file.questions);
            // Unmarked UTF-16 files are only read, never written.
            if (file.unmarkedUtf16) continue;

            // The same file after a native write of a new section: Windows must list it last and
            // read each value exactly as given.
            const std::size_t copy = batch.paths.size();
            batch.paths.push_back(scratch / ("case" + std::to_string(i) + ".written.cfg"));
            writeFile(batch.paths.back(), file.bytes);
            // The two titles are generated text, followed by a layer of 7 and two flags. Each
            // value must read back through Windows exactly as given.
            Written w{copy, {generator.writableValue(), generator.writableValue(), "7", "TRUE", "FALSE"}};
            std::string keyValues;
            for (std::size_t k = 0; k < std::size(kWrittenKeys); ++k) {
                keyValues += std::string(kWrittenKeys[k]) + "=" + w.values[k] + '\0';
            }
            // The second NUL ends the list: "Title=a\0...Required=FALSE\0\0".
            keyValues += '\0';
            bp::Profile profile(batch.paths.back().c_str());
            // The Profile is opened with its default access and must be held before writeSection.
            // A failed lock or write ends the whole test at once.
            ASSERT_EQ(profile.lockExclusive(), bp::LockStatus::Held);  // only a held library is written
            ASSERT_EQ(profile.writeSection(kWrittenSection, keyValues.c_str()), bp::WriteStatus::Written)
                << escaped(file.bytes);
            batch.names(copy);
            for (const char* key : kWrittenKeys) batch.string(copy, kWrittenSection, key, 512);
            written.push_back(std::move(w));
        }
        // The written copies are read in the same batch, so their names and values are also
        // compared between both sides.
        compare(scratch, batch, reads);
        // reads.files counts the original files and writes.files the written copies, which
        // together make up batch.paths.
        reads.files += batch.paths.size() - written.size();
        writes.files += written.size();

        // The written copies, through Windows alone.
        Batch check;
        // Copying the paths keeps the file indices of written the same in check.
        check.paths = batch.paths;
        for (const Written& w : written) {
            check.names(w.file);
            for (const char* key : kWrittenKeys) check.string(w.file, kWrittenSection, key, 512);
        }
        const std::vector<std::string> answers = check.answers(askWindows(scratch, check.requests()));
        for (std::size_t i = 0, at = 0; i < written.size(); ++i) {
            // For each written file the answers come in check's order: its names, then the five
            // values in key order.
            const std::string& names = answers[at++];
            const std::string listed = unhex(names.substr(names.find(' ') + 1));
            // The section's own NUL and the list's closing NUL, so the match holds only when the
            // written section is the last name listed.
            const std::string last = std::string(kWrittenSection) + std::string(2, '\0');
            bool exact = listed.size() >= last.size() && listed.compare(listed.size() - last.size(), last.size(), last) == 0;
            std::string got;
            for (const std::string& value : written[i].values) {
                const std::string& a = answers[at++];
                const std::string buffer = unhex(a.substr(a.find(' ') + 1));
                // A value ends at the first NUL of the 512-byte buffer. The '#' padding after it
                // is not compared.
                const std::string read = buffer.substr(0, buffer.find('\0'));
                exact = exact && read == value;
                got += " [" + escaped(read) + "/" + escaped(value) + "]";
                ++writes.questions;
            }
            if (!exact) {
                ++writeMismatches;
                std::string bytes;
                std::ifstream in(check.paths[written[i].file], std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                writes.differences.push_back("written file: \"" + escaped(bytes) + "\"\n    names: \"" +
                                             escaped(listed) + "\"\n    read/given:" + got);
            }
        }
        // done counts generated files, so the corpus takes the place of generated files and does
        // not add to them.
        done += count;
    }
    report(reads, "reads");
    report(writes, "writes read back through Windows");
    EXPECT_TRUE(reads.differences.empty());
    EXPECT_EQ(writeMismatches, 0u);
}

namespace {

// A list of NUL-terminated texts (a probe answer's buffer) as its texts, up to the empty one.
std::vector<std::string> textsOf(const std::string& answer) {
    // Drops the count before the space and splits the buffer at NULs, stopping at the first empty
    // text or at the end of the bytes.
    const std::string list = unhex(answer.substr(answer.find(' ') + 1));
    std::vector<std::string> texts;
    for (std::size_t p = 0; p < list.size() && list[p] != '\0'; p = list.find('\0', p) + 1) {
        texts.emplace_back(list.c_str() + p);
        if (list.find('\0', p) == std::string::npos) break;
    }
    return texts;
}

// A section's lines without the first whose key is Layer: the one a removal renumbers.
std::vector<std::string> withoutLayerLine(std::vector<std::string> lines) {
    // Trims blanks and tabs from the key and compares it case-folded. Only the first Layer line is
    // dropped, since that is the one a lookup reads.
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        std::string key = it->substr(0, it->find('='));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
        if (key.size() == 5 && bp::equalsFolded(key, "Layer")) {
            lines.erase(it);
            break;
        }
    }
    return lines;
}

}  // namespace

// Every removal the Linux build makes, read through Windows' own functions: the section is gone
// from the list, every other section holds what it held, and each renumbered Layer reads its new
// number.
TEST(Differential, RemovalsReadAsWindowsReadsThem) {
    if (!haveWindows()) GTEST_SKIP() << "needs BFQ_PROBE and BFQ_RUNNER";
    // Uses a third of the file count, e.g. 1000 files for the default 3000.
    const std::uint64_t files = envNumber("BFQ_DIFFERENTIAL_FILES", 3000) / 3;
    // An offset of the seed gives files other than the read test's for the same setting.
    HostileIniGenerator generator(envNumber("BFQ_DIFFERENTIAL_SEED", 20261212) + 2);
    auto& random = generator.random();
    std::size_t written = 0, refused = 0, checked = 0;
    std::vector<std::string> differences;
    for (std::uint64_t done = 0; done < files;) {
        ScratchDir scratch;
        Batch batch;
        struct Removal {
            std::size_t before, after;
            std::string section;
            std::vector<std::pair<std::string, std::int32_t>> layers;
            // "" is asked as a section name as well, so a removal must not change what Windows
            // answers for an empty name.
            std::vector<std::string> names;  // every name to compare, "" among them
        };
        std::vector<Removal> removals;
        const std::uint64_t count = std::min<std::uint64_t>(1000, files - done);
        for (std::uint64_t i = 0; i < count; ++i) {
            const HostileFile file = generator.next();
            // Unmarked UTF-16 files are left out because they are never written.
            if (file.unmarkedUtf16) continue;
            Removal r;
            r.before = batch.paths.size();
            batch.paths.push_back(scratch / ("case" + std::to_string(i) + ".cfg"));
            writeFile(batch.paths.back(), file.bytes);
            // The original is read only, to list its sections and read their layers before the
            // removal.
            bp::Profile reader(batch.paths.back().c_str(), bp::Access::ReadOnly);
            std::string list;
            reader.listSectionNames(list);
            std::vector<std::string> names;
            for (const char* n = list.c_str(); *n != '\0'; n += std::strlen(n) + 1) names.emplace_back(n);
            // Sections whose name no other section has: what a removal may take and renumber. In a
            // marked file only a name spelled in it as the code page gives it back: Windows lists
            // the others with look-alikes, which then name no section.
            const bool marked = file.bytes.rfind("\xEF\xBB\xBF", 0) == 0 || file.bytes.rfind("\xFF\xFE", 0) == 0 ||
                                file.bytes.rfind("\xFE\xFF", 0) == 0;
            // For a marked file the name is converted back into the file's own encoding and
            // searched for among its bytes. For example, "A" in UTF-16 with FF FE first is the
            // bytes 'A', 0.
            const auto askable = [&](const std::string& n) {
                if (!marked) return true;
                std::u16string wide;
                bp::ansiToWide(n, wide);
                std::string spelled;
                // EF first means UTF-8. FF first means the low byte comes first, and anything else
                // means the high byte comes first.
                if (file.bytes[0] == '\xEF') {
                    bp::wideToUtf8(wide, spelled);
                } else {
                    for (const char16_t u : wide) {
                        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
                        spelled += file.bytes[0] == '\xFF' ? std::string{lo, hi} : std::string{hi, lo};
                    }
                }
                return file.bytes.find(spelled) != std::string::npos;
            };
            // A name a NUL cut short may end in blanks, which a lookup drops: it reaches another section.
            const auto reached = [](std::string n) {
                while (!n.empty() && std::string_view(" \t\v\f\r\n\x1A").find(n.back()) != std::string_view::npos) n.pop_back();
                return n;
            };
            // Keeps names that are askable, already trimmed, and match exactly one listed name
            // once that name is trimmed and compared case-folded.
            std::vector<std::string> unique;
            for (const std::string& n : names) {
                if (!askable(n) || reached(n) != n) continue;
                std::size_t same = 0;
                for (const std::string& m : names) same += bp::equalsFolded(n, reached(m)) ? 1u : 0u;
                if (same == 1) unique.push_back(n);
            }
            // At least two are needed, since the removed section is never the first unique name.
            if (unique.size() < 2) {
                batch.paths.pop_back();
                continue;
            }
            // Picks from unique[1] on. With three unique names, for example, it picks the second
            // or third.
            r.section = unique[1 + random() % (unique.size() - 1)];
            for (const std::string& n : unique) {
                // About half the other sections with a non-zero Layer get it lowered by one, e.g.
                // 5 becomes 4. These are the renumberings passed with the removal.
                const std::int32_t layer = reader.readInt(n.c_str(), "Layer", 0);
                if (n != r.section && layer != 0 && random() % 2 == 0) r.layers.emplace_back(n, layer - 1);
            }
            // The names compared before and after exclude every name that folds to the removed
            // one.
            r.names = {""};
            for (const std::string& n : names) {
                if (!bp::equalsFolded(n, r.section) && askable(n)) r.names.push_back(n);
            }
            r.after = batch.paths.size();
            batch.paths.push_back(scratch / ("case" + std::to_string(i) + ".removed.cfg"));
            writeFile(batch.paths.back(), file.bytes);
            std::vector<bp::LayerChange> changes;
            for (const auto& [n, layer] : r.layers) changes.push_back({n.c_str(), layer});
            bp::Profile profile(batch.paths.back().c_str());
            ASSERT_EQ(profile.lockExclusive(), bp::LockStatus::Held);
            // A refused removal must leave the bytes exactly as they were. Both paths are dropped,
            // so this file asks Windows nothing.
            if (profile.removeSection(r.section.c_str(), changes.data(), changes.size()) != bp::WriteStatus::Written) {
                ++refused;  // refused with nothing changed: nothing for Windows to read
                EXPECT_EQ(readFile(batch.paths.back()), file.bytes) << escaped(file.bytes);
                batch.paths.pop_back();
                batch.paths.pop_back();
                continue;
            }
            ++written;
            // Before and after get the same questions in the same order, so answer k of one file
            // matches answer k of the other.
            for (const std::size_t f : {r.before, r.after}) {
                batch.names(f);
                for (const std::string& n : r.names) batch.section(f, n);
                for (const auto& setting : r.layers) batch.integer(f, setting.first, "Layer");
            }
            removals.push_back(std::move(r));
        }
        const std::vector<std::string> answers = batch.answers(askWindows(scratch, batch.requests()));
        std::size_t at = 0;
        for (const Removal& r : removals) {
            // The names list, one section per compared name, then one Layer per renumbering. For
            // example, 3 names and 2 layers give 6 answers per file and 12 per removal.
            const std::size_t perFile = 1 + r.names.size() + r.layers.size();
            // file 0 is the library before the removal and file 1 after it. The F acknowledgements
            // are already gone from answers.
            const auto answer = [&](std::size_t file, std::size_t k) { return answers[at + file * perFile + k]; };
            std::vector<std::string> expectedNames;
            bool dropped = false;
            // The expected list is the old one with only the first name that folds to the removed
            // section taken out.
            for (const std::string& n : textsOf(answer(0, 0))) {
                if (!dropped && bp::equalsFolded(n, r.section)) {
                    dropped = true;
                    continue;
                }
                expectedNames.push_back(n);
            }
            bool same = dropped && textsOf(answer(1, 0)) == expectedNames;
            std::string what = same ? "" : "names";
            for (std::size_t k = 0; k < r.names.size(); ++k) {
                const bool renumbered = std::any_of(r.layers.begin(), r.layers.end(), [&](const auto& s) {
                    return bp::equalsFolded(s.first, r.names[k]);
                });
                std::vector<std::string> was = textsOf(answer(0, 1 + k)), is = textsOf(answer(1, 1 + k));
                // In a renumbered section the Layer line is set aside here and checked as a number
                // below. Every other line must read the same.
                if (renumbered) {
                    was = withoutLayerLine(was);
                    is = withoutLayerLine(is);
                }
                if (was != is) {
                    same = false;
                    what += " [" + escaped(r.names[k]) + "]";
                }
            }
            for (std::size_t k = 0; k < r.layers.size(); ++k) {
                // Windows' integer reading of the new Layer must equal the asked number, written
                // out in decimal.
                if (answer(1, 1 + r.names.size() + k) != std::to_string(r.layers[k].second)) {
                    same = false;
                    what += " Layer of [" + escaped(r.layers[k].first) + "]: " + answer(1, 1 + r.names.size() + k) +
                            " for " + std::to_string(r.layers[k].second);
                }
            }
            ++checked;
            if (!same) {
                differences.push_back("removed [" + escaped(r.section) + "]:" + what + "\n    before: \"" +
                                      escaped(readFile(batch.paths[r.before]).value_or("")) + "\"\n    after:  \"" +
                                      escaped(readFile(batch.paths[r.after]).value_or("")) + "\"");
            }
            // Moves past both files' answers to the next removal.
            at += 2 * perFile;
        }
        done += count;
    }
    std::printf("removals read back through Windows: %zu written, %zu refused, %zu checked, %zu differences\n",
                written, refused, checked, differences.size());
    for (std::size_t i = 0; i < differences.size() && i < 10; ++i) std::printf("  %s\n", differences[i].c_str());
    EXPECT_TRUE(differences.empty());
    // For example, 100 refusals need more than 400 removals written for the test to pass.
    EXPECT_GT(written, refused * 4) << "most removals are refused: the test tests little";
}

// For each locale, the probe's --acp prints the ANSI code page Wine chose, and codePageForLocale
// must give the same number. xx_YY is among the locales, as one that does not exist.
TEST(Differential, CodePageFromTheLocaleAsWineTakesIt) {
    if (!haveWindows()) GTEST_SKIP() << "needs BFQ_PROBE and BFQ_RUNNER";
    // Under LC_ALL, which Wine honours whether or not the locale is installed.
    const char* const locales[] = {"C", "POSIX", "C.UTF-8", "en_US.UTF-8", "de_DE", "fr_FR.ISO-8859-1", "pl_PL.UTF-8",
                                   "cs_CZ", "hu_HU", "ru_RU.UTF-8", "uk_UA", "bg_BG", "el_GR", "tr_TR", "he_IL",
                                   "ar_SA", "et_EE", "lt_LT", "vi_VN", "th_TH", "ja_JP.UTF-8", "ko_KR", "zh_CN",
                                   "zh_TW", "zh_HK", "sr_RS@latin", "ka_GE", "xx_YY"};
    ScratchDir scratch;
    for (const char* locale : locales) {
        const std::string command = "env -i PATH=/usr/bin:/bin HOME=" + shellQuoted(scratch.path()) +
                                    " WINEPREFIX=" + shellQuoted(env("BFQ_WINEPREFIX")) +
                                    " WINEDEBUG=-all LC_ALL=" + shellQuoted(locale) + " " +
                                    shellQuoted(env("BFQ_RUNNER")) + " " + shellQuoted(env("BFQ_PROBE")) +
                                    " --acp 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        unsigned windows = 0;
        // A probe that printed no number fails the test for that locale.
        const int scanned = std::fscanf(pipe, "%u", &windows);
        ::pclose(pipe);
        ASSERT_EQ(scanned, 1) << locale;
        EXPECT_EQ(bp::codePageForLocale(locale), windows) << locale;
    }
}

namespace {

// status is -1 when the process did not exit normally. library holds the library bytes after the
// run.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string library;  // afterwards
};

// One run of a tool in its own working folder holding config, against the library placed
// below prefix; Wine's text-mode line ends are made plain for the comparison.
ToolRun runTool(const ScratchDir& scratch, const std::string& name, const std::string& prefix, bool underWine,
                const std::string& config, const std::string& library, const std::string& arguments = "") {
    // Each tool gets its own working folder. The library path below the prefix is the same for
    // both builds.
    const std::string work = scratch / (name + "-work"), libraryPath = prefix + "/drive_c/ProgramData/Microsoft/FSX";
    // The earlier run's working folder and library tree are removed, so records or temporary files
    // left beside the library cannot reach this run.
    removeTree(work);
    removeTree(prefix + "/drive_c/ProgramData/Microsoft");
    writeFile(work + "/BrackenfelloquistConfig.ini", config);
    writeFile(libraryPath + "/Scenery.cfg", library);
    const std::string output = scratch / (name + ".out");
    // Under Wine the Windows tool is started through the runner. Otherwise the native tool is run
    // directly.
    const std::string tool = underWine ? shellQuoted(env("BFQ_RUNNER")) + " " + shellQuoted(env("BFQ_TOOL"))
                                       : shellQuoted(env("BFQ_NATIVE_TOOL"));
    const std::string command = "cd " + shellQuoted(work) + " && env -i PATH=/usr/bin:/bin HOME=" +
                                shellQuoted(scratch.path()) + " WINEPREFIX=" + shellQuoted(prefix) +
                                " WINEDEBUG=-all LC_ALL=C " + tool + arguments + " >" + shellQuoted(output) + " 2>/dev/null";
    int status = std::system(command.c_str());
    // Every run prints the banner first: nothing at all is Wine failing to start the process.
    if (underWine && readFile(output).value_or("").empty()) {
        removeTree(libraryPath);
        writeFile(libraryPath + "/Scenery.cfg", library);
        status = std::system(command.c_str());
    }
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string raw = readFile(output).value_or("");
    // Only a CR that comes right before an LF is dropped. A lone CR stays and is compared.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) run.out += raw[i];
    }
    // A library that no longer exists reads as "(gone)", so the two builds still compare.
    run.library = readFile(libraryPath + "/Scenery.cfg").value_or("(gone)");
    if (underWine) removeTree(prefix + "/drive_c/ProgramData/Microsoft");
    return run;
}

// A library as the tool reads it: every section's Title, Local and Layer, in file order. A removal
// renumbers a Layer its own way on each build (the Linux build changes only the digits, so
// "Layer=\x013" keeps its control character), and it is compared as the number it reads.
std::string asRead(const std::string& library, const ScratchDir& scratch, bool layerAsNumber = false) {
    // Reads through a read-only native Profile. Both builds' libraries are therefore compared as
    // the same reader sees them.
    const std::string path = scratch / "read.cfg";
    writeFile(path, library);
    bp::Profile profile(path.c_str(), bp::Access::ReadOnly);
    std::string names, out;
    profile.listSectionNames(names);
    for (const char* name = names.c_str(); *name != '\0'; name += std::strlen(name) + 1) {
        out += std::string("[") + name + "]";
        for (const char* key : kWrittenKeys) {
            char value[512];
            profile.readString(name, key, value, sizeof value);
            // Layer is compared as a number only for removals, where each build writes the
            // renumbered digits its own way.
            const bool number = layerAsNumber && std::strcmp(key, "Layer") == 0;
            out += std::string(" ") + key + "=" + (number ? std::to_string(profile.readInt(name, key, 0)) : value);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(Differential, WholeRunsEndAlikeOnBothBuilds) {
    if (!haveWindows() || env("BFQ_TOOL").empty() || env("BFQ_NATIVE_TOOL").empty()) {
        GTEST_SKIP() << "needs BFQ_TOOL, BFQ_NATIVE_TOOL, BFQ_PROBE and BFQ_RUNNER";
    }
    ::setenv("LC_ALL", "C", 1);  // the libraries are compared as both builds read them, in code page 1252
    // Each of these runs covers one install and one removal.
    const std::uint64_t runs = envNumber("BFQ_DIFFERENTIAL_RUNS", 40);
    HostileIniGenerator generator(envNumber("BFQ_DIFFERENTIAL_SEED", 20261212) + 1);
    auto& random = generator.random();
    // Picks one item uniformly by random() modulo the item count.
    const auto pick = [&](std::initializer_list<const char*> items) {
        return std::string(*(items.begin() + random() % items.size()));
    };
    ScratchDir scratch;
    std::size_t differences = 0;
    std::map<int, std::size_t> codes;
    for (std::uint64_t i = 0; i < runs; ++i) {
        // A library as installers and editors leave them, with the blanks, quotes, NULs and
        // encodings Windows reads its own way.
        const std::string br = pick({"\r\n", "\r\n", "\n", "\r"});
        const std::size_t areas = 1 + random() % 5;
        std::vector<std::string> titles;
        std::string text = "[General]" + br + "Title=FS9 World Scenery" + br;
        for (std::size_t a = 1; a <= areas; ++a) {
            std::string title = pick({"Scenery", "Z\xFCrich Intl", "\"Quoted\"", " \fSpaced\x1A ", "Cut\x02here",
                                      "S\xE3o Paulo", "\xA0Nbsp"});
            title += " " + std::to_string(a);
            titles.push_back(title);
            char header[32];
            std::snprintf(header, sizeof header, "[Area.%03zu]", a);
            text += pick({"", "", "\f", " ", "\x1A"}) + header + br;
            text += "Title=" + title + br;
            text += pick({"Local=", "Local=", " Local\v= ", "local="}) + "Scenery\\" + std::to_string(a) + br;
            text += pick({"Layer=", "Layer=", "Layer= \f", "LAYER=\x01"}) + std::to_string(a) +
                    (random() % 25 == 0 ? "0000000000" : "") + br;
            text += "Active=TRUE" + br + (random() % 2 ? br : "");
        }
        // Each \x02 becomes a NUL or an X on its own coin toss.
        for (char& c : text) {
            if (c == '\x02') c = random() % 2 ? '\0' : 'X';  // a NUL now and then, not always
        }
        // Values 0 to 6 keep the code-page text, 7 makes UTF-8 with its mark, and 8 and 9 make
        // UTF-16 with the FF FE mark, low byte first.
        const std::size_t encoding = random() % 10;
        std::u16string wide;
        bp::ansiToWide(text, wide);
        std::string library = text;
        if (encoding == 7) {
            std::string utf8;
            bp::wideToUtf8(wide, utf8);
            library = "\xEF\xBB\xBF" + utf8;
        } else if (encoding >= 8) {
            library = "\xFF\xFE";
            for (const char16_t u : wide) {
                library += static_cast<char>(u & 0xFF);
                library += static_cast<char>(u >> 8);
            }
        }

        // A request: a title of the library or a new one, in the code page or in UTF-8.
        std::string title = random() % 3 == 0 ? titles[random() % titles.size()]
                                              : pick({"New Scenery", "Z\xC3\xBCrich Intl 1", "\xC5\x81\xC3\xB3\x64\xC5\xBA",
                                                      "S\xE3o Paulo 2", "\"Quoted 3\"", "  Padded  "});
        // The request's title is cut at \x02. find gives npos when there is none, and min then
        // keeps the whole title.
        title.resize(std::min(title.find('\x02'), title.size()));
        const std::string path = pick({"Addon Scenery\\New", "Addon Scenery\\Z\xC3\xBCrich", "Addon Scenery\\\xE4\xB8\xAD"});
        std::string config = "[Config]" + br + "Target=FSX" + br + "Title=" + title + br + "Path=" + path + br;
        if (random() % 4 == 0) config = "\xEF\xBB\xBF" + config;

        // The run, and the removal of one of the library's titles (or of the request's).
        std::string uninstall = config;
        // The uninstall config replaces the request's title with one of the library's titles, or
        // with the request's own title in one case of four.
        const std::size_t titleAt = uninstall.find("Title=") + 6;
        uninstall.replace(titleAt, uninstall.find(br, titleAt) - titleAt,
                          random() % 4 == 0 ? title : titles[random() % titles.size()]);
        // The install and the removal each start from the same generated library, not from the
        // install's result.
        for (const auto& [arguments, cfg] : {std::pair<std::string, std::string>{"", config}, {" --remove", uninstall}}) {
            const ToolRun native = runTool(scratch, "native", scratch / "prefix", false, cfg, library, arguments);
            const ToolRun windows = runTool(scratch, "windows", env("BFQ_WINEPREFIX"), true, cfg, library, arguments);
            // Only the native exit statuses are counted for the summary. A mismatch between the
            // builds is caught by the check below.
            ++codes[native.status];
            const bool removal = !arguments.empty();
            const std::string nativeRead = asRead(native.library, scratch, removal);
            const std::string windowsRead = asRead(windows.library, scratch, removal);
            // A case matches only when the exit status, the printed output with normalised line
            // ends, and the library as read all agree.
            if (native.status != windows.status || native.out != windows.out || nativeRead != windowsRead) {
                ++differences;
                ADD_FAILURE() << "library: \"" << escaped(library) << "\"\nconfig: \"" << escaped(cfg) << "\"" << arguments
                              << "\nnative:  " << native.status << " \"" << escaped(native.out) << "\"\n" << nativeRead
                              << "windows: " << windows.status << " \"" << escaped(windows.out) << "\"\n" << windowsRead;
            }
        }
    }
    std::printf("whole runs and removals: %llu cases each, %zu differences; exit statuses:", static_cast<unsigned long long>(runs),
                differences);
    for (const auto& [code, count] : codes) std::printf(" %d x%zu", code, count);
    std::printf("\n");
}

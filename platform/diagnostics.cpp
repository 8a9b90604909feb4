#include "diagnostics.h"

#include <utility>

namespace bfq::platform {

namespace {
// One run, one thread: a single note is enough.
std::string& note() {
    static std::string text;
    return text;
}
}  // namespace

void noteFailure(std::string text) { note() = std::move(text); }

const std::string& failureNote() { return note(); }

void clearFailureNote() { note().clear(); }

namespace {
std::vector<std::string>& asides() {
    static std::vector<std::string> texts;
    return texts;
}
}  // namespace

void noteAside(std::string text) { asides().push_back(std::move(text)); }

const std::vector<std::string>& notesAside() { return asides(); }

}  // namespace bfq::platform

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

}  // namespace bfq::platform

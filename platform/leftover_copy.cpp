#include "leftover_copy.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "ini_text.h"

namespace bfq::platform {

namespace {

using Section = IniText::SectionContent;

// The keys of an area as this tool writes it, in their order.
constexpr std::string_view kAreaKeys[] = {"Title", "Local", "Layer", "Active", "Required"};
constexpr std::size_t kAreaKeyCount = sizeof kAreaKeys / sizeof kAreaKeys[0];

bool isAreaName(std::string_view name) {
    if (name.size() <= 5 || !equalsFolded(name.substr(0, 5), "Area.")) return false;
    for (const char c : name.substr(5)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool sameSection(const Section& a, const Section& b) {
    if (!equalsFolded(a.name, b.name) || a.keys.size() != b.keys.size()) return false;
    for (std::size_t k = 0; k < a.keys.size(); ++k) {
        if (!equalsFolded(a.keys[k].first, b.keys[k].first) || a.keys[k].second != b.keys[k].second) return false;
    }
    return true;
}

// The section as a write stopped inside it leaves it: its first keys, each whole. Only whole
// lines are judged, so a shorter value is someone's edit, not a cut.
bool isStartOf(const Section& cut, const Section& whole) {
    if (!equalsFolded(cut.name, whole.name) || cut.keys.size() > whole.keys.size()) return false;
    for (std::size_t k = 0; k < cut.keys.size(); ++k) {
        if (!equalsFolded(cut.keys[k].first, whole.keys[k].first) || cut.keys[k].second != whole.keys[k].second) {
            return false;
        }
    }
    return true;
}

// How many of an area's keys the section holds, in the tool's order; -1 when it is no area of ours.
int areaKeysHeld(const Section& section) {
    if (!isAreaName(section.name) || section.keys.size() > kAreaKeyCount) return -1;
    for (std::size_t k = 0; k < section.keys.size(); ++k) {
        if (!equalsFolded(section.keys[k].first, kAreaKeys[k])) return -1;
    }
    return static_cast<int>(section.keys.size());
}

// The file up to its last line break, in its own encoding: a write stopped inside a line
// leaves a last line that may read as anything (a cut header as a key, a cut key as another).
std::string wholeLines(const std::string& bytes, TextEncoding encoding) {
    const bool le = encoding == TextEncoding::Utf16Le, be = encoding == TextEncoding::Utf16Be;
    const std::size_t unit = le || be ? 2 : 1;
    const std::size_t start = le || be ? 2 : 0;  // after the byte order mark
    const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    for (std::size_t end = bytes.size() - (bytes.size() - start) % unit; end >= start + unit; end -= unit) {
        const char low = bytes[end - (be ? 1 : unit)];
        const char high = unit == 2 ? bytes[end - (be ? 2 : 1)] : '\0';
        if (high == '\0' && isBreak(low)) return bytes.substr(0, end);
    }
    return bytes.substr(0, std::min(start, bytes.size()));
}

CopyVerdict judgeWholeLines(const std::string& libraryBytes, const std::string& copyBytes) {
    const IniText libraryDocument(libraryBytes);
    const IniText copyDocument(copyBytes);
    const std::vector<Section> library = libraryDocument.contents();
    const std::vector<Section> copy = copyDocument.contents();
    if (library.size() > copy.size() + 1) return CopyVerdict::CannotTell;
    // Every section before the last one the library holds must be the copy's, exactly.
    const std::size_t whole = library.empty() ? 0 : library.size() - 1;
    for (std::size_t s = 0; s < whole; ++s) {
        if (!sameSection(library[s], copy[s])) return CopyVerdict::CannotTell;
    }
    if (library.empty()) return copy.empty() ? CopyVerdict::LibraryWhole : CopyVerdict::LibraryCutShort;
    const Section& last = library.back();
    if (library.size() <= copy.size()) {
        if (library.size() == copy.size() && sameSection(last, copy.back())) return CopyVerdict::LibraryWhole;
        return isStartOf(last, copy[library.size() - 1]) ? CopyVerdict::LibraryCutShort : CopyVerdict::CannotTell;
    }
    // One section more than the copy: the area the stopped run was adding, whole or begun.
    const int held = areaKeysHeld(last);
    if (held < 0) return CopyVerdict::CannotTell;
    // The writer ends every line, the last one too: without that, the last value may be cut.
    const bool complete = held == static_cast<int>(kAreaKeyCount) && libraryDocument.endsWithLineBreak();
    return complete ? CopyVerdict::LibraryWhole : CopyVerdict::LibraryCutShort;
}

}  // namespace

CopyVerdict judgeAgainstCopy(const std::string& libraryBytes, const std::string& copyBytes) {
    if (libraryBytes == copyBytes) return CopyVerdict::LibraryWhole;
    const IniText library(libraryBytes);
    if (library.endsWithLineBreak()) return judgeWholeLines(libraryBytes, copyBytes);
    // Cut inside a line: at best the copy cut short, whatever its whole lines are.
    const CopyVerdict head = judgeWholeLines(wholeLines(libraryBytes, library.encoding()), copyBytes);
    return head == CopyVerdict::CannotTell ? CopyVerdict::CannotTell : CopyVerdict::LibraryCutShort;
}

}  // namespace bfq::platform

#pragma once

// A run that writes the library in place first keeps a whole copy of it beside it. When a
// run finds such a copy, an earlier one was stopped before it could remove it: the library
// may be whole, or cut short by the stop. This judges which, comparing what a reader sees
// (sections, keys, values) rather than bytes, since the system's writer rewrites the file.

#include <string>

namespace bfq::platform {

enum class CopyVerdict {
    LibraryWhole,     // the copy itself, or the copy and one whole area after it: the copy may go
    LibraryCutShort,  // the copy cut short, or with the start of one area after it: the copy goes back
    CannotTell,       // anything else: someone else changed it, and only the user can choose
};

CopyVerdict judgeAgainstCopy(const std::string& library, const std::string& copy);

}  // namespace bfq::platform

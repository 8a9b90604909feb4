// The copy of the library the in-place write keeps beside it, and what a later run does
// with the copy and the temporary files an interrupted run left behind.

#include <cstring>

#include "diagnostics.h"
#include "leftover_copy.h"
#include "windows/files.h"

namespace bfq::platform {

namespace {

// The copy is made under this name and renamed once whole, so that Scenery.cfg.bfq-backup
// is never a copy cut short.
std::string unfinishedBackupPathOf(const std::string& library) { return backupPathOf(library) + ".new"; }

// The native build writes a new library as ".<name>.new-XXXXXX" beside it and renames it over
// the old one; a native run killed before the rename leaves it behind, never needed again.
void removeNativeTemporaries(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string prefix = ".";  // built in steps: g++ 12's -O2 sees a false overlap in "." + name
    prefix += path.substr(slash == std::string::npos ? 0 : slash + 1);
    prefix += ".new-";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::size_t length = std::strlen(found.cFileName);
        const bool isTemporary =
            length == prefix.size() + 6 && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (isTemporary) removeOwnFile(folder + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool flushFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

LockStatus copyLeftBeside(const std::string& why) {
    noteFailure(why);
    return LockStatus::CopyLeftBeside;
}

}  // namespace

namespace {

// Reads the copy beside the library, if there is one (found), and judges which of the two is
// whole. CopyLeftBeside, with a note, when they cannot be read or the judgement cannot tell.
LockStatus judgeCopy(const std::string& path, bool& found, std::string& library, std::string& copy,
                     CopyVerdict& verdict) {
    const std::string backup = backupPathOf(path);
    const DWORD attributes = GetFileAttributesA(backup.c_str());
    verdict = CopyVerdict::LibraryWhole;
    found = attributes != INVALID_FILE_ATTRIBUTES;
    if (!found) return LockStatus::Held;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return copyLeftBeside(backup + " is a folder");
    if (!readWholeFile(backup, copy)) return copyLeftBeside("could not read " + backup);
    if (!readWholeFile(path, library)) return copyLeftBeside("could not read " + path);
    verdict = judgeAgainstCopy(library, copy);
    if (verdict != CopyVerdict::CannotTell) return LockStatus::Held;
    return copyLeftBeside(path + " was changed since an interrupted run left " + backup +
                          " beside it: neither is written over");
}

}  // namespace

LockStatus settleLeftovers(const std::string& path) {
    // Neither is ever the only whole library: without their rename nothing was written.
    removeOwnFile(unfinishedBackupPathOf(path));
    removeNativeTemporaries(path);

    bool found = false;
    std::string library, copy;
    CopyVerdict verdict = CopyVerdict::LibraryWhole;
    const LockStatus judged = judgeCopy(path, found, library, copy, verdict);
    if (judged != LockStatus::Held || !found) return judged;
    const std::string backup = backupPathOf(path);
    // Cut short: the earlier run was stopped while the system wrote the library, and the copy is the old one.
    const bool putBack = verdict == CopyVerdict::LibraryCutShort;
    return (!putBack || overwriteInPlace(path, copy)) && removeOwnFile(backup) ? LockStatus::Held
                                                                              : LockStatus::CopyLeftBeside;
}

LockStatus judgeLeftovers(const std::string& path, std::string& readFrom) {
    bool found = false;
    std::string library, copy;
    CopyVerdict verdict = CopyVerdict::LibraryWhole;
    const LockStatus judged = judgeCopy(path, found, library, copy, verdict);
    readFrom = judged == LockStatus::Held && verdict == CopyVerdict::LibraryCutShort ? backupPathOf(path) : path;
    return judged;
}

bool keepBackup(const std::string& path, const std::string& original) {
    const std::string unfinished = unfinishedBackupPathOf(path);
    const std::string backup = backupPathOf(path);
    // No room for the copy is no room for the new library either, and nothing is touched yet.
    if (!CopyFileA(path.c_str(), unfinished.c_str(), TRUE)) {
        noteSystemFailure("could not copy the library to", unfinished, GetLastError());
        removeOwnFile(unfinished);
        return false;
    }
    // The copy takes the library's attributes; a read-only copy could not be removed afterwards.
    if (!SetFileAttributesA(unfinished.c_str(), FILE_ATTRIBUTE_NORMAL) || !flushFile(unfinished)) {
        noteSystemFailure("could not finish the copy", unfinished, GetLastError());
        removeOwnFile(unfinished);
        return false;
    }
    std::string copied;
    if (!readWholeFile(unfinished, copied) || copied != original) {
        noteFailure("the copy " + unfinished + " did not come out whole");
        removeOwnFile(unfinished);
        return false;
    }
    if (!MoveFileExA(unfinished.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        noteSystemFailure("could not rename the copy to", backup, GetLastError());
        removeOwnFile(unfinished);
        return false;
    }
    return true;
}

}  // namespace bfq::platform

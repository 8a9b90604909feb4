#pragma once

// What the Windows side of the platform layer shares between its files: the system's
// reasons in words, and the few file operations the library's safety rests on.
// Included by platform/ only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "profile.h"

namespace bfq::platform {

// The system's text for an error code, on one line.
std::string systemReason(DWORD error);

// Records "<what> <path>: <the system's reason>" for standard error.
void noteSystemFailure(const char* what, const std::string& path, DWORD error);

// The whole file, read through the file system rather than the profile functions.
bool readWholeFile(const std::string& path, std::string& bytes);

// Deletes a file this tool made, read-only, hidden or system as it may be (a copy takes the
// library's attributes). True when the file is gone, or was never there.
bool removeOwnFile(const std::string& path);

// Puts bytes into the file in place, flushed: the file keeps its identity, links and
// attributes (read-only too, lifted for the write and set again).
bool overwriteInPlace(const std::string& path, const std::string& bytes);

// The name of the copy an in-place write keeps beside the library.
std::string backupPathOf(const std::string& library);

// Holding one library against other runs: the named mutex every Windows run of any user
// takes, and a lock on the library file itself, which native runs take too.
struct LibraryLock {
    HANDLE mutex = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
};
LockStatus holdLibrary(const std::string& path, LibraryLock& lock);
void releaseLibrary(LibraryLock& lock);

// Under the lock, before the library is read: finishes what an interrupted run left beside it.
LockStatus settleLeftovers(const std::string& path);

// The same judgement without changing anything, for a dry run: readFrom names the file the
// run would read once settled (the copy, when it would be put back).
LockStatus judgeLeftovers(const std::string& path, std::string& readFrom);

// Makes the whole, flushed copy of the library beside it that an in-place write needs.
bool keepBackup(const std::string& path, const std::string& original);

}  // namespace bfq::platform

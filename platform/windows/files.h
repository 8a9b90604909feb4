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

// From an open file, from its start, at most limit bytes (false when it holds more).
bool readOpenFile(HANDLE file, std::string& bytes, ULONGLONG limit);

// Whether two full names name the same place, as the system compares names (letter case aside).
bool sameFileName(const std::string& a, const std::string& b);

// Opens a file that may not be ours once, and reads it only when it is a plain disk file that
// leads to no other file, of at most limit bytes: never a link, a device or a pipe, never without
// end. True when read, or when there is none (found false); else why says what it is.
bool readPlainFile(const std::string& name, ULONGLONG limit, bool& found, std::string& bytes, std::string& why);

// Deletes a file this tool made, read-only, hidden or system as it may be (a copy takes the
// library's attributes). True when the file is gone, or was never there.
bool removeOwnFile(const std::string& path);

// Writes bytes to a new file under a draft name, flushed, then gives it its name without
// replacing anything: under that name it is always whole.
bool writeNewFile(const std::string& draft, const std::string& path, const std::string& bytes);

// Writes bytes to a new file in the user's temporary folder, which the caller removes.
bool writeTemporaryFile(const std::string& bytes, std::string& name);

// Makes the file at path hold target instead of now, in place: the same writer for a write and
// its rollback, so that a stop leaves only states the recovery knows. Flushed and read back.
bool writeInPlace(const std::string& path, const std::string& now, const std::string& target);

// Asks the system to write the folder's entries to the disk, where it can.
void flushFolderOf(const std::string& path);

// The file a name leads to once links are followed: its full name, and where it lies.
std::string finalPathOf(HANDLE file);
std::string folderOf(const std::string& path);

// Which file is open: its volume and its index there ("<volume>:<index>"), and the same as
// numbers. Under Wine the index is the file's inode.
struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool identityOf(HANDLE file, FileIdentity& identity);
std::string identityText(const FileIdentity& identity);

// What a run read, taken when it first reads the library: checked again right before a write.
struct LibraryReading {
    bool taken = false;
    FileIdentity identity;
    ULONGLONG size = 0;
    FILETIME lastWrite{};
    std::string bytes;
};
bool takeReading(const std::string& path, LibraryReading& reading);
bool unchangedSince(const std::string& path, const LibraryReading& reading);

// Holding one library against other runs: the named mutex every Windows run of any user
// takes, and a lock on the library file itself, which native runs take too.
struct LibraryLock {
    HANDLE mutex = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
};
// A run that may write locks the file open for writing, so that Wine takes a write lock, which
// runs under another wineserver and native runs see.
LockStatus holdLibrary(const std::string& path, Access access, LibraryLock& lock);
void releaseLibrary(LibraryLock& lock);

// Whether the path still names the file behind the handle.
bool pathNamesFile(const std::string& path, HANDLE file);

// Under the lock, before the library is read: finishes what an interrupted run left beside the
// library (path: its full name, links followed), or beside otherName, another name it may have.
// A dry run changes nothing: readFrom names what the run would read (a temporary file holding
// the old bytes, when it would put them back).
LockStatus recoverLeftovers(const std::string& path, const std::string& otherName, HANDLE held, Access access,
                            std::string& readFrom);

// The library's new bytes, from the private copy the system wrote them into, put in place:
// replaced in one rename where the file allows it, otherwise written in place behind a record.
WriteStatus commitLibrary(const std::string& path, HANDLE held, LibraryReading& reading, const std::string& copy,
                          const std::string& newBytes);

// The private copy beside the library that the system's function writes into.
std::string privateCopyOf(const std::string& path);

}  // namespace bfq::platform

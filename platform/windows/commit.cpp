// How the library's new bytes take its place. Replaced in one rename where the file allows it:
// a killed run leaves the old library and a temporary file. Otherwise written in place behind a
// record of the old and the new bytes, so that the next run knows what was being done.

#include "diagnostics.h"
#include "recovery.h"
#include "windows/files.h"

namespace bfq::platform {

namespace {

bool securityOf(const std::string& path, std::string& descriptor) {
    constexpr SECURITY_INFORMATION kWhat =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), kWhat, nullptr, 0, &needed);
    descriptor.assign(needed, '\0');
    return needed > 0 && GetFileSecurityA(path.c_str(), kWhat, descriptor.data(), needed, &needed);
}

// A rename gives the library the new file's identity: only a library with no other name, not
// read-only, whose rights (owner, group, access list) the copy already has, may be replaced. The
// copy has the library's attributes from CopyFile; Wine shows a file's mode as its rights.
bool replaceable(const std::string& path, HANDLE held, const std::string& copy) {
    BY_HANDLE_FILE_INFORMATION info{};
    std::string library, replacement;
    return GetFileInformationByHandle(held, &info) && info.nNumberOfLinks == 1 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && securityOf(path, library) &&
           securityOf(copy, replacement) && library == replacement;
}

bool flushFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

WriteStatus changedSinceRead(LibraryReading& reading) {
    reading = LibraryReading{};  // the next lookups read the library again
    return WriteStatus::ChangedSinceRead;
}

// The flushed copy takes the library's name in one step. False, with nothing changed, where
// the system does not let it (a file another program holds open, no right to replace it).
// Not ReplaceFile: Wine's moves the library aside and deletes it before the copy takes its
// name, so a stop in between leaves no library; the copy already has the library's rights.
bool replaceByRename(const std::string& path, const std::string& copy) {
    if (!MoveFileExA(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
    flushFile(path);  // the new entry with the file, where the system flushes them together
    flushFolderOf(path);
    return true;
}

WriteStatus writeBehindRecord(const std::string& path, LibraryReading& reading, const std::string& newBytes) {
    const std::string record = path + kRecordSuffix;
    if (!writeNewFile(record + ".new", record, encodeRecord({identityText(reading.identity), reading.bytes, newBytes}))) {
        return WriteStatus::Failed;
    }
    if (!unchangedSince(path, reading)) {
        removeOwnFile(record);
        return changedSinceRead(reading);
    }
    if (writeInPlace(path, reading.bytes, newBytes)) {
        // The record's removal is the commit; should it stay, the next run finds the new bytes and removes it.
        removeOwnFile(record);
        flushFolderOf(path);
        return WriteStatus::Written;
    }
    // Not whole (a full disk): the old bytes go back the same way; failing that, the record
    // stays for the next run to put them back.
    const std::string note = failureNote();
    std::string now;
    // A library the write never got into (refused at its opening) needs nothing put back.
    if (readWholeFile(path, now) && (now == reading.bytes || writeInPlace(path, now, reading.bytes))) {
        removeOwnFile(record);
    }
    noteFailure(note);
    return WriteStatus::Failed;
}

}  // namespace

std::string privateCopyOf(const std::string& path) {
    // Named as the native build names its temporary files, so that a run of either build
    // removes what a killed run of the other left.
    const std::string folder = folderOf(path);
    std::string name = folder;
    name += ".";
    name += path.substr(folder.size());
    name += ".new-bfqwin";
    return name;
}

WriteStatus commitLibrary(const std::string& path, HANDLE held, LibraryReading& reading, const std::string& copy,
                          const std::string& newBytes) {
    FileIdentity identity;
    if (!identityOf(held, identity) || !(identity == reading.identity)) {
        removeOwnFile(copy);
        return changedSinceRead(reading);
    }
    if (replaceable(path, held, copy)) {
        if (!flushFile(copy)) {
            noteSystemFailure("could not flush", copy, GetLastError());
            removeOwnFile(copy);
            return WriteStatus::Failed;
        }
        if (!unchangedSince(path, reading)) {
            removeOwnFile(copy);
            return changedSinceRead(reading);
        }
        if (replaceByRename(path, copy)) return WriteStatus::Written;
    }
    removeOwnFile(copy);
    return writeBehindRecord(path, reading, newBytes);
}

}  // namespace bfq::platform

// What a later run does with what an interrupted run left beside the library: its temporary
// files go; its record is settled by what the record knows, never by a guess.

#include <cstdio>
#include <cstring>
#include <limits>

#include "diagnostics.h"
#include "recovery.h"
#include "windows/files.h"

namespace bfq::platform {

namespace {

std::string recordOf(const std::string& library) { return library + kRecordSuffix; }

// Temporary files of either build (".Scenery.cfg.new-XXXXXX") and our record's draft: none of
// them is ever the only whole library, since nothing counts before its rename.
void removeTemporaries(const std::string& path) {
    removeOwnFile(recordOf(path) + ".new");
    const std::string folder = folderOf(path);
    std::string prefix = ".";  // built in steps: g++ 12's -O2 sees a false overlap in "." + name
    prefix += path.substr(folder.size());
    prefix += ".new-";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const bool isTemporary = std::strlen(found.cFileName) == prefix.size() + 6 &&
                                 (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (isTemporary) removeOwnFile(folder + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

LockStatus refuse(const std::string& why) {
    noteFailure(why);
    return LockStatus::CopyLeftBeside;
}

// The record describes the held file: the same identity, or (a record of the native build,
// which names files by device and inode) the same inode, which is what Wine gives as the index.
bool describes(const std::string& identity, const FileIdentity& held) {
    if (identity == identityText(held)) return true;
    const std::size_t colon = identity.rfind(':');
    return colon != std::string::npos && identity.substr(colon + 1) == std::to_string(held.index);
}

// Keeps the old bytes of a record under a name no run ever puts back: "<library>.bfq-old-<time>".
bool keepOldBytes(const std::string& library, const std::string& bytes, std::string& kept) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    for (int attempt = 1; attempt <= 50; ++attempt) {
        // Built in steps: g++ 12's -O3 sees a false overlap in "-" + std::to_string(attempt).
        kept = library + kKeptOldSuffix + stamp;
        if (attempt > 1) kept.append("-").append(std::to_string(attempt));
        if (GetFileAttributesA(kept.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        return writeNewFile(recordOf(library) + ".new", kept, bytes);
    }
    noteFailure("no free name to keep the old library beside " + library);
    return false;
}

// Settles the record beside one name of the held library. own: beside the name the run uses;
// a record beside the other name counts only when it was made for this very file.
LockStatus settleRecord(const std::string& path, const std::string& besideName, HANDLE held, bool own, bool writes,
                        std::string& readFrom) {
    const std::string record = recordOf(besideName);
    bool found = false;
    std::string bytes, library, why;
    if (!readPlainFile(record, kMostRecordBytes, found, bytes, why)) {
        return refuse(record + why + ": no run of this tool left it, it is left alone");
    }
    if (!found) return LockStatus::Held;
    FileIdentity identity;
    if (!identityOf(held, identity) || !readOpenFile(held, library, std::numeric_limits<ULONGLONG>::max())) {
        return refuse("could not read " + path + " to settle " + record);
    }
    // A record of the native build names the file its own way: the same inode counts as this file.
    WriteRecord kept;
    decodeRecord(bytes, kept);
    const std::string thisFile = describes(kept.identity, identity) ? kept.identity : identityText(identity);
    const LeftoverAction action = judgeLeftover(bytes, thisFile, library, !own, kept, why);
    if (action == LeftoverAction::LeaveAlone) return LockStatus::Held;
    if (action == LeftoverAction::Refuse) return refuse(record + ": " + why + "; neither file is written over");
    if (!writes) {
        // It reads the old bytes the run would put back, from a file of its own.
        const bool unkept = action == LeftoverAction::RollBack && !writeTemporaryFile(kept.oldBytes, readFrom);
        return unkept ? refuse("could not keep the old library for the dry run to read") : LockStatus::Held;
    }
    if (action == LeftoverAction::RollBack && !writeInPlace(path, library, kept.oldBytes)) {
        return refuse("could not put the old " + path + " back");
    }
    if (action == LeftoverAction::KeepOldAside) {
        // Someone wrote the library since the interruption: theirs is the library now.
        std::string keptName;
        if (!keepOldBytes(besideName, kept.oldBytes, keptName)) return LockStatus::CopyLeftBeside;
        noteAside(path + " was changed after an interrupted run; it is kept as it is, and the library as it was "
                         "before that run is in " + keptName);
    }
    return removeOwnFile(record) ? LockStatus::Held : LockStatus::CopyLeftBeside;
}

}  // namespace

LockStatus recoverLeftovers(const std::string& path, const std::string& otherName, HANDLE held, Access access,
                            std::string& readFrom) {
    const bool writes = access == Access::ReadWrite;
    if (writes) removeTemporaries(path);
    const LockStatus own = settleRecord(path, path, held, true, writes, readFrom);
    if (own != LockStatus::Held || otherName.empty()) return own;
    // FSX's and FSX-SE's libraries may be one file: an interrupted run through the other name
    // left its record there.
    HANDLE other = CreateFileA(otherName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return LockStatus::Held;
    FileIdentity mine, theirs;
    const bool sameFile = identityOf(held, mine) && identityOf(other, theirs) && mine == theirs;
    const std::string otherPath = finalPathOf(other);
    CloseHandle(other);
    if (!sameFile || otherPath.empty() || sameFileName(otherPath, path)) return LockStatus::Held;
    if (writes) removeTemporaries(otherPath);
    return settleRecord(path, otherPath, held, false, writes, readFrom);
}

}  // namespace bfq::platform

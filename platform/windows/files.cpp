/*
 * Windows file operations that the library's safe handling rests on: bounded and whole reads, new
 * files written under a draft name, in-place rewrites that are read back, and file identity by
 * volume and index. takeReading records the library's identity, size, last-write time and bytes in
 * a LibraryReading. unchangedSince takes a fresh reading and compares it field by field, so a
 * write goes ahead only against the bytes the run read. writeNewFile and writeInPlace flush before
 * they report success, and their failures go to noteSystemFailure with the system's own text.
 */
#include "windows/files.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "diagnostics.h"
#include "recovery.h"

namespace bfq::platform {

namespace {

// Handles opened with this share mode refuse no reading, writing or deleting that others ask for
// while the handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Moves the pointer to length and cuts or extends the file there, which leaves the pointer at the
// new end; writeAt seeks again for itself.
bool setLength(HANDLE file, ULONGLONG length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Writes in pieces of at most 1u << 20 = 1048576 bytes so each count fits a DWORD: 3000000 bytes
// go as 1048576, 1048576, 902848. A write that reports zero bytes counts as a failure, so the loop
// cannot spin.
bool writeAt(HANDLE file, ULONGLONG offset, const char* bytes, std::size_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    for (std::size_t done = 0; done < size;) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes + done, part, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

}  // namespace

// FormatMessage allocates the text, which is freed here. Trailing line breaks, spaces and full
// stops are cut so the reason fits inside a longer line. When no text is known, the result reads
// "system error 12345" for code 12345.
std::string systemReason(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason(text != nullptr ? text : "", length);
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.')) {
        reason.pop_back();
    }
    if (reason.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "system error %lu", static_cast<unsigned long>(error));
        reason = number;
    }
    return reason;
}

void noteSystemFailure(const char* what, const std::string& path, DWORD error) {
    noteFailure(std::string(what) + " " + path + ": " + systemReason(error));
}

// Rewinds first, since writeInPlace reads back through the same handle it wrote with. bytes.size()
// never exceeds limit, so limit - bytes.size() cannot wrap: with limit 10, 8 bytes held and 3 more
// read, 3 > 2 gives false. A read of zero bytes is the end and means success.
bool readOpenFile(HANDLE file, std::string& bytes, ULONGLONG limit) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    bytes.clear();
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
        if (got == 0) return true;
        if (got > limit - bytes.size()) return false;
        bytes.append(chunk, got);
    }
    return false;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool read = readOpenFile(file, bytes, std::numeric_limits<ULONGLONG>::max());
    CloseHandle(file);
    return read;
}

bool sameFileName(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// Only a missing file or folder gives true with found false. Any other attribute failure still
// tries the open, so why carries the open's reason. OPEN_REPARSE_POINT opens a link itself and
// BACKUP_SEMANTICS lets a folder open, so the attribute test below can reject both.
bool readPlainFile(const std::string& name, ULONGLONG limit, bool& found, std::string& bytes, std::string& why) {
    found = false;
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    }
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = " could not be opened (" + systemReason(GetLastError()) + ")";
        return false;
    }
    found = true;
    BY_HANDLE_FILE_INFORMATION info{};
    // When known is false, the zeroed info makes size 0, and that size is not used.
    const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        why = " is not a plain file";
    } else if (!sameFileName(finalPathOf(file), name)) {
        why = " leads to another file (a link)";  // Wine follows a link it cannot show as one
    } else if (size > limit) {
        why = " is larger than it can be";
    } else if (!readOpenFile(file, bytes, size)) {
        why = " could not be read whole";
    }
    CloseHandle(file);
    // The result is whether why is still empty, so callers pass it empty. Its text follows the
    // file's name.
    return why.empty();
}

// A missing file counts as removed. An attribute lookup that fails for any other reason gives
// false with no note.
bool removeOwnFile(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // Read-only, hidden and system files refuse to be deleted.
    if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) || !DeleteFileA(path.c_str())) {
        noteSystemFailure("could not remove", path, GetLastError());
        return false;
    }
    return true;
}

// CREATE_NEW with no sharing makes the draft this run's alone. MoveFileEx without REPLACE_EXISTING
// fails when path exists, which keeps the existing file.
bool writeNewFile(const std::string& draft, const std::string& path, const std::string& bytes) {
    // A draft of an earlier run is ours; whatever else has that name is not written through.
    if (!removeOwnFile(draft)) return false;
    HANDLE file = CreateFileA(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noteSystemFailure("could not create", draft, GetLastError());
        return false;
    }
    const bool written = writeAt(file, 0, bytes.data(), bytes.size()) && FlushFileBuffers(file);
    // Taken before CloseHandle, which may overwrite the last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    // Its name only once it is whole and on the disk; an existing file of that name stays.
    if (!written || !MoveFileExA(draft.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        noteSystemFailure(written ? "could not name" : "could not write", written ? path : draft,
                          written ? GetLastError() : error);
        removeOwnFile(draft);
        return false;
    }
    flushFolderOf(path);
    return true;
}

// GetTempFileNameA with 0 creates the empty file itself, so it is opened with TRUNCATE_EXISTING.
// name changes only on success.
bool writeTemporaryFile(const std::string& bytes, std::string& name) {
    char folder[MAX_PATH + 1] = {}, made[MAX_PATH + 1] = {};
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "bfq", 0, made) == 0) return false;
    HANDLE file = CreateFileA(made, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    const bool written = file != INVALID_HANDLE_VALUE && writeAt(file, 0, bytes.data(), bytes.size());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (written) name = made;
    return written;
}

bool writeInPlace(const std::string& path, const std::string& now, const std::string& target) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noteSystemFailure("could not open for writing", path, GetLastError());
        return false;
    }
    // planInPlace gives the offset the write starts from, and whether the length changes before or
    // after the write.
    const InPlacePlan plan = planInPlace(now, target);
    bool written = (!plan.growFirst || setLength(file, target.size())) &&
                   writeAt(file, plan.from, target.data() + plan.from, target.size() - plan.from) &&
                   (!plan.shrinkAfter || setLength(file, target.size())) && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    std::string check;
    // The read-back limit is target.size(), so a file left longer than target fails here as well
    // as on a differing byte.
    written = written && readOpenFile(file, check, target.size()) && check == target;
    CloseHandle(file);
    // When the captured code is ERROR_SUCCESS, ERROR_WRITE_FAULT gives the note a reason.
    if (!written) noteSystemFailure("could not write", path, error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
    return written;
}

// Keeps the trailing separator: "C:\lib\a.ini" gives "C:\lib\". A name with no separator gives
// ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// A folder opens only with BACKUP_SEMANTICS. A failed open or flush is ignored.
void flushFolderOf(const std::string& path) {
    // Windows flushes a folder's entries with its files; Wine hands the flush to fsync.
    HANDLE folder = CreateFileA(folderOf(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(folder);
    CloseHandle(folder);
}

// When MAX_PATH is too small, the call returns the size it needs, and the retry allows one more
// for the terminator. The result is "" on failure.
std::string finalPathOf(HANDLE file) {
    std::string name(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(file, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
        name.assign(length + 1, '\0');
        length = GetFinalPathNameByHandleA(file, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    if (length == 0 || length >= name.size()) return "";
    name.resize(length);
    // "\\?\UNC\server\share\a" becomes "\\server\share\a" (the prefix is 8 characters), and
    // "\\?\C:\a" becomes "C:\a", so results compare with ordinary names.
    if (name.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + name.substr(8);
    if (name.rfind("\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

bool identityOf(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    // The two 32-bit halves form one 64-bit index. A matching volume and index mean the same file,
    // whatever its name.
    identity.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

std::string identityText(const FileIdentity& identity) {
    // Volume 1234 with index 42 gives "1234:42".
    return std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

namespace {

bool readingOf(HANDLE file, LibraryReading& reading) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || !identityOf(file, reading.identity)) return false;
    // Size and time come from the same handle as the bytes, so all describe one file.
    reading.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    reading.lastWrite = info.ftLastWriteTime;
    return readOpenFile(file, reading.bytes, std::numeric_limits<ULONGLONG>::max());
}

}  // namespace

bool takeReading(const std::string& path, LibraryReading& reading) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // taken records success, and unchangedSince refuses any reading without it.
    reading.taken = readingOf(file, reading);
    CloseHandle(file);
    return reading.taken;
}

bool unchangedSince(const std::string& path, const LibraryReading& reading) {
    // The file, its length and time first; its bytes as well, since a time may not change
    // with a write that comes soon after the last one.
    LibraryReading now;
    return reading.taken && takeReading(path, now) && now.identity == reading.identity && now.size == reading.size &&
           CompareFileTime(&now.lastWrite, &reading.lastWrite) == 0 && now.bytes == reading.bytes;
}

}  // namespace bfq::platform

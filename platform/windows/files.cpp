#include "windows/files.h"

#include <algorithm>
#include <cstdio>

#include "diagnostics.h"

namespace bfq::platform {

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

bool readWholeFile(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char chunk[65536];
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return read;
}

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

bool overwriteInPlace(const std::string& path, const std::string& bytes) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        noteSystemFailure("could not put the copy back over", path, GetLastError());
        return false;
    }
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (readOnly && !SetFileAttributesA(path.c_str(), writable)) {
        noteSystemFailure("could not make writable", path, GetLastError());
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = file != INVALID_HANDLE_VALUE;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        written = WriteFile(file, bytes.data() + done, part, &wrote, nullptr) != 0 && wrote > 0;
        done += wrote;
    }
    written = written && SetEndOfFile(file) && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (readOnly) SetFileAttributesA(path.c_str(), attributes);
    std::string check;
    if (!written || !readWholeFile(path, check) || check != bytes) {
        noteSystemFailure("could not put the copy back over", path, written ? ERROR_WRITE_FAULT : error);
        return false;
    }
    return true;
}

std::string backupPathOf(const std::string& library) { return library + ".bfq-backup"; }

}  // namespace bfq::platform

// What the Windows build tells people beside the tool's own output: why a file gave nothing,
// and where the code page comes from. Its title goes out in the code page, as it always has.
#include "windows/files.h"

#include "profile.h"
#include "text_encoding.h"

namespace bfq::platform {

FileKind examineFile(const char* name, std::string& reason) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        reason = systemReason(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing
                                                                              : FileKind::Unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = systemReason(GetLastError());
        return FileKind::Unreadable;
    }
    CloseHandle(file);
    return FileKind::Readable;
}

CodePageOrigin libraryCodePage() { return {ansiCodePage(), "the system's ANSI code page"}; }

std::string forStandardOutput(const char* text) { return text; }

}  // namespace bfq::platform

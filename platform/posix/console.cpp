// What the Linux build tells people beside the tool's own output: why a file gave nothing,
// where the code page comes from, and the title as a UTF-8 terminal shows it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "posix/files.h"
#include "profile.h"
#include "text_encoding.h"

namespace bfq::platform {

namespace {

// The locale variable the C library takes the character set from: LC_ALL, then LC_CTYPE, then LANG.
const char* characterSetVariable() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return name;
    }
    return nullptr;
}

// "en_GB.UTF-8", "C.utf8", "de_DE.UTF-8@euro": the codeset, without regard to case or hyphen.
bool namesUtf8(std::string_view locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    std::string folded;
    for (const char c : codeset) {
        if (c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return folded == "utf8";
}

}  // namespace

FileKind examineFile(const char* name, std::string& reason) {
    const std::string path = resolvePath(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        reason = std::strerror(error);
        return error == ENOENT || error == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
    }
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return FileKind::Unreadable;
    }
    ::close(fd);
    return FileKind::Readable;
}

CodePageOrigin libraryCodePage() {
    CodePageOrigin result;
    result.codePage = ansiCodePage();
    const char* variable = characterSetVariable();
    result.origin = variable == nullptr
                        ? "the ANSI code page Wine takes when none of LC_ALL, LC_CTYPE and LANG is set"
                        : std::string("the ANSI code page Wine takes from ") + variable + "=" + std::getenv(variable);
    return result;
}

std::string forStandardOutput(const char* text) {
    const char* variable = characterSetVariable();
    if (variable == nullptr || !namesUtf8(std::getenv(variable)) || ::isatty(STDOUT_FILENO) != 1) return text;
    std::u16string wide;
    ansiToWide(text, wide);
    std::string shown;
    wideToUtf8(wide, shown);
    return shown;
}

}  // namespace bfq::platform

// What the Linux build tells people beside the tool's own output: why a file gave nothing,
// and where the code page comes from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

}  // namespace

FileKind examineFile(const char* name, std::string& reason) {
    const std::string path = resolvePath(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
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

}  // namespace bfq::platform

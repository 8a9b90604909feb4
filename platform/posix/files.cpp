#include "posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ini_text.h"

namespace bfq::platform {

namespace {

FileStamp stampOf(const struct stat& st) {
    FileStamp s;
    s.present = true;
    s.device = static_cast<unsigned long long>(st.st_dev);
    s.inode = static_cast<unsigned long long>(st.st_ino);
    s.size = static_cast<unsigned long long>(st.st_size);
    s.modifiedSeconds = static_cast<long long>(st.st_mtim.tv_sec);
    s.modifiedNanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
    return s;
}

// The best case-insensitive match for part in folder: the smallest by bytes, so
// that the choice does not depend on the order the folder lists its entries in.
bool findFolded(const std::string& folder, const std::string& part, std::string& match) {
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (dir == nullptr) return false;
    match.clear();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (equalsFolded(name, part) && (match.empty() || name < match)) match = name;
    }
    ::closedir(dir);
    return !match.empty();
}

}  // namespace

// Follows symbolic links, so that the real file is replaced and the link stays.
std::string realTarget(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string target = real;
    std::free(real);
    return target;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolvePath(const std::string& name) {
    std::string unified = name;
    for (char& c : unified) {
        if (c == '\\') c = '/';
    }
    const bool absolute = !unified.empty() && unified.front() == '/';
    std::string path = absolute ? "" : ".";
    bool missing = false;  // below a missing part nothing can be matched
    std::size_t pos = 0;
    while (pos <= unified.size()) {
        std::size_t end = unified.find('/', pos);
        if (end == std::string::npos) end = unified.size();
        const std::string part = unified.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        std::string candidate = path + "/" + part;
        struct stat st {};
        if (!missing && part != ".." && ::lstat(candidate.c_str(), &st) != 0) {
            std::string match;
            if (findFolded(path, part, match)) {
                candidate = path + "/" + match;
            } else {
                missing = true;
            }
        }
        path = std::move(candidate);
    }
    return path.empty() ? "/" : path;
}

ReadStatus readWholeFile(const std::string& path, std::string& bytes, FileStamp& stamp) {
    bytes.clear();
    stamp = FileStamp{};
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::Absent : ReadStatus::Failed;
    return readOpenFile(fd.get(), bytes, stamp);
}

ReadStatus readOpenFile(int fd, std::string& bytes, FileStamp& stamp) {
    bytes.clear();
    stamp = FileStamp{};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::Failed;
    // Straight into the string, with one byte more than the file holds, so the read that
    // finds the end needs no room of its own: no bounce buffer to fault in and copy from.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);  // it grew while we read
        const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    stamp = stampOf(st);
    return ReadStatus::Ok;
}

}  // namespace bfq::platform

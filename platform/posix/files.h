#pragma once

// File services of the project's own platform layer.

#include <string>

#include <unistd.h>

namespace bfq::platform {

// An open file that is closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { const int fd = fd_; fd_ = -1; return fd; }
    bool closeChecked() { const int fd = release(); return fd < 0 || ::close(fd) == 0; }
private:
    int fd_;
};

// Turns a Windows-style name ('\' or '/' between parts, ".\" for the working
// folder) into a path on disk. A part that does not exist with its exact
// spelling is matched without regard to ASCII letter case, as a Wine prefix does.
std::string resolvePath(const std::string& name);

enum class ReadStatus { Ok, Absent, Failed };

// Which file was read, so that a write can tell whether someone replaced or
// changed it in between.
struct FileStamp {
    bool present = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

ReadStatus readWholeFile(const std::string& path, std::string& bytes, FileStamp& stamp);

// The same, from a file already open; reads from its start whatever its offset.
ReadStatus readOpenFile(int fd, std::string& bytes, FileStamp& stamp);

// The file a path names once every symbolic link is followed (the path itself when it cannot be).
std::string realTarget(const std::string& path);

// The folder part of a path: "." for a bare name.
std::string folderOf(const std::string& path);

}  // namespace bfq::platform

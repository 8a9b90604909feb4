#include "posix/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "diagnostics.h"

namespace bfq::platform {

namespace {

enum class Attempt { Held, Busy, Unsupported };

// flock alone does not reach the Windows build, and NFS without a lock daemon refuses it;
// the record lock alone serves there. Either holder makes us wait.
Attempt tryLock(int fd, bool writable, int& reason) {
    bool flockHeld = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flockHeld = true;
    } else if (errno == EWOULDBLOCK || errno == EINTR) {
        return Attempt::Busy;
    } else {
        reason = errno;
    }
    struct flock record {};
    // A file we may only read takes a read lock: it still waits for every writer, and never writes.
    record.l_type = writable ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_start = static_cast<off_t>(kLockByteOffset);
    record.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &record) == 0) return Attempt::Held;
    if (errno == EAGAIN || errno == EACCES || errno == EINTR) return Attempt::Busy;
    if (!flockHeld) return Attempt::Unsupported;
    return Attempt::Held;  // flock keeps our own runs apart where record locks are missing
}

std::string reasonText(const std::string& path, int error) { return path + ": " + std::strerror(error); }

}  // namespace

LockStatus lockLibraryFile(const std::string& path, int waitSeconds, HeldFile& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        struct stat named {};
        if (::stat(path.c_str(), &named) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return LockStatus::Absent;
            noteFailure(reasonText(path, errno));
            return LockStatus::NotAFile;
        }
        // A FIFO or a device is never opened: opening one may block or act.
        if (!S_ISREG(named.st_mode)) {
            noteFailure(path + ": not a regular file");
            return LockStatus::NotAFile;
        }
        int openError = 0;
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
            openError = errno;
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ENOENT) return LockStatus::Absent;
            noteFailure(reasonText(path, errno));
            return LockStatus::NotAFile;  // the run cannot read it: the same answer as an unreadable file
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            noteFailure(path + ": not a regular file");
            return LockStatus::NotAFile;
        }
        int reason = 0;
        switch (tryLock(fd, openError == 0, reason)) {
        case Attempt::Held: {
            // A run that finished meanwhile may have renamed a new library over the one we hold.
            struct stat now {};
            if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
                file = HeldFile{fd, openError == 0, openError};
                return LockStatus::Held;
            }
            ::close(fd);
            continue;
        }
        case Attempt::Unsupported:
            ::close(fd);
            noteFailure(reasonText(path, reason != 0 ? reason : ENOLCK) + " (could not be locked)");
            return LockStatus::Unavailable;
        case Attempt::Busy:
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline) {
                noteFailure(path + ": held by another run for " + std::to_string(waitSeconds) + " s");
                return LockStatus::Busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
    }
}

void releaseLibraryFile(HeldFile& file) {
    if (file.fd >= 0) ::close(file.fd);  // closing the one descriptor drops both locks
    file = HeldFile{};
}

}  // namespace bfq::platform

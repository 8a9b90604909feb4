#include "posix/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "diagnostics.h"
#include "recovery.h"

namespace bfq::platform {

namespace {

// ---- A name the signal handlers remove (git's tempfile idea) ---------------------

char gTemporaryName[PATH_MAX];
volatile sig_atomic_t gTemporarySet = 0;

extern "C" void removeTemporaryAndDie(int signal) {
    if (gTemporarySet != 0) ::unlink(gTemporaryName);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // started under nohup: stay that way
        struct sigaction handler {};
        handler.sa_handler = removeTemporaryAndDie;
        ::sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

// Holds one file name that Ctrl-C, SIGTERM or a closed terminal must not leave behind.
class TemporaryName {
public:
    explicit TemporaryName(const std::string& name) {
        installHandlers();
        if (name.size() >= sizeof gTemporaryName) return;
        gTemporarySet = 0;  // a signal while the name is copied must not unlink half of two names
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::memcpy(gTemporaryName, name.c_str(), name.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        gTemporarySet = 1;
    }
    ~TemporaryName() { keep(); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    void keep() { gTemporarySet = 0; }
};

// A full disk or a file-size limit must end in a failed write, not in a killed process.
class IgnoreFileSizeSignal {
public:
    IgnoreFileSizeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previous_);
    }
    ~IgnoreFileSizeSignal() { ::sigaction(SIGXFSZ, &previous_, nullptr); }
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
    IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;
private:
    struct sigaction previous_ {};
};

bool fail(const std::string& file, int error = errno) {
    noteFailure(file + ": " + std::strerror(error));
    return false;
}

// A failure beside the library is told as the library's: that is the file the user knows.
bool failBeside(const std::string& library, const std::string& doing, int error = errno) {
    noteFailure(library + ": " + std::strerror(error) + " (" + doing + ")");
    return false;
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAt(int fd, const char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// At most limit bytes; false when the file holds more (it grew, or it is no file of ours).
bool readAtMost(int fd, std::uint64_t limit, std::string& bytes) {
    bytes.assign(static_cast<std::size_t>(limit) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        errno = EFBIG;
        return false;
    }
    bytes.resize(filled);
    return true;
}

bool readHeld(int fd, std::string& bytes) {
    FileStamp stamp;
    return readOpenFile(fd, bytes, stamp) == ReadStatus::Ok;
}

// A new file's whole bytes, flushed and closed: under its final name it is never cut short.
bool writeDurably(FileDescriptor& fd, const std::string& bytes) {
    return writeAt(fd.get(), bytes.data(), bytes.size(), 0) && ::fsync(fd.get()) == 0 && fd.closeChecked();
}

bool syncFolder(const std::string& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder we may not open (mode 0311) cannot be flushed by us; the rename stands regardless.
    if (dir.get() < 0) return errno == EACCES;
    return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

std::string identityOf(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// Makes the held file hold target, knowing it holds now, in the one order the recovery knows;
// flushed and read back.
bool putInPlace(int fd, const std::string& now, const std::string& target) {
    const InPlacePlan plan = planInPlace(now, target);
    const auto length = static_cast<off_t>(target.size());
    if (plan.growFirst && ::ftruncate(fd, length) != 0) return false;
    if (!writeAt(fd, target.data() + plan.from, target.size() - plan.from, static_cast<off_t>(plan.from))) return false;
    if (plan.shrinkAfter && ::ftruncate(fd, length) != 0) return false;
    if (::fsync(fd) != 0) return false;
    std::string check;
    if (!readHeld(fd, check)) return false;
    if (check != target) {
        errno = EIO;
        return false;
    }
    return true;
}

// ---- Carrying the identity over to a new file -----------------------------------

std::vector<std::string> xattrNames(int fd) {
    std::vector<std::string> names;
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return names;
    std::string list(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, list.data(), list.size());
    if (size < 0) return names;
    list.resize(static_cast<std::size_t>(size));
    for (std::size_t p = 0; p < list.size(); p = list.find('\0', p) + 1) {
        names.emplace_back(list.c_str() + p);
        if (list.find('\0', p) == std::string::npos) break;
    }
    return names;
}

// Every extended attribute of from, ACL and security labels included, and no other.
bool copyXattrs(int from, int to) {
    const std::vector<std::string> wanted = xattrNames(from);
    for (const std::string& name : xattrNames(to)) {
        bool keep = false;
        for (const std::string& w : wanted) keep = keep || w == name;
        if (!keep && ::fremovexattr(to, name.c_str()) != 0) return false;  // e.g. a folder's default ACL
    }
    for (const std::string& name : wanted) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0) return false;
        value.resize(static_cast<std::size_t>(got));
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// Owner and group separately: a member of the library's group keeps the group even
// though it may not give the file to its owner (that case is written in place instead).
bool carryIdentity(int from, const struct stat& original, int to) {
    struct stat made {};
    if (::fstat(to, &made) != 0) return false;
    if (made.st_uid != original.st_uid && ::fchown(to, original.st_uid, static_cast<gid_t>(-1)) != 0) return false;
    if (made.st_gid != original.st_gid && ::fchown(to, static_cast<uid_t>(-1), original.st_gid) != 0) return false;
    return copyXattrs(from, to) && ::fchmod(to, original.st_mode & 07777) == 0;
}

// ---- Compare before write -------------------------------------------------------

// The simulator and editors do not know our lock. Immediately before the write, the name must
// still be the held file, and the file the size, time and bytes that were read.
bool unchangedSinceRead(const std::string& target, const HeldFile& held, const FileStamp& stamp,
                        const std::string& oldBytes) {
    struct stat named {}, now {};
    if (::stat(target.c_str(), &named) != 0 || ::fstat(held.fd, &now) != 0) return false;
    if (named.st_dev != now.st_dev || named.st_ino != now.st_ino) return false;
    FileStamp current;
    std::string bytes;
    // Bytes too: a change within the time stamp's granularity keeps size and time.
    return readOpenFile(held.fd, bytes, current) == ReadStatus::Ok && current == stamp && bytes == oldBytes;
}

Commit changed(const std::string& target) {
    noteFailure(target + ": changed by another program since this run read it; nothing was written");
    return Commit::ChangedSinceRead;
}

// ---- The two ways to write ------------------------------------------------------

enum class Renamed { Done, Failed, Changed, InPlaceInstead };

// A new file beside the library, under a name the next run removes when this one leaves it.
struct Draft {
    explicit Draft(const std::string& target)
        : name(folderOf(target) + "/." + baseOf(target) + ".new-XXXXXX"), fd(::mkostemp(name.data(), O_CLOEXEC)) {}
    std::string name;
    FileDescriptor fd;
};

Renamed replaceByRename(const std::string& target, const HeldFile& held, const struct stat& original,
                        const FileStamp& stamp, const std::string& oldBytes, const std::string& newBytes) {
    Draft draft(target);
    if (draft.fd.get() < 0) {
        failBeside(target, "creating a file in its folder");
        return Renamed::Failed;
    }
    TemporaryName registered(draft.name);
    const auto abandon = [&](Renamed result) {
        ::unlink(draft.name.c_str());
        return result;
    };
    if (!carryIdentity(held.fd, original, draft.fd.get())) return abandon(Renamed::InPlaceInstead);
    if (!writeDurably(draft.fd, newBytes)) {
        failBeside(target, "writing the new library beside it");
        return abandon(Renamed::Failed);
    }
    if (!unchangedSinceRead(target, held, stamp, oldBytes)) return abandon(Renamed::Changed);
    if (::rename(draft.name.c_str(), target.c_str()) != 0) {
        fail(target);
        return abandon(Renamed::Failed);
    }
    registered.keep();
    (void)syncFolder(folderOf(target));  // the rename has happened: the library is the new one either way
    return Renamed::Done;
}

// Gives the flushed record its name without ever replacing a file already there.
bool nameWithoutReplacing(const std::string& temporary, const std::string& name) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st {};  // a file system without it: we hold the lock, so a look first is enough
    if (::lstat(name.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(temporary.c_str(), name.c_str()) == 0;
}

// The way careful editors write a file they must not replace, but with a record that says
// exactly what is being done: flushed and named before the library is touched, removed (the
// commit) once the library is flushed and read back.
Commit writeInPlace(const std::string& target, const HeldFile& held, const struct stat& original,
                    const FileStamp& stamp, const std::string& oldBytes, const std::string& newBytes) {
    const std::string folder = folderOf(target), record = target + kRecordSuffix;
    {
        Draft draft(target);
        if (draft.fd.get() < 0) {
            failBeside(target, "creating a file in its folder");
            return Commit::Failed;
        }
        TemporaryName registered(draft.name);
        const std::string bytes = encodeRecord({identityOf(original), oldBytes, newBytes});
        // Readable by whom the library is readable, writable by us alone.
        if (::fchmod(draft.fd.get(), (original.st_mode & 0644) | 0600) != 0 || !writeDurably(draft.fd, bytes)) {
            failBeside(target, "writing a record of the write beside it");
            ::unlink(draft.name.c_str());
            return Commit::Failed;
        }
        if (!nameWithoutReplacing(draft.name, record)) {
            fail(record);
            ::unlink(draft.name.c_str());
            return Commit::Failed;
        }
    }
    const auto dropRecord = [&] {
        ::unlink(record.c_str());
        (void)syncFolder(folder);
    };
    if (!syncFolder(folder)) {
        fail(folder);
        dropRecord();
        return Commit::Failed;
    }
    if (!unchangedSinceRead(target, held, stamp, oldBytes)) {
        dropRecord();
        return changed(target);
    }
    if (!putInPlace(held.fd, oldBytes, newBytes)) {
        const int error = errno;
        std::string now;
        if (!readHeld(held.fd, now) || !putInPlace(held.fd, now, oldBytes)) {
            noteFailure(target + ": the write failed and the old library could not be put back (" +
                        std::strerror(error) + "); the next run puts it back from " + record);
            return Commit::Failed;
        }
        dropRecord();
        failBeside(target, "writing it in place", error);
        return Commit::Failed;
    }
    dropRecord();
    return Commit::Written;
}

// ---- Settling what an interrupted run left --------------------------------------

void removeTemporaries(const std::string& target) {
    std::string prefix = ".";  // built in steps: g++ 12's -O2 sees a false overlap in "." + name
    prefix += baseOf(target);
    prefix += ".new-";
    const std::string folder = folderOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;  // a folder we may not list holds nothing we can name
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    ::closedir(dir);
    // The Windows build's draft of a copy, as earlier versions made it: never the only whole library.
    found.push_back(baseOf(target) + kRecordSuffix + ".new");
    for (const std::string& name : found) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) != 0) fail(path);
    }
}

enum class Leftover { None, Read, Refused };

// Opens what lies at name once, and honours it only when it is a regular file, not a link,
// owned by the library's owner or by us, and of a size a record can have. why: when Refused.
Leftover readTrusted(const std::string& name, const struct stat& library, std::string& bytes, std::string& why) {
    struct stat seen {};
    if (::lstat(name.c_str(), &seen) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Leftover::None;
        why = std::strerror(errno);
        return Leftover::Refused;
    }
    if (!S_ISREG(seen.st_mode)) {
        why = "not a regular file";
        return Leftover::Refused;
    }
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(opened.st_mode) || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev) {
        why = "swapped while it was opened";
    } else if (opened.st_uid != library.st_uid && opened.st_uid != ::geteuid()) {
        why = "made by another user (owner " + std::to_string(opened.st_uid) + ")";
    } else if (static_cast<std::uint64_t>(opened.st_size) > kMostRecordBytes) {
        why = "too large to be a record";
    } else if (!readAtMost(fd.get(), static_cast<std::uint64_t>(opened.st_size), bytes)) {
        why = std::strerror(errno);
    } else {
        return Leftover::Read;
    }
    return Leftover::Refused;
}

bool removeLeftover(const std::string& name) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return fail(name);
    (void)syncFolder(folderOf(name));
    return true;
}

// The old bytes as a plain file no run ever puts back; its name, or empty when it could not be made.
std::string keepOldBytes(const std::string& target, const std::string& oldBytes) {
    char stamp[32] = {};
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 100; ++n) {
        // Built in steps: g++ 12's -O3 sees a false overlap in "-" + std::to_string(n).
        std::string name = target + kKeptOldSuffix + stamp;
        if (n > 1) name.append("-").append(std::to_string(n));
        FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno == EEXIST) continue;
        if (fd.get() < 0) return "";
        if (!writeDurably(fd, oldBytes)) {
            ::unlink(name.c_str());
            return "";
        }
        (void)syncFolder(folderOf(name));
        return name;
    }
    return "";
}

// What lies at one record's name, judged and, when change, acted upon.
bool settleAt(const std::string& name, bool besideOtherName, const std::string& target, const HeldFile& held,
              const struct stat& library, bool change, Recovered& recovered) {
    std::string bytes, why, libraryBytes;
    switch (readTrusted(name, library, bytes, why)) {
    case Leftover::None: return true;
    case Leftover::Refused:
        if (besideOtherName) return true;  // not ours to judge, and never read
        noteFailure(name + ": left beside the library, but " + why + "; neither it nor the library was changed");
        return false;
    case Leftover::Read: break;
    }
    if (!readHeld(held.fd, libraryBytes)) return fail(target);
    WriteRecord record;
    switch (judgeLeftover(bytes, identityOf(library), libraryBytes, besideOtherName, record, why)) {
    case LeftoverAction::LeaveAlone: return true;
    case LeftoverAction::Refuse:
        noteFailure(name + ": " + why + "; neither it nor the library was changed: compare the two, keep the whole "
                                        "one as the library and remove the other");
        return false;
    case LeftoverAction::Remove: return !change || removeLeftover(name);
    case LeftoverAction::RollBack:
        if (!change) {
            recovered = Recovered{true, record.oldBytes};
            return true;
        }
        if (!held.writable) return fail(target, held.openError);
        if (!putInPlace(held.fd, libraryBytes, record.oldBytes)) {
            return fail(target + " (rolling back an interrupted write; " + name + " stays for the next run)");
        }
        return removeLeftover(name);
    case LeftoverAction::KeepOldAside: break;
    }
    // Written by someone since the interruption: that library is the truth and is never written over.
    const std::string kept = change ? keepOldBytes(target, record.oldBytes) : "";
    if (change && kept.empty()) return fail(target + " (keeping the library as it was before an interrupted run)");
    noteAside(target + " was changed since an interrupted run; " +
              (change ? "it is kept as it is, and the library as it was before that run is kept as " + kept
                      : "a run would keep it as it is, and keep the library as it was before that run beside it"));
    return !change || removeLeftover(name);
}

}  // namespace

Commit commitLibrary(const std::string& path, const HeldFile& held, const FileStamp& stamp,
                     const std::string& oldBytes, const std::string& newBytes) {
    const std::string target = realTarget(path);
    struct stat original {};
    const bool usable = ::fstat(held.fd, &original) == 0 ? held.writable || fail(target, held.openError) : fail(target);
    if (!usable) return Commit::Failed;
    IgnoreFileSizeSignal quiet;
    if (original.st_nlink == 1) {
        switch (replaceByRename(target, held, original, stamp, oldBytes, newBytes)) {
        case Renamed::Done: return Commit::Written;
        case Renamed::Failed: return Commit::Failed;
        case Renamed::Changed: return changed(target);
        case Renamed::InPlaceInstead: break;
        }
    }
    return writeInPlace(target, held, original, stamp, oldBytes, newBytes);
}

bool recoverLibrary(const std::string& path, const std::string& otherName, const HeldFile& held, bool change,
                    Recovered& recovered) {
    recovered = Recovered{};
    struct stat library {};
    if (::fstat(held.fd, &library) != 0) return fail(path);
    const std::string target = realTarget(path);
    if (change) removeTemporaries(target);
    // The record lies beside the real file; earlier versions left their copy beside the name used.
    std::vector<std::pair<std::string, bool>> places = {{target, false}};
    if (path != target) places.emplace_back(path, false);
    // FSX's and FSX-SE's libraries as two names of one file: a run through the other name left its
    // record beside that name.
    if (!otherName.empty() && realTarget(otherName) != target) places.emplace_back(realTarget(otherName), true);
    for (const auto& [name, besideOtherName] : places) {
        if (!settleAt(name + kRecordSuffix, besideOtherName, target, held, library, change, recovered)) return false;
        if (recovered.readOld) return true;  // a dry run reads the old bytes; nothing more to judge
    }
    return true;
}

}  // namespace bfq::platform

namespace bfq::platform {

bool wouldReplace(const std::string& path, const HeldFile& held) {
    const std::string target = realTarget(path);
    struct stat original {};
    if (::fstat(held.fd, &original) != 0) return fail(target);
    if (!held.writable) return fail(target, held.openError);
    // Either way the write makes a file beside the real library: the new library for a rename,
    // the record for a write in place.
    if (::access(folderOf(target).c_str(), W_OK | X_OK) != 0) return failBeside(target, "creating a file in its folder");
    return true;
}

}  // namespace bfq::platform

#include "posix/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "ini_text.h"
#include "leftover_copy.h"
#include "posix/files.h"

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

bool readAll(int fd, std::string& bytes) {
    bytes.clear();
    char chunk[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
}

bool syncFolder(const std::string& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder we may not open (mode 0311) cannot be flushed by us; the rename stands regardless.
    if (dir.get() < 0) return errno == EACCES;
    return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

std::size_t commonPrefix(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Makes the held file hold bytes, writing only from where it differs from was; flushed and read back.
bool overwriteInPlace(int fd, const std::string& was, const std::string& bytes) {
    const std::size_t from = commonPrefix(was, bytes);
    if (!writeAt(fd, bytes.data() + from, bytes.size() - from, static_cast<off_t>(from))) return false;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) return false;
    std::string check;
    if (!readAll(fd, check)) return false;
    if (check != bytes) {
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

enum class Renamed { Done, Failed, InPlaceInstead };

Renamed replaceByRename(const std::string& target, const HeldFile& held, const struct stat& original,
                        const std::string& bytes) {
    const std::string folder = folderOf(target);
    std::string temporary = folder + "/." + baseOf(target) + ".new-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        failBeside(target, "creating a file in its folder");
        return Renamed::Failed;
    }
    TemporaryName registered(temporary);
    const auto abandon = [&](Renamed result) {
        ::unlink(temporary.c_str());
        return result;
    };
    if (!carryIdentity(held.fd, original, fd.get())) return abandon(Renamed::InPlaceInstead);
    if (!writeAt(fd.get(), bytes.data(), bytes.size(), 0) || ::fsync(fd.get()) != 0 || !fd.closeChecked()) {
        failBeside(target, "writing the new library beside it");
        return abandon(Renamed::Failed);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fail(target);
        return abandon(Renamed::Failed);
    }
    registered.keep();
    (void)syncFolder(folder);  // the rename has happened: the library is the new one either way
    return Renamed::Done;
}

// Gives the flushed copy its name without ever replacing a copy already there.
bool nameTheCopy(const std::string& temporary, const std::string& backup) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st {};  // a file system without it: we hold the lock, so a check first is enough
    if (::lstat(backup.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(temporary.c_str(), backup.c_str()) == 0;
}

// The way careful editors write a file they must not replace: a flushed copy first. The
// copy is written under a temporary name, so that under its own name it is always whole.
bool writeInPlace(const std::string& path, const std::string& backup, const HeldFile& held,
                  const struct stat& original, const std::string& oldBytes, const std::string& newBytes) {
    const std::string folder = folderOf(backup);
    {
        std::string temporary = folder + "/." + baseOf(path) + ".new-XXXXXX";
        FileDescriptor copy(::mkostemp(temporary.data(), O_CLOEXEC));
        if (copy.get() < 0) return failBeside(path, "creating a file in its folder");
        TemporaryName registered(temporary);
        if (::fchmod(copy.get(), original.st_mode & 0666) != 0 ||
            !writeAt(copy.get(), oldBytes.data(), oldBytes.size(), 0) || ::fsync(copy.get()) != 0 ||
            !copy.closeChecked()) {
            failBeside(path, "writing a copy of it beside it");
            ::unlink(temporary.c_str());
            return false;
        }
        if (!nameTheCopy(temporary, backup)) {
            fail(backup);
            ::unlink(temporary.c_str());
            return false;
        }
        TemporaryName named(backup);
        if (!syncFolder(folder)) {
            fail(folder);
            ::unlink(backup.c_str());
            return false;
        }
        named.keep();  // from here on the copy may be the only whole library
    }
    if (!overwriteInPlace(held.fd, oldBytes, newBytes)) {
        const int error = errno;
        if (!overwriteInPlace(held.fd, newBytes, oldBytes)) {
            noteFailure(backup + ": the library could not be put back; a copy is left beside it (" +
                        std::strerror(error) + ")");
            return false;
        }
        ::unlink(backup.c_str());
        (void)syncFolder(folder);
        noteFailure(backup + ": " + std::strerror(error));
        return false;
    }
    // A copy that stays is the copy of a whole library plus one whole section: the next run removes it.
    ::unlink(backup.c_str());
    (void)syncFolder(folder);
    return true;
}

// ---- Settling what a killed run left ----------------------------------------------

void removeTemporaries(const std::string& folder, const std::string& library) {
    std::string prefix = ".";  // built in steps: g++ 12's -O2 sees a false overlap in "." + name
    prefix += baseOf(library);
    prefix += ".new-";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;  // a folder we may not list holds nothing we can name
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : found) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) != 0) fail(path);
    }
}

enum class Verdict { LibraryWhole, CopyWhole, CannotTell };

std::vector<std::string> namesOf(const IniText& document) {
    std::string names;
    document.sectionNames(names);
    std::vector<std::string> list;
    for (std::size_t p = 0; p < names.size() && names[p] != '\0'; p = names.find('\0', p) + 1) {
        list.emplace_back(names.c_str() + p);
    }
    return list;
}

// The section a run appends: an area, with these keys in this order.
constexpr std::string_view kAreaKeys[] = {"Title", "Local", "Layer", "Active", "Required"};

// Whether names is the old list and one area more, and lines the first `count` keys an area gets.
bool isAreaSoFar(const std::vector<std::string>& oldNames, const std::vector<std::string>& names,
                 const std::vector<std::string>& lines) {
    if (names.size() != oldNames.size() + 1 || !std::equal(oldNames.begin(), oldNames.end(), names.begin())) {
        return false;
    }
    if (names.back().size() < 5 || !equalsFolded(std::string_view(names.back()).substr(0, 5), "Area.")) return false;
    if (lines.size() > std::size(kAreaKeys)) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!equalsFolded(std::string_view(lines[i]).substr(0, lines[i].find('=')), kAreaKeys[i])) return false;
    }
    return true;
}

// text is exactly the copy with that section written, as the writer writes it.
bool isWrittenAs(const IniText& copy, const std::string& text, const std::string& name,
                 const std::vector<std::string>& lines) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return copy.withSection(name, views) == text;
}

// No line of the new section is whole yet: the line break the writer may add first, then
// part of the header line.
bool isHeaderSoFar(const std::string& copy, const std::string& library) {
    std::size_t at = copy.size();
    while (at < library.size() && (library[at] == '\r' || library[at] == '\n')) ++at;
    return library.find('\n', at) == std::string::npos && (at == library.size() || library[at] == '[');
}

// library starts with the copy: is the rest the one area the writer appends, or a part of it?
Verdict judgeTail(const std::string& copy, const std::string& library) {
    const IniText before(copy);
    const std::vector<std::string> oldNames = namesOf(before);
    {
        const IniText after(library);
        const std::vector<std::string> names = namesOf(after);
        if (names.size() == oldNames.size() + 1) {
            const std::vector<std::string> lines = after.keyLines(names.back());
            if (lines.size() == std::size(kAreaKeys) && isAreaSoFar(oldNames, names, lines) &&
                isWrittenAs(before, library, names.back(), lines)) {
                return Verdict::LibraryWhole;
            }
        }
    }
    if (isHeaderSoFar(copy, library)) return Verdict::CopyWhole;
    // Whole lines of the area so far, then part of one more line.
    const std::string head = library.substr(0, library.rfind('\n') + 1);
    if (head.size() <= copy.size()) return Verdict::CannotTell;
    const IniText written(head);
    const std::vector<std::string> names = namesOf(written);
    if (names.size() == oldNames.size()) return isHeaderSoFar(copy, library) ? Verdict::CopyWhole : Verdict::CannotTell;
    const std::vector<std::string> lines = names.empty() ? std::vector<std::string>() : written.keyLines(names.back());
    if (isAreaSoFar(oldNames, names, lines) && isWrittenAs(before, head, names.back(), lines)) return Verdict::CopyWhole;
    return Verdict::CannotTell;
}

Verdict judgeBytes(const std::string& copy, const std::string& library) {
    if (library == copy) return Verdict::LibraryWhole;
    if (library.size() < copy.size()) {
        return copy.compare(0, library.size(), library) == 0 ? Verdict::CopyWhole : Verdict::CannotTell;
    }
    if (library.compare(0, copy.size(), copy) != 0) return Verdict::CannotTell;
    return judgeTail(copy, library);
}

Verdict judge(const std::string& copy, const std::string& library) {
    const Verdict exact = judgeBytes(copy, library);
    const bool startsAsCopy = library.compare(0, std::min(library.size(), copy.size()), copy, 0,
                                              std::min(library.size(), copy.size())) == 0;
    if (exact != Verdict::CannotTell || startsAsCopy) return exact;
    // A copy the Windows build left: its writer rewrites the whole file, so what a reader
    // sees is compared instead of bytes.
    switch (judgeAgainstCopy(library, copy)) {
    case CopyVerdict::LibraryWhole: return Verdict::LibraryWhole;
    case CopyVerdict::LibraryCutShort: return Verdict::CopyWhole;
    case CopyVerdict::CannotTell: break;
    }
    return Verdict::CannotTell;
}

}  // namespace

bool replaceLibrary(const std::string& path, const std::string& backup, const HeldFile& held,
                    const std::string& oldBytes, const std::string& newBytes) {
    const std::string target = realTarget(path);
    struct stat original {};
    if (::fstat(held.fd, &original) != 0) return fail(target);
    if (!held.writable) return fail(target, held.openError);  // the file's own rights decide, as on Windows
    IgnoreFileSizeSignal quiet;
    if (original.st_nlink == 1) {
        switch (replaceByRename(target, held, original, newBytes)) {
        case Renamed::Done: return true;
        case Renamed::Failed: return false;
        case Renamed::InPlaceInstead: break;
        }
    }
    return writeInPlace(path, backup, held, original, oldBytes, newBytes);
}

bool wouldReplace(const std::string& path, const std::string& backup, const HeldFile& held) {
    const std::string target = realTarget(path);
    struct stat original {};
    if (::fstat(held.fd, &original) != 0) return fail(target);
    if (!held.writable) return fail(target, held.openError);
    // A rename that cannot carry the identity falls back to the copy beside the name; with
    // one name and no link the two folders are one.
    const std::string folder = folderOf(original.st_nlink == 1 ? target : backup);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return failBeside(original.st_nlink == 1 ? target : path, "creating a file in its folder");
    }
    return true;
}

namespace {

bool cannotTell(const std::string& backup) {
    noteFailure(backup + ": a copy left beside the library by an interrupted run; compare the two, keep the "
                         "whole one as the library and remove the copy");
    return false;
}

enum class Beside { Nothing, LibraryWhole, CopyGoesBack, CannotTell, Unreadable };

// Reads the copy beside the library, if there is one, and judges which of the two is whole.
// Unreadable has its reason noted already.
Beside judgeCopyBeside(const std::string& backup, const HeldFile& held, std::string& copy, std::string& library) {
    struct stat st {};
    if (::lstat(backup.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Beside::Nothing;
        fail(backup);
        return Beside::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) return Beside::CannotTell;
    {
        FileDescriptor fd(::open(backup.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0 || !readAll(fd.get(), copy)) return Beside::CannotTell;
    }
    if (!readAll(held.fd, library)) return Beside::CannotTell;
    switch (judge(copy, library)) {
    case Verdict::LibraryWhole: return Beside::LibraryWhole;
    case Verdict::CopyWhole: return held.writable ? Beside::CopyGoesBack : Beside::CannotTell;
    case Verdict::CannotTell: break;
    }
    return Beside::CannotTell;
}

}  // namespace

bool settleLeftovers(const std::string& path, const std::string& backup, const HeldFile& held) {
    // The new file is made beside the real file, the copy's first draft beside the name.
    const std::string target = realTarget(path);
    removeTemporaries(folderOf(target), target);
    if (folderOf(backup) != folderOf(target) || baseOf(path) != baseOf(target)) removeTemporaries(folderOf(backup), path);
    // The Windows build's draft of the copy: it gets the copy's name only once whole, so a draft
    // is never the only whole library.
    struct stat draft {};
    const std::string draftName = backup + ".new";
    if (::lstat(draftName.c_str(), &draft) == 0 && S_ISREG(draft.st_mode) && ::unlink(draftName.c_str()) != 0) {
        fail(draftName);
    }
    std::string copy, library;
    switch (judgeCopyBeside(backup, held, copy, library)) {
    case Beside::Nothing: return true;
    case Beside::Unreadable: return false;
    case Beside::CannotTell: return cannotTell(backup);
    case Beside::CopyGoesBack:
        if (!overwriteInPlace(held.fd, library, copy)) return cannotTell(backup);
        break;
    case Beside::LibraryWhole: break;
    }
    if (::unlink(backup.c_str()) != 0) return cannotTell(backup);
    (void)syncFolder(folderOf(backup));
    return true;
}

bool judgeLeftovers(const std::string& backup, const HeldFile& held, std::string& wouldRead, bool& readCopy) {
    std::string copy, library;
    readCopy = false;
    switch (judgeCopyBeside(backup, held, copy, library)) {
    case Beside::Nothing:
    case Beside::LibraryWhole: return true;
    case Beside::Unreadable: return false;
    case Beside::CannotTell: return cannotTell(backup);
    case Beside::CopyGoesBack: break;
    }
    wouldRead = std::move(copy);
    readCopy = true;
    return true;
}

}  // namespace bfq::platform

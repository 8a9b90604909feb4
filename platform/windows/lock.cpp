// Holding one library against every other run: Windows runs of every user meet at a named
// mutex; runs of the native build meet them at a lock on the library file itself.

#include "windows/files.h"

#include <sddl.h>

#include <cstdint>
#include <cstdio>

#include "diagnostics.h"
#include "ini_text.h"

namespace bfq::platform {

namespace {

// The one byte every run locks, far beyond the end of any library: Windows locks are
// mandatory, and there it keeps no reader out. Wine's server takes a POSIX record lock on
// it, which is what the native build takes on the same byte, so the two builds exclude each other.
constexpr DWORD kLockedByteHigh = 0x40000000;  // offset 2^62
constexpr DWORD kPollMilliseconds = 50;

// Every run on this machine, whichever user starts it and however the path is spelled
// (Windows ignores letter case in file names), must find the same lock for one library.
std::string lockNameFor(const std::string& path) {
    std::string full(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, '\0');
        length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    full.resize(length > 0 && length < full.size() ? length : 0);
    if (full.empty()) full = path;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : full) {
        hash ^= static_cast<unsigned char>(foldAscii(c == '/' ? '\\' : c));
        hash *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Global\\Brackenfelloquist.%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// Runs of other users must be able to wait on the lock too; the creator's default
// access rules would shut them out. Everyone may wait and release, nothing more.
HANDLE openMutex(const std::string& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexA(&attributes, FALSE, name.c_str());
    LocalFree(descriptor);
    // Another user's lock exists already: open it with the rights everyone has.
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    }
    return mutex;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Whether the path still names the file behind the handle: a run that finished while we
// waited has renamed a new library over the one we locked.
bool pathNamesFile(const std::string& path, HANDLE file) {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    if (!GetFileInformationByHandle(file, &held)) return false;
    HANDLE fresh = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (fresh == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(fresh, &named) &&
                      held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(fresh);
    return same;
}

namespace {

void unlockFile(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockedByteHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
}

// Opens the library to lock it. Shared for reading, writing and deleting: the system's profile
// functions open it too. Wine locks a file open for writing with a POSIX write lock, which
// runs under another wineserver and native runs see; a read lock would let them in beside us.
HANDLE openToLock(const std::string& path, Access access) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (access == Access::ReadWrite) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // A library this run may not write: the run reads it under a read lock, which keeps
        // writers out, and its write is refused later as the system refuses it.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return file;
    }
    return CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Locks the library file, polling until the deadline. Held, Absent, NotAFile, Busy or Unavailable.
LockStatus lockFile(const std::string& path, Access access, ULONGLONG deadline, HANDLE& held) {
    for (;;) {
        // Wine gives no attributes for a FIFO or a device, but opens them: their type tells.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && isMissing(GetLastError())) return LockStatus::Absent;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            noteFailure(path + " is a folder, not a file");
            return LockStatus::NotAFile;
        }
        HANDLE file = openToLock(path, access);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (isMissing(error)) return LockStatus::Absent;
            noteSystemFailure("could not open", path, error);
            return LockStatus::NotAFile;  // the run cannot read it either: the plain -14, as on Linux
        }
        if (GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            noteFailure(path + " is a device or a pipe, not a file");
            return LockStatus::NotAFile;
        }
        OVERLAPPED at{};
        at.OffsetHigh = kLockedByteHigh;
        while (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const DWORD error = GetLastError();
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
                CloseHandle(file);
                noteSystemFailure("could not lock", path, error);
                return LockStatus::Unavailable;
            }
            if (GetTickCount64() >= deadline) {
                CloseHandle(file);
                noteFailure("another run kept " + path + " locked for too long");
                return LockStatus::Busy;
            }
            Sleep(kPollMilliseconds);
        }
        if (pathNamesFile(path, file)) {
            held = file;
            return LockStatus::Held;
        }
        unlockFile(file);  // hold the file that bears the name now
        if (GetTickCount64() >= deadline) {
            noteFailure("another run kept replacing " + path);
            return LockStatus::Busy;
        }
    }
}

}  // namespace

LockStatus holdLibrary(const std::string& path, Access access, LibraryLock& lock) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(kLockWaitSeconds) * 1000;
    // Either lock alone keeps every Windows run out; the run goes on with the file's lock
    // when the system gives it no mutex, and refuses only when it can hold neither.
    HANDLE mutex = openMutex(lockNameFor(path));
    if (mutex == nullptr) noteSystemFailure("could not create the lock for", path, GetLastError());
    const DWORD waited =
        mutex == nullptr ? WAIT_FAILED : WaitForSingleObject(mutex, static_cast<DWORD>(kLockWaitSeconds) * 1000);
    // An abandoned lock belonged to a run that ended without letting go: the library is free now.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock.mutex = mutex;
    } else if (mutex != nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(mutex);
        if (waited == WAIT_TIMEOUT) {
            noteFailure("another run kept " + path + " locked for too long");
            return LockStatus::Busy;
        }
        noteSystemFailure("could not wait for the lock on", path, error);
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    const LockStatus status = lockFile(path, access, deadline, file);
    if (status == LockStatus::Held) lock.file = file;
    return status;
}

void releaseLibrary(LibraryLock& lock) {
    if (lock.file != INVALID_HANDLE_VALUE) unlockFile(lock.file);
    lock.file = INVALID_HANDLE_VALUE;
    if (lock.mutex != nullptr) {
        ReleaseMutex(lock.mutex);
        CloseHandle(lock.mutex);
    }
    lock.mutex = nullptr;
}

}  // namespace bfq::platform

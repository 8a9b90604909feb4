#pragma once

// Holding the library against other runs of either build: the file itself is
// locked, so the lock leaves nothing behind and needs no right on its folder.

#include <string>

#include "profile.h"

namespace bfq::platform {

// The byte the Windows build locks with LockFileEx; Wine maps that onto a POSIX
// record lock, so a record lock on the same byte keeps the two builds apart.
inline constexpr long long kLockByteOffset = 0x4000000000000000LL;

struct HeldFile {
    int fd = -1;
    bool writable = false;  // opened for writing: an in-place write or a restore may use it
    int openError = 0;      // why it could not be opened for writing, when it could not
};

// Opens path (following symbolic links, never blocking on a FIFO) and holds it
// with flock and a record lock on kLockByteOffset, either alone where the other is
// not supported. Waits waitSeconds at most for another holder. Held only when the
// path still names the file locked. On Held, file is set; otherwise it stays closed.
LockStatus lockLibraryFile(const std::string& path, int waitSeconds, HeldFile& file);

void releaseLibraryFile(HeldFile& file);

}  // namespace bfq::platform

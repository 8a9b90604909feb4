#pragma once

// Replacing the library's bytes so that whatever ends a run leaves the old library
// or the new one, with the same identity (owner, group, mode, ACL, extended
// attributes, hard links); and finishing what a killed run left undone.

#include <string>

#include "posix/lock.h"

namespace bfq::platform {

// The copy of the library an in-place write keeps beside it; the Windows build uses the same name.
inline constexpr const char* kBackupSuffix = ".bfq-backup";

// Replaces the held library's bytes (oldBytes, as read under the lock) with newBytes.
// path is the name the library was opened by, backup the name of the copy beside it.
// A file with one link whose identity the new file can carry is replaced by a rename;
// any other is written in place behind a flushed copy. False, with the library as it
// was and nothing left beside it (unless the old bytes could not even be put back,
// when the copy stays), and a note on why.
bool replaceLibrary(const std::string& path, const std::string& backup, const HeldFile& held,
                    const std::string& oldBytes, const std::string& newBytes);

// For a dry run: whether replaceLibrary would get past the system's rights, without writing.
// Either way it writes needs the library open for writing and a file made in a folder: the
// real file's, for a rename; the name's, for the copy beside it. False with the reason noted.
bool wouldReplace(const std::string& path, const std::string& backup, const HeldFile& held);

// Under the lock, before the library is read: removes temporary files a killed run
// left, and settles a copy left beside the library — removed when the library is
// whole, put back when the library is that copy cut short or half-written. False
// when it cannot tell which is whole; the copy and the library then stay as they are.
bool settleLeftovers(const std::string& path, const std::string& backup, const HeldFile& held);

// The same judgement without changing anything, for a dry run. False when it cannot tell;
// readCopy (with the copy's bytes in wouldRead) when a real run would put the copy back first.
bool judgeLeftovers(const std::string& backup, const HeldFile& held, std::string& wouldRead, bool& readCopy);

}  // namespace bfq::platform

#pragma once

// Putting the library's new bytes in place so that whatever ends a run (a kill, a full disk,
// a power cut) leaves the old library or the new one, with the same identity (owner, group,
// mode, ACL, extended attributes, hard links); and finishing, from the record alone, what an
// interrupted run left undone.

#include <string>

#include "posix/files.h"
#include "posix/lock.h"

namespace bfq::platform {

enum class Commit { Written, Failed, ChangedSinceRead };

// The one way the library changes: replaces the held library's bytes (oldBytes, read under the
// lock, as stamp tells) with newBytes. A file with one link whose identity a new file can carry
// is replaced by a rename; any other is written in place behind a record. Immediately before
// either, the library must still be the file and the bytes that were read: else nothing is
// written (ChangedSinceRead). Failed, with the library as it was and a note on why.
Commit commitLibrary(const std::string& path, const HeldFile& held, const FileStamp& stamp,
                     const std::string& oldBytes, const std::string& newBytes);

// What recovery found for a dry run to read: the old bytes, where a real run would roll back.
struct Recovered {
    bool readOld = false;
    std::string oldBytes;
};

// Under the lock, before the library is read: removes the temporary files a killed run left,
// and settles a record left beside the library (the real file, or its other name when the
// record is this file's) from the record alone. With change false it judges and changes
// nothing. False, with a note, when it must refuse: the run then ends with CopyLeftBeside.
bool recoverLibrary(const std::string& path, const std::string& otherName, const HeldFile& held, bool change,
                    Recovered& recovered);

}  // namespace bfq::platform

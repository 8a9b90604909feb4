#pragma once

// What a run writes beside the library before it changes the library in place, and what a
// later run decides from it. The record holds the old bytes and the new ones, so the next run
// knows every state the interrupted write can have left, and knows as well when the library
// was written by someone else since: then that library is the truth and is never overwritten.
// Shared by both builds; each system's files do the reading, writing and flushing.

#include <cstdint>
#include <string>
#include <string_view>

namespace bfq::platform {

// The record's name beside the library: "Scenery.cfg.bfq-backup", as the copy of earlier versions.
inline constexpr const char* kRecordSuffix = ".bfq-backup";

// The most a record may hold; anything larger beside the library is not ours.
inline constexpr std::uint64_t kMostRecordBytes = 2ull * 256 * 1024 * 1024 + 4096;

struct WriteRecord {
    std::string identity;  // the library file's identity as its system tells it ("dev:ino", ...)
    std::string oldBytes;
    std::string newBytes;
};

// The record's bytes: a header line that says what it is, then the old bytes, then the new ones.
std::string encodeRecord(const WriteRecord& record);

enum class RecordKind {
    Ours,      // a whole record of this version
    OldCopy,   // no header: a plain copy of the library, as earlier versions left it
    Damaged,   // our header, but the rest does not add up: never acted upon
};
RecordKind decodeRecord(std::string_view bytes, WriteRecord& record);

enum class Recovery {
    Finished,         // the library is the new bytes: the record goes
    NothingWritten,   // the library is the old bytes: the record goes
    RollBack,         // a state the interrupted in-place write leaves: the old bytes go back, then the record
    ChangedByOthers,  // written by someone since: left as it is; the old bytes are kept under another name
};

// Decides from the record and the library's bytes alone. The in-place write puts the new bytes
// from the first byte that differs, then sets the length, then flushes; a power cut may leave
// unflushed blocks as zeros.
Recovery decideRecovery(const WriteRecord& record, std::string_view library);

}  // namespace bfq::platform

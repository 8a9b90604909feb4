#pragma once

// What a run writes beside the library before it changes the library in place, and what a
// later run decides from it. The record holds the old bytes and the new ones, so the next run
// knows every state the interrupted write can have left, and knows as well when the library
// was written by someone else since: then that library is the truth and is never overwritten.
// Shared by both builds; each system's files do the reading, writing and flushing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bfq::platform {

// The record's name beside the library: "Scenery.cfg.bfq-backup", as the copy of earlier versions.
inline constexpr const char* kRecordSuffix = ".bfq-backup";

// Where the old bytes of a record are kept when the library was changed by someone since:
// "Scenery.cfg.bfq-old-YYYYMMDD-HHMMSS". No run ever reads such a file, let alone puts it back.
inline constexpr const char* kKeptOldSuffix = ".bfq-old-";

// The most a record may hold; anything larger beside the library is not ours.
inline constexpr std::uint64_t kMostRecordBytes = 2ull * 256 * 1024 * 1024 + 4096;

struct WriteRecord {
    std::string identity;  // the library file's identity as its system tells it ("dev:ino", ...); no blanks
    std::string oldBytes;
    std::string newBytes;
};

// The record's bytes: a header line that says what it is, then the old bytes, then the new ones.
std::string encodeRecord(const WriteRecord& record);

enum class RecordKind {
    Ours,      // a whole record of this version
    OldCopy,   // no header: a plain copy of the library, as earlier versions left it (in oldBytes)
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

// The same for the held file: a record made for another file (identity) means the library was
// replaced since the interruption, so it is ChangedByOthers whatever its bytes.
Recovery decideRecovery(const WriteRecord& record, std::string_view identity, std::string_view library);

// What a run does with the file it found at a record's name, from that file's bytes, the held
// library's identity and bytes, and where the file lay; record is decoded from bytes. Shared so
// that both builds act alike.
enum class LeftoverAction {
    LeaveAlone,    // beside the other simulator's name, and not a record made for the held file
    Remove,        // the library needs nothing: the file goes
    RollBack,      // the record's old bytes go back in place, then the file goes
    KeepOldAside,  // changed by someone since: the library stays; the old bytes are kept aside, then the file goes
    Refuse,        // damaged, or an earlier version's copy unlike the library: both stay, the run ends (why says)
};
LeftoverAction judgeLeftover(std::string_view bytes, std::string_view identity, std::string_view library,
                             bool besideOtherName, WriteRecord& record, std::string& why);

// How the in-place writer turns the file's bytes into the target bytes, so that it leaves only
// states decideRecovery knows: the file grows to the target's length first when the target is
// longer (the length is then always one of the two), the target is written from `from` on, and
// a shorter target's length is set after that.
struct InPlacePlan {
    std::size_t from = 0;    // the first byte where the file and the target differ
    bool growFirst = false;  // set the length before writing (the target is longer)
    bool shrinkAfter = false;  // set the length after writing (the target is shorter)
};
InPlacePlan planInPlace(std::string_view now, std::string_view target);

}  // namespace bfq::platform

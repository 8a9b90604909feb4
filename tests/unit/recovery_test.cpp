// What a run decides from the record an interrupted in-place write left beside the library:
// every state that write can leave is finished or rolled back; anything else was written by
// someone since and is left as it is.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "encodings.h"
#include "recovery.h"

using bfq::platform::decideRecovery;
using bfq::platform::decodeRecord;
using bfq::platform::encodeRecord;
using bfq::platform::judgeLeftover;
using bfq::platform::LeftoverAction;
using bfq::platform::planInPlace;
using bfq::platform::RecordKind;
using bfq::platform::Recovery;
using bfq::platform::WriteRecord;

namespace {

// Every area, like the header, ends with a blank line; kAdded below does not.
const std::string kHeader = "[General]\r\nTitle=FS9 World Scenery\r\n\r\n";
const std::string kArea1 = "[Area.001]\r\nTitle=Scenery 1\r\nLocal=Scenery\\One\r\nLayer=1\r\n\r\n";
const std::string kArea2 = "[Area.002]\r\nTitle=Scenery 2\r\nLocal=Scenery\\Two\r\nLayer=2\r\n\r\n";
const std::string kArea3 = "[Area.003]\r\nTitle=Scenery 3\r\nLocal=Scenery\\Three\r\nLayer=3\r\n\r\n";
const std::string kOld = kHeader + kArea1 + kArea2 + kArea3;
const std::string kAdded = "[Area.004]\r\nTitle=New\r\nLocal=Addon\\New\r\nLayer=4\r\nActive=TRUE\r\nRequired=FALSE\r\n";
// kNew is kOld with kAdded appended, so they share every byte up to kOld.size().
const std::string kNew = kOld + kAdded;
// A write that takes an area out and renumbers the layer after it (the library gets shorter).
const std::string kShorter = kHeader + kArea1 + "[Area.003]\r\nTitle=Scenery 3\r\nLocal=Scenery\\Three\r\nLayer=2\r\n\r\n";

// The identity matches the one decideRecovery is given in the parameterised test, so these records
// belong to the library being judged.
const WriteRecord kAdding{"2049:1234", kOld, kNew};
// kShorter is shorter than kOld, which makes kRemoving a record of a shrinking write.
const WriteRecord kRemoving{"2049:1234", kOld, kShorter};

// Stands for blocks that were allocated but never flushed before a power cut.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }
std::string lf(std::string text) {
    // Drops the CR from each CRLF, searching again from the start after each erase, until none
    // remain.
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
    return text;
}
std::string withoutBlankLines(std::string text) {
    // Turns each CRLF CRLF into a single CRLF, repeating until no blank line is left.
    for (std::size_t p; (p = text.find("\r\n\r\n")) != std::string::npos;) text.erase(p, 2);
    return text;
}
// Widens each byte to one char16_t, faithful only for ASCII text.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// The new bytes as far as they got, then whatever the file held there.
std::string newUpTo(std::size_t n, const std::string& rest) { return kNew.substr(0, n) + rest; }

// One decision case: the record, the library's current bytes and the expected Recovery.
struct RecoveryCase {
    const char* name;
    WriteRecord record;
    std::string library;
    Recovery decision;
};

// Prints only the case name in gtest output.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Decide : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Decide, FromTheRecordAndTheLibraryAlone) {
    const RecoveryCase& c = GetParam();
    // The decision comes from the record, the held file's identity and its bytes, with no files
    // involved.
    EXPECT_EQ(decideRecovery(c.record, "2049:1234", c.library), c.decision);
}

// Roll-back covers states of the in-place write itself. written_halfway_at_the_new_length is kNew
// up to kOld.size() + 20, then zeros for the remaining kAdded.size() - 20 bytes, so the length is
// kNew.size(). removal_written_not_yet_cut is kShorter followed by kOld's tail, so the length is
// kOld.size(). Changing "Layer=2" to "Layer=9" keeps the length yet counts as changed by others,
// and so does an emptied library.
INSTANTIATE_TEST_SUITE_P(
    Records, Decide,
    testing::Values(
        RecoveryCase{"the_new_bytes", kAdding, kNew, Recovery::Finished},
        RecoveryCase{"the_old_bytes", kAdding, kOld, Recovery::NothingWritten},
        RecoveryCase{"shorter_new_bytes", kRemoving, kShorter, Recovery::Finished},
        // States the in-place write, or a roll-back of it, leaves; a power cut leaves unflushed blocks as zeros.
        RecoveryCase{"grown_not_yet_written", kAdding, kOld + zeros(kAdded.size()), Recovery::RollBack},
        RecoveryCase{"written_halfway_at_the_new_length", kAdding, newUpTo(kOld.size() + 20, zeros(kAdded.size() - 20)),
                     Recovery::RollBack},
        RecoveryCase{"grown_as_it_is_written", kAdding, kNew.substr(0, kOld.size() + 30), Recovery::RollBack},
        RecoveryCase{"all_zeros_at_the_new_length", kAdding, zeros(kNew.size()), Recovery::RollBack},
        RecoveryCase{"all_zeros_at_the_old_length", kAdding, zeros(kOld.size()), Recovery::RollBack},
        RecoveryCase{"a_block_of_zeros_inside", kAdding,
                     kNew.substr(0, 40) + zeros(100) + kNew.substr(140), Recovery::RollBack},
        RecoveryCase{"removal_written_not_yet_cut", kRemoving, kShorter + kOld.substr(kShorter.size()),
                     Recovery::RollBack},
        RecoveryCase{"removal_rolled_back_grown_first", kRemoving, kShorter + zeros(kOld.size() - kShorter.size()),
                     Recovery::RollBack},
        // A user's edits after the interruption: the library is theirs.
        RecoveryCase{"last_two_areas_removed_in_place", kAdding, kHeader + kArea1, Recovery::ChangedByOthers},
        RecoveryCase{"last_area_removed_while_a_removal_was_pending", kRemoving, kOld.substr(0, kOld.size() - 20),
                     Recovery::ChangedByOthers},
        RecoveryCase{"saved_with_lf", kAdding, lf(kOld), Recovery::ChangedByOthers},
        RecoveryCase{"saved_with_lf_and_the_area", kAdding, lf(kNew), Recovery::ChangedByOthers},
        RecoveryCase{"blank_lines_dropped", kAdding, withoutBlankLines(kOld), Recovery::ChangedByOthers},
        RecoveryCase{"saved_as_utf16", kAdding, bfq::test::utf16(wide(kOld)), Recovery::ChangedByOthers},
        RecoveryCase{"area_appended_by_hand_without_a_final_line_break", kAdding,
                     kOld + "[Area.004]\r\nTitle=Mine\r\nLocal=Addon\\Mine\r\nLayer=4",
                     Recovery::ChangedByOthers},
        RecoveryCase{"area_appended_by_hand_without_required", kAdding,
                     kOld + "[Area.004]\r\nTitle=Mine\r\nLocal=Addon\\Mine\r\nLayer=4\r\nActive=TRUE\r\n",
                     Recovery::ChangedByOthers},
        RecoveryCase{"a_value_changed_at_the_same_length", kAdding,
                     kOld.substr(0, kOld.find("Layer=2") + 6) + "9" + kOld.substr(kOld.find("Layer=2") + 7),
                     Recovery::ChangedByOthers},
        RecoveryCase{"longer_than_both", kAdding, kNew + "\r\n", Recovery::ChangedByOthers},
        RecoveryCase{"emptied", kAdding, "", Recovery::ChangedByOthers}),
    [](const testing::TestParamInfo<RecoveryCase>& p) { return std::string(p.param.name); });

// A record made for another file: the library was replaced since, whatever its bytes.
TEST(Decide, ARecordOfAnotherFileNeverRollsBack) {
    // The same zero-padded bytes that roll back under the matching identity are left alone under
    // "2049:999".
    EXPECT_EQ(decideRecovery(kAdding, "2049:999", kOld + zeros(kAdded.size())), Recovery::ChangedByOthers);
    EXPECT_EQ(decideRecovery(kAdding, "2049:999", kNew), Recovery::ChangedByOthers);
}

// Covers both records plus an empty old text and an empty new text, checking every field after
// encode then decode.
TEST(RecordBytes, RoundTrip) {
    for (const WriteRecord& record : {kAdding, kRemoving, WriteRecord{"7:8", "", kNew}, WriteRecord{"1:2", kOld, ""}}) {
        const std::string bytes = encodeRecord(record);
        WriteRecord back;
        ASSERT_EQ(decodeRecord(bytes, back), RecordKind::Ours);
        EXPECT_EQ(back.identity, record.identity);
        EXPECT_EQ(back.oldBytes, record.oldBytes);
        EXPECT_EQ(back.newBytes, record.newBytes);
    }
}

// The old bytes follow the header line as they are, so that a person can take them out.
TEST(RecordBytes, HoldTheOldBytesWholeAfterOneLine) {
    // The old bytes start right after the first '\n' and appear unchanged.
    const std::string bytes = encodeRecord(kAdding);
    EXPECT_EQ(bytes.substr(bytes.find('\n') + 1, kOld.size()), kOld);
}

// Flips the lowest bit of one byte, a change that keeps the length.
std::string changedAt(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
}
// Replaces the first occurrence of from, which must appear in bytes.
std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
    return bytes.replace(bytes.find(from), from.size(), to);
}

// Record bytes and how decodeRecord must classify them.
struct DecodeCase {
    const char* name;
    std::string bytes;
    RecordKind kind;
};

// Prints only the case name in gtest output.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, HonoursOnlyAWholeRecordOfOurs) {
    const DecodeCase& c = GetParam();
    WriteRecord record;
    EXPECT_EQ(decodeRecord(c.bytes, record), c.kind);
    // For a plain copy, the decoded record carries the whole input as its old bytes.
    if (c.kind == RecordKind::OldCopy) {
        EXPECT_EQ(record.oldBytes, c.bytes);
    }
}

const std::string kEncoded = encodeRecord(kAdding);

// Bytes that start as a record but fail any check are Damaged, whether cut, extended, altered, of
// another version, missing or gaining a header field, or with a 600-digit header lacking its
// newline. Plain text, an empty string and 200 zeros are taken as an old copy.
INSTANTIATE_TEST_SUITE_P(
    Records, Decode,
    testing::Values(
        DecodeCase{"ours", kEncoded, RecordKind::Ours},
        // Earlier versions left a plain copy of the library.
        DecodeCase{"a_plain_copy", kOld, RecordKind::OldCopy},
        DecodeCase{"an_empty_copy", "", RecordKind::OldCopy},
        DecodeCase{"zeros", zeros(200), RecordKind::OldCopy},
        DecodeCase{"cut_short", kEncoded.substr(0, kEncoded.size() - 1), RecordKind::Damaged},
        DecodeCase{"cut_in_the_header", kEncoded.substr(0, 30), RecordKind::Damaged},
        DecodeCase{"a_byte_more", kEncoded + "x", RecordKind::Damaged},
        DecodeCase{"an_old_byte_changed", changedAt(kEncoded, kEncoded.find('\n') + 5), RecordKind::Damaged},
        DecodeCase{"a_new_byte_changed", changedAt(kEncoded, kEncoded.size() - 3), RecordKind::Damaged},
        DecodeCase{"another_version", replaced(kEncoded, "RECORD 1 ", "RECORD 2 "), RecordKind::Damaged},
        DecodeCase{"no_identity", replaced(kEncoded, " 2049:1234\n", "\n"), RecordKind::Damaged},
        DecodeCase{"a_field_more", replaced(kEncoded, " 2049:1234\n", " 2049:1234 x\n"), RecordKind::Damaged},
        DecodeCase{"a_negative_length", replaced(kEncoded, "RECORD 1 ", "RECORD 1 -"), RecordKind::Damaged},
        DecodeCase{"a_header_without_end", "BFQ-WRITE-RECORD 1 " + std::string(600, '1'), RecordKind::Damaged}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

// What lies at the record's name beside the library, the library's bytes, whether it sits beside
// another simulator's name, and the expected action.
struct LeftoverCase {
    const char* name;
    std::string bytes;  // what lies at the record's name
    std::string library;
    bool besideOtherName;
    LeftoverAction action;
};

// Prints only the case name in gtest output.
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class FoundBeside : public testing::TestWithParam<LeftoverCase> {};

TEST_P(FoundBeside, IsActedUponOnlyFromWhatIsKnown) {
    const LeftoverCase& c = GetParam();
    WriteRecord record;
    std::string why;
    EXPECT_EQ(judgeLeftover(c.bytes, "2049:1234", c.library, c.besideOtherName, record, why), c.action);
    // A reason is given exactly when the action is Refuse.
    EXPECT_EQ(why.empty(), c.action != LeftoverAction::Refuse);
}

// kNew cut 20 bytes into the added area: a state of an unfinished write of kAdding.
const std::string kHalf = kNew.substr(0, kOld.size() + 20);

// Beside the held name, a record of a replaced file or a changed library means KeepOldAside, and
// damaged bytes or a mismatched plain copy mean Refuse. Beside the other name, anything but a
// record of this file is LeaveAlone, which gives no reason.
INSTANTIATE_TEST_SUITE_P(
    Records, FoundBeside,
    testing::Values(
        LeftoverCase{"finished", kEncoded, kNew, false, LeftoverAction::Remove},
        LeftoverCase{"half_written", kEncoded, kHalf, false, LeftoverAction::RollBack},
        LeftoverCase{"changed_since", kEncoded, kHeader, false, LeftoverAction::KeepOldAside},
        LeftoverCase{"made_for_a_file_replaced_since", encodeRecord({"2049:99", kOld, kNew}), kHalf, false,
                     LeftoverAction::KeepOldAside},
        LeftoverCase{"damaged", kEncoded.substr(0, 100), kHalf, false, LeftoverAction::Refuse},
        LeftoverCase{"old_copy_equal_to_the_library", kOld, kOld, false, LeftoverAction::Remove},
        LeftoverCase{"old_copy_and_the_library_cut_short", kOld, kOld.substr(0, 50), false, LeftoverAction::Refuse},
        LeftoverCase{"old_copy_and_one_area_more", kOld, kNew, false, LeftoverAction::Refuse},
        // Beside the other simulator's name only a record made for the held file is ours.
        LeftoverCase{"other_name_record_of_this_file", kEncoded, kHalf, true, LeftoverAction::RollBack},
        LeftoverCase{"other_name_record_of_another_file", encodeRecord({"2049:99", kOld, kNew}), kHalf, true,
                     LeftoverAction::LeaveAlone},
        LeftoverCase{"other_name_old_copy", kOld, kHalf, true, LeftoverAction::LeaveAlone},
        LeftoverCase{"other_name_damaged", kEncoded.substr(0, 100), kHalf, true, LeftoverAction::LeaveAlone}),
    [](const testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.name); });

// The expected offset of the first differing byte, and whether the file must be lengthened before
// writing or cut after it.
struct PlanCase {
    const char* name;
    std::string now, target;
    std::size_t from;
    bool growFirst, shrinkAfter;
};

// Prints only the case name in gtest output.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, LeavesTheLengthOneOfTheTwo) {
    const PlanCase& c = GetParam();
    // The plan depends only on the current and target bytes.
    const auto plan = planInPlace(c.now, c.target);
    EXPECT_EQ(plan.from, c.from);
    EXPECT_EQ(plan.growFirst, c.growFirst);
    EXPECT_EQ(plan.shrinkAfter, c.shrinkAfter);
}

// "abc" to "abcdef" starts at 3 and grows first. "abXdef" differs at 2 with no length change. Four
// NULs plus "de" (6 bytes) back to "abc" starts at 0 and shrinks from 6 to 3 afterwards.
INSTANTIATE_TEST_SUITE_P(Records, Plan,
                         testing::Values(PlanCase{"append", "abc", "abcdef", 3, true, false},
                                         PlanCase{"cut", "abcdef", "abc", 3, false, true},
                                         PlanCase{"same_length", "abcdef", "abXdef", 2, false, false},
                                         PlanCase{"back_from_zeros", std::string(4, '\0') + "de", "abc", 0, false, true}),
                         [](const testing::TestParamInfo<PlanCase>& p) { return std::string(p.param.name); });

}  // namespace

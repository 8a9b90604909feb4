// What a run makes of a library beside which an earlier, interrupted write left its copy.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "encodings.h"
#include "leftover_copy.h"

using bfq::platform::CopyVerdict;
using bfq::platform::judgeAgainstCopy;

namespace {

// The library as the copy holds it, with CRLF line ends and a blank line after each section;
// kRewritten below has the same lines without the blank ones.
const std::string kCopy =
    "[General]\r\nTitle=FS9 World Scenery\r\n\r\n"
    "[Area.001]\r\nTitle=Scenery 1\r\nLocal=Scenery\\One\r\nLayer=1\r\n\r\n"
    "[Area.002]\r\nTitle=Scenery 2\r\nLocal=Scenery\\Two\r\nLayer=2\r\n\r\n";
// The same library as the system's writer gives it back: blank lines gone, spacing trimmed.
const std::string kRewritten =
    "[General]\r\nTitle=FS9 World Scenery\r\n"
    "[Area.001]\r\nTitle=Scenery 1\r\nLocal=Scenery\\One\r\nLayer=1\r\n"
    "[Area.002]\r\nTitle=Scenery 2\r\nLocal=Scenery\\Two\r\nLayer=2\r\n";
// A complete area of six keys ending in Required=FALSE with its line break. The cases below cut it
// before Required or inside its last value and expect LibraryCutShort, while an area with other
// keys expects CannotTell.
const std::string kArea = "[Area.003]\r\nTitle=New\r\nLocal=Addon\\New\r\nLayer=3\r\nActive=TRUE\r\nRequired=FALSE\r\n";

// One row of the table: the library's current bytes, the copy's bytes and the verdict
// judgeAgainstCopy must return for them.
struct JudgeCase {
    // Also the generated test name, so it must be unique and a valid test identifier.
    const char* name;
    std::string library;
    std::string copy;
    CopyVerdict verdict;
};

// Makes gtest print only the case name instead of dumping the library and copy bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class Leftover : public testing::TestWithParam<JudgeCase> {};

// The judgement is a pure function of the two byte strings, so no files are made here.
TEST_P(Leftover, JudgesTheLibraryAgainstTheCopy) {
    const JudgeCase& c = GetParam();
    EXPECT_EQ(judgeAgainstCopy(c.library, c.copy), c.verdict);
}

// Widens each byte to one char16_t, which is only a faithful conversion for ASCII text such as the
// constants here.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A cut that ends mid-line counts as cut short. find("[Area.002]") + 6 keeps "[Area." and
// find("Two") + 1 keeps "...Local=Scenery\T", both LibraryCutShort. The same "\T" followed by
// "\r\n" is a whole line with a shorter value and expects CannotTell. Whole here also survives
// both texts being converted with bfq::test::utf16, while an emptied library counts as cut short.
INSTANTIATE_TEST_SUITE_P(
    Copies, Leftover,
    testing::Values(
        // Whole: the copy may go.
        JudgeCase{"byte_for_byte_the_copy", kCopy, kCopy, CopyVerdict::LibraryWhole},
        JudgeCase{"the_copy_rewritten", kRewritten, kCopy, CopyVerdict::LibraryWhole},
        JudgeCase{"the_copy_and_one_whole_area", kRewritten + kArea, kCopy, CopyVerdict::LibraryWhole},
        JudgeCase{"utf16_copy_and_one_whole_area", bfq::test::utf16(wide(kRewritten + kArea), true, true),
                  bfq::test::utf16(wide(kCopy), true, true), CopyVerdict::LibraryWhole},
        // Cut short or half-written: the copy goes back.
        JudgeCase{"emptied", "", kCopy, CopyVerdict::LibraryCutShort},
        JudgeCase{"cut_after_a_section", kRewritten.substr(0, kRewritten.find("[Area.002]")), kCopy,
                  CopyVerdict::LibraryCutShort},
        JudgeCase{"cut_inside_a_header", kRewritten.substr(0, kRewritten.find("[Area.002]") + 6), kCopy,
                  CopyVerdict::LibraryCutShort},
        JudgeCase{"cut_inside_a_value", kRewritten.substr(0, kRewritten.find("Two") + 1), kCopy,
                  CopyVerdict::LibraryCutShort},
        JudgeCase{"cut_inside_a_key_name", kRewritten.substr(0, kRewritten.find("Layer=2") + 2), kCopy,
                  CopyVerdict::LibraryCutShort},
        JudgeCase{"the_copy_and_a_bare_area_header", kRewritten + "[Area.003]\r\n", kCopy,
                  CopyVerdict::LibraryCutShort},
        JudgeCase{"the_copy_and_an_area_without_its_last_key",
                  kRewritten + kArea.substr(0, kArea.find("Required")), kCopy, CopyVerdict::LibraryCutShort},
        JudgeCase{"the_copy_and_an_area_cut_in_its_last_value", kRewritten + kArea.substr(0, kArea.size() - 4),
                  kCopy, CopyVerdict::LibraryCutShort},
        // Anything else is someone else's library: hands off.
        JudgeCase{"a_value_changed", kRewritten.substr(0, kRewritten.find("One")) + "Other" +
                                         kRewritten.substr(kRewritten.find("One") + 3),
                  kCopy, CopyVerdict::CannotTell},
        JudgeCase{"a_section_gone_from_the_middle",
                  kRewritten.substr(0, kRewritten.find("[Area.001]")) +
                      kRewritten.substr(kRewritten.find("[Area.002]")),
                  kCopy, CopyVerdict::CannotTell},
        JudgeCase{"two_areas_more", kRewritten + kArea + "[Area.004]\r\nTitle=x\r\n", kCopy,
                  CopyVerdict::CannotTell},
        JudgeCase{"one_section_more_that_is_no_area", kRewritten + "[Extra]\r\nk=v\r\n", kCopy,
                  CopyVerdict::CannotTell},
        JudgeCase{"an_area_with_other_keys", kRewritten + "[Area.003]\r\nTitle=New\r\nPath=x\r\n", kCopy,
                  CopyVerdict::CannotTell},
        // A whole last line with a shorter value is an edit, not a cut: putting the copy back would undo it.
        JudgeCase{"a_last_value_shortened_on_a_whole_line", kRewritten.substr(0, kRewritten.find("Two") + 1) + "\r\n",
                  kCopy, CopyVerdict::CannotTell},
        JudgeCase{"an_unrelated_library", "[General]\r\nTitle=Another\r\n[Area.001]\r\nTitle=Mine\r\n", kCopy,
                  CopyVerdict::CannotTell}),
    [](const testing::TestParamInfo<JudgeCase>& p) { return std::string(p.param.name); });

}  // namespace

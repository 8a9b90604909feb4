// How values read back from INI text: the rules of the Windows profile functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <string>

#include "encodings.h"
#include "ini_text.h"

using bfq::platform::IniText;
using bfq::test::utf16;
using namespace std::string_literals;

namespace {

// Marked files are read into the ANSI code page, which follows the locale: pinned for every test.
class PinnedCodePage : public testing::Environment {
public:
    // A global environment's SetUp runs once before the first test, and the third argument 1
    // overwrites any LC_ALL set in the shell, so a user's locale cannot change what marked files
    // read as.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
};
// AddGlobalTestEnvironment takes ownership of the new object; the constant exists only so the
// registration runs during static initialization, before any test starts.
const testing::Environment* const kPinned = testing::AddGlobalTestEnvironment(new PinnedCodePage);

// One row of the reading table. file is a std::string so that rows built with the s suffix can
// hold NUL bytes, which a const char* would end at.
struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the key is not found
};

// Lets gtest name a failing row by its name instead of printing the whole file.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, FindsTheValueWindowsWould) {
    const ReadCase& c = GetParam();
    IniText doc(c.file);
    // find returns a pointer to the value inside the document, or null when no section or key
    // matches.
    const std::string_view* value = doc.find(c.section, c.key);
    if (c.expected == nullptr) {
        // The ternary keeps the message empty when value is null, so the found text is streamed
        // only on an unexpected hit.
        EXPECT_EQ(value, nullptr) << "found: " << (value ? std::string(*value) : "");
    } else {
        // ASSERT ends the test here, so the dereference below never runs on a null pointer.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, c.expected);
    }
}

// A section with more keys than are searched one by one: its lookups go through an index.
std::string manyKeys(const std::string& tail) {
    std::string text = "[S]\r\n";
    // Keys k0 to k39 with values 0 to 39; tail follows them, so its keys join [S] unless tail
    // opens a header of its own.
    for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    return text + tail;
}

// The rows show find trimming space, tab, \v, \f and Ctrl-Z around names and values, folding only
// ASCII letters, removing one matching pair of quotes, stopping at NUL or a bare CR, and taking
// the first of duplicate sections and keys. Keys before any header are found under the name "",
// while a [] header's keys are never reached. A line with no '=' in a section hides every later
// key of the same name: "k" then "k=1" finds nothing.
const ReadCase kReadCases[] = {
    {"exact_case", "[Area.001]\r\nTitle=Foo\r\n", "Area.001", "Title", "Foo"},
    {"section_and_key_case_ignored", "[Area.001]\r\nTitle=Foo\r\n", "AREA.001", "title", "Foo"},
    {"only_ascii_folded", "[\xC4rea]\r\nk=1\r\n", "\xE4rea", "k", nullptr},
    {"blanks_around_names_and_values", "[ Sec A ]\r\n  Key One  =  val 1  \r\n", "Sec A", "Key One", "val 1"},
    {"tabs_trimmed", "[S]\r\n\tTabKey\t=\tv2\t\r\n", "S", "TabKey", "v2"},
    {"query_blanks_trimmed", "[Sec A]\r\nKey One=v\r\n", " Sec A ", " Key One ", "v"},
    {"inner_blanks_count", "[Sec A]\r\nKey  One=v\r\n", "Sec A", "Key One", nullptr},
    {"double_quotes_removed", "[Q]\r\nd=\"double\"\r\n", "Q", "d", "double"},
    {"single_quotes_removed", "[Q]\r\ns='single'\r\n", "Q", "s", "single"},
    {"mismatched_quotes_kept", "[Q]\r\nm=\"mixed'\r\n", "Q", "m", "\"mixed'"},
    {"open_quote_kept", "[Q]\r\no=\"open\r\n", "Q", "o", "\"open"},
    {"quotes_removed_once", "[Q]\r\ni=\"\"x\"\"\r\n", "Q", "i", "\"x\""},
    {"padded_inside_quotes", "[Q]\r\nsp=  \" padded \"  \r\n", "Q", "sp", " padded "},
    {"lone_quote_kept", "[Q]\r\ne1=\"\r\n", "Q", "e1", "\""},
    {"empty_value_found_empty", "[S]\r\nk=\r\n", "S", "k", ""},
    {"blank_value_found_empty", "[S]\r\nk=   \r\n", "S", "k", ""},
    {"empty_quotes_found_empty", "[S]\r\nk=\"\"\r\n", "S", "k", ""},
    // A comment is left out of key listings, but a lookup of its exact text still finds it.
    {"semicolon_line_found_by_its_text", "[S]\r\n;k=1\r\n", "S", ";k", "1"},
    {"semicolon_line_is_no_key", "[S]\r\n;k=1\r\n", "S", "k", nullptr},
    {"indented_comment_found_by_its_text", "[S]\r\n   ; k=1\r\n", "S", "; k", "1"},
    {"vertical_tab_form_feed_ctrl_z_are_blanks", "[S]\r\n\v\fk\x1A" "=\f\x1A" "5\v\r\n", "S", "k", "5"},
    {"blank_before_header", "[S]\r\nk=1\r\n\f[T]\r\nk=2\r\n", "T", "k", "2"},
    {"ctrl_z_inside_header", "[\x1A" "Area.003\x1A]\r\nk=3\r\n", "Area.003", "k", "3"},
    {"nbsp_is_no_blank", "[S]\r\n\xA0k=1\r\n", "S", "k", nullptr},
    {"separator_controls_are_no_blanks", "[S]\r\n\x1Ck\x1F=1\r\n", "S", "k", nullptr},
    {"nul_ends_value", "[S]\r\nk=ab\0cd\r\n"s, "S", "k", "ab"},
    {"nul_first_empties_value", "[S]\r\nk=\0abc\r\n"s, "S", "k", ""},
    {"nul_ends_key", "[S]\r\nk\0junk=1\r\n"s, "S", "k", "1"},
    {"nul_ends_header_name", "[Area.002\0old]\r\nk=2\r\n"s, "Area.002", "k", "2"},
    {"nul_cuts_closing_quote", "[S]\r\nk=\"a\0\"\r\n"s, "S", "k", "\"a"},
    {"line_without_equals_hides_later_key", "[S]\r\nk\r\nk=1\r\n", "S", "k", nullptr},
    {"hash_is_no_comment", "[S]\r\n#hash=2\r\n", "S", "#hash", "2"},
    {"text_after_value_kept", "[S]\r\nk=v ; x\r\n", "S", "k", "v ; x"},
    {"first_of_duplicate_sections", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[a]\r\nk=3\r\n", "A", "k", "1"},
    {"later_duplicate_section_keys_unseen", "[A]\r\nk=1\r\n[A]\r\nj=3\r\n", "A", "j", nullptr},
    {"first_of_duplicate_keys", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "1"},
    {"lf_lines", "[S]\nk=1\nj=2\n", "S", "j", "2"},
    {"cr_lines", "[S]\rk=1\rj=2\r", "S", "j", "2"},
    {"mixed_lines", "[S]\r\nk=1\nj=2\rl=3", "S", "l", "3"},
    {"bare_cr_cuts_value", "[S]\r\nk=ab\rcd\r\n", "S", "k", "ab"},
    {"last_line_without_break", "[S]\r\nk=last", "S", "k", "last"},
    {"header_runs_to_last_bracket", "[a]b]\r\nk=1\r\n", "a]b", "k", "1"},
    {"text_after_header_ignored", "[S] trailing\r\nk=1\r\n", "S", "k", "1"},
    {"unclosed_header_is_no_header", "[S]\r\n[NoClose\r\nk=1\r\n", "S", "k", "1"},
    {"unclosed_header_not_a_section", "[NoClose\r\nk=1\r\n", "NoClose", "k", nullptr},
    {"empty_header_unreachable", "[]\r\nk=1\r\n", "", "k", nullptr},
    {"keys_before_header_under_empty_name", "top=1\r\n[A]\r\nk=1\r\n", "", "top", "1"},
    {"empty_header_behind_keys_before_it", "[]\r\nk=1\r\n", "", "k", nullptr},
    {"line_without_equals_no_key", "[S]\r\nNoEquals\r\n", "S", "NoEquals", nullptr},
    {"first_equals_splits", "[S]\r\nk=a=b\r\n", "S", "k", "a=b"},
    {"absent_section", "[S]\r\nk=1\r\n", "T", "k", nullptr},
    // A marked file reaches the reader in the ANSI code page, 1252 here.
    {"utf8_bom_skipped", "\xEF\xBB\xBF[S]\r\nk=Z\xC3\xBCrich\r\n", "S", "k", "Z\xFCrich"},
    {"utf8_bom_euro", "\xEF\xBB\xBF[S]\r\nk=\xE2\x82\xAC" "5\r\n", "S", "k", "\x80" "5"},
    {"utf8_bom_invalid_byte", "\xEF\xBB\xBF[S]\r\nk=a\xFF\r\n", "S", "k", "a?"},
    {"utf8_bom_section_name", "\xEF\xBB\xBF[Z\xC3\xBCrich]\r\nk=1\r\n", "Z\xFCrich", "k", "1"},
    {"bom_only_at_start", "[S]\r\n\xEF\xBB\xBFk=1\r\n", "S", "k", nullptr},
    {"utf16le_decoded", utf16(u"[S]\r\nk=Z\u00FCrich\r\n"), "S", "k", "Z\xFCrich"},
    {"utf16_undefined_cp1252_byte", utf16(u"[S]\r\nk=\u0081\r\n"), "S", "k", "\x81"},
    {"utf16_beyond_code_page", utf16(u"[S]\r\nk=\u0142\u4E2D\r\n"), "S", "k", "??"},
    {"utf16be_decoded", utf16(u"[S]\r\nk=v\r\n", false), "S", "k", "v"},
    {"utf16_surrogate_pair_two_marks", utf16(u"[S]\r\nk=\U0001F6EB\r\n"), "S", "k", "??"},
    {"utf16_without_bom_unreadable", utf16(u"[S]\r\nk=v\r\n", true, false), "S", "k", nullptr},
    {"high_bytes_pass_through", "[S]\r\nk=Z\xFCrich\r\n", "S", "k", "Z\xFCrich"},
    {"many_keys_case_ignored", manyKeys("Title=T\r\n"), "s", " TITLE ", "T"},
    {"many_keys_first_of_duplicates", manyKeys("K7=late\r\n"), "S", "k7", "7"},
    {"many_keys_absent", manyKeys(""), "S", "k40", nullptr},
    {"many_keys_later_duplicate_section_unseen", manyKeys("[s]\r\nTitle=later\r\n"), "S", "Title", nullptr},
};

// The generator makes each row's name its test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ini, Reading, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

struct IntCase {
    const char* value;
    std::int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.value; }

class IntegerReading : public testing::TestWithParam<IntCase> {};

// The rows show parseProfileInt skipping leading spaces, taking one sign, and reading decimal
// digits up to the first other character. It returns 0 when no digit follows the sign or the
// number leaves the int32 range. "0x1f" stops at 'x' and gives 0; "2147483648", one past the
// largest int32, gives 0 instead of wrapping.
TEST_P(IntegerReading, ReadsDecimalAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(bfq::platform::parseProfileInt(GetParam().value), GetParam().expected) << GetParam().value;
}

// The minimum is written -2147483647 - 1 because 2147483648 has no int type, so the literal
// -2147483648 would be a negated wider integer. The last row shows that leading zeros do not count
// toward overflow.
INSTANTIATE_TEST_SUITE_P(Ini, IntegerReading,
                         testing::Values(IntCase{"12", 12}, IntCase{"  7", 7}, IntCase{"+5", 5}, IntCase{"-3", -3},
                                         IntCase{"12abc", 12}, IntCase{"1.5", 1}, IntCase{"010", 10},
                                         IntCase{"abc", 0}, IntCase{"- 5", 0}, IntCase{"0x1f", 0},
                                         IntCase{"TRUE", 0}, IntCase{"2147483647", 2147483647},
                                         IntCase{"-2147483648", -2147483647 - 1}, IntCase{"2147483648", 0},
                                         IntCase{"4294967296", 0}, IntCase{"99999999999", 0},
                                         IntCase{"-2147483649", 0}, IntCase{"00000000000000000000012", 12}));

TEST(SectionNames, EveryNameInFileOrderDuplicatesIncluded) {
    // The keys before the first header give no entry. The empty [] header is left out, since an
    // empty name would read as the list's end. [NoClose is not a header. The name " Area.001 " is
    // listed trimmed.
    IniText doc("top=1\r\n[General]\r\n[Area.002]\r\n[]\r\n[ Area.001 ]\r\n[general]\r\n[NoClose\r\n");
    std::string names;
    const std::size_t count = doc.sectionNames(names);
    // The length is passed because the embedded NULs would end a const char* string after
    // "General". Counting 8 + 9 + 9 + 8 + 1 gives 35.
    const std::string expected("General\0Area.002\0Area.001\0general\0\0", 35);
    EXPECT_EQ(names, expected);
    // The returned count leaves out the closing NUL: 34 here.
    EXPECT_EQ(count, expected.size() - 1);
}

TEST(SectionNames, ANameEndsAtANulAndAnEmptyOneHidesNothingAfterIt) {
    // "[\0junk]" yields an empty name, which is dropped and does not end the list. "[Area\0.9]" is
    // listed as "Area". The \f before the last header is a blank.
    IniText doc("[General]\r\n[\0junk]\r\n[Area\0.9]\r\n[Area.002]\r\n\f[Area.003]\r\n"s);
    std::string names;
    doc.sectionNames(names);
    EXPECT_EQ(names, "General\0Area\0Area.002\0Area.003\0\0"s);
}

TEST(MarkedFiles, TellWhichValuesTheCodePageCouldNotHold) {
    // isExact is false for a value whose characters the code page could not hold, so it came back
    // changed. It is true for a missing key.
    const IniText utf16Doc(utf16(u"[S]\r\nfar=Addon \u4E2D\r\nnear=Z\u00FCrich\r\n[T]\r\nk=\u0142\r\n"));
    EXPECT_FALSE(utf16Doc.isExact("S", "far"));
    EXPECT_TRUE(utf16Doc.isExact("S", "near"));
    EXPECT_FALSE(utf16Doc.isExact("T", "k"));  // read as a look-alike or '?', either way not what was written
    EXPECT_TRUE(utf16Doc.isExact("T", "missing"));
    const IniText utf8Doc("\xEF\xBB\xBF[S]\r\nfar=\xF0\x9F\x9B\xAB\r\nnear=\xE2\x82\xAC\r\n");
    EXPECT_FALSE(utf8Doc.isExact("S", "far"));
    EXPECT_TRUE(utf8Doc.isExact("S", "near"));
    // An unmarked file's bytes pass through unchanged, so even a '?' in the value counts as exact:
    // isExact does not just look for '?'.
    const IniText bytes("[S]\r\nk=?\xFC\r\n");
    EXPECT_TRUE(bytes.isExact("S", "k"));
}

struct BufferCase {
    const char* name;
    const char* value;  // as in the file, after "k="
    // size is the buffer size given to read, counting room for the terminating NUL.
    std::uint32_t size;
    const char* expected;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class SmallBuffers : public testing::TestWithParam<BufferCase> {};

// Windows drops the closing quote only when it had room, and then drops the last character
// copied: a buffer one short of the quoted value loses a character of it.
TEST_P(SmallBuffers, CopyAsWindowsDoes) {
    const BufferCase& c = GetParam();
    const IniText doc(std::string("[S]\r\nk=") + c.value + "\r\n");
    // Allocating one byte more than size and filling it with '#' shows any byte written past the
    // NUL or past the buffer.
    std::string buffer(c.size + 1, '#');
    // read returns the number of characters copied, not counting the NUL it writes after them.
    const std::uint32_t count = doc.read("S", "k", buffer.data(), c.size);
    EXPECT_EQ(count, std::string(c.expected).size());
    EXPECT_EQ(buffer.substr(0, count + 1), std::string(c.expected) + '\0');
    EXPECT_EQ(buffer.substr(count + 1), std::string(c.size - count, '#'));  // nothing written past the NUL
}

INSTANTIATE_TEST_SUITE_P(Ini, SmallBuffers,
                         testing::Values(BufferCase{"plain_cut", "abcdefghij", 5, "abcd"},
                                         BufferCase{"plain_fits", "abcdefghij", 11, "abcdefghij"},
                                         BufferCase{"quoted_fits", "\"double\"", 8, "double"},
                                         BufferCase{"quoted_one_short", "\"double\"", 7, "doubl"},
                                         BufferCase{"quoted_two_short", "\"double\"", 6, "doubl"},
                                         BufferCase{"quoted_single_char", "\"x\"", 2, ""},
                                         BufferCase{"empty_quotes", "\"\"", 1, ""},
                                         BufferCase{"size_one", "abc", 1, ""}),
                         [](const testing::TestParamInfo<BufferCase>& p) { return std::string(p.param.name); });

TEST(IntegerReading, FromTheFirst29CharactersOfTheValue) {
    // b holds 28 zeros then "12", 30 characters in all; the first 29 end after the '1', so it
    // reads 1. In c, the quotes are removed before parsing. An empty value, like a missing key,
    // gives the default.
    const IniText doc("[S]\r\na=\x01\x02 7\r\nb=" + std::string(28, '0') + "12\r\nc=\"42\"\r\nd=\r\n");
    EXPECT_EQ(doc.readInt("S", "a", -1), 7);  // every control character before the number is skipped
    EXPECT_EQ(doc.readInt("S", "b", -1), 1);
    EXPECT_EQ(doc.readInt("S", "c", -1), 42);
    EXPECT_EQ(doc.readInt("S", "d", -1), -1);
    EXPECT_EQ(doc.readInt("S", "missing", -1), -1);
}

TEST(SectionNames, NoneInAnEmptyOrSectionlessFile) {
    for (const char* text : {"", "k=1\r\n", "; only a comment\r\n"}) {
        std::string names;
        // For a file with no headers, the count is 0 and names holds just the closing NUL.
        EXPECT_EQ(IniText(text).sectionNames(names), 0u) << text;
        EXPECT_EQ(names, std::string(1, '\0'));
    }
}

TEST(SectionNames, NeverTruncatedHoweverLong) {
    std::string file;
    std::string expected;
    // Each name is 34 characters plus 1 to 4 digits. With NULs, the list reaches 175000 + 18890 +
    // 1 = 193891 bytes, far past the size check below.
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "A rather long section name number " + std::to_string(i);
        file += "[" + name + "]\r\nk=1\r\n";
        expected += name + '\0';
    }
    std::string names;
    IniText(file).sectionNames(names);
    EXPECT_EQ(names, expected + '\0');
    EXPECT_GT(names.size(), 20000u);
}

}  // namespace

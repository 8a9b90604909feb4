// Writing one section: every byte outside it stays, and it reads back as written.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "encodings.h"
#include "ini_text.h"

using bfq::platform::IniText;
using bfq::test::utf16;

namespace {

// One row of the writing table: the bytes before, the section to write, its key=value lines in
// order, and the exact bytes expected after.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    std::vector<std::string_view> lines;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class Writing : public testing::TestWithParam<WriteCase> {};

TEST_P(Writing, ChangesOnlyTheWrittenSection) {
    const WriteCase& c = GetParam();
    // withSection builds a new string from the document and does not modify IniText(c.before). The
    // result is compared byte for byte.
    const std::string after = IniText(c.before).withSection(c.section, c.lines);
    EXPECT_EQ(after, c.after);
    // And the section reads back exactly as written.
    IniText reread(after);
    for (std::string_view line : c.lines) {
        // Each line is split at its first '=', so a value holding '=' reads back whole. Every line
        // in the table holds an '='.
        const std::size_t eq = line.find('=');
        // Lookup by the written key text, through the same trimming and case folding as any read.
        const std::string_view* value = reread.find(c.section, line.substr(0, eq));
        ASSERT_NE(value, nullptr) << line;
        EXPECT_EQ(*value, line.substr(eq + 1));
    }
}

// When appending, the writer ends an unended last line, adds one blank line, then the header and
// lines with the file's own line break (CRLF when breaks are mixed). It adds no blank line after
// an existing blank or blanks-only line, nor in an empty or BOM-only file. An unended blanks-only
// line is ended and still followed by a blank. When replacing, the first matching section, letter
// case ignored, gets the new lines right after its header. Its old key lines go, while its
// comments and trailing blank line stay, and later duplicates are untouched.
const WriteCase kWriteCases[] = {
    {"append_crlf", "[General]\r\nTitle=X\r\n[Area.001]\r\nLayer=1\r\n", "Area.002", {"Title=New", "Layer=2"},
     "[General]\r\nTitle=X\r\n[Area.001]\r\nLayer=1\r\n\r\n[Area.002]\r\nTitle=New\r\nLayer=2\r\n"},
    {"append_keeps_comments_blanks_spacing",
     "; Scenery library\r\n[General]\r\n  Title = FS World \r\n\r\nNoEquals\r\n#hash\r\n\r\n\r\n", "B", {"n=1"},
     "; Scenery library\r\n[General]\r\n  Title = FS World \r\n\r\nNoEquals\r\n#hash\r\n\r\n\r\n[B]\r\nn=1\r\n"},
    {"append_lf_file_uses_lf", "# c\n[General]\nTitle=X\n\n[Area.001]\nLayer=1\n", "Area.002", {"Layer=2"},
     "# c\n[General]\nTitle=X\n\n[Area.001]\nLayer=1\n\n[Area.002]\nLayer=2\n"},
    {"append_cr_file_uses_cr", "[A]\rk=1\r", "B", {"n=1"}, "[A]\rk=1\r\r[B]\rn=1\r"},
    {"append_mixed_file_uses_crlf", "[A]\nk=1\r\n", "B", {"n=1"}, "[A]\nk=1\r\n\r\n[B]\r\nn=1\r\n"},
    {"append_after_missing_final_break", "[General]\r\nTitle=X\r\n[Area.001]\r\nLayer=1", "Area.002", {"Layer=2"},
     "[General]\r\nTitle=X\r\n[Area.001]\r\nLayer=1\r\n\r\n[Area.002]\r\nLayer=2\r\n"},
    {"append_to_empty_file", "", "A", {"k=1"}, "[A]\r\nk=1\r\n"},
    // One blank line before the new section, none more when the file ends with one already.
    {"append_after_blank_line", "[A]\r\nk=1\r\n\r\n", "B", {"n=1"}, "[A]\r\nk=1\r\n\r\n[B]\r\nn=1\r\n"},
    {"append_after_blanks_only_line", "[A]\nk=1\n \t\n", "B", {"n=1"}, "[A]\nk=1\n \t\n[B]\nn=1\n"},
    {"append_after_last_line_unended", "[A]\nk=1", "B", {"n=1"}, "[A]\nk=1\n\n[B]\nn=1\n"},
    {"append_after_unended_blank", "[A]\nk=1\n  ", "B", {"n=1"}, "[A]\nk=1\n  \n\n[B]\nn=1\n"},
    {"append_keeps_keys_before_header", "top=1\r\n[A]\r\nk=1\r\n", "B", {"n=1"},
     "top=1\r\n[A]\r\nk=1\r\n\r\n[B]\r\nn=1\r\n"},
    // Text comes and goes in the ANSI code page (1252 here); the file keeps its encoding.
    {"append_utf8_bom", "\xEF\xBB\xBF[A]\r\nu=Z\xC3\xBCrich\r\n", "B", {"n=Z\xFC"},
     "\xEF\xBB\xBF[A]\r\nu=Z\xC3\xBCrich\r\n\r\n[B]\r\nn=Z\xC3\xBC\r\n"},
    {"append_to_bom_only_file", "\xEF\xBB\xBF", "A", {"k=1"}, "\xEF\xBB\xBF[A]\r\nk=1\r\n"},
    {"append_utf16le", utf16(u"[A]\r\nk=v\r\nu=Z\u00FCrich\r\n", true), "B", {"n=Z\xFC"},
     utf16(u"[A]\r\nk=v\r\nu=Z\u00FCrich\r\n\r\n[B]\r\nn=Z\u00FC\r\n", true)},
    {"append_utf16be", utf16(u"[A]\nk=v\n", false), "B", {"n=1"}, utf16(u"[A]\nk=v\n\n[B]\nn=1\n", false)},
    {"value_characters_unchanged", "[A]\r\nk=1\r\n", "Area.002",
     {"Title=My = Scenery; with \\ slashes", "Local=C:\\Addon Scenery\\My;Scenery = 2"},
     "[A]\r\nk=1\r\n\r\n[Area.002]\r\nTitle=My = Scenery; with \\ slashes\r\nLocal=C:\\Addon Scenery\\My;Scenery = 2\r\n"},
    {"replace_middle_keeps_other_lines",
     "[General]\r\nTitle=X\r\n\r\n[Area.001]\r\nTitle=Old\r\n; inner comment\r\nLocal=Old\\Path\r\nLayer=1\r\n\r\n"
     "[Area.002]\r\nLayer=2\r\n",
     "Area.001", {"Layer=9", "Title=Replaced"},
     "[General]\r\nTitle=X\r\n\r\n[Area.001]\r\nLayer=9\r\nTitle=Replaced\r\n; inner comment\r\n\r\n"
     "[Area.002]\r\nLayer=2\r\n"},
    {"replace_ignores_letter_case", "[Area.001]\r\nTitle=Old\r\n[B]\r\nj=2\r\n", "AREA.001", {"Title=New"},
     "[Area.001]\r\nTitle=New\r\n[B]\r\nj=2\r\n"},
    {"replace_first_of_duplicates_only", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[A]\r\nk=3\r\n", "A", {"n=9"},
     "[A]\r\nn=9\r\n[B]\r\nk=2\r\n[A]\r\nk=3\r\n"},
    {"fill_empty_last_section_without_break", "[A]\r\nk=1\r\n[B]", "B", {"n=1"}, "[A]\r\nk=1\r\n[B]\r\nn=1\r\n"},
    {"fill_empty_section_in_middle", "[A]\r\n\r\n[B]\r\nj=2\r\n", "A", {"n=1"}, "[A]\r\nn=1\r\n\r\n[B]\r\nj=2\r\n"},
    {"replace_last_key_without_break", "[A]\r\nk=1", "A", {"k=2"}, "[A]\r\nk=2\r\n"},
    {"replace_in_utf16", utf16(u"[A]\r\nk=1\r\n[B]\r\nj=2\r\n", true), "A", {"k=\xFC\x80"},
     utf16(u"[A]\r\nk=\u00FC\u20AC\r\n[B]\r\nj=2\r\n", true)},
};

// The generator makes each row's name its test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ini, Writing, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

}  // namespace

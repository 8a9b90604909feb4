// Removing one section: its lines and the blank line that set it off go, the renumbered layers'
// digits change, every other byte stays; and what a write added, a removal takes away exactly.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "encodings.h"
#include "hostile_ini.h"
#include "ini_text.h"

using bfq::platform::IniText;
using bfq::platform::LayerSetting;
using bfq::test::utf16;

namespace {

struct RemovalCase {
    const char* name;
    std::string before;
    const char* section;
    std::vector<LayerSetting> layers;
    std::string after;  // empty: refused, nothing composed
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class Removal : public testing::TestWithParam<RemovalCase> {};

TEST_P(Removal, ChangesOnlyWhatItMust) {
    const RemovalCase& c = GetParam();
    const IniText before(c.before);
    std::string after;
    const bool composed = before.withoutSection(c.section, c.layers, after);
    EXPECT_EQ(composed, !c.after.empty());
    if (!composed) return;
    EXPECT_EQ(after, c.after);
    EXPECT_TRUE(bfq::platform::readsAsRemoved(before, IniText(after), c.section, c.layers));
}

const std::string kHeader = "[General]\r\nTitle=FS9 World Scenery\r\n\r\n";

std::string area(int n, int layer, const char* end = "\r\n") {
    const std::string number = std::to_string(n);
    return "[Area.00" + number + "]\r\nTitle=S" + number + "\r\nLocal=s\r\nLayer=" + std::to_string(layer) + "\r\n" + end;
}

const RemovalCase kRemovalCases[] = {
    // Where the section is, and the blank line that set it off.
    {"last_area", kHeader + area(1, 1) + area(2, 2) + area(3, 3), "Area.003", {}, kHeader + area(1, 1) + area(2, 2)},
    {"middle_area", kHeader + area(1, 1) + area(2, 2) + area(3, 3), "Area.002", {{"Area.003", 2}},
     kHeader + area(1, 1) + area(3, 2)},
    {"first_area", kHeader + area(1, 1) + area(2, 2) + area(3, 3), "area.001", {{"Area.002", 1}, {"Area.003", 2}},
     kHeader + area(2, 1) + area(3, 2)},
    {"last_area_as_a_run_appends_it", kHeader + area(1, 1, "") + "\r\n" + area(2, 2, ""), "Area.002", {},
     kHeader + area(1, 1, "")},
    {"glued_sections", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[C]\r\nLayer=3\r\n", "B", {{"C", 2}},
     "[A]\r\nk=1\r\n[C]\r\nLayer=2\r\n"},
    {"glued_middle_keeps_the_blank_before", "[A]\r\nk=1\r\n\r\n[B]\r\nk=2\r\n[C]\r\nk=3\r\n", "B", {},
     "[A]\r\nk=1\r\n\r\n[C]\r\nk=3\r\n"},
    {"last_without_final_break", "[A]\r\nk=1\r\n\r\n[B]\r\nk=2", "B", {}, "[A]\r\nk=1\r\n"},
    {"header_line_alone_at_the_end", "[A]\r\nk=1\r\n\r\n[B]", "B", {}, "[A]\r\nk=1\r\n"},
    {"only_one_blank_line_goes", "[A]\r\nk=1\r\n\r\n\r\n[B]\r\nk=2\r\n", "B", {}, "[A]\r\nk=1\r\n\r\n"},
    {"blank_line_of_blanks", "[A]\nk=1\n \t\n[B]\nk=2\n", "B", {}, "[A]\nk=1\n"},
    // Its lines run to the next header: a comment there would otherwise join the section before.
    {"comments_inside_go", "[A]\r\nk=1\r\n\r\n[B]\r\n; mine\r\nk=2\r\n\r\n; before C\r\n[C]\r\nk=3\r\n", "B", {},
     "[A]\r\nk=1\r\n\r\n[C]\r\nk=3\r\n"},
    {"comments_elsewhere_stay", "; top\r\n[A]\r\n; a\r\nk=1\r\n\r\n[B]\r\nk=2\r\n\r\n[C]\r\n; c\r\nLayer=3\r\n", "B",
     {{"C", 2}}, "; top\r\n[A]\r\n; a\r\nk=1\r\n\r\n[C]\r\n; c\r\nLayer=2\r\n"},
    {"first_of_duplicates_goes", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[a]\r\nk=3\r\n", "A", {},
     "[B]\r\nk=2\r\n[a]\r\nk=3\r\n"},
    // Line ends and encodings stay.
    {"lf_file", "[A]\nk=1\n\n[B]\nLayer=2\n\n[C]\nLayer=3\n", "B", {{"C", 2}}, "[A]\nk=1\n\n[C]\nLayer=2\n"},
    {"cr_file", "[A]\rk=1\r\r[B]\rk=2\r", "B", {}, "[A]\rk=1\r"},
    {"utf16le_file", utf16(u"[A]\r\nk=Z\u00FCrich\r\n\r\n[B]\r\nk=2\r\n\r\n[C]\r\nLayer=3\r\n"), "B", {{"C", 2}},
     utf16(u"[A]\r\nk=Z\u00FCrich\r\n\r\n[C]\r\nLayer=2\r\n")},
    {"utf16be_file", utf16(u"[A]\nk=1\n[B]\nk=2\n[C]\nLayer=10\n", false), "B", {{"C", 9}},
     utf16(u"[A]\nk=1\n[C]\nLayer=9\n", false)},
    {"utf8_bom_file", "\xEF\xBB\xBF[A]\r\nk=Z\xC3\xBCrich \xE4\xB8\xAD\r\n\r\n[B]\r\nk=2\r\n\r\n[C]\r\nLayer=3 \xC5\x82\r\n",
     "B", {{"C", 2}}, "\xEF\xBB\xBF[A]\r\nk=Z\xC3\xBCrich \xE4\xB8\xAD\r\n\r\n[C]\r\nLayer=2 \xC5\x82\r\n"},
    {"first_section_of_a_marked_file", "\xEF\xBB\xBF[A]\r\nk=1\r\n[B]\r\nLayer=2\r\n", "A", {{"B", 1}},
     "\xEF\xBB\xBF[B]\r\nLayer=1\r\n"},
    // Only the sign and digits of a renumbered Layer change, as the number is read.
    {"layer_with_text_after", "[A]\r\nk\r\n[B]\r\nLayer= 12abc ; note\r\n", "A", {{"B", 11}},
     "[B]\r\nLayer= 11abc ; note\r\n"},
    {"layer_quoted", "[A]\r\nk\r\n[B]\r\nlayer = \"12\"\r\n", "A", {{"B", 11}}, "[B]\r\nlayer = \"11\"\r\n"},
    {"layer_with_plus", "[A]\r\nk\r\n[B]\r\nLayer=+10\r\n", "A", {{"B", 9}}, "[B]\r\nLayer=+9\r\n"},
    {"layer_with_leading_zero", "[A]\r\nk\r\n[B]\r\nLayer=\f010\r\n", "A", {{"B", 9}}, "[B]\r\nLayer=\f9\r\n"},
    {"first_of_duplicate_layer_keys", "[A]\r\nk\r\n[B]\r\nLayer=5\r\nLayer=7\r\n", "A", {{"B", 4}},
     "[B]\r\nLayer=4\r\nLayer=7\r\n"},
    {"first_of_duplicate_sections_renumbered", "[A]\r\nk\r\n[B]\r\nLayer=5\r\n[b]\r\nLayer=7\r\n", "A", {{"B", 4}},
     "[B]\r\nLayer=4\r\n[b]\r\nLayer=7\r\n"},
    // Refused: nothing is composed.
    {"no_such_section", "[A]\r\nk=1\r\n", "B", {}, ""},
    {"no_name", "k=1\r\n[A]\r\nk=1\r\n", "", {}, ""},
    {"renumbered_section_missing", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "A", {{"C", 1}}, ""},
    {"renumbered_section_is_the_removed_one", "[A]\r\nLayer=1\r\n[B]\r\nk=2\r\n", "A", {{"a", 1}}, ""},
    {"renumbered_section_without_layer", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "A", {{"B", 1}}, ""},
    {"renumbered_layer_without_digits", "[A]\r\nk=1\r\n[B]\r\nLayer=TRUE\r\n", "A", {{"B", 1}}, ""},
    {"renumbered_layer_after_other_characters",
     "\xEF\xBB\xBF[A]\r\nk=1\r\n[B]\r\nLayer" + std::string(1, '\0') + "\xC3\xBC=5\r\n", "A", {{"B", 4}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Removal, testing::ValuesIn(kRemovalCases),
                         [](const testing::TestParamInfo<RemovalCase>& p) { return std::string(p.param.name); });

TEST(Removal, ReadsAsRemovedNoticesEveryOtherChange) {
    const IniText before("[A]\r\nk=1\r\n[B]\r\nLayer=2\r\nm=x\r\n[C]\r\nn=3\r\n");
    const auto check = [&](const std::string& after, std::vector<LayerSetting> layers = {{"B", 1}}) {
        return bfq::platform::readsAsRemoved(before, IniText(after), "A", layers);
    };
    EXPECT_TRUE(check("[B]\r\nLayer=1\r\nm=x\r\n[C]\r\nn=3\r\n"));
    EXPECT_TRUE(check("[B]\r\n Layer = 1\r\n\r\nm=x\r\n[C]\r\nn=3\r\n"));  // the system's writer lays it out its way
    EXPECT_FALSE(check("[B]\r\nLayer=2\r\nm=x\r\n[C]\r\nn=3\r\n"));       // the layer not set
    EXPECT_FALSE(check("[B]\r\nLayer=1\r\nm=y\r\n[C]\r\nn=3\r\n"));       // another value changed
    EXPECT_FALSE(check("[B]\r\nLayer=1\r\n[C]\r\nn=3\r\n"));              // a key lost
    EXPECT_FALSE(check("[A]\r\nk=1\r\n[B]\r\nLayer=1\r\nm=x\r\n[C]\r\nn=3\r\n"));  // not removed
    EXPECT_FALSE(check("[B]\r\nLayer=1\r\nm=x\r\n"));                               // another section lost
    EXPECT_FALSE(check("[B]\r\nLayer=1\r\nm=x\r\n[C]\r\nn=3\r\n", {{"D", 1}}));   // no such section
}

// Whether the file ends with one line break of its own kind after a line that holds more than
// blanks. (A lone CR at the end of a file whose lines end with LF is not its own kind: the LF a
// write puts after it joins it into one CRLF, and the blank line the write meant is not there.)
// UTF-16 files hold their text in every other byte.
bool endsWithOneOwnLineBreak(const std::string& bytes) {
    std::string text;
    const bool le = bytes.rfind("\xFF\xFE", 0) == 0, be = bytes.rfind("\xFE\xFF", 0) == 0;
    for (std::size_t i = le || be ? 2 : 0; i < bytes.size(); i += le || be ? 2 : 1) {
        text += bytes[le ? i : be && i + 1 < bytes.size() ? i + 1 : i];
    }
    if (!text.empty() && text.back() == '\r' && text.find('\n') != std::string::npos) return false;
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    if (text.size() - end > 2 || (text.size() - end == 2 && text.compare(end, 2, "\r\n") != 0)) return false;
    for (std::size_t i = end; i > 0 && text[i - 1] != '\r' && text[i - 1] != '\n'; --i) {
        if (std::string_view(" \t\v\f\x1A").find(text[i - 1]) == std::string_view::npos) return true;
    }
    return false;
}

// A write followed by the removal of what it wrote gives back the file, byte for byte, for
// every generated hostile file that ends with one line break (the write sets its section off by
// a blank line, which the removal takes away again).
TEST(Removal, TakesAwayExactlyWhatAWriteAdded) {
    bfq::test::HostileIniGenerator generator(20261213);
    const std::vector<std::string_view> lines = {"Title=Brackenfell Valley", "Local=Addon Scenery\\B", "Layer=7",
                                                 "Active=TRUE", "Required=FALSE"};
    int tried = 0;
    for (int i = 0; i < 3000; ++i) {
        const bfq::test::HostileFile file = generator.next();
        const IniText original(file.bytes);
        std::string names;
        original.sectionNames(names);
        if (file.unmarkedUtf16 || !original.endsWithLineBreak() || names.find("Area.990") != std::string::npos) {
            continue;
        }
        if (!endsWithOneOwnLineBreak(file.bytes)) continue;
        const std::string written = original.withSection("Area.990", lines);
        std::string removed;
        ASSERT_TRUE(IniText(written).withoutSection("Area.990", {}, removed)) << "file " << i;
        ++tried;
        if (removed != file.bytes) {
            ADD_FAILURE() << "file " << i << ": " << testing::PrintToString(file.bytes.substr(0, 300));
        }
    }
    EXPECT_GT(tried, 1000);
    std::printf("%d generated files taken back\n", tried);
}

}  // namespace

// The decisions of a run that need no files: layers, titles, area names, section text.
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "activation_checks.h"
#include "area_remover.h"
#include "area_writer.h"
#include "scenery_entry.h"

using bfq::Outcome;
using bfq::SceneryEntry;
using bfq::TargetSimulator;

namespace {

// Builds an entry through the setters, so names and titles are cut to their fields exactly as a
// read library's would be; the title defaults to "t" where a case needs only the name.
SceneryEntry entry(const std::string& name, const std::string& title = "t") {
    SceneryEntry e;
    e.setName(name.c_str());
    e.setTitle(title.c_str());
    return e;
}

// The name field keeps 128 characters and the title and local fields 255 each: 200 n's come back
// as 128, 300 t's as 255, and 255 l's stay whole.
TEST(SceneryEntryFields, LongTextIsCutToTheField) {
    SceneryEntry e;
    e.setName(std::string(200, 'n').c_str());
    e.setTitle(std::string(300, 't').c_str());
    e.setLocal(std::string(255, 'l').c_str());
    EXPECT_EQ(std::string(e.name), std::string(128, 'n'));
    EXPECT_EQ(std::string(e.title), std::string(255, 't'));
    EXPECT_EQ(std::string(e.local), std::string(255, 'l'));
    e.setTitle("short");  // a shorter text leaves nothing of the longer one behind
    // Reading all sizeof e.title bytes, not up to the first NUL, is what shows the bytes after
    // "short" were cleared.
    EXPECT_EQ(std::string(e.title, sizeof e.title), "short" + std::string(sizeof e.title - 5, '\0'));
}

// One per target: layers holds one value per area, and highest is the value the check should
// report back.
struct LayerCase {
    const char* name;
    std::vector<std::int32_t> layers;
    TargetSimulator target;
    Outcome expected;
    std::int32_t highest;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class Layers : public testing::TestWithParam<LayerCase> {};

// The layers are copied because the check takes them by non-const reference; it is also passed one
// more than the number of layers.
TEST_P(Layers, OnlyTheHighestLayerCounts) {
    const LayerCase& c = GetParam();
    std::vector<std::int32_t> layers = c.layers;
    // An unlikely seed shows whether the check wrote highest at all; with no area the reported
    // value is not compared.
    std::int32_t highest = -12345;
    EXPECT_EQ(bfq::checkLayerConsistency(layers, c.layers.size() + 1, c.target, highest), c.expected);
    if (c.expected != Outcome::EmptyLists) {
        EXPECT_EQ(highest, c.highest);
    }
}

// Short names that keep the table rows on one line.
constexpr auto Fsx = TargetSimulator::Fsx;
constexpr auto FsxSe = TargetSimulator::FsxSe;
constexpr auto P3d = TargetSimulator::Prepar3D;
constexpr auto P3d2 = TargetSimulator::Prepar3Dv2;

// As the rows show, strict targets want the highest layer to equal the number of areas: {1,2,4}
// reaches 4 with three areas and {1,1,2} only 2, so both are corrupt, while {1,3,3} and {3,1,2}
// pass. Prepar3D accepts gaps and negative layers.
INSTANTIATE_TEST_SUITE_P(
    Checks, Layers,
    testing::Values(LayerCase{"in_order", {1, 2, 3}, Fsx, Outcome::Continue, 3},
                    LayerCase{"gap_fsx", {1, 2, 4}, Fsx, Outcome::LayersCorrupt, 4},
                    LayerCase{"gap_fsxse", {1, 2, 4}, FsxSe, Outcome::LayersCorrupt, 4},
                    LayerCase{"gap_p3dv2", {1, 2, 4}, P3d2, Outcome::LayersCorrupt, 4},
                    LayerCase{"gap_p3d_lenient", {1, 2, 4}, P3d, Outcome::Continue, 4},
                    LayerCase{"all_the_same", {3, 3, 3}, Fsx, Outcome::Continue, 3},
                    LayerCase{"repeated", {1, 3, 3}, Fsx, Outcome::Continue, 3},
                    LayerCase{"out_of_order", {3, 1, 2}, Fsx, Outcome::Continue, 3},
                    LayerCase{"too_low", {1, 1, 2}, Fsx, Outcome::LayersCorrupt, 2},
                    LayerCase{"negative", {-3, -2, -1}, P3d2, Outcome::LayersCorrupt, -1},
                    LayerCase{"negative_lenient", {-3, -2, -1}, P3d, Outcome::Continue, -1},
                    LayerCase{"no_area", {}, Fsx, Outcome::EmptyLists, 0}),
    [](const testing::TestParamInfo<LayerCase>& p) { return std::string(p.param.name); });

// The title is compared whole and by its bytes, with no folding of case or trimming, and the
// header's title counts too. A 300-character title is stored cut to 255, so only the 255-character
// search finds it.
TEST(Titles, MatchOnlyTheSameBytesHeaderIncluded) {
    const std::vector<SceneryEntry> entries = {entry("General", "FS9 World Scenery"), entry("Area.001", "Addon Scenery"),
                                               entry("Area.002", std::string(300, 'x'))};
    EXPECT_EQ(bfq::findTitle(entries, "FS9 World Scenery"), Outcome::AlreadyPresent);
    EXPECT_EQ(bfq::findTitle(entries, "Addon Scenery"), Outcome::AlreadyPresent);
    EXPECT_EQ(bfq::findTitle(entries, "addon scenery"), Outcome::Continue);
    EXPECT_EQ(bfq::findTitle(entries, "Addon Scenery "), Outcome::Continue);
    EXPECT_EQ(bfq::findTitle(entries, "Addon"), Outcome::Continue);
    EXPECT_EQ(bfq::findTitle(entries, std::string(300, 'x').c_str()), Outcome::Continue);
    EXPECT_EQ(bfq::findTitle(entries, std::string(255, 'x').c_str()), Outcome::AlreadyPresent);
}

// newName is checked only when the case expects Continue.
struct NameCase {
    const char* name;
    std::vector<const char*> sections;  // in file order, header first
    Outcome expected;
    const char* newName;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AreaNames : public testing::TestWithParam<NameCase> {};

TEST_P(AreaNames, FollowTheLastSectionAndNeverTakeAnExistingName) {
    std::vector<SceneryEntry> entries;
    for (const char* s : GetParam().sections) entries.push_back(entry(s));
    // Zero-filled, so a name left unwritten compares as empty.
    char name[bfq::kAreaNameSize] = {};
    EXPECT_EQ(bfq::nextAreaName(entries, name), GetParam().expected);
    if (GetParam().expected == Outcome::Continue) {
        EXPECT_STREQ(name, GetParam().newName);
    }
}

// The next number is one past the last section's, read from at most three digits: "Area.0123"
// reads as 12 and gives Area.013, and "Area.12" is padded to Area.013. A taken name, compared
// without regard to case, is skipped: after AREA.002 and Area.001 the result is Area.003.
// "Area.002x" does not take Area.002.
INSTANTIATE_TEST_SUITE_P(
    Writer, AreaNames,
    testing::Values(
        NameCase{"next_after_last", {"General", "Area.119", "Area.120"}, Outcome::Continue, "Area.121"},
        NameCase{"leading_zeros", {"General", "Area.007"}, Outcome::Continue, "Area.008"},
        NameCase{"two_digits", {"General", "Area.12"}, Outcome::Continue, "Area.013"},
        NameCase{"only_three_digits_read", {"General", "Area.0123"}, Outcome::Continue, "Area.013"},
        NameCase{"last_not_highest_out_of_order", {"General", "Area.003", "Area.001", "Area.002"}, Outcome::Continue,
                 "Area.004"},
        NameCase{"taken_name_ignores_case", {"General", "AREA.002", "Area.001"}, Outcome::Continue, "Area.003"},
        NameCase{"last_not_an_area", {"General", "Area.001", "Area.002", "Other"}, Outcome::Continue, "Area.003"},
        NameCase{"non_area_last_free_name", {"General", "Custom"}, Outcome::Continue, "Area.001"},
        NameCase{"digits_only_count", {"General", "Area.001", "Area.002x", "Area.001"}, Outcome::Continue,
                 "Area.002"},
        NameCase{"998_gives_999", {"General", "Area.998"}, Outcome::Continue, "Area.999"},
        NameCase{"999_has_no_next", {"General", "Area.999"}, Outcome::NoAreaNumberLeft, ""},
        NameCase{"taken_above_999", {"General", "Area.1000", "Area.101", "Area.100"}, Outcome::NoAreaNumberLeft, ""},
        NameCase{"free_name_after_last_is_used", {"General", "Area.999", "Area.001"}, Outcome::Continue, "Area.002"}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// composeAreaSection writes NUL-closed key=value strings ended by an empty one. It is given the
// highest layer and writes the next, so 5 becomes Layer=6, and a title holding '=' or ';' is
// written as it is.
TEST(SectionText, KeyValueStringsClosedByAnEmptyOne) {
    char text[bfq::kSectionTextSize];
    ASSERT_EQ(bfq::composeAreaSection("My = Scenery; 1", "C:\\Addon Scenery\\My", 5, text), Outcome::Continue);
    const char keys[] = "Title=My = Scenery; 1\0Local=C:\\Addon Scenery\\My\0Layer=6\0Active=TRUE\0Required=FALSE\0";
    // sizeof keys counts the NUL the literal adds after its last explicit one, which gives the two
    // closing NULs.
    const std::string expected(keys, sizeof keys);  // the literal's own NUL closes the list
    EXPECT_EQ(std::string(text, expected.size()), expected);
}

// Title and path of 511 characters each still fit in kSectionTextSize. Because the keys come in a
// fixed order, lines[2] is the layer, and INT_MAX - 1 plus one is written as 2147483647.
TEST(SectionText, LongestValuesFit) {
    char text[bfq::kSectionTextSize];
    const std::string title(511, 't'), path(511, 'p');
    ASSERT_EQ(bfq::composeAreaSection(title.c_str(), path.c_str(), INT_MAX - 1, text), Outcome::Continue);
    // std::string(text) stops at the first NUL, so it holds only the title string.
    EXPECT_EQ(std::string(text), "Title=" + title);
    const char* keys = text;
    std::vector<std::string> lines;
    for (; *keys != '\0'; keys += std::strlen(keys) + 1) lines.emplace_back(keys);
    EXPECT_EQ(lines.back(), "Required=FALSE");
    EXPECT_EQ(lines[2], "Layer=2147483647");
}

// A layer one past INT_MAX cannot be written, so the highest layer INT_MAX is refused as corrupt.
TEST(SectionText, NoLayerPastTheLargestNumber) {
    char text[bfq::kSectionTextSize];
    EXPECT_EQ(bfq::composeAreaSection("t", "p", INT_MAX, text), Outcome::LayersCorrupt);
}

}  // namespace

namespace {

// renumbered lists each section whose layer changes, with its new layer, in the order the plan
// gives them; removed is the name of the section to delete.
struct RemovalCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> sections;  // name and title, header first
    std::vector<std::int32_t> layers;                            // one per area, in file order
    const char* title;
    Outcome expected;
    const char* removed;
    std::vector<std::pair<std::string, std::int32_t>> renumbered;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class Removals : public testing::TestWithParam<RemovalCase> {};

// names is a NUL-separated list closed by an extra NUL, like the one sectionNames returns.
// findAreaToRemove picks the entry and planRemoval works from that index, the names and the
// layers; plan.renumbered and plan.newLayers are parallel lists.
TEST_P(Removals, TakeTheFirstAreaOfTheTitleAndCloseTheGap) {
    const RemovalCase& c = GetParam();
    std::vector<SceneryEntry> entries;
    std::string names;
    for (const auto& [name, title] : c.sections) {
        entries.push_back(entry(name, title));
        names.append(name).push_back('\0');
    }
    names.push_back('\0');
    std::size_t index = 0;
    Outcome o = bfq::findAreaToRemove(entries, c.title, index);
    bfq::RemovalPlan plan;
    if (o == Outcome::Continue) o = bfq::planRemoval(names, c.layers, index, plan);
    EXPECT_EQ(o, c.expected);
    if (o != Outcome::Continue) return;
    EXPECT_EQ(plan.section, c.removed);
    std::vector<std::pair<std::string, std::int32_t>> renumbered;
    for (std::size_t i = 0; i < plan.renumbered.size(); ++i) renumbered.emplace_back(plan.renumbered[i], plan.newLayers[i]);
    EXPECT_EQ(renumbered, c.renumbered);
}

// At 158 characters the name is longer than the 128-character name field, so the plan must take
// the whole name from the names list, not from the cut entry.
const std::string kLongName = "Area.005" + std::string(150, '-');

// Every layer above the removed one drops by one. Removing b at layer 1 from {3,1,2} moves
// Area.001 from 3 to 2 and Area.003 from 2 to 1, and removing a from {1,2,7} gives 1 and 6. A
// removed layer below one moves nothing, so layer 1 stays after removing -4. When the same section
// is listed twice under different case, it is renumbered only once.
INSTANTIATE_TEST_SUITE_P(
    Remover, Removals,
    testing::Values(
        RemovalCase{"last", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}}, {1, 2, 3}, "c",
                    Outcome::Continue, "Area.003", {}},
        RemovalCase{"middle", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}}, {1, 2, 3}, "b",
                    Outcome::Continue, "Area.002", {{"Area.003", 2}}},
        RemovalCase{"first", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}}, {1, 2, 3}, "a",
                    Outcome::Continue, "Area.001", {{"Area.002", 1}, {"Area.003", 2}}},
        // Layers, not area names or file order, say what moves down.
        RemovalCase{"layers_out_of_file_order", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}},
                    {3, 1, 2}, "b", Outcome::Continue, "Area.002", {{"Area.001", 2}, {"Area.003", 1}}},
        RemovalCase{"repeated_layers_stay_alike", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}},
                    {1, 3, 3}, "a", Outcome::Continue, "Area.001", {{"Area.002", 2}, {"Area.003", 2}}},
        RemovalCase{"lenient_gap_renumbers_above", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"Area.003", "c"}},
                    {1, 2, 7}, "a", Outcome::Continue, "Area.001", {{"Area.002", 1}, {"Area.003", 6}}},
        RemovalCase{"below_one_moves_nothing", {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}}, {-4, 1}, "a",
                    Outcome::Continue, "Area.001", {}},
        RemovalCase{"first_of_two_titles", {{"General", "W"}, {"Area.001", "x"}, {"Area.002", "b"}, {"Area.003", "x"}},
                    {1, 2, 3}, "x", Outcome::Continue, "Area.001", {{"Area.002", 1}, {"Area.003", 2}}},
        RemovalCase{"whole_long_name", {{"General", "W"}, {kLongName.c_str(), "a"}}, {1}, "a", Outcome::Continue,
                    kLongName.c_str(), {}},
        RemovalCase{"section_read_twice_renumbered_once",
                    {{"General", "W"}, {"Area.001", "a"}, {"Area.002", "b"}, {"area.002", "b"}}, {1, 2, 2}, "a",
                    Outcome::Continue, "Area.001", {{"Area.002", 1}}},
        // Refused.
        RemovalCase{"header_is_never_removed", {{"General", "W"}, {"Area.001", "a"}}, {1}, "W", Outcome::NotInLibrary, "", {}},
        RemovalCase{"title_compared_exactly", {{"General", "W"}, {"Area.001", "Addon"}}, {1}, "addon",
                    Outcome::NotInLibrary, "", {}},
        RemovalCase{"name_used_twice", {{"General", "W"}, {"Area.001", "a"}, {"AREA.001", "a"}}, {1, 1}, "a",
                    Outcome::AreaNameRepeated, "", {}},
        RemovalCase{"name_of_the_header", {{"General", "W"}, {"general", "W2"}}, {1}, "W2", Outcome::AreaNameRepeated, "",
                    {}},
        // A name cut short by a NUL may end in blanks, which a lookup drops: it reaches the other section.
        RemovalCase{"name_reaching_another_section", {{"General", "W"}, {"Area.001\v ", "a"}, {"Area.001", "a"}}, {1, 1},
                    "a", Outcome::AreaNameRepeated, "", {}}),
    [](const testing::TestParamInfo<RemovalCase>& p) { return std::string(p.param.name); });

}  // namespace

// --remove, for uninstallers: exit status, exact output and every file afterwards; then the
// library takes a new area as before. With the Linux build, what a run added a removal takes
// away byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "encodings.h"
#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

// True when the tool runs under Wine. There the system's writer lays out the file itself, so byte
// comparisons turn into comparisons of content.
bool underWine() { return ToolUnderTest::fromEnvironment().underWine(); }

// One row of the removal table. removed() and refused() fill it, so each row reads as its outcome.
struct RemovalCase {
    const char* name;
    std::optional<std::string> config;
    std::vector<std::pair<std::string, std::string>> libraries;
    int code;
    std::string message;  // everything printed after the banner
    std::string changed;  // for code 1: the library the area leaves
    std::string after;    // for code 1: that library afterwards, byte for byte
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

// A remove request: Target and Title, no Path (a removal does not look at it).
std::string request(const std::string& target, const std::string& title) {
    return config(target, title, std::nullopt);
}

// A successful removal: code 1 and the removed report. The title is passed apart from the request
// because the report may spell it differently; the UTF-8 BOM row asks in UTF-8 and expects the
// single-byte code-page spelling.
RemovalCase removed(const char* name, std::string cfg, std::vector<std::pair<std::string, std::string>> libraries,
                    const std::string& title, std::string changed, std::string after) {
    return {name, std::move(cfg), std::move(libraries), 1, removedReport(title), std::move(changed), std::move(after)};
}

// Any other ending. changed and after stay empty, because the test then only checks that no file
// changed.
RemovalCase refused(const char* name, std::optional<std::string> cfg,
                    std::vector<std::pair<std::string, std::string>> libraries, int code, std::string message) {
    return {name, std::move(cfg), std::move(libraries), code, std::move(message), "", ""};
}

// Area n with Local Scenery\FolderN. The layer is given apart from n, so rows can build gaps and
// layers out of order.
std::string area(int n, const std::string& title, int layer) {
    return areaSection(n, title, "Scenery\\Folder" + std::to_string(n), std::to_string(layer));
}

// The header, then areas numbered 1, 2, 3 in the order given, each with its own layer. For
// example, {{"x",1},{"b",2},{"x",3}} gives two areas titled x.
std::string areas(std::initializer_list<std::pair<std::string, int>> titlesAndLayers) {
    std::string text = headerSection();
    int n = 0;
    for (const auto& [title, layer] : titlesAndLayers) text += area(++n, title, layer);
    return text;
}

// Widens each byte to one UTF-16 unit, which yields the right text only for ASCII input, then
// encodes it with utf16().
std::string utf16Text(const std::string& ascii) { return utf16(std::u16string(ascii.begin(), ascii.end())); }

std::vector<RemovalCase> cases() {
    const std::string three = library(3);
    // A library with LF line ends only; the expected result keeps LF after b's area goes.
    const std::string lfLibrary = "[General]\nTitle=W\n\n[Area.001]\nTitle=a\nLocal=a\nLayer=1\n\n[Area.002]\nTitle=b\n"
                                  "Local=b\nLayer=2\n\n[Area.003]\nTitle=c\nLocal=c\nLayer=3\n";
    // A CRLF library with a UTF-8 title. Its row puts a BOM in front and asks to remove that
    // title, spelled in UTF-8.
    const std::string marked = "[General]\r\nTitle=W\r\n\r\n[Area.001]\r\nTitle=Z\xC3\xBCrich Intl\r\nLocal=z\r\nLayer=1\r\n"
                               "\r\n[Area.002]\r\nTitle=b\r\nLocal=b\r\nLayer=2\r\n";
    // Layers 1, 2 and 4. Strict targets refuse this gap with -7. P3DV1 removes a and lowers only
    // the areas above its layer: b goes from 2 to 1 and c from 4 to 3, so the gap stays.
    const std::string gap = areas({{"a", 1}, {"b", 2}, {"c", 4}});
    // A removal lowers each layer above the removed one by one, while section names keep their
    // numbers. For example, removing Scenery 2 from library(3) leaves Area.001 at Layer 1 and
    // Area.003 at Layer 2.
    return {
        // Which area goes, and the layers that close the gap.
        removed("last_area", request("FSX", "Scenery 3"), {{kFsx, three}}, "Scenery 3", kFsx, library(2)),
        removed("middle_area", request("FSX", "Scenery 2"), {{kFsx, three}}, "Scenery 2", kFsx,
                headerSection() + area(1, "Scenery 1", 1) + area(3, "Scenery 3", 2)),
        removed("first_area", request("FSX", "Scenery 1"), {{kFsx, three}}, "Scenery 1", kFsx,
                headerSection() + area(2, "Scenery 2", 1) + area(3, "Scenery 3", 2)),
        removed("first_of_two_areas_with_the_title", request("FSX", "x"), {{kFsx, areas({{"x", 1}, {"b", 2}, {"x", 3}})}},
                "x", kFsx, headerSection() + area(2, "b", 1) + area(3, "x", 2)),
        removed("p3d_lenient_gap_renumbered_above", request("P3DV1", "a"), {{kP3d, gap}}, "a", kP3d,
                headerSection() + area(2, "b", 1) + area(3, "c", 3)),
        removed("path_is_not_needed", request("P3DV2", "Scenery 2"), {{kP3d2, three}}, "Scenery 2", kP3d2,
                headerSection() + area(1, "Scenery 1", 1) + area(3, "Scenery 3", 2)),
        removed("fsxse_falls_back_to_fsx", request("FSXSE", "Scenery 3"), {{kFsx, three}}, "Scenery 3", kFsx, library(2)),
        // Line ends and encodings stay.
        removed("lf_library", request("FSX", "b"), {{kFsx, lfLibrary}}, "b", kFsx,
                "[General]\nTitle=W\n\n[Area.001]\nTitle=a\nLocal=a\nLayer=1\n\n[Area.003]\nTitle=c\nLocal=c\nLayer=2\n"),
        removed("utf16_library", request("FSX", "Scenery 1"), {{kFsx, utf16Text(three)}}, "Scenery 1", kFsx,
                utf16Text(headerSection() + area(2, "Scenery 2", 1) + area(3, "Scenery 3", 2))),
        removed("utf8_bom_library_title_in_the_code_page", request("FSX", "Z\xC3\xBCrich Intl"),
                {{kFsx, "\xEF\xBB\xBF" + marked}}, "Z\xFCrich Intl", kFsx,
                "\xEF\xBB\xBF[General]\r\nTitle=W\r\n\r\n[Area.002]\r\nTitle=b\r\nLocal=b\r\nLayer=1\r\n"),

        // Nothing to remove: 2, nothing written.
        refused("title_not_there", request("FSX", "Brackenfell"), {{kFsx, three}}, 2, notInLibraryReport("Brackenfell")),
        refused("title_of_the_header_only", request("FSX", "FS9 World Scenery"), {{kFsx, three}}, 2,
                notInLibraryReport("FS9 World Scenery")),
        refused("title_in_other_case", request("FSX", "scenery 2"), {{kFsx, three}}, 2, notInLibraryReport("scenery 2")),

        // Refused as a run is refused, nothing written.
        refused("strict_gap", request("FSX", "a"), {{kFsx, gap}}, -7, kCorrupt),
        refused("strict_gap_p3dv2", request("P3DV2", "a"), {{kP3d2, gap}}, -7, kCorrupt),
        refused("no_configuration_file", std::nullopt, {{kFsx, three}}, -4, kNoTarget),
        refused("invalid_target", request("P3D", "x"), {{kFsx, three}}, -1, kInvalidTarget),
        refused("no_library", request("P3DV1", "Scenery 1"), {{kFsx, three}}, -14, kUnreadable),
        refused("no_title_in_the_configuration", config("FSX", std::nullopt, kPath), {{kFsx, three}}, -5, kRequestTitle),
        refused("title_beyond_the_code_page", request("FSX", "\xC5\x81\xC3\xB3\x64\xC5\xBA"), {{kFsx, three}}, -5,
                kTitleNotInCodePage),
        refused("header_without_title", request("FSX", "a"), {{kFsx, "[General]\r\n" + area(1, "a", 1)}}, -2,
                kLibraryTitle),
        refused("area_without_local", request("FSX", "a"), {{kFsx, headerSection() + areaSection(1, "a", "", "1")}}, -3,
                kLibraryPath),
        refused("area_without_layer", request("FSX", "a"), {{kFsx, headerSection() + areaSection(1, "a", "a", "")}}, -4,
                kLibraryLayer),
        refused("header_only", request("FSX", "a"), {{kFsx, headerSection()}}, -9, kEmpty),
        refused("area_name_used_twice", request("FSX", "b"),
                {{kFsx, headerSection() + area(1, "a", 1) + area(2, "b", 3) + area(2, "c", 2)}}, -16,
                kAreaNameRepeated),
    };
}

class Removal : public testing::TestWithParam<RemovalCase> {};

TEST_P(Removal, ExitStatusOutputAndFilesThenARunAddsAsBefore) {
    const RemovalCase& c = GetParam();
    Sandbox box;
    if (c.config) box.writeConfig(*c.config);
    for (const auto& [relative, bytes] : c.libraries) box.writeLibrary(relative, bytes);
    // Every file in the sandbox, taken before the run so the test can show exactly which file
    // changed.
    const auto before = box.snapshot();

    const RunOutput result = box.run({.arguments = {"--remove"}});

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    EXPECT_EQ(result.out, expectedOutput(c.message));
    auto after = box.snapshot();
    // Any code but 1 must leave the snapshot identical, and the follow-up add is not tried.
    if (c.code != 1) {
        EXPECT_EQ(after, before);  // every other ending leaves every file as it was
        return;
    }
    // Snapshot keys carry a ProgramData/ prefix before the library's relative path.
    const std::string key = "ProgramData/" + c.changed;
    ASSERT_TRUE(after.count(key));
    if (underWine()) {
        // The system's writer lays out the whole file its own way: compare what it holds.
        EXPECT_EQ(contentOf(after.at(key)), contentOf(c.after));
    } else {
        EXPECT_EQ(after.at(key), c.after);
    }
    // With the changed library dropped from both snapshots, the rest must match, so the removal
    // touched no other file.
    after.erase(key);
    auto rest = before;
    rest.erase(key);
    EXPECT_EQ(after, rest);

    // The library is sound again: a run adds the next layer, the number of areas plus one.
    const std::size_t target = c.config->find("Target=") + 7;
    // Takes the Target value from the request text up to its carriage return (Target=P3DV1\r gives
    // P3DV1), then asks for a plain add to that same target.
    box.writeConfig(config(c.config->substr(target, c.config->find('\r', target) - target)));
    const RunOutput add = box.run();
    EXPECT_EQ(add.exitStatus, 1) << add.out;
    const IniContent content = contentOf(readFile(box.library(c.changed)).value_or(""));
    ASSERT_FALSE(content.empty());
    // The highest Layer over every section but the last, which is the area the add just appended.
    // After last_area leaves library(2), that is 2, so the new area must read Layer 3.
    int highest = 0;
    for (std::size_t s = 0; s + 1 < content.size(); ++s) {
        for (const auto& [k, v] : content[s].second) {
            if (k == "Layer") highest = std::max(highest, std::atoi(v.c_str()));
        }
    }
    // The check expects Layer to be the third key of the added area.
    const auto& added = content.back().second;
    ASSERT_GE(added.size(), 3u);
    EXPECT_EQ(added[2], std::make_pair(std::string("Layer"), std::to_string(highest + 1)));
}

INSTANTIATE_TEST_SUITE_P(Table, Removal, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<RemovalCase>& p) { return std::string(p.param.name); });

// With x at layers 1 and 3, the first removal takes the first x, leaving b at 1 and x at 2. The
// second takes that x. The third finds no x and ends with 2.
TEST(Removal, ASecondRemovalTakesTheOtherAreaOfTheTitle) {
    Sandbox box;
    box.writeConfig(request("FSX", "x"));
    box.writeLibrary(kFsx, areas({{"x", 1}, {"b", 2}, {"x", 3}}));
    EXPECT_EQ(box.run({.arguments = {"--remove"}}).exitStatus, 1);
    const RunOutput second = box.run({.arguments = {"--remove"}});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.out, expectedOutput(removedReport("x")));
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value()), contentOf(headerSection() + area(2, "b", 1)));
    const RunOutput third = box.run({.arguments = {"--remove"}});
    EXPECT_EQ(third.exitStatus, 2);
    EXPECT_EQ(third.out, expectedOutput(notInLibraryReport("x")));
}

struct RoundTripCase {
    const char* name;
    std::string library;
    std::string afterwards;  // empty: the library itself
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class AddThenRemove : public testing::TestWithParam<RoundTripCase> {};

// An installer's install and uninstall leave the library as it was, byte for byte.
TEST_P(AddThenRemove, GivesBackTheLibrary) {
    if (underWine()) GTEST_SKIP() << "the system's writer lays out the whole file its own way";
    const RoundTripCase& c = GetParam();
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, c.library);
    ASSERT_EQ(box.run().exitStatus, 1);
    // Checks that the add changed the file, so an equal result after the removal shows the removal
    // undid it.
    ASSERT_NE(readFile(box.library(kFsx)), c.library);
    const RunOutput removal = box.run({.arguments = {"--remove"}});
    EXPECT_EQ(removal.exitStatus, 1) << removal.err;
    // Most rows expect the original bytes back; the blank-line row expects them without the final
    // CRLF.
    EXPECT_EQ(readFile(box.library(kFsx)), c.afterwards.empty() ? c.library : c.afterwards);
}

// Drops the last two bytes, which is the final CRLF of a CRLF library. The utf16 row trims before
// encoding, so the two bytes are one line break.
std::string withoutLastBreak(const std::string& text) { return text.substr(0, text.size() - 2); }

INSTANTIATE_TEST_SUITE_P(
    Table, AddThenRemove,
    testing::Values(
        RoundTripCase{"crlf", withoutLastBreak(library(3)), ""},
        RoundTripCase{"lf", "[General]\nTitle=W\n\n[Area.001]\nTitle=a\nLocal=a\nLayer=1\n", ""},
        RoundTripCase{"comments_and_odd_spacing",
                      "; Scenery library, kept by hand\r\n[General]\r\n  Title = FS9 World Scenery \r\n\r\n; default\r\n"
                      "[Area.001]\r\nTitle=a\r\n;Local=old\r\nLocal = a\r\nLayer= 1\r\n",
                      ""},
        RoundTripCase{"utf16", utf16Text(withoutLastBreak(library(2))), ""},
        RoundTripCase{"utf8_with_a_mark", "\xEF\xBB\xBF" + withoutLastBreak(library(2)) + "; Z\xC3\xBCrich\r\n", ""},
        // A write adds no blank line after one the library ends with, so none comes back.
        RoundTripCase{"ends_with_a_blank_line", library(3), withoutLastBreak(library(3))}),
    [](const testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A write the system refuses (no room at all here) leaves every file as it was, with nothing beside it.
TEST(Removal, RefusedByTheSystemLeavesEveryFileAsItWas) {
    Sandbox box;
    box.writeConfig(request("FSX", "Scenery 2"));
    box.writeLibrary(kFsx, library(3));
    const auto before = box.snapshot();
    // A file size limit of 0 makes any write of a byte fail. The request itself is valid, so only
    // the write can make the run fail.
    const RunOutput result = box.run({.fileSizeLimit = 0ul, .arguments = {"--remove"}});
    EXPECT_EQ(result.exitStatus, shellStatus(-16));
    EXPECT_EQ(result.out, expectedOutput(kWriteFailed));
    // The whole snapshot is compared, so a partial new file or record left beside the library
    // would fail here too.
    EXPECT_EQ(box.snapshot(), before);
}

}  // namespace

// The line for people on standard error: it names the file or folder and the reason,
// while standard output keeps its exact bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

bool underWine() { return ToolUnderTest::fromEnvironment().underWine(); }

struct DiagnosticCase {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> libraries;
    int code;
    std::string out;                 // standard output after the banner, exactly as without the line
    std::vector<std::string> line;   // what the line on standard error holds; "@name" is that library as shown
    RunOptions options = {};
};

void PrintTo(const DiagnosticCase& c, std::ostream* os) { *os << c.name; }

std::vector<DiagnosticCase> cases() {
    const std::string three = library(3);
    const std::string gap = headerSection() + areaSection(1, "a", "a", "1") + areaSection(2, "b", "b", "3");
    return {
        {"added", config("FSX"), {{kFsx, three}}, 1, activatedReport(kTitle),
         {"Added [Area.004], Layer 4, to ", "@" + kFsx}},
        {"added_to_the_fallback", config("FSXSE"), {{kFsx, three}}, 1, activatedReport(kTitle),
         {"Added [Area.004], Layer 4, to ", "@" + kFsx}},
        {"already_present", config("FSX", "Scenery 2"), {{kFsx, three}}, 2, alreadyPresentReport("Scenery 2"),
         {"Found as [Area.002] in ", "@" + kFsx}},
        {"no_library", config("P3DV1"), {}, -14, kUnreadable, {"No section could be read from ", "@" + kP3d}},
        {"no_library_nor_fallback", config("FSXSE"), {}, -14, kUnreadable,
         {"@" + kFsxSe, ", then the FSX library ", "@" + kFsx}},
        {"library_without_sections", config("FSX"), {{kFsx, "; nothing\r\n"}}, -14, kUnreadable, {"@" + kFsx}},
        {"header_without_title", config("FSX"), {{kFsx, "[General]\r\n" + areaSection(1, "a", "a", "1")}}, -2,
         kLibraryTitle, {"Section [General] of ", "@" + kFsx, " has no Title"}},
        {"area_without_local", config("FSX"), {{kFsx, headerSection() + areaSection(1, "a", "", "1")}}, -3,
         kLibraryPath, {"Section [Area.001] of ", "@" + kFsx, " has no Local"}},
        {"second_area_without_layer", config("FSX"),
         {{kFsx, headerSection() + areaSection(1, "a", "a", "1") + areaSection(2, "b", "b", "0")}}, -4,
         kLibraryLayer, {"Section [Area.002] of ", "@" + kFsx, " has no Layer above 0"}},
        {"no_target", "[Config]\r\nTitle=t\r\n", {{kFsx, three}}, -4, kNoTarget,
         {"No Target in section [Config] of ", "BrackenfelloquistConfig.ini"}},
        {"invalid_target", config("P3DX"), {{kFsx, three}}, -1, kInvalidTarget,
         {"Target=P3DX in ", "BrackenfelloquistConfig.ini"}},
        {"no_path", config("FSX", kTitle, std::nullopt), {{kFsx, three}}, -6, kRequestPath,
         {"No Path in section [Config] of "}},
        {"layers_corrupt", config("FSX"), {{kFsx, gap}}, -7, kCorrupt,
         {"The highest layer of ", "@" + kFsx, " is 3, but it has 2 areas"}},
        {"header_only", config("FSX"), {{kFsx, headerSection()}}, -9, kEmpty, {"@" + kFsx, " has no area section"}},
        {"no_area_number_left", config("FSX"), {{kFsx, library(999)}}, -16, kNoNumberLeft,
         {"@" + kFsx, " already has an area numbered 999"}},
        {"write_refused", config("FSX"), {{kFsx, three}}, -16, kWriteFailed, {"@" + kFsx},
         RunOptions{.fileSizeLimit = 0ul}},
        // --remove
        {"removed", config("FSX", "Scenery 2"), {{kFsx, three}}, 1, removedReport("Scenery 2"),
         {"Removed [Area.002] (Layer 2; 1 layer renumbered) from ", "@" + kFsx}, RunOptions{.arguments = {"--remove"}}},
        {"removed_the_first", config("FSX", "Scenery 1"), {{kFsx, three}}, 1, removedReport("Scenery 1"),
         {"Removed [Area.001] (Layer 1; 2 layers renumbered) from ", "@" + kFsx}, RunOptions{.arguments = {"--remove"}}},
        {"not_in_the_library", config("FSX", "Brackenfell"), {{kFsx, three}}, 2, notInLibraryReport("Brackenfell"),
         {"No area of ", "@" + kFsx, " has the title Brackenfell; nothing was written"},
         RunOptions{.arguments = {"--remove"}}},
        {"only_the_header_has_it", config("FSX", "FS9 World Scenery"), {{kFsx, three}}, 2,
         notInLibraryReport("FS9 World Scenery"), {"@" + kFsx, " (its header has it, and stays)"},
         RunOptions{.arguments = {"--remove"}}},
        {"removal_layers_corrupt", config("FSX", "a"), {{kFsx, gap}}, -7, kCorrupt,
         {"The highest layer of ", "@" + kFsx, " is 3, but it has 2 areas"}, RunOptions{.arguments = {"--remove"}}},
        {"removal_refused", config("FSX", "Scenery 2"), {{kFsx, three}}, -16, kWriteFailed, {"@" + kFsx},
         RunOptions{.fileSizeLimit = 0ul, .arguments = {"--remove"}}},
    };
}

class Diagnostics : public testing::TestWithParam<DiagnosticCase> {};

TEST_P(Diagnostics, NameTheFileOnStandardErrorOnly) {
    const DiagnosticCase& c = GetParam();
    Sandbox box;
    box.writeConfig(c.config);
    for (const auto& [relative, bytes] : c.libraries) box.writeLibrary(relative, bytes);

    const RunOutput result = box.run(c.options);

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    EXPECT_EQ(result.out, expectedOutput(c.out));
    std::size_t from = 0;
    for (const std::string& part : c.line) {
        const std::string text = part.front() == '@' ? box.shownLibrary(part.substr(1)) : part;
        const std::size_t at = result.err.find(text, from);
        EXPECT_NE(at, std::string::npos) << "'" << text << "' in: " << result.err;
        if (at != std::string::npos) from = at + text.size();
    }
    // One line, starting on a line of its own even after a message without a line feed.
    const bool messageEndsLine = c.out.back() == '\n';
    const std::string err = result.err.substr(messageEndsLine ? 0 : asPrinted("\n").size());
    if (!messageEndsLine) {
        EXPECT_EQ(result.err.substr(0, asPrinted("\n").size()), asPrinted("\n"));
    }
    EXPECT_EQ(err.find('\n'), err.size() - 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<DiagnosticCase>& p) { return std::string(p.param.name); });

TEST(Diagnostics, WithoutWinePrefixTheHomeWineFolderIsNamed) {
    if (underWine()) GTEST_SKIP() << "Wine itself needs WINEPREFIX here";
    Sandbox box;
    box.writeConfig(config("FSX"));
    const RunOutput result = box.run({.unset = {"WINEPREFIX"}});
    EXPECT_EQ(result.exitStatus, shellStatus(-15));
    EXPECT_NE(result.err.find("No folder " + (box.scratch() / "home/.wine/drive_c/ProgramData") +
                              " (WINEPREFIX is unset, so the prefix is ~/.wine"),
              std::string::npos)
        << result.err;
}

}  // namespace

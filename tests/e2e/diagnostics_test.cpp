// The line for people on standard error: it names the file or folder and the reason,
// while standard output keeps its exact bytes.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "encodings.h"
#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

// Builds ToolUnderTest from the environment on each call, only to learn whether the tool runs
// under Wine.
bool underWine() { return ToolUnderTest::fromEnvironment().underWine(); }

// A user other than root, for whom file rights count.
uid_t nobody() {
    // getpwnam gives null when there is no such user; the function then falls back to a fixed id.
    const passwd* user = ::getpwnam("nobody");
    return user != nullptr ? user->pw_uid : 65534;
}

// One table row. The configuration text and the libraries, given as relative path and bytes, are
// written into a fresh Sandbox. The tool's code is compared after shellStatus.
struct DiagnosticCase {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> libraries;
    int code;
    std::string out;                 // standard output after the banner, exactly as without the line
    // What the line on standard error holds: "@name" is that library as shown, "~name" that file of the
    // working folder as shown, "^code page" where the tool says the code page comes from.
    std::vector<std::string> line;
    // Handed as they are to box.run. In these rows fileSizeLimit 0 goes with kWriteFailed, user
    // with a configuration made unreadable, environment with the Greek code page, and arguments
    // with --remove.
    RunOptions options = {};
    // Runs after writeConfig, so it can remove, rename or chmod the file the row wrote. The rows
    // that remove or rename it pass "" as the configuration.
    void (*prepare)(const Sandbox& box) = nullptr;  // after the configuration and the libraries are in place
};

// Lets gtest print a parameter by its row name.
void PrintTo(const DiagnosticCase& c, std::ostream* os) { *os << c.name; }

std::vector<DiagnosticCase> cases() {
    // Shared by most rows: a library with three areas, into which an added area becomes
    // [Area.004], Layer 4.
    const std::string three = library(3);
    // Two areas with layers 1 and 3: the highest layer, 3, is above the count of 2, as the
    // layers_corrupt lines expect.
    const std::string gap = headerSection() + areaSection(1, "a", "a", "1") + areaSection(2, "b", "b", "3");
    // Fields are positional, so a row that needs only prepare passes {} for the options before it.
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
        // The configuration file: which of the ways it gave no Target, and where it was looked for.
        {"configuration_missing", "", {{kFsx, three}}, -4, kNoTarget,
         {"~BrackenfelloquistConfig.ini", " is missing (the tool reads it from the folder it is started in)"}, {},
         [](const Sandbox& box) { std::filesystem::remove(box.config()); }},
        {"configuration_saved_with_txt_added", "", {{kFsx, three}}, -4, kNoTarget,
         {"~BrackenfelloquistConfig.ini", " is missing, but ", "~BrackenfelloquistConfig.ini.txt",
          " is there: rename it without the .txt"},
         {},
         [](const Sandbox& box) { std::filesystem::rename(box.config(), box.config() + ".txt"); }},
        {"configuration_is_a_folder", "", {{kFsx, three}}, -4, kNoTarget,
         {"~BrackenfelloquistConfig.ini", " is a folder, not a file"}, {},
         [](const Sandbox& box) {
             // Replaces the configuration file with a folder of the same name, for the "is a
             // folder" case.
             std::filesystem::remove(box.config());
             makeFolders(box.config());
         }},
        {"configuration_unreadable", config("FSX"), {{kFsx, three}}, -4, kNoTarget,
         {"~BrackenfelloquistConfig.ini", " cannot be read: Permission denied"}, RunOptions{.user = nobody()},
         [](const Sandbox& box) { ::chmod(box.config().c_str(), 0600); }},
        {"configuration_without_its_section", "[Configuration]\r\nTarget=FSX\r\n", {{kFsx, three}}, -4, kNoTarget,
         {"~BrackenfelloquistConfig.ini", " has no section [Config]"}},
        {"configuration_section_in_other_case", "[CONFIG]\r\nTitle=t\r\n", {{kFsx, three}}, -4, kNoTarget,
         {"No Target in section [Config] of ", "~BrackenfelloquistConfig.ini"}},
        // A value the code page cannot hold: the character, the code page and where it comes from.
        {"title_outside_the_code_page", config("FSX", "\xC5\x81\xC3\xB3" "d\xC5\xBA"), {{kFsx, three}}, -5,
         kTitleNotInCodePage,
         {"Title in section [Config] of ", "~BrackenfelloquistConfig.ini",
          " holds U+0141 \xC5\x81, which code page 1252 cannot hold (", "^1252", "); nothing was changed"}},
        {"path_outside_the_code_page_in_utf16", utf16(u"[Config]\r\nTarget=FSX\r\nTitle=t\r\nPath=Scenery\\\u03A9mega\r\n"),
         {{kFsx, three}}, -6, kPathNotInCodePage,
         {"Path in section [Config] of ", "~BrackenfelloquistConfig.ini",
          " holds U+03A9 \xCE\xA9, which code page 1252 cannot hold (", "^1252", "); nothing was changed"}},
        {"emoji_in_a_marked_utf8_title", "\xEF\xBB\xBF" + config("FSX", "Fly \xF0\x9F\x9B\xA9 Field"), {{kFsx, three}},
         -5, kTitleNotInCodePage, {" holds U+1F6E9 \xF0\x9F\x9B\xA9, which code page 1252 cannot hold ("}},
        {"title_outside_the_greek_code_page", config("FSX", "\xC5\x81\xC3\xB3" "d\xC5\xBA"), {{kFsx, three}}, -5,
         kTitleNotInCodePage, {" holds U+0141 \xC5\x81, which code page 1253 cannot hold (", "^1253"},
         RunOptions{.environment = {{"LC_ALL", "el_GR.UTF-8"}}}},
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

// Where the tool says the code page comes from: the locale as Wine reads it, or Windows itself.
std::string codePageOrigin(const std::string& codePage) {
    // Under Wine one fixed text is returned, whatever the code page. Otherwise "1253" gives the
    // el_GR text and every other value the LC_ALL=C text.
    if (underWine()) return "the system's ANSI code page";
    return codePage == "1253" ? "the ANSI code page Wine takes from LC_ALL=el_GR.UTF-8"
                              : "the ANSI code page Wine takes from LC_ALL=C";
}

// Turns a marked part into the text expected on standard error. For example, "@" + kFsx becomes
// box.shownLibrary(kFsx), and a part without a mark is returned as it is.
std::string shown(const Sandbox& box, const std::string& part) {
    switch (part.front()) {
    case '@': return box.shownLibrary(part.substr(1));
    case '~': return box.shownInWork(part.substr(1));
    case '^': return codePageOrigin(part.substr(1));
    default: return part;
    }
}

class Diagnostics : public testing::TestWithParam<DiagnosticCase> {};

TEST_P(Diagnostics, NameTheFileOnStandardErrorOnly) {
    const DiagnosticCase& c = GetParam();
    // These two skips come before the Sandbox is made: a row with a user needs root, and it cannot
    // run under Wine.
    if (c.options.user && underWine()) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
    if (c.options.user && ::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    Sandbox box;
    box.writeConfig(c.config);
    for (const auto& [relative, bytes] : c.libraries) box.writeLibrary(relative, bytes);
    // prepare goes last, after the row's files are in place.
    if (c.prepare != nullptr) c.prepare(box);

    const RunOutput result = box.run(c.options);

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    // Standard output must match byte for byte, as if there were no line on standard error.
    EXPECT_EQ(result.out, expectedOutput(c.out));
    std::size_t from = 0;
    // from moves past each part it finds, so the parts must come in order and must not overlap. A
    // part that is missing leaves from where it was, so the parts after it are still checked.
    for (const std::string& part : c.line) {
        const std::string text = shown(box, part);
        const std::size_t at = result.err.find(text, from);
        EXPECT_NE(at, std::string::npos) << "'" << text << "' in: " << result.err;
        if (at != std::string::npos) from = at + text.size();
    }
    // One line, starting on a line of its own even after a message without a line feed.
    const bool messageEndsLine = c.out.back() == '\n';
    // When the message has no line feed at its end, standard error must start with a printed line
    // break. Its length comes from asPrinted, so it is skipped before the single line is checked.
    const std::string err = result.err.substr(messageEndsLine ? 0 : asPrinted("\n").size());
    if (!messageEndsLine) {
        EXPECT_EQ(result.err.substr(0, asPrinted("\n").size()), asPrinted("\n"));
    }
    // The first line feed must be the last character: "a\nb\n" fails, because find gives 1 and not
    // 3.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << result.err;
}

// Test names come from the row names, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<DiagnosticCase>& p) { return std::string(p.param.name); });

// With WINEPREFIX removed, the tool must name the .wine folder under the sandbox's home and end
// with -15.
TEST(Diagnostics, WithoutWinePrefixTheHomeWineFolderIsNamed) {
    if (underWine()) GTEST_SKIP() << "Wine itself needs WINEPREFIX here";
    Sandbox box;
    box.writeConfig(config("FSX"));
    // unset takes the variable out of the tool's environment for this run only.
    const RunOutput result = box.run({.unset = {"WINEPREFIX"}});
    EXPECT_EQ(result.exitStatus, shellStatus(-15));
    EXPECT_NE(result.err.find("No folder " + (box.scratch() / "home/.wine/drive_c/ProgramData") +
                              " (WINEPREFIX is unset, so the prefix is ~/.wine"),
              std::string::npos)
        << result.err;
}

// ---- A Target that reads as the classic FSX but looks written for the Steam Edition ----

struct SteamLookAlikeCase {
    const char* name;
    // Written as the Target value through config(target).
    std::string target;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> libraries;
    int code;
    bool warned;  // a line names FSXSE, before the run's own line
};

void PrintTo(const SteamLookAlikeCase& c, std::ostream* os) { *os << c.name; }

class SteamLookAlike : public testing::TestWithParam<SteamLookAlikeCase> {};

// The selection stays as it is (the classic library gains the area); only standard error says so.
TEST_P(SteamLookAlike, IsToldOnEveryRunAndChangesNoSelection) {
    const SteamLookAlikeCase& c = GetParam();
    Sandbox box;
    box.writeConfig(config(c.target));
    for (const auto& [relative, bytes] : c.libraries) box.writeLibrary(relative, bytes);

    const RunOutput result = box.run({.arguments = c.arguments});

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    const std::string warning = "Target=" + c.target + " in " + box.shownInWork("BrackenfelloquistConfig.ini") +
                                " selects the classic FSX, not FSX: Steam Edition (only its first five characters "
                                "count); for the Steam Edition write Target=FSXSE";
    // Leading line breaks are skipped, so that the warning is tested as the first line.
    const std::string err = result.err.substr(result.err.find_first_not_of("\r\n"));
    EXPECT_EQ(err.starts_with(warning + asPrinted("\n")), c.warned) << result.err;
    // In the rows that warn, FSXSE appears through the warning's advice to write Target=FSXSE. The
    // rows that do not warn must not name it at all.
    EXPECT_EQ(result.err.find("FSXSE") != std::string::npos, c.warned) << result.err;
    if (c.code == 1 && c.arguments.empty()) {
        // Only runs without arguments that end with code 1 reach this check; a dry run or a
        // refused run writes nothing.
        EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
        // Compared as read: the system's writer lays out the whole file anew.
        EXPECT_EQ(contentOf(*readFile(box.library(kFsx))),
                  contentOf(c.libraries.front().second + addedSection("Area.004", kTitle, kPath, 4)))
            << "the classic library gains the area";
    }
}

// only_the_steam_library_there writes only the Steam library. FSX-SE selects the classic one,
// which is not there, so the run ends with -14 and still warns.
INSTANTIATE_TEST_SUITE_P(
    Table, SteamLookAlike,
    testing::Values(
        SteamLookAlikeCase{"hyphen", "FSX-SE", {}, {{kFsx, library(3)}}, 1, true},
        SteamLookAlikeCase{"lower_case_e", "FSXSe", {}, {{kFsx, library(3)}}, 1, true},
        SteamLookAlikeCase{"space", "FSX SE", {}, {{kFsx, library(3)}}, 1, true},
        SteamLookAlikeCase{"underscore", "FSX_SE", {}, {{kFsx, library(3)}}, 1, true},
        SteamLookAlikeCase{"lower_case_hyphen", "fsx-se", {}, {{kFsx, library(3)}}, 1, true},
        SteamLookAlikeCase{"steam_spelled_out", "FSX Steam Edition", {}, {{kFsx, library(3)}}, 1, true},
        // Refused runs and dry runs say it too.
        SteamLookAlikeCase{"only_the_steam_library_there", "FSX-SE", {}, {{kFsxSe, library(3)}}, -14, true},
        SteamLookAlikeCase{"dry_run", "FSX-SE", {"--dry-run"}, {{kFsx, library(3)}}, 1, true},
        // What is meant is what is read, or the text is plainly FSX.
        SteamLookAlikeCase{"steam_edition", "FSXSE", {}, {{kFsx, library(3)}}, 1, false},
        SteamLookAlikeCase{"classic", "FSX", {}, {{kFsx, library(3)}}, 1, false},
        SteamLookAlikeCase{"classic_with_more", "FSXA", {}, {{kFsx, library(3)}}, 1, false}),
    [](const testing::TestParamInfo<SteamLookAlikeCase>& p) { return std::string(p.param.name); });

}  // namespace

// The command line: help, version and a wrong argument answer without a run; a dry run
// does the whole run but the write. None of them changes a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string out;       // exact; empty for none
    std::string errHolds;  // a text standard error must hold; empty: nothing on it
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

const std::string kUsage = "usage: brackenfelloquist [--dry-run | --help | --version]";

std::vector<ArgumentCase> argumentCases() {
    return {
        {"help", {"--help"}, 0, "", ""},
        {"help_short", {"-h"}, 0, "", ""},
        {"help_windows_style", {"/?"}, 0, "", ""},
        {"version", {"--version"}, 0, "Brackenfelloquist 1.6\n", ""},
        {"unknown_option", {"--force"}, 64, "", "unknown argument '--force'"},
        {"help_in_capitals", {"--HELP"}, 64, "", "unknown argument '--HELP'"},
        {"windows_style_dry_run", {"/dry-run"}, 64, "", "unknown argument '/dry-run'"},
        {"empty_argument", {""}, 64, "", "unknown argument ''"},
        {"two_arguments", {"--dry-run", "--help"}, 64, "", "one argument at most"},
        {"dry_run_twice", {"--dry-run", "--dry-run"}, 64, "", "one argument at most"},
    };
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AnswerWithoutARun) {
    const ArgumentCase& c = GetParam();
    Sandbox box;
    // Everything a run needs to add an area: none of these may do so.
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const auto before = box.snapshot();

    const RunOutput result = box.run({.arguments = c.arguments});

    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(box.snapshot(), before);
    if (c.exitStatus == 0 && c.out.empty()) {
        // The help: what the tool does, its configuration, where it looks, the codes.
        for (const char* part : {"Brackenfelloquist 1.6 adds one scenery folder", "--dry-run", "Target=FSX",
                                 "FSX-SE selects FSX", "Prepar3D v2\\Scenery.cfg", "Steam app 314160", "-16"}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(result.out.find("****"), std::string::npos) << "no banner: there is no run";
    } else {
        EXPECT_EQ(result.out, asPrinted(c.out));
    }
    if (c.errHolds.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.errHolds), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(kUsage), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::ValuesIn(argumentCases()),
                         [](const testing::TestParamInfo<ArgumentCase>& p) { return std::string(p.param.name); });

TEST(Arguments, HelpNeedsNoConfigurationFile) {
    Sandbox box;
    const RunOutput result = box.run({.arguments = {"--help"}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out.find("Error reading"), std::string::npos) << result.out;
}

struct DryRunCase {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> libraries;
    int code;
    std::string report;  // after the banner; "%LIBRARY%" stands for the library as the tool names it
    std::string library;  // the library the report names
};

void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.name; }

std::string wouldAdd(const std::string& area, int layer) {
    return "\n" + rule() + "\n\nDry run: the scenery " + kTitle + " would be activated\nas [" + area + "], Layer " +
           std::to_string(layer) + ", in %LIBRARY%\nNothing was changed.\n\n" + rule() + "\n\n";
}

std::string wouldEnd(const std::string& message, int code) {
    const bool endsLine = !message.empty() && message.back() == '\n';
    return message + (endsLine ? "\n" : "\n\n") + "Dry run: the run would end here with " + std::to_string(code) +
           "; nothing was changed.\n";
}

std::vector<DryRunCase> dryRunCases() {
    const std::string three = library(3);
    const std::string gap = headerSection() + areaSection(1, "a", "a", "1") + areaSection(2, "b", "b", "3");
    return {
        {"would_add", config("FSX"), {{kFsx, three}}, 1, wouldAdd("Area.004", 4), kFsx},
        {"would_add_to_the_fsx_fallback", config("FSXSE"), {{kFsx, three}}, 1, wouldAdd("Area.004", 4), kFsx},
        {"would_add_to_the_steam_edition", config("FSXSE"), {{kFsxSe, library(7)}, {kFsx, three}}, 1,
         wouldAdd("Area.008", 8), kFsxSe},
        {"already_present", config("FSX", "Scenery 2"), {{kFsx, three}}, 2,
         wouldEnd(alreadyPresentReport("Scenery 2"), 2), kFsx},
        {"layers_corrupt", config("FSX"), {{kFsx, gap}}, -7, wouldEnd(kCorrupt, -7), kFsx},
        {"no_library", config("P3DV2"), {}, -14, wouldEnd(kUnreadable, -14), kP3d2},
        {"no_title_in_the_configuration", config("FSX", std::nullopt), {{kFsx, three}}, -5,
         wouldEnd(kRequestTitle, -5), kFsx},
        {"no_area_number_left", config("FSX"), {{kFsx, library(999)}}, -16, wouldEnd(kNoNumberLeft, -16), kFsx},
        // A copy an interrupted run left beside the library: the dry run judges it as the run would.
        {"copy_beside_a_library_changed_since", config("FSX"),
         {{kFsx, three}, {kFsx + ".bfq-backup", headerSection("Another World") + areaSection(1, "x", "x", "1")}}, -16,
         wouldEnd(kCopyLeftBeside, -16), kFsx},
        // An earlier version's copy is never put back: only a library equal to it lets it go.
        {"copy_beside_a_library_cut_short", config("FSX"),
         {{kFsx, library(5).substr(0, library(4).size() + 20)}, {kFsx + ".bfq-backup", library(5)}}, -16,
         wouldEnd(kCopyLeftBeside, -16), kFsx},
        {"copy_beside_a_library_equal_to_it", config("FSX"), {{kFsx, three}, {kFsx + ".bfq-backup", three}}, 1,
         wouldAdd("Area.004", 4), kFsx},
    };
}

class DryRun : public testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, EndsAsTheRunWouldAndChangesNothing) {
    const DryRunCase& c = GetParam();
    Sandbox box;
    box.writeConfig(c.config);
    for (const auto& [relative, bytes] : c.libraries) box.writeLibrary(relative, bytes);
    const auto before = box.snapshot();

    const RunOutput dry = box.run({.arguments = {"--dry-run"}});

    std::string report = c.report;
    if (const std::size_t at = report.find("%LIBRARY%"); at != std::string::npos) {
        report.replace(at, 9, box.shownLibrary(c.library));
    }
    EXPECT_EQ(dry.exitStatus, shellStatus(c.code));
    EXPECT_EQ(dry.out, expectedOutput(report));
    EXPECT_EQ(box.snapshot(), before);
    // The real run ends the same way.
    EXPECT_EQ(box.run().exitStatus, shellStatus(c.code));
}

INSTANTIATE_TEST_SUITE_P(Table, DryRun, testing::ValuesIn(dryRunCases()),
                         [](const testing::TestParamInfo<DryRunCase>& p) { return std::string(p.param.name); });

}  // namespace

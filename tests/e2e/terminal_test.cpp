// The title on a terminal: a UTF-8 terminal shows the code page's characters in UTF-8, while a
// pipe or a file, what installers and scripts read, gets the bytes exactly as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

struct TerminalCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool terminal;
    std::string title;  // in the configuration, in the code page
    std::string shown;  // in the report
    std::vector<std::string> arguments = {};
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

const std::string kZurich = "Z\xFCrich Intl";  // code page 1252
const std::string kZurichUtf8 = "Z\xC3\xBCrich Intl";
const std::string kLodz = "\xA3\xF3\x64\x9F";  // code page 1250
const std::string kLodzUtf8 = "\xC5\x81\xC3\xB3\x64\xC5\xBA";

class Terminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(Terminal, ShowsTheTitleAsItsLocaleReadsIt) {
    const TerminalCase& c = GetParam();
    const bool wine = ToolUnderTest::fromEnvironment().underWine();
    if (wine && c.terminal) GTEST_SKIP() << "the Windows build prints the code page's bytes, as a Windows console takes them";
    Sandbox box;
    box.writeConfig(config("FSX", c.title));
    box.writeLibrary(kFsx, library(3));

    RunOptions options{.environment = c.environment, .arguments = c.arguments, .terminal = c.terminal};
    const bool localeGiven = std::any_of(c.environment.begin(), c.environment.end(),
                                         [](const auto& variable) { return variable.first == "LC_ALL"; });
    if (!localeGiven) options.unset = {"LC_ALL"};  // the harness sets LC_ALL=C
    const RunOutput added = box.run(options);
    const RunOutput again = box.run(options);

    EXPECT_EQ(added.exitStatus, 1);
    if (!c.arguments.empty()) {
        EXPECT_EQ(added.out, expectedOutput("\n" + rule() + "\n\nDry run: the scenery " + c.shown +
                                            " would be activated\nas [Area.004], Layer 4, in " +
                                            box.shownLibrary(kFsx) + "\nNothing was changed.\n\n" + rule() +
                                            "\n\n"));
        return;
    }
    EXPECT_EQ(added.out, expectedOutput(activatedReport(c.shown)));
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_EQ(again.out, expectedOutput(alreadyPresentReport(c.shown)));
    // The library holds the code page's bytes whatever the terminal (the system's writer lays out the whole file).
    const std::string expected = library(3) + addedSection("Area.004", c.title, kPath, 4);
    if (wine) {
        EXPECT_EQ(contentOf(*readFile(box.library(kFsx))), contentOf(expected));
    } else {
        EXPECT_EQ(readFile(box.library(kFsx)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Terminal,
    testing::Values(
        TerminalCase{"utf8_terminal", {{"LC_ALL", "C.UTF-8"}}, true, kZurich, kZurichUtf8},
        TerminalCase{"utf8_terminal_by_lang", {{"LANG", "en_GB.utf8"}}, true, kZurich, kZurichUtf8},
        TerminalCase{"utf8_terminal_of_another_code_page", {{"LC_CTYPE", "pl_PL.UTF-8"}}, true, kLodz, kLodzUtf8},
        TerminalCase{"utf8_terminal_dry_run", {{"LC_ALL", "C.UTF-8"}}, true, kZurich, kZurichUtf8, {"--dry-run"}},
        // Anything else gets the bytes as they are.
        TerminalCase{"utf8_locale_into_a_pipe", {{"LC_ALL", "C.UTF-8"}}, false, kZurich, kZurich},
        TerminalCase{"latin1_terminal", {{"LC_ALL", "de_DE.ISO-8859-1"}}, true, kZurich, kZurich},
        TerminalCase{"c_terminal", {{"LC_ALL", "C"}}, true, kZurich, kZurich},
        TerminalCase{"terminal_without_locale", {}, true, kZurich, kZurich}),
    [](const testing::TestParamInfo<TerminalCase>& p) { return std::string(p.param.name); });

}  // namespace

// A real installer, as an installer author would write it with NSIS: examples/installer/
// brackenfell_valley.nsi, built with makensis around the .exe under test and run silently (/S)
// under Wine. It installs the scenery's folder, writes the configuration as UTF-16, runs the tool
// with ExecWait and branches on its code; the library and the installer's own record are checked.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "encodings.h"
#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

// The title and folder the script adds, as the library holds them: in code page 1252.
const std::string kInstalledTitle = "Brackenfell Valley (Z\xFCrich)";

std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
}

// Builds the installer once for all cases; empty, with why in reason, when it cannot be built.
const std::string& installer(std::string& reason) {
    static ScratchDir folder;
    static std::string why;
    static const std::string built = [] {
        const char* makensis = std::getenv("BFQ_MAKENSIS");
        if (makensis == nullptr || *makensis == '\0' || ::access(makensis, X_OK) != 0) {
            why = "needs makensis (Debian package nsis)";
            return std::string();
        }
        const std::string setup = folder / "BrackenfellValleySetup.exe";
        const std::string command = std::string("'") + makensis + "' -V1 '-DBFQ_EXE=" +
                                    ToolUnderTest::fromEnvironment().executable + "' '-DOUTFILE=" + setup + "' '" +
                                    BFQ_INSTALLER_SCRIPT + "'";
        if (std::system(command.c_str()) != 0) {
            why = "makensis failed: " + command;
            return std::string();
        }
        return setup;
    }();
    reason = why;
    return built;
}

struct InstallerCase {
    const char* name;
    std::optional<std::string> library;  // Microsoft/FSX/Scenery.cfg before
    int exitStatus;                      // the installer's: SetErrorLevel 3 on a refusal
    std::string record;                  // what the installer wrote to activation.log
    std::optional<std::string> libraryAfter;
};

void PrintTo(const InstallerCase& c, std::ostream* os) { *os << c.name; }

class NsisInstaller : public testing::TestWithParam<InstallerCase> {};

TEST_P(NsisInstaller, InstallsRunsTheToolAndBranchesOnItsCode) {
    if (!ToolUnderTest::fromEnvironment().underWine()) GTEST_SKIP() << "needs the Windows executable and Wine";
    std::string reason;
    const std::string& setup = installer(reason);
    if (setup.empty()) GTEST_SKIP() << reason;
    const InstallerCase& c = GetParam();
    Sandbox box;
    if (c.library) box.writeLibrary(kFsx, *c.library);
    const std::string installed = box.work() + "/Brackenfell";
    std::string record = c.record;
    if (const std::size_t at = record.find("%LIBRARY%"); at != std::string::npos) {
        record.replace(at, 9, box.shownLibrary(kFsx));
    }

    const RunOutput result = box.run({.arguments = {"/S", "/D=" + windowsPath(installed)}, .program = setup});

    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(readFile(installed + "/activation.log"), record);
    EXPECT_TRUE(readFile(installed + "/Brackenfell Valley/scenery/README.txt")) << "the scenery's folder";
    // The configuration as the README tells installer authors to write it: UTF-16 with its mark.
    const std::string path = windowsPath(installed) + "\\Brackenfell Valley";
    EXPECT_EQ(readFile(installed + "/Activation/BrackenfelloquistConfig.ini"),
              utf16(u"[Config]\r\nTarget=FSX\r\nTitle=Brackenfell Valley (Z\u00FCrich)\r\nPath=" +
                    std::u16string(path.begin(), path.end()) + u"\r\n"));
    const std::optional<std::string> after = readFile(box.library(kFsx));
    ASSERT_EQ(after.has_value(), c.libraryAfter.has_value());
    if (!after) return;
    std::string expected = *c.libraryAfter;
    if (const std::size_t at = expected.find("%PATH%"); at != std::string::npos) expected.replace(at, 6, path);
    // Compared as read: the system's writer lays out the whole file anew when it adds.
    EXPECT_EQ(contentOf(*after), contentOf(expected));
    if (c.libraryAfter == c.library) {
        EXPECT_EQ(*after, *c.library) << "a library the run did not add to is untouched";
    }
}

const std::string kThere = library(3) + addedSection("Area.004", kInstalledTitle, "Addon Scenery\\Brackenfell", 4);

INSTANTIATE_TEST_SUITE_P(
    Wine, NsisInstaller,
    testing::Values(
        InstallerCase{"added", library(3), 0, "added 1\r\n",
                      library(3) + addedSection("Area.004", kInstalledTitle, "%PATH%", 4)},
        InstallerCase{"already_there", kThere, 0, "present 2\r\n", kThere},
        InstallerCase{"refused_without_a_library", std::nullopt, 3,
                      "refused -14\r\nNo section could be read from %LIBRARY% (no such file)\r\n", std::nullopt}),
    [](const testing::TestParamInfo<InstallerCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

struct UninstallCase {
    const char* name;
    bool takenOutByHand;  // the area is gone from the library before the uninstaller runs
};

void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.name; }

class NsisUninstaller : public testing::TestWithParam<UninstallCase> {};

// The uninstaller takes the area out with --remove (1, or 2 when it is gone already) and deletes the
// scenery's folder: the library is as it was before the installation.
TEST_P(NsisUninstaller, TakesTheAreaOutAndDeletesTheFolder) {
    if (!ToolUnderTest::fromEnvironment().underWine()) GTEST_SKIP() << "needs the Windows executable and Wine";
    std::string reason;
    const std::string& setup = installer(reason);
    if (setup.empty()) GTEST_SKIP() << reason;
    const UninstallCase& c = GetParam();
    Sandbox box;
    const std::string before = library(3);
    box.writeLibrary(kFsx, before);
    const std::string installed = box.work() + "/Brackenfell";
    ASSERT_EQ(box.run({.arguments = {"/S", "/D=" + windowsPath(installed)}, .program = setup}).exitStatus, 0);
    ASSERT_NE(contentOf(*readFile(box.library(kFsx))), contentOf(before)) << "the installer added nothing";
    if (c.takenOutByHand) box.writeLibrary(kFsx, before);

    // _?= keeps the uninstaller in place, so that its exit status is its own.
    const RunOutput result =
        box.run({.arguments = {"/S", "_?=" + windowsPath(installed)}, .program = installed + "/Uninstall.exe"});

    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(contentOf(*readFile(box.library(kFsx))), contentOf(before));
    EXPECT_FALSE(readFile(installed + "/Brackenfell Valley/scenery/README.txt")) << "the scenery's folder stays";
    EXPECT_FALSE(readFile(installed + "/Activation/BrackenfelloquistConfig.ini"));
}

INSTANTIATE_TEST_SUITE_P(Wine, NsisUninstaller,
                         testing::Values(UninstallCase{"removes_the_area", false},
                                         UninstallCase{"area_already_taken_out", true}),
                         [](const testing::TestParamInfo<UninstallCase>& p) { return std::string(p.param.name); });

}  // namespace

// The Windows build's own ways of keeping the library safe, run as the .exe under Wine:
// its copy beside the library on a read-only library, what a later run does with a copy an
// interrupted run left, and the lock it shares with the native build.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

const std::string kFolder = "Microsoft/FSX";
const std::string kCopy = kFsx + ".bfq-backup";
const std::string kAdded = addedSection("Area.004", kTitle, kPath, 4);

// Every case: a sandbox with the usual request for FSX, run by the .exe under Wine.
class WineRun : public testing::Test {
protected:
    void SetUp() override {
        if (!ToolUnderTest::fromEnvironment().underWine()) GTEST_SKIP() << "needs the Windows executable and Wine";
        box.writeConfig(config("FSX"));
    }
    Sandbox box;
};
class ReadOnlyLibrary : public WineRun {};
class LeftoverFiles : public WineRun {};
class SharedLock : public WineRun {};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The library's folder holds the library and nothing else.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}
const std::set<std::string> kJustTheLibrary = {"Scenery.cfg"};

// ---- A read-only library ---------------------------------------------------------

// What Wine shows as a read-only file is one without write bits; the copy takes that attribute.
TEST_F(ReadOnlyLibrary, RunsAddAndLeaveNothingBeside) {
    const std::string original = library(3);
    box.writeLibrary(kFsx, original);
    ASSERT_EQ(::chmod(box.library(kFsx).c_str(), 0444), 0);

    const RunOutput first = box.run();
    // As root the system may still write it; as anyone else it refuses. Either way nothing is left beside it.
    ASSERT_TRUE(first.exitStatus == 1 || first.exitStatus == shellStatus(-16)) << first.exitStatus;
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
    EXPECT_EQ(modeOf(box.library(kFsx)), 0444u);
    if (first.exitStatus != 1) {
        EXPECT_EQ(first.out, expectedOutput(kWriteFailed));
        EXPECT_EQ(readFile(box.library(kFsx)), original);
        return;
    }
    EXPECT_EQ(first.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(contentOf(*readFile(box.library(kFsx))), contentOf(original + kAdded));

    // The next run is not held up by anything the first one left.
    box.writeConfig(config("FSX", "Second Scenery", "Addon Scenery\\Second"));
    const RunOutput second = box.run();
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.out, expectedOutput(activatedReport("Second Scenery")));
    EXPECT_EQ(contentOf(*readFile(box.library(kFsx))),
              contentOf(original + kAdded + addedSection("Area.005", "Second Scenery", "Addon Scenery\\Second", 5)));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

// The write is refused (no room past the old size): the run ends -16 and leaves the folder as it found it.
TEST_F(ReadOnlyLibrary, RefusedWriteLeavesNoCopy) {
    box.writeLibrary(kFsx, library(3));
    ASSERT_EQ(::chmod(box.library(kFsx).c_str(), 0444), 0);
    const auto before = box.snapshot();

    RunOptions options;
    options.fileSizeLimit = library(3).size() + 10;
    const RunOutput result = box.run(options);

    EXPECT_EQ(result.exitStatus, shellStatus(-16));
    EXPECT_EQ(result.out, expectedOutput(kWriteFailed));
    EXPECT_EQ(box.snapshot(), before);
    EXPECT_EQ(modeOf(box.library(kFsx)), 0444u);
}

// ---- A copy an interrupted run left beside the library ---------------------------

struct LeftoverCase {
    const char* name;
    std::string library;        // as the interrupted run left it
    std::string copy;           // Scenery.cfg.bfq-backup
    mode_t copyMode;            // 0444: read-only, as the system's copy of a read-only library is
    std::string settled;        // the library the run then adds to; empty: it must refuse
    std::string added = kAdded; // what the run adds
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

// A library written by the system: blank lines gone.
std::string rewritten(const std::string& text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        if (end != pos) out += text.substr(pos, end - pos) + "\r\n";
        pos = end + 2;
    }
    return out;
}

std::vector<LeftoverCase> leftoverCases() {
    const std::string three = library(3);
    const std::string withArea =
        rewritten(three) + addedSection("Area.004", "Earlier Scenery", "Addon Scenery\\Earlier", 4);
    return {
        // Stopped after the write, before the copy went: the copy goes, the library stays.
        {"library_equal_to_the_copy", three, three, 0644, three},
        {"library_rewritten_equal_to_the_copy", rewritten(three), three, 0444, three},
        {"library_is_the_copy_and_one_area", withArea, three, 0444, withArea,
         addedSection("Area.005", kTitle, kPath, 5)},
        // Stopped during the write: the copy goes back.
        {"library_cut_short", rewritten(three).substr(0, rewritten(three).find("Folder2")), three, 0644, three},
        {"library_emptied", "", three, 0444, three},
        {"library_half_written", rewritten(three) + "[Area.004]\r\nTitle=Earlier Scenery\r\nLoc", three, 0644, three},
        // Someone changed the library since: neither file is touched.
        {"library_changed_since", library(2) + areaSection(3, "Renamed Scenery", "Scenery\\Folder3", "3"), three, 0644,
         ""},
        {"unrelated_library", headerSection("Another") + areaSection(1, "Other", "Other", "1"), three, 0444, ""},
    };
}

class LeftoverCopy : public WineRun, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverCopy, IsSettledOrRefused) {
    const LeftoverCase& c = GetParam();
    box.writeLibrary(kFsx, c.library);
    box.writeLibrary(kCopy, c.copy);
    ASSERT_EQ(::chmod(box.library(kCopy).c_str(), c.copyMode), 0);
    const auto before = box.snapshot();

    const RunOutput result = box.run();

    if (c.settled.empty()) {
        EXPECT_EQ(result.exitStatus, shellStatus(-16));
        EXPECT_EQ(result.out, expectedOutput(kCopyLeftBeside));
        EXPECT_EQ(box.snapshot(), before);
        return;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), contentOf(c.settled + c.added));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

INSTANTIATE_TEST_SUITE_P(Wine, LeftoverCopy, testing::ValuesIn(leftoverCases()),
                         [](const testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.name); });

// Temporary files of an interrupted run never hold the only whole library: they go.
TEST_F(LeftoverFiles, TemporaryFilesOfEitherBuildAreRemoved) {
    box.writeLibrary(kFsx, library(3));
    box.writeLibrary(kFsx + ".bfq-backup.new", library(3).substr(0, 40));    // our copy, before its rename
    box.writeLibrary(kFolder + "/.Scenery.cfg.new-a1B2c3", library(3) + "[Area");  // the native build's
    ASSERT_EQ(::chmod(box.library(kFsx + ".bfq-backup.new").c_str(), 0444), 0);

    const RunOutput result = box.run();

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), contentOf(library(3) + kAdded));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

// ---- Not a file -------------------------------------------------------------------

struct NotAFileCase {
    const char* name;
    void (*make)(const std::string& library);
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotAFile : public WineRun, public testing::WithParamInterface<NotAFileCase> {};

// Nothing to lock, nothing to read: the run ends at once instead of waiting for a lock.
TEST_P(NotAFile, EndsTheRunAtOnce) {
    makeFolders(box.library(kFolder));
    GetParam().make(box.library(kFsx));
    const auto before = box.snapshot();

    const auto started = std::chrono::steady_clock::now();
    const RunOutput result = box.run();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.exitStatus, shellStatus(-14));
    EXPECT_EQ(result.out, expectedOutput(kUnreadable));
    EXPECT_EQ(box.snapshot(), before);
    EXPECT_LT(took, std::chrono::seconds(15)) << "it waited for a lock (a run waits 30 s)";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, NotAFile,
    testing::Values(NotAFileCase{"folder", [](const std::string& path) { makeFolders(path + "/Area.001"); }},
                    NotAFileCase{"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
                    NotAFileCase{"device", [](const std::string& path) {
                                     std::filesystem::create_symlink("/dev/null", path);
                                 }}),
    [](const testing::TestParamInfo<NotAFileCase>& p) { return std::string(p.param.name); });

// ---- The lock shared with the native build ----------------------------------------

bool stillRunning(const StartedRun& run) {
    int status = 0;
    return ::waitpid(run.pid, &status, WNOHANG) == 0;
}

TEST_F(SharedLock, TheRunWaitsForANativeHolderAndThenAdds) {
    const std::string original = library(3);
    box.writeLibrary(kFsx, original);
    LibraryByteLock hold(box.library(kFsx));
    ASSERT_TRUE(hold.held());

    const StartedRun run = box.start();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(stillRunning(run)) << "the run did not wait for the native holder";
    EXPECT_EQ(readFile(box.library(kFsx)), original);
    hold.release();
    const RunOutput result = finish(run);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), contentOf(original + kAdded));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

// A native run that finishes renames its new library over the one the waiting run locked, and
// the next native run holds the new one: the waiting run must wait for that one too, then add to it.
TEST_F(SharedLock, TheRunHoldsTheLibraryANativeRunRenamedIntoPlace) {
    box.writeLibrary(kFsx, library(3));
    LibraryByteLock first(box.library(kFsx));
    ASSERT_TRUE(first.held());

    const StartedRun run = box.start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string replaced = library(4);
    writeFile(box.scratch() / "new.cfg", replaced);
    std::filesystem::rename(box.scratch() / "new.cfg", box.library(kFsx));
    LibraryByteLock next(box.library(kFsx));
    ASSERT_TRUE(next.held());
    first.release();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(stillRunning(run)) << "the run went on holding a file that no longer bears the name";
    EXPECT_EQ(readFile(box.library(kFsx)), replaced);
    next.release();
    const RunOutput result = finish(run);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")),
              contentOf(replaced + addedSection("Area.005", kTitle, kPath, 5)));
}

TEST_F(SharedLock, AHolderPastTheWaitEndsTheRunBusy) {
    box.writeLibrary(kFsx, library(3));
    const auto before = box.snapshot();
    LibraryByteLock hold(box.library(kFsx));
    ASSERT_TRUE(hold.held());

    const RunOutput result = box.run();

    EXPECT_EQ(result.exitStatus, shellStatus(-14));
    EXPECT_EQ(result.out, expectedOutput(kBusy));
    EXPECT_EQ(box.snapshot(), before);
}

// ---- Killed anywhere in its write ---------------------------------------------------

const char* const kStrace = "/usr/bin/strace";

struct KillCase {
    const char* call;     // the system call that kills the run, on the library or its copy
    int nth;              // at its nth use on those files
    bool hardLinked;      // the library has a second name elsewhere
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.call << "_" << c.nth << (c.hardLinked ? "_hard_linked" : "");
}

class KilledRun : public WineRun, public testing::WithParamInterface<KillCase> {};

// Killed at that point, the run leaves the old library or the new one, or the old one in the
// copy beside it; the next run settles it, ends 1 or 2, and leaves nothing beside the library.
TEST_P(KilledRun, LeavesALibraryTheNextRunFinishes) {
    const KillCase& c = GetParam();
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
    const std::string original = library(3);
    box.writeLibrary(kFsx, original);
    const std::string otherName = box.scratch() / "other-name.cfg";
    if (c.hardLinked) std::filesystem::create_hard_link(box.library(kFsx), otherName);
    const std::string when = std::to_string(c.nth);
    RunOptions killed;
    killed.wrapper = {kStrace, "-f", "-o", "/dev/null", "-P", box.library(kFsx), "-P", box.library(kCopy),
                      "-P", box.library(kCopy + ".new"), "-e", std::string("trace=") + c.call,
                      "-e", std::string("inject=") + c.call + ":signal=KILL:when=" + when};
    box.run(killed);

    const IniContent before = contentOf(original), after = contentOf(original + kAdded);
    const IniContent left = contentOf(readFile(box.library(kFsx)).value_or(""));
    const std::optional<std::string> copy = readFile(box.library(kCopy));
    EXPECT_TRUE(left == before || left == after || copy == original) << "neither library is whole";

    const RunOutput next = box.run();

    if (next.exitStatus == 2) {
        EXPECT_EQ(next.out, expectedOutput(alreadyPresentReport(kTitle)));
    } else {
        EXPECT_EQ(next.exitStatus, 1);
        EXPECT_EQ(next.out, expectedOutput(activatedReport(kTitle)));
    }
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), after);
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
    if (c.hardLinked) {
        EXPECT_EQ(readFile(otherName), readFile(box.library(kFsx))) << "the link was split";
    }
}

// Every call the run makes on those files from its copy to its end, each time it makes it:
// the copy's bytes, its times and attributes, its flush; each section the system writes; the
// copy's attributes cleared and the copy removed.
std::vector<KillCase> killCases() {
    std::vector<KillCase> cases;
    for (const bool hardLinked : {false, true}) {
        for (int nth = 1; nth <= 6; ++nth) cases.push_back({"write", nth, hardLinked});
    }
    for (const KillCase& c : {KillCase{"utimensat", 1, false}, KillCase{"fchmod", 1, false},
                              KillCase{"fremovexattr", 1, false}, KillCase{"fsync", 1, false},
                              KillCase{"fchmod", 2, false}, KillCase{"fremovexattr", 2, false}}) {
        cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Wine, KilledRun, testing::ValuesIn(killCases()),
                         [](const testing::TestParamInfo<KillCase>& p) {
                             std::ostringstream name;
                             PrintTo(p.param, &name);
                             return name.str();
                         });

}  // namespace

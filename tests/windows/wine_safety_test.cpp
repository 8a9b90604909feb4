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
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_runs.h"
#include "recovery.h"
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

// FSX's library, and where the case wants it, FSX-SE's as a second name of the same file.
void writeFsxLibrary(const Sandbox& box, const std::string& bytes, bool withFsxSeName) {
    box.writeLibrary(kFsx, bytes);
    if (!withFsxSeName) return;
    makeFolders(box.library("Microsoft/FSX-SE"));
    std::filesystem::create_hard_link(box.library(kFsx), box.library(kFsxSe));
}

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

// ---- A copy an earlier version left beside the library ----------------------------

struct LeftoverCase {
    const char* name;
    std::string library;        // as the interrupted run left it
    std::string copy;           // Scenery.cfg.bfq-backup, without a record's header
    mode_t copyMode;            // 0444: read-only, as the system's copy of a read-only library is
    bool settled;               // the copy goes and the run adds; otherwise it refuses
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

// The same text with LF line ends, as an editor may save it.
std::string withLineFeeds(std::string text) {
    for (std::size_t pos; (pos = text.find("\r\n")) != std::string::npos;) text.erase(pos, 1);
    return text;
}

// Such a copy says nothing of what its run was doing: it goes only when the library is that
// copy, and any other library is left to a person, never guessed at.
std::vector<LeftoverCase> leftoverCases() {
    const std::string three = library(3);
    const std::string withArea =
        rewritten(three) + addedSection("Area.004", "Earlier Scenery", "Addon Scenery\\Earlier", 4);
    return {
        {"library_equal_to_the_copy", three, three, 0644, true},
        {"library_equal_to_a_read_only_copy", three, three, 0444, true},
        {"library_rewritten", rewritten(three), three, 0444, false},
        {"library_is_the_copy_and_one_area", withArea, three, 0444, false},
        {"library_cut_short", rewritten(three).substr(0, rewritten(three).find("Folder2")), three, 0644, false},
        {"library_emptied", "", three, 0444, false},
        {"library_half_written", rewritten(three) + "[Area.004]\r\nTitle=Earlier Scenery\r\nLoc", three, 0644, false},
        // The user removed the last two areas after the interruption, and saved with LF.
        {"areas_removed_by_the_user", withLineFeeds(library(1)), three, 0644, false},
        // The user added an area by hand, without a final line break and without Required.
        {"area_added_by_hand", three + "[Area.004]\r\nTitle=By Hand\r\nLocal=Addon Scenery\\Hand\r\nLayer=4",
         three, 0644, false},
        {"library_changed_since", library(2) + areaSection(3, "Renamed Scenery", "Scenery\\Folder3", "3"), three, 0644,
         false},
        {"unrelated_library", headerSection("Another") + areaSection(1, "Other", "Other", "1"), three, 0444, false},
    };
}

class LeftoverCopy : public WineRun, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverCopy, GoesOnlyWhenTheLibraryIsThatCopy) {
    const LeftoverCase& c = GetParam();
    box.writeLibrary(kFsx, c.library);
    box.writeLibrary(kCopy, c.copy);
    ASSERT_EQ(::chmod(box.library(kCopy).c_str(), c.copyMode), 0);
    const auto before = box.snapshot();

    const RunOutput result = box.run();

    if (!c.settled) {
        EXPECT_EQ(result.exitStatus, shellStatus(-16));
        EXPECT_EQ(result.out, expectedOutput(kCopyLeftBeside));
        EXPECT_EQ(box.snapshot(), before);
        return;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), contentOf(c.library + kAdded));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

INSTANTIATE_TEST_SUITE_P(Wine, LeftoverCopy, testing::ValuesIn(leftoverCases()),
                         [](const testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.name); });

// ---- The record of a write in place, left by an interrupted run --------------------

// The identity a record names its file by: the native build's "device:inode" (the Windows
// build knows the same file by its inode, which is what Wine gives as the file's index).
std::string identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "0:0";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

enum class Where { Own, ThroughALink, OtherNameOfTheSameFile, OtherFile };

struct RecordCase {
    const char* name;
    std::string library;      // as the interrupted run and whoever came after left it
    std::string record;       // its bytes; "@" + old and new below for a whole record
    Where where = Where::Own;  // where the library and its record lie; the run is for FSX-SE beside another name
    bool identityOfTheFile = true;
    // What follows: the library the run adds to (empty: it refuses with -16 and changes nothing),
    // and whether the record's old bytes are kept aside because someone changed the library.
    std::string settled = {};
    bool oldKept = false;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const std::string kOld = library(3);
const std::string kNew = rewritten(kOld) + addedSection("Area.004", "Earlier Scenery", "Addon Scenery\\Earlier", 4);

std::string zeros(std::size_t count) { return std::string(count, '\0'); }

// The record made for the library's file; tests fill the identity in once the file exists.
const std::string kWholeRecord = "@";

std::vector<RecordCase> recordCases() {
    const std::size_t half = kNew.size() / 2;
    return {
        // States the interrupted write leaves: settled from the record alone.
        {"library_is_the_new_one", kNew, kWholeRecord, Where::Own, true, kNew},
        {"library_is_the_old_one", kOld, kWholeRecord, Where::Own, true, kOld},
        {"stopped_halfway", kNew.substr(0, half) + zeros(kNew.size() - half), kWholeRecord, Where::Own, true, kOld},
        {"power_cut_left_zeros", kNew.substr(0, 40) + zeros(300) + kNew.substr(340), kWholeRecord, Where::Own, true,
         kOld},
        // Written by someone since: theirs is the library; the old bytes are kept aside.
        {"areas_removed_by_the_user", withLineFeeds(library(1)), kWholeRecord, Where::Own, true,
         withLineFeeds(library(1)), true},
        {"area_added_by_hand", kOld + "[Area.004]\r\nTitle=By Hand\r\nLocal=Addon Scenery\\Hand\r\nLayer=4",
         kWholeRecord, Where::Own, true,
         kOld + "[Area.004]\r\nTitle=By Hand\r\nLocal=Addon Scenery\\Hand\r\nLayer=4\r\n", true},
        {"library_replaced_since", kOld, kWholeRecord, Where::Own, false, kOld, true},
        // Beside the file a symbolic link in the simulator's folder leads to.
        {"through_a_symbolic_link", kNew.substr(0, half) + zeros(kNew.size() - half), kWholeRecord, Where::ThroughALink,
         true, kOld},
        // Found from the other simulator's name of the same file, settled there.
        {"through_the_other_name", kNew.substr(0, half) + zeros(kNew.size() - half), kWholeRecord,
         Where::OtherNameOfTheSameFile, true, kOld},
        // Beside another file: not this library's record, left alone.
        {"beside_another_file", kOld, kWholeRecord, Where::OtherFile, true, kOld},
        // Not a whole record of ours: never acted upon.
        {"record_damaged", kNew.substr(0, half) + zeros(kNew.size() - half), "damaged"},
    };
}

class InterruptedWrite : public WineRun, public testing::WithParamInterface<RecordCase> {};

TEST_P(InterruptedWrite, IsSettledFromTheRecordAlone) {
    const RecordCase& c = GetParam();
    // The library's own file: the record lies beside it, wherever the simulator's name points.
    std::string file = box.library(kFsx);
    if (c.where == Where::ThroughALink) {
        file = box.scratch() / "elsewhere/Scenery.cfg";
        writeFile(file, c.library);
        makeFolders(box.library(kFolder));
        std::filesystem::create_symlink(file, box.library(kFsx));
    } else {
        writeFsxLibrary(box, c.library, c.where == Where::OtherNameOfTheSameFile);
    }
    if (c.where == Where::OtherFile) box.writeLibrary(kFsxSe, kOld);
    if (c.where == Where::OtherNameOfTheSameFile || c.where == Where::OtherFile) box.writeConfig(config("FSXSE"));
    const std::string identity = c.identityOfTheFile ? identityOf(file) : "1:1";
    const std::string recordBytes = c.record == kWholeRecord ? bfq::platform::encodeRecord({identity, kOld, kNew})
                                                             : bfq::platform::encodeRecord({identity, kOld, kNew}) + "x";
    writeFile(file + ".bfq-backup", recordBytes);
    const auto before = box.snapshot();
    const std::string folder = std::filesystem::path(file).parent_path();

    const RunOutput result = box.run();

    if (c.settled.empty()) {
        EXPECT_EQ(result.exitStatus, shellStatus(-16));
        EXPECT_EQ(result.out, expectedOutput(kCopyLeftBeside));
        EXPECT_EQ(box.snapshot(), before);
        return;
    }
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    const int areas = static_cast<int>(contentOf(c.settled).size());
    const std::string added = addedSection("Area.00" + std::to_string(areas), kTitle, kPath, areas);
    const std::string library = c.where == Where::OtherFile ? box.library(kFsxSe) : file;
    EXPECT_EQ(contentOf(readFile(library).value_or("")), contentOf(c.settled + added));
    std::set<std::string> expected = kJustTheLibrary;
    if (c.where == Where::OtherFile) expected.insert("Scenery.cfg.bfq-backup");  // not this library's
    std::string kept;
    for (const std::string& name : namesIn(folder)) {
        if (name.rfind("Scenery.cfg.bfq-old-", 0) == 0) kept = name;
    }
    if (c.oldKept) {
        ASSERT_FALSE(kept.empty()) << "the old library was not kept";
        expected.insert(kept);
        EXPECT_EQ(readFile(folder + "/" + kept), kOld);
        EXPECT_NE(result.err.find(kept), std::string::npos) << result.err;
    }
    EXPECT_EQ(namesIn(folder), expected);
    if (c.where == Where::OtherNameOfTheSameFile) {
        EXPECT_EQ(readFile(box.library(kFsx)), readFile(box.library(kFsxSe))) << "the link was split";
    }
    if (c.where == Where::ThroughALink) {
        EXPECT_TRUE(std::filesystem::is_symlink(box.library(kFsx))) << "the link was replaced";
        EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
    }
}

INSTANTIATE_TEST_SUITE_P(Wine, InterruptedWrite, testing::ValuesIn(recordCases()),
                         [](const testing::TestParamInfo<RecordCase>& p) { return std::string(p.param.name); });

// A dry run judges the record as the run would and reads what it would read, changing nothing.
TEST_F(InterruptedWrite, ADryRunReadsTheOldLibraryAndChangesNothing) {
    box.writeLibrary(kFsx, kNew.substr(0, 100) + zeros(kNew.size() - 100));
    box.writeLibrary(kFsx + ".bfq-backup",
                     bfq::platform::encodeRecord({identityOf(box.library(kFsx)), kOld, kNew}));
    const auto before = box.snapshot();
    RunOptions dry;
    dry.arguments = {"--dry-run"};

    const RunOutput result = box.run(dry);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find(asPrinted("as [Area.004], Layer 4, in " + box.shownLibrary(kFsx))), std::string::npos)
        << result.out;
    EXPECT_EQ(box.snapshot(), before);
}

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
    bool inTheRecordsPlace;  // beside a whole library, under its record's name; else in the library's place
    void (*make)(const std::string& path, const std::string& scratch);
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotAFile : public WineRun, public testing::WithParamInterface<NotAFileCase> {};

// Nothing to lock, nothing to read: the run ends at once instead of waiting for a lock. Under
// the record's name, no file this tool made: it is never followed, nor read without end.
TEST_P(NotAFile, EndsTheRunAtOnce) {
    const NotAFileCase& c = GetParam();
    makeFolders(box.library(kFolder));
    if (c.inTheRecordsPlace) box.writeLibrary(kFsx, library(3));
    c.make(box.library(c.inTheRecordsPlace ? kCopy : kFsx), box.scratch().path());
    const auto before = box.snapshot();

    const auto started = std::chrono::steady_clock::now();
    const RunOutput result = box.run();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.exitStatus, shellStatus(c.inTheRecordsPlace ? -16 : -14));
    EXPECT_EQ(result.out, expectedOutput(c.inTheRecordsPlace ? kCopyLeftBeside : kUnreadable));
    EXPECT_EQ(box.snapshot(), before);
    EXPECT_LT(took, std::chrono::seconds(15)) << "it waited for a lock (a run waits 30 s), or read without end";
}

using Scratch = const std::string&;

INSTANTIATE_TEST_SUITE_P(
    Wine, NotAFile,
    testing::Values(
        NotAFileCase{"folder", false, [](const std::string& path, Scratch) { makeFolders(path + "/Area.001"); }},
        NotAFileCase{"fifo", false, [](const std::string& path, Scratch) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        NotAFileCase{"device", false,
                     [](const std::string& path, Scratch) { std::filesystem::create_symlink("/dev/null", path); }},
        NotAFileCase{"record_a_folder", true, [](const std::string& path, Scratch) { makeFolders(path); }},
        NotAFileCase{"record_a_fifo", true,
                     [](const std::string& path, Scratch) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        NotAFileCase{"record_a_link_to_an_endless_device", true,
                     [](const std::string& path, Scratch) { std::filesystem::create_symlink("/dev/zero", path); }},
        // Planted by someone who may write the folder: the library plus an area of theirs.
        NotAFileCase{"record_a_link_to_a_file_elsewhere", true,
                     [](const std::string& path, Scratch scratch) {
                         writeFile(scratch + "/planted", library(3) + addedSection("Area.004", "Planted", "p", 4));
                         std::filesystem::create_symlink(scratch + "/planted", path);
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

// ---- Runs of other wineservers and of the native build ------------------------------

// Wine's own server program, beside its loader.
std::string wineServer() {
    return std::filesystem::path(ToolUnderTest::fromEnvironment().runner).parent_path() / "wineserver";
}

void stopWineServer(const std::string& prefix) {
    const std::string command = "WINEPREFIX='" + prefix + "' '" + wineServer() + "' -k >/dev/null 2>&1";
    // A server that is gone already is what this wants too.
    if (std::system(command.c_str()) != 0) return;
}

// Another prefix, so another wineserver, sharing the shared prefix's simulator folders. Made of
// hard links to the shared prefix's files: quick, and Wine replaces rather than rewrites them.
class SecondPrefix {
public:
    explicit SecondPrefix(const Sandbox& box) : path_(box.scratch() / "second-prefix") {
        const std::string copy = "cp -al '" + box.prefix() + "' '" + path_ + "'";
        made_ = std::system(copy.c_str()) == 0;
        std::filesystem::remove_all(path_ + "/drive_c/ProgramData/Microsoft");
        makeFolders(box.library("Microsoft"));
        std::filesystem::create_directory_symlink(box.library("Microsoft"), path_ + "/drive_c/ProgramData/Microsoft");
    }
    ~SecondPrefix() { stopWineServer(path_); }
    SecondPrefix(const SecondPrefix&) = delete;
    SecondPrefix& operator=(const SecondPrefix&) = delete;
    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

struct TwoRunsCase {
    const char* name;
    bool secondIsNative;  // otherwise the second run is the .exe under another prefix
};

void PrintTo(const TwoRunsCase& c, std::ostream* os) { *os << c.name; }

class TwoRuns : public WineRun, public testing::WithParamInterface<TwoRunsCase> {};

// Neither run sees the other's named lock: only the lock on the file keeps them apart. Each
// must see the area the other added: both areas there, with distinct names and layers.
TEST_P(TwoRuns, TakeTurnsOnOneLibrary) {
    const TwoRunsCase& c = GetParam();
    const char* native = std::getenv("BFQ_NATIVE_TOOL");
    if (c.secondIsNative && (native == nullptr || *native == '\0')) GTEST_SKIP() << "BFQ_NATIVE_TOOL is not set";
    SecondPrefix second(box);
    ASSERT_TRUE(second.made());
    constexpr int kAreas = 600;  // the .exe reads it for a second or two: time for the other run to come in
    box.writeLibrary(kFsx, library(kAreas));
    std::set<std::string> titles;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<RunOptions> runs(2);
        std::vector<std::string> roundTitles;
        for (std::size_t i = 0; i < 2; ++i) {
            roundTitles.push_back("Together " + std::to_string(round) + "." + std::to_string(i));
            runs[i].workFolder = box.scratch() / ("run-" + roundTitles.back());
            writeFile(runs[i].workFolder + "/BrackenfelloquistConfig.ini",
                      config("FSX", roundTitles.back(), "Addon Scenery\\" + roundTitles.back()));
        }
        if (c.secondIsNative) {
            runs[1].nativeTool = native;
        } else {
            runs[1].environment = {{"WINEPREFIX", second.path()}};
        }
        const std::vector<RunOutput> outputs = box.runTogether(runs);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(outputs[i].exitStatus, 1) << "run " << i << ": " << outputs[i].err;
            titles.insert(roundTitles[i]);
        }
        const IniContent content = contentOf(readFile(box.library(kFsx)).value_or(""));
        ASSERT_EQ(content.size(), 1u + kAreas + titles.size()) << "an area was lost";
        std::set<std::string> names, layers, found;
        for (std::size_t s = 1; s < content.size(); ++s) {
            names.insert(content[s].first);
            for (const auto& [key, value] : content[s].second) {
                if (key == "Layer") layers.insert(value);
                if (key == "Title" && s > kAreas) found.insert(value);
            }
        }
        EXPECT_EQ(names.size(), content.size() - 1) << "two areas share a name";
        EXPECT_EQ(layers.size(), content.size() - 1) << "two areas share a layer";
        EXPECT_EQ(found, titles);
    }
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
}

INSTANTIATE_TEST_SUITE_P(Wine, TwoRuns,
                         testing::Values(TwoRunsCase{"from_two_wine_prefixes", false},
                                         TwoRunsCase{"of_the_exe_and_the_native_build", true}),
                         [](const testing::TestParamInfo<TwoRunsCase>& p) { return std::string(p.param.name); });

// ---- Changed by another program between the reading and the write -------------------

const char* const kStrace = "/usr/bin/strace";

// The private copy the system writes the new library into, and the copy earlier versions kept.
const std::string kPrivateCopy = kFolder + "/.Scenery.cfg.new-bfqwin";
const std::string kOldDraft = kCopy + ".new";

struct ChangeCase {
    const char* name;
    bool hardLinked;  // FSX-SE's library is the same file
    bool byRename;    // the other program renames a new file over the library, as many editors do
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedBeforeTheWrite : public WineRun, public testing::WithParamInterface<ChangeCase> {};

// The simulator adds an area of its own while the run holds the library (it does not know our
// lock). The run is held up by strace once it has read the library and starts its write; the
// change is made then. The run must read the library again: the simulator's area stays, the
// run's follows it, and it goes to the file that bears the name now.
TEST_P(ChangedBeforeTheWrite, KeepsTheChangeAndAddsAfterIt) {
    const ChangeCase& c = GetParam();
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
    const std::string original = library(3);
    writeFsxLibrary(box, original, c.hardLinked);
    RunOptions held;
    held.wrapper = {kStrace, "-f", "-o", "/dev/null", "-P", box.library(kPrivateCopy), "-P", box.library(kOldDraft),
                    "-e", "trace=write", "-e", "inject=write:delay_enter=4000000:when=1"};
    const StartedRun run = box.start(held);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(box.library(kPrivateCopy)) && !std::filesystem::exists(box.library(kOldDraft)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string changed = original + areaSection(4, "Simulator Scenery", "Scenery\\Simulator", "4");
    if (c.byRename) {
        writeFile(box.scratch() / "edited.cfg", changed);
        std::filesystem::rename(box.scratch() / "edited.cfg", box.library(kFsx));
    } else {
        writeFile(box.library(kFsx), changed);  // in place: the same file
    }
    const RunOutput result = finish(run);

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")),
              contentOf(changed + addedSection("Area.005", kTitle, kPath, 5)));
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
    if (c.hardLinked) {
        // Renamed over: FSX-SE's name keeps the file it had; in place, both names are one file still.
        EXPECT_EQ(readFile(box.library(kFsxSe)), c.byRename ? original : readFile(box.library(kFsx)));
    }
}

INSTANTIATE_TEST_SUITE_P(Wine, ChangedBeforeTheWrite,
                         testing::Values(ChangeCase{"in_place", false, false}, ChangeCase{"renamed_over", false, true},
                                         ChangeCase{"hard_linked_in_place", true, false},
                                         ChangeCase{"hard_linked_renamed_over", true, true}),
                         [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// ---- Killed anywhere in its write, or in the recovery after it ------------------------

struct KillCase {
    const char* call;     // the system call that kills the run, on the library, its record or its copies
    int nth;              // at its nth use on those files
    bool hardLinked;      // FSX-SE's library is the same file: the write is in place, behind a record
    const char* recoveryCall = nullptr;  // then the next run is killed at its first use of this call
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.call << "_" << c.nth << (c.hardLinked ? "_hard_linked" : "");
    if (c.recoveryCall != nullptr) *os << "_then_recovery_at_" << c.recoveryCall;
}

class KilledRun : public WineRun, public testing::WithParamInterface<KillCase> {};

RunOptions killedAt(const Sandbox& box, const std::vector<std::string>& paths, const std::string& call, int nth) {
    RunOptions killed;
    killed.wrapper = {kStrace, "-f", "-o", "/dev/null"};
    for (const std::string& path : paths) {
        killed.wrapper.push_back("-P");
        killed.wrapper.push_back(box.library(path));
    }
    killed.wrapper.insert(killed.wrapper.end(), {"-e", "trace=" + call, "-e",
                                                 "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)});
    return killed;
}

// Killed at that point, the run leaves the old library or the new one, or a record that holds
// the old one; the next run settles it (itself killed in the middle, for some cases), through
// the other simulator's name where there is one, ends 1 or 2, and leaves nothing beside the library.
TEST_P(KilledRun, LeavesWhatTheNextRunFinishes) {
    const KillCase& c = GetParam();
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
    const std::string original = library(3);
    writeFsxLibrary(box, original, c.hardLinked);
    // Before a kill of the recovery, the write is killed in the library itself, so that there is
    // something to put back.
    const std::vector<std::string> paths =
        c.recoveryCall != nullptr ? std::vector<std::string>{kFsx} : std::vector<std::string>{kFsx, kCopy, kOldDraft, kPrivateCopy};
    const RunOutput first = box.run(killedAt(box, paths, c.call, c.nth));
    std::cout << "killed at " << c.call << " " << c.nth << ": " << (first.exitStatus == 1 ? "not reached" : "reached")
              << "\n";

    const IniContent before = contentOf(original), after = contentOf(original + kAdded);
    const auto leftAlone = [&] {
        const IniContent left = contentOf(readFile(box.library(kFsx)).value_or(""));
        bfq::platform::WriteRecord record;
        const std::string recordBytes = readFile(box.library(kCopy)).value_or("");
        const bool recorded = bfq::platform::decodeRecord(recordBytes, record) == bfq::platform::RecordKind::Ours &&
                              record.oldBytes == original;
        return left == before || left == after || recorded;
    };
    EXPECT_TRUE(leftAlone()) << "neither library is whole";
    if (c.recoveryCall != nullptr) {
        const RunOutput recovery = box.run(killedAt(box, {kFsx, kCopy, kOldDraft}, c.recoveryCall, 1));
        std::cout << "recovery killed at " << c.recoveryCall << ": "
                  << (recovery.exitStatus == 128 + 9 ? "reached" : "not reached") << "\n";
        EXPECT_TRUE(leftAlone()) << "the recovery left neither library whole";
    }

    // Through FSX-SE's name where the library has one: the record lies beside FSX's.
    if (c.hardLinked) box.writeConfig(config("FSXSE"));
    const RunOutput next = box.run();

    if (next.exitStatus == 2) {
        EXPECT_EQ(next.out, expectedOutput(alreadyPresentReport(kTitle)));
    } else {
        EXPECT_EQ(next.exitStatus, 1) << next.err;
        EXPECT_EQ(next.out, expectedOutput(activatedReport(kTitle)));
    }
    EXPECT_EQ(contentOf(readFile(box.library(kFsx)).value_or("")), after);
    EXPECT_EQ(namesIn(box.library(kFolder)), kJustTheLibrary);
    if (c.hardLinked) {
        EXPECT_EQ(readFile(box.library(kFsxSe)), readFile(box.library(kFsx))) << "the link was split";
    }
}

// Every call the run makes on those files, each time it makes it: the copy's bytes and the
// system's section writes into it, the flushes; in place, the record's bytes and flush, the
// library's bytes and flush. Then kills of the recovery itself, while it puts the old bytes back.
// (Wine's server makes the renames, removals and length changes; killing it leaves Wine's other
// processes hanging, so the kills fall on the run's own calls on either side of those.)
std::vector<KillCase> killCases() {
    std::vector<KillCase> cases;
    for (const bool hardLinked : {false, true}) {
        for (int nth = 1; nth <= (hardLinked ? 9 : 7); ++nth) cases.push_back({"write", nth, hardLinked});
        for (int nth = 1; nth <= 2; ++nth) cases.push_back({"fsync", nth, hardLinked});
    }
    // Killed in its write to the library, then the next run killed while it puts the old bytes back.
    for (const char* recovery : {"write", "fsync"}) cases.push_back({"write", 1, true, recovery});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Wine, KilledRun, testing::ValuesIn(killCases()),
                         [](const testing::TestParamInfo<KillCase>& p) {
                             std::ostringstream name;
                             PrintTo(p.param, &name);
                             return name.str();
                         });

}  // namespace

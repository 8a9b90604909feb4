// What a run does after an interrupted one, and while other programs write the library: it
// knows from the record, never guesses, and never writes over a library someone changed.
// Each case starts from a real interruption: the tool itself, killed by strace at one of its flushes.
#include <gtest/gtest.h>

#include <ostream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encodings.h"
#include "expected_runs.h"
#include "recovery.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

const std::string kFsxFolder = "Microsoft/FSX";
const std::string kFsxSeFolder = "Microsoft/FSX-SE";
const std::string kAdded = addedSection("Area.004", kTitle, kPath, 4);

bool underWine() { return ToolUnderTest::fromEnvironment().underWine(); }

RunOptions underStrace(const std::string& inject) {
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject};
    return options;
}

// FSX's and FSX-SE's libraries as two names of one file, as the README describes: written in place.
void hardLinkedLibraries(const Sandbox& box, const std::string& bytes) {
    box.writeLibrary(kFsx, bytes);
    makeFolders(box.library(kFsxSeFolder));
    ASSERT_EQ(::link(box.library(kFsx).c_str(), box.library(kFsxSe).c_str()), 0);
}

// The flushes of an in-place write, in their order.
enum class KilledAt { RecordsFolder = 2, Library = 3 };

// A run killed at that flush: at the second, the record (or an earlier version's copy) is
// there and the library untouched; at the third, the library holds the new bytes.
void interruptedRun(const Sandbox& box, const std::string& target, KilledAt flush) {
    box.writeConfig(config(target));
    const RunOutput killed = box.run(underStrace("fsync:signal=KILL:when=" + std::to_string(static_cast<int>(flush))));
    ASSERT_EQ(killed.exitStatus, 128 + 9);
    ASSERT_TRUE(readFile(box.library(kFsx + ".bfq-backup"))) << "the run left nothing to recover from";
}

// Every name in a folder but the library's own.
std::vector<std::string> besides(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "Scenery.cfg") names.push_back(entry.path().filename().string());
    }
    return names;
}

// ---- A user's edits after an interruption stay ------------------------------------------

struct EditCase {
    const char* name;
    std::string (*edit)(const std::string& library);  // what the user saves, in place, over what they see
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string withoutLastTwoAreas(const std::string& text) {
    return text.substr(0, text.rfind("[Area.", text.rfind("[Area.") - 1));
}

class EditedAfterAnInterruption : public testing::TestWithParam<EditCase> {};

// The library the user saved is the truth: never put back to the old one, never cut; the run
// adds its area to it (or finds it there), and keeps the old library aside.
TEST_P(EditedAfterAnInterruption, KeepsTheUsersLibrary) {
    const EditCase& c = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    hardLinkedLibraries(box, library(3));
    if (HasFatalFailure()) return;
    interruptedRun(box, "FSX", KilledAt::RecordsFolder);
    if (HasFatalFailure()) return;
    const std::string edited = c.edit(*readFile(box.library(kFsx)));
    writeFile(box.library(kFsx), edited);

    const RunOutput next = box.run();

    ASSERT_TRUE(next.exitStatus == 1 || next.exitStatus == 2) << next.exitStatus << next.err;
    const std::string after = readFile(box.library(kFsx)).value_or("");
    EXPECT_EQ(after.substr(0, edited.size()), edited) << "the user's library was not kept";
    EXPECT_EQ(contentOf(after).size(), contentOf(edited).size() + (next.exitStatus == 1 ? 1 : 0));
    EXPECT_EQ(box.run().exitStatus, 2);
    EXPECT_EQ(keptOldLibrary(box, kFsx), library(3));
    EXPECT_EQ(besides(box.library(kFsxFolder)).size(), 1u) << "only the old library kept aside";
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, EditedAfterAnInterruption,
    testing::Values(
        EditCase{"last_two_areas_removed", [](const std::string& text) { return withoutLastTwoAreas(text); }},
        EditCase{"last_two_areas_removed_saved_with_lf",
                 [](const std::string& text) { return replacedAll(withoutLastTwoAreas(text), "\r\n", "\n"); }},
        EditCase{"last_two_areas_removed_without_blank_lines",
                 [](const std::string& text) { return replacedAll(withoutLastTwoAreas(text), "\r\n\r\n", "\r\n"); }},
        EditCase{"last_two_areas_removed_saved_as_utf16",
                 [](const std::string& text) {
                     const std::string kept = withoutLastTwoAreas(text);
                     return utf16(std::u16string(kept.begin(), kept.end()));
                 }},
        // Notepad leaves no final line break; a hand-made area need not have Required.
        EditCase{"area_appended_without_a_final_line_break",
                 [](const std::string& text) {
                     return text + "[Area.004]\r\nTitle=Hand Made\r\nLocal=Addon Scenery\\Hand\r\nLayer=4\r\n"
                                   "Active=TRUE\r\nRequired=FALSE";
                 }},
        EditCase{"area_appended_without_required",
                 [](const std::string& text) {
                     return text + "[Area.004]\r\nTitle=Hand Made\r\nLocal=Addon Scenery\\Hand\r\nLayer=4\r\n"
                                   "Active=TRUE\r\n";
                 }}),
    [](const testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

// ---- The record is found from every name of the library ----------------------------------

struct NameCase {
    const char* name;
    void (*prepare)(const Sandbox& box);  // the library under both simulators' names
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FoundFromEveryName : public testing::TestWithParam<NameCase> {};

// A run through FSX is cut off and a power cut leaves zeros where its area was going; a run
// through FSX-SE's name finds its record, rolls back and adds; the next FSX run finds the area.
TEST_P(FoundFromEveryName, AnInterruptedWriteIsRolledBackThroughTheOtherName) {
    const NameCase& c = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    c.prepare(box);
    if (HasFatalFailure()) return;
    interruptedRun(box, "FSX", KilledAt::Library);
    if (HasFatalFailure()) return;
    {
        std::string zeros = library(3) + std::string(kAdded.size(), '\0');
        writeFile(box.library(kFsx), zeros);  // in place: every name still sees it
    }

    box.writeConfig(config("FSXSE"));
    const RunOutput throughTheOther = box.run();
    box.writeConfig(config("FSX"));
    const RunOutput again = box.run();

    EXPECT_EQ(throughTheOther.exitStatus, 1) << throughTheOther.err;
    EXPECT_EQ(readFile(box.library(kFsx)), library(3) + kAdded);
    EXPECT_EQ(readFile(box.library(kFsxSe)), library(3) + kAdded);
    EXPECT_EQ(again.exitStatus, 2);
    EXPECT_TRUE(besides(box.library(kFsxFolder)).empty());
    EXPECT_TRUE(besides(box.library(kFsxSeFolder)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, FoundFromEveryName,
    testing::Values(NameCase{"hard_link", [](const Sandbox& box) { hardLinkedLibraries(box, library(3)); }},
                    // FSX-SE's library a symbolic link to FSX's, which has a second name elsewhere.
                    NameCase{"symbolic_link",
                             [](const Sandbox& box) {
                                 box.writeLibrary(kFsx, library(3));
                                 makeFolders(box.library(kFsxSeFolder));
                                 makeFolders(box.scratch() / "backup");
                                 ASSERT_EQ(::link(box.library(kFsx).c_str(), (box.scratch() / "backup/Scenery.cfg").c_str()), 0);
                                 std::filesystem::create_symlink(box.library(kFsx), box.library(kFsxSe));
                             }}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// ---- A leftover the run did not make is never trusted -----------------------------------------

uid_t nobody() {
    const passwd* user = ::getpwnam("nobody");
    return user != nullptr ? user->pw_uid : 65534;
}

struct PlantedCase {
    const char* name;
    // Puts something at the record's name; the library is library(3), root's, in a folder of mode 1777.
    void (*plant)(const Sandbox& box, const std::string& record);
    const char* why;  // what standard error says of it
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class Planted : public testing::TestWithParam<PlantedCase> {};

// Refused and named, never followed or read, and nothing changes.
TEST_P(Planted, IsRefusedAndNothingChanges) {
    const PlantedCase& c = GetParam();
    if (underWine()) GTEST_SKIP() << "Wine runs only as the owner of its prefix";
    if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    ASSERT_EQ(::chmod(box.library(kFsxFolder).c_str(), 01777), 0);
    const std::string record = box.library(kFsx + ".bfq-backup");
    c.plant(box, record);
    // Looked at, not read: a planted file may be huge or endless.
    const auto look = [&] {
        struct stat st {};
        ::lstat(record.c_str(), &st);
        return std::vector<long long>{static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                                      static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_uid)};
    };
    const auto recordBefore = look();
    const auto namesBefore = besides(box.library(kFsxFolder));

    const auto started = std::chrono::steady_clock::now();
    const RunOutput result = box.run();

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "it read without end";
    EXPECT_EQ(result.exitStatus, shellStatus(-16));
    EXPECT_EQ(result.out, expectedOutput(kCopyLeftBeside));
    EXPECT_EQ(readFile(box.library(kFsx)), library(3));
    EXPECT_EQ(look(), recordBefore);
    EXPECT_EQ(besides(box.library(kFsxFolder)), namesBefore);
    EXPECT_NE(result.err.find(record + ": left beside the library, but " + c.why), std::string::npos) << result.err;
}

void giveToNobody(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), nobody(), nobody()), 0); }

INSTANTIATE_TEST_SUITE_P(
    Recovery, Planted,
    testing::Values(
        // Another user's copy of the library with an area of theirs: never written into root's library.
        PlantedCase{"copy_with_an_area_of_another_user",
                    [](const Sandbox&, const std::string& record) {
                        writeFile(record, library(3) + addedSection("Area.004", "Not Yours", "x", 4));
                        giveToNobody(record);
                    },
                    "made by another user"},
        PlantedCase{"record_of_another_user",
                    [](const Sandbox& box, const std::string& record) {
                        const std::string theirs = library(3).substr(0, 30) + "X" + library(3).substr(31);
                        writeFile(record, recordOf(box.library(kFsx), theirs, library(3).substr(0, 40) + "Y" +
                                                                              library(3).substr(41)));
                        giveToNobody(record);
                    },
                    "made by another user"},
        PlantedCase{"link_to_dev_zero",
                    [](const Sandbox&, const std::string& record) {
                        std::filesystem::create_symlink("/dev/zero", record);
                        giveToNobody(record);
                    },
                    "not a regular file"},
        PlantedCase{"fifo",
                    [](const Sandbox&, const std::string& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0666), 0); },
                    "not a regular file"},
        PlantedCase{"larger_than_any_record",
                    [](const Sandbox&, const std::string& record) {
                        writeFile(record, "");
                        ASSERT_EQ(::truncate(record.c_str(), static_cast<off_t>(bfq::platform::kMostRecordBytes + 1)), 0);
                    },
                    "too large to be a record"}),
    [](const testing::TestParamInfo<PlantedCase>& p) { return std::string(p.param.name); });

// ---- A change made between the run's reading and its write is kept -------------------------

struct ChangeCase {
    const char* name;
    bool hardLinked;  // FSX-SE's name too: the run writes in place
    bool byRename;    // the other program saves a new file over the library; else it writes in place
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedWhileRunning : public testing::TestWithParam<ChangeCase> {};

// The run's first flush is held up for a moment; meanwhile another program (the simulator, an
// editor) saves the library. The run reads it again, adds its area after that change, and names
// the file that got it.
TEST_P(ChangedWhileRunning, KeepsTheChangeAndAddsAfterIt) {
    const ChangeCase& c = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    box.writeConfig(config("FSX"));
    if (c.hardLinked) {
        hardLinkedLibraries(box, library(3));
        if (HasFatalFailure()) return;
    } else {
        box.writeLibrary(kFsx, library(3));
    }
    const std::string changed = library(3) + areaSection(4, "Saved By The Simulator", "Sim", "4");

    const StartedRun run = box.start(underStrace("fsync:delay_enter=1500000:when=1"));
    // The run is writing once its new file or its record's draft is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : besides(box.library(kFsxFolder))) writing = writing || name.rfind(".Scenery.cfg.new-", 0) == 0;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.byRename) {
        writeFile(box.library(kFsx) + ".saving", changed);
        ::rename((box.library(kFsx) + ".saving").c_str(), box.library(kFsx).c_str());
    } else {
        writeFile(box.library(kFsx), changed);
    }
    const RunOutput result = finish(run);

    EXPECT_TRUE(writing) << "the run never began its write";
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, expectedOutput(activatedReport(kTitle)));
    EXPECT_EQ(readFile(box.library(kFsx)), changed + addedSection("Area.005", kTitle, kPath, 5));
    EXPECT_NE(result.err.find("Added [Area.005], Layer 5, to " + box.library(kFsx) + "\n"), std::string::npos)
        << result.err;
    if (c.hardLinked) {
        // Saved by a rename, FSX's name is a file of its own now; FSX-SE's keeps what it had.
        EXPECT_EQ(readFile(box.library(kFsxSe)), c.byRename ? library(3) : *readFile(box.library(kFsx)));
    }
    EXPECT_TRUE(besides(box.library(kFsxFolder)).empty());
}

INSTANTIATE_TEST_SUITE_P(Recovery, ChangedWhileRunning,
                         testing::Values(ChangeCase{"replaced_by_a_rename", false, true},
                                         ChangeCase{"written_in_place", false, false},
                                         ChangeCase{"hard_linked_written_in_place", true, false},
                                         ChangeCase{"hard_linked_replaced_by_a_rename", true, true}),
                         [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

}  // namespace

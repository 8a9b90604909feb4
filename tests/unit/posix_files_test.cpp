// The project's own file services: names inside a Wine prefix, the data folder,
// the atomic replacement and the lock.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "diagnostics.h"
#include "posix/lock.h"
#include "posix/replace.h"
#include "posix/files.h"
#include "profile.h"
#include "recovery.h"
#include "scratch.h"

namespace bp = bfq::platform;
using bfq::test::readFile;
using bfq::test::ScratchDir;
using bfq::test::snapshotTree;
using bfq::test::writeFile;

namespace {

// One name-matching case: the files to create, the name asked for and the spelling expected back.
struct NameCase {
    const char* name;
    std::vector<const char*> onDisk;  // files made below the scratch folder
    const char* asked;                // Windows-style name below the scratch folder
    const char* found;                // what resolves, below the scratch folder
};

// Prints only the case name in gtest output.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, MatchLikeAWinePrefix) {
    ScratchDir dir;
    // Each file's content is its own relative name; only the file's existence matters to
    // resolvePath.
    for (const char* file : GetParam().onDisk) writeFile(dir / file, file);
    // asked begins with a separator, so it can be appended straight to the scratch folder; both
    // slash styles are accepted, as the folded_folders case shows.
    EXPECT_EQ(bp::resolvePath(dir.path() + GetParam().asked), dir / GetParam().found);
}

// When several spellings match and none is exact, the smallest in byte order wins. "SCENERY.CFG"
// beats "scenery.cfg" because upper-case letters sort before lower-case ones. A name with a
// missing folder comes back in the asked spelling, with backslashes turned into slashes.
INSTANTIATE_TEST_SUITE_P(
    Files, Names,
    testing::Values(
        NameCase{"exact", {"Microsoft/FSX/Scenery.cfg"}, "\\Microsoft\\FSX\\Scenery.cfg", "Microsoft/FSX/Scenery.cfg"},
        NameCase{"folded_file", {"Microsoft/FSX/SCENERY.CFG"}, "\\Microsoft\\FSX\\Scenery.cfg",
                 "Microsoft/FSX/SCENERY.CFG"},
        NameCase{"folded_folders", {"microsoft/fsx/scenery.cfg"}, "/Microsoft/FSX/Scenery.cfg",
                 "microsoft/fsx/scenery.cfg"},
        NameCase{"exact_spelling_first", {"M/Scenery.cfg", "M/SCENERY.CFG", "M/scenery.cfg"}, "\\M\\Scenery.cfg",
                 "M/Scenery.cfg"},
        NameCase{"smallest_match_when_no_exact", {"M/scenery.cfg", "M/SCENERY.CFG"}, "\\M\\Scenery.Cfg",
                 "M/SCENERY.CFG"},
        NameCase{"missing_kept_as_given", {"Microsoft/other"}, "\\Microsoft\\FSX-SE\\Scenery.cfg",
                 "Microsoft/FSX-SE/Scenery.cfg"},
        NameCase{"spaces_in_names", {"Lockheed Martin/Prepar3D v2/scenery.cfg"},
                 "\\Lockheed Martin\\Prepar3D V2\\Scenery.cfg", "Lockheed Martin/Prepar3D v2/scenery.cfg"}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// A ".\" name resolves against the current working folder and keeps the "./" prefix, with the
// file's spelling taken from disk.
TEST(Names, DotBackslashIsTheWorkingFolder) {
    ScratchDir dir;
    writeFile(dir / "brackenfelloquistconfig.INI", "x");
    // Saved so the process can return there; the folder changes for every later test in the
    // process.
    const std::string previous = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string resolved = bp::resolvePath(".\\BrackenfelloquistConfig.ini");
    // The folder is restored before the expectation, so a mismatch still leaves the working folder
    // as it was.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(resolved, "./brackenfelloquistconfig.INI");
}

// The data folder comes from WINEPREFIX, else from ~/.wine.
struct FolderCase {
    // One data-folder case: how WINEPREFIX is set, which folder exists on disk, and the expected
    // result.
    const char* name;
    const char* winePrefix;  // below the scratch folder; nullptr: unset, "": set but empty
    const char* made;        // folder made below the scratch folder, or nullptr
    const char* expected;    // below the scratch folder; nullptr: the lookup fails
};

// Prints only the case name in gtest output.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DataFolder : public testing::TestWithParam<FolderCase> {};

// HOME is pointed into the scratch folder, so the ~/.wine fallback never touches the real home.
TEST_P(DataFolder, FollowsThePrefix) {
    const FolderCase& c = GetParam();
    ScratchDir dir;
    if (c.made != nullptr) bfq::test::makeFolders(dir / c.made);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    // The three branches give the three states a case can ask for: variable unset, set to empty,
    // or set to a path.
    if (c.winePrefix == nullptr) {
        ::unsetenv("WINEPREFIX");
    } else if (*c.winePrefix == '\0') {
        ::setenv("WINEPREFIX", "", 1);
    } else {
        ::setenv("WINEPREFIX", (dir / c.winePrefix).c_str(), 1);
    }
    // The buffer is zeroed so that, when the lookup fails, streaming it into the failure message
    // still prints a terminated string.
    char folder[bp::kFolderPathCapacity] = {};
    const bool found = bp::findCommonAppDataFolder(folder, sizeof folder);
    if (c.expected == nullptr) {
        // The buffer's content is streamed to show what was left in it if the lookup unexpectedly
        // succeeds.
        EXPECT_FALSE(found) << folder;
    } else {
        ASSERT_TRUE(found);
        EXPECT_EQ(std::string(folder), dir / c.expected);
    }
}

// prefix_wins_over_home shows that a set WINEPREFIX is not backed by ~/.wine even when only the
// home folder exists. missing_folder_fails has drive_c without ProgramData. case_folded returns
// the on-disk spelling "Drive_C/programdata".
INSTANTIATE_TEST_SUITE_P(
    Files, DataFolder,
    testing::Values(FolderCase{"wineprefix", "pfx", "pfx/drive_c/ProgramData", "pfx/drive_c/ProgramData"},
                    FolderCase{"wineprefix_trailing_slash", "pfx/", "pfx/drive_c/ProgramData",
                               "pfx/drive_c/ProgramData"},
                    FolderCase{"case_folded", "pfx", "pfx/Drive_C/programdata", "pfx/Drive_C/programdata"},
                    FolderCase{"home_wine_when_unset", nullptr, "home/.wine/drive_c/ProgramData",
                               "home/.wine/drive_c/ProgramData"},
                    FolderCase{"home_wine_when_empty", "", "home/.wine/drive_c/ProgramData",
                               "home/.wine/drive_c/ProgramData"},
                    FolderCase{"prefix_wins_over_home", "pfx", "home/.wine/drive_c/ProgramData", nullptr},
                    FolderCase{"missing_folder_fails", "pfx", "pfx/drive_c", nullptr}),
    [](const testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

// The capacity must count the terminating NUL: for a 40-character path, a 41-byte buffer succeeds
// and a 40-byte one fails.
TEST(DataFolder, FailsWhenItDoesNotFitTheBuffer) {
    ScratchDir dir;
    bfq::test::makeFolders(dir / "pfx/drive_c/ProgramData");
    ::setenv("WINEPREFIX", (dir / "pfx").c_str(), 1);
    // The folder path's length plus one byte for the terminator.
    const std::size_t needed = (dir / "pfx/drive_c/ProgramData").size() + 1;
    std::vector<char> buffer(needed);
    EXPECT_TRUE(bp::findCommonAppDataFolder(buffer.data(), needed));
    EXPECT_FALSE(bp::findCommonAppDataFolder(buffer.data(), needed - 1));
}

// Holds path as a run does; the test fails when it cannot.
bp::HeldFile held(const std::string& path) {
    // Locks as a run would with the shortest wait used in these tests; the HeldFile is returned by
    // value so the caller releases it.
    bp::HeldFile file;
    // The path is streamed so a failed lock names the file.
    EXPECT_EQ(bp::lockLibraryFile(path, 1, file), bp::LockStatus::Held) << path;
    return file;
}

// Reads the held file as a run does, and commits the new bytes.
bp::Commit commit(const std::string& path, const bp::HeldFile& file, const std::string& bytes) {
    // The bytes and stamp from reading the held descriptor are passed on, so commitLibrary can
    // tell whether the file changed between that read and the write.
    std::string old;
    bp::FileStamp stamp;
    EXPECT_EQ(bp::readOpenFile(file.fd, old, stamp), bp::ReadStatus::Ok);
    return bp::commitLibrary(path, file, stamp, old, bytes);
}

// A commit keeps the file's permission bits, and the folder holds only Scenery.cfg afterwards.
TEST(LibraryReplace, KeepsModeAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string file = dir / "Scenery.cfg";
    writeFile(file, "old");
    ::chmod(file.c_str(), 0640);
    bp::HeldFile lock = held(file);
    ASSERT_EQ(commit(file, lock, "new"), bp::Commit::Written);
    bp::releaseLibraryFile(lock);
    EXPECT_EQ(readFile(file), "new");
    struct stat st {};
    ::stat(file.c_str(), &st);
    // 07777 masks away the file-type bits, leaving permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // One entry means no temporary or record file remains beside the library.
    EXPECT_EQ(snapshotTree(dir.path()).size(), 1u);
}

// Committing through a symbolic link keeps the link and writes the new bytes to its target.
TEST(LibraryReplace, FollowsASymbolicLink) {
    ScratchDir dir;
    writeFile(dir / "real/Scenery.cfg", "old");
    bfq::test::makeFolders(dir / "sim");
    ASSERT_EQ(::symlink((dir / "real/Scenery.cfg").c_str(), (dir / "sim/Scenery.cfg").c_str()), 0);
    bp::HeldFile lock = held(dir / "sim/Scenery.cfg");
    ASSERT_EQ(commit(dir / "sim/Scenery.cfg", lock, "new"), bp::Commit::Written);
    bp::releaseLibraryFile(lock);
    // The name under sim must still be a link, not a regular file put in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sim/Scenery.cfg"));
    EXPECT_EQ(readFile(dir / "real/Scenery.cfg"), "new");
}

// Two names of one file: written in place, so both see the new bytes, and no record stays.
TEST(LibraryReplace, AHardLinkedFileIsWrittenInPlace) {
    ScratchDir dir;
    writeFile(dir / "a/Scenery.cfg", "old");
    bfq::test::makeFolders(dir / "b");
    ASSERT_EQ(::link((dir / "a/Scenery.cfg").c_str(), (dir / "b/Scenery.cfg").c_str()), 0);
    // "older" grows the 3-byte file to 5, "ol" shrinks it to 2, and "o\r\nd" grows it to 4 with a
    // line break, so both length directions are covered. Each pass locks, commits and releases
    // again.
    for (const std::string bytes : {"older", "ol", "o\r\nd"}) {
        bp::HeldFile lock = held(dir / "a/Scenery.cfg");
        ASSERT_EQ(commit(dir / "a/Scenery.cfg", lock, bytes), bp::Commit::Written);
        bp::releaseLibraryFile(lock);
        // The bytes are read through the other name, so both names must still share one file.
        EXPECT_EQ(readFile(dir / "b/Scenery.cfg"), bytes);
    }
    // The count comes from snapshotTree walking the whole scratch tree, folders included.
    EXPECT_EQ(snapshotTree(dir.path()).size(), 4u);  // two folders, one name in each: no record left
}

// A commit attempt after another program changed the file, with or without a second hard link to
// it.
struct ChangeCase {
    const char* name;
    bool hardLinked;
    // A plain function pointer; the capture-less lambdas in the table convert to it.
    void (*change)(const std::string& file);  // another program, between the reading and the write
};

// Prints only the case name in gtest output.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedSinceRead : public testing::TestWithParam<ChangeCase> {};

// Nothing is written over a change another program made after the reading; nothing is left beside.
TEST_P(ChangedSinceRead, WritesNothing) {
    // Reads the file through the lock's descriptor, lets the change run, and expects the commit to
    // refuse.
    const ChangeCase& c = GetParam();
    ScratchDir dir;
    const std::string file = dir / "a/Scenery.cfg";
    writeFile(file, "[A]\r\nk=1\r\n");
    // The second name lies outside folder "a", so it is not counted in the final check of that
    // folder.
    if (c.hardLinked) {
        ASSERT_EQ(::link(file.c_str(), (dir / "other.cfg").c_str()), 0);
    }
    bp::HeldFile lock = held(file);
    std::string old;
    bp::FileStamp stamp;
    // The stamp is taken here, before the change, exactly as a run would take it.
    ASSERT_EQ(bp::readOpenFile(lock.fd, old, stamp), bp::ReadStatus::Ok);
    c.change(file);
    // value_or("") covers a file that no longer exists under its name, though every change here
    // leaves one.
    const std::string changed = readFile(file).value_or("");

    // The new bytes append a section to what was read, so a write that went through would be
    // visible.
    EXPECT_EQ(bp::commitLibrary(file, lock, stamp, old, old + "[B]\r\nn=1\r\n"), bp::Commit::ChangedSinceRead);
    bp::releaseLibraryFile(lock);
    // The file must hold exactly what the other program left there.
    EXPECT_EQ(readFile(file), changed);
    // Folder "a" must hold the library alone: no temporary file and no record.
    EXPECT_EQ(snapshotTree(dir / "a").size(), 1u);
}

// rewritten_in_place writes "[A]\r\nk=3\r\n", the same 10 bytes in length as the original
// "[A]\r\nk=1\r\n", so a size comparison alone could not show the change.
INSTANTIATE_TEST_SUITE_P(
    Files, ChangedSinceRead,
    testing::Values(
        ChangeCase{"replaced_by_a_rename", false,
                   [](const std::string& file) {
                       // Writing beside the file and renaming over it puts a different file under
                       // the name while the lock still holds the old descriptor.
                       writeFile(file + ".tmp", "[A]\r\nk=2\r\n");
                       ::rename((file + ".tmp").c_str(), file.c_str());
                   }},
        ChangeCase{"rewritten_in_place", false, [](const std::string& file) { writeFile(file, "[A]\r\nk=3\r\n"); }},
        ChangeCase{"hard_linked_rewritten_in_place", true,
                   [](const std::string& file) { writeFile(file, "[A]\r\nk=3\r\n[C]\r\n"); }},
        ChangeCase{"hard_linked_replaced_by_a_rename", true,
                   [](const std::string& file) {
                       // With a hard link, the rename leaves other.cfg on the original file and
                       // moves only the name under test.
                       writeFile(file + ".tmp", "[A]\r\nk=2\r\n");
                       ::rename((file + ".tmp").c_str(), file.c_str());
                   }}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// A folder and a FIFO both give NotAFile and leave the descriptor negative; a name that does not
// exist gives Absent.
TEST(FileLock, NotARegularFileIsRefusedAtOnce) {
    ScratchDir dir;
    bfq::test::makeFolders(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const char* name : {"folder", "fifo"}) {
        bp::HeldFile file;
        EXPECT_EQ(bp::lockLibraryFile(dir / name, 30, file), bp::LockStatus::NotAFile) << name;
        // A negative fd means nothing is left open for the caller to release.
        EXPECT_LT(file.fd, 0);
    }
    bp::HeldFile file;
    EXPECT_EQ(bp::lockLibraryFile(dir / "absent", 30, file), bp::LockStatus::Absent);
}

// Both holders are in this one process, so the lock must also exclude a second open of the same
// file made from the same process.
TEST(FileLock, ASecondHolderWaitsAndGivesUp) {
    ScratchDir dir;
    writeFile(dir / "Scenery.cfg", "x");
    bp::HeldFile first = held(dir / "Scenery.cfg");
    bp::HeldFile second;
    // The second attempt waits for its short limit and reports Busy, not Held.
    EXPECT_EQ(bp::lockLibraryFile(dir / "Scenery.cfg", 1, second), bp::LockStatus::Busy);
    bp::releaseLibraryFile(first);
    // Once the first holder releases, a new lock succeeds.
    bp::HeldFile again = held(dir / "Scenery.cfg");
    bp::releaseLibraryFile(again);
    EXPECT_EQ(snapshotTree(dir.path()).size(), 1u);  // the lock leaves nothing behind
}

// What an interrupted in-place write may leave: the library and the record (or, from earlier
// versions, a plain copy) beside it.
struct LeftoverCase {
    // One leftover case: the library's bytes, what lies at its .bfq-backup name, and whether a run
    // settles them.
    const char* name;
    std::string library;
    std::string record;       // the file beside it, as it lies
    bool settled;             // false: refused, both stay as they are
    std::string libraryAfter;  // when settled; the record is then gone
    // Checked by looking for any file whose name starts with "Scenery.cfg.bfq-old-".
    bool oldKeptAside = false;  // the old bytes kept under a name no run puts back
};

// Prints only the case name in gtest output.
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

// Stands in the encoded record until the library exists and its identity can be read.
const std::string kIdentityPlaceholder = "@";  // the library's own identity, known once it is made

// The identity as "device:inode" in decimal, taken from stat of the named file.
std::string identityOf(const std::string& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // A renamed-over file gets a new inode, so this string changes when the file is replaced.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Lays out a library with a record and stray files beside it, recovers under the lock, and checks
// which files are settled, removed, kept or set aside.
TEST_P(Leftovers, SettleOnlyWhatIsKnown) {
    const LeftoverCase& c = GetParam();
    ScratchDir dir;
    const std::string file = dir / "Scenery.cfg";
    writeFile(file, c.library);
    std::string record = c.record;
    // The identity sits in the record's header between a space and a newline, so " @\n" is
    // searched for and only the "@" is replaced.
    if (const std::size_t at = record.find(" " + kIdentityPlaceholder + "\n"); at != std::string::npos) {
        record.replace(at + 1, 1, identityOf(file));
    }
    writeFile(file + ".bfq-backup", record);
    // A temporary file of the run's naming, expected to be removed.
    writeFile(dir / ".Scenery.cfg.new-Ab3xYz", "temporary");
    // Named like a temporary file, yet expected to stay.
    writeFile(dir / ".Scenery.cfg.new-keep", "not ours: another name");
    // Expected to be removed, whatever the case.
    writeFile(file + ".bfq-backup.new", "the Windows build's draft of a copy");
    bp::HeldFile lock = held(file);
    bp::Recovered recovered;
    // The return value reports whether the leftover was settled.
    EXPECT_EQ(bp::recoverLibrary(file, "", lock, true, recovered), c.settled);
    bp::releaseLibraryFile(lock);
    // When settled the library must hold the expected bytes; when refused it must be untouched.
    EXPECT_EQ(readFile(file), c.settled ? c.libraryAfter : c.library);
    // The record is gone once settled and left byte for byte, identity included, when refused.
    EXPECT_EQ(readFile(file + ".bfq-backup"), c.settled ? std::nullopt : std::optional<std::string>(record));
    EXPECT_FALSE(readFile(dir / ".Scenery.cfg.new-Ab3xYz"));
    EXPECT_TRUE(readFile(dir / ".Scenery.cfg.new-keep"));
    EXPECT_FALSE(readFile(file + ".bfq-backup.new"));
    std::optional<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind with position 0 only matches at the start, which makes it a starts-with test.
        if (entry.path().filename().string().rfind("Scenery.cfg.bfq-old-", 0) == 0) kept = readFile(entry.path());
    }
    EXPECT_EQ(kept.has_value(), c.oldKeptAside);
}

// CRLF throughout, with a blank line after [General] but none at the end.
const std::string kOld = "[General]\r\nTitle=W\r\n\r\n[Area.001]\r\nTitle=a\r\nLayer=1\r\n";
const std::string kSection = "[Area.002]\r\nTitle=b\r\nLocal=b\r\nLayer=2\r\nActive=TRUE\r\nRequired=FALSE\r\n";
// What the writer appends to kOld: the section, set off by a blank line.
const std::string kNew = kOld + "\r\n" + kSection;
// Encoded with the placeholder as identity; the test substitutes the real one per case.
const std::string kRecord = bp::encodeRecord({kIdentityPlaceholder, kOld, kNew});

// half_written keeps kNew up to kOld.size() + 20, 20 bytes into the new section, and is rolled
// back to kOld. replaced_since holds a record for identity "1:2", which is not the file's, so even
// a zero-padded library is left alone and the old bytes are set aside. A record one byte short is
// refused, and an old plain copy is removed only when it equals the library.
INSTANTIATE_TEST_SUITE_P(
    Files, Leftovers,
    testing::Values(
        LeftoverCase{"write_finished", kNew, kRecord, true, kNew},
        LeftoverCase{"nothing_written", kOld, kRecord, true, kOld},
        LeftoverCase{"half_written_rolled_back", kNew.substr(0, kOld.size() + 20), kRecord, true, kOld},
        LeftoverCase{"zeros_of_a_power_cut_rolled_back", kOld + std::string(kNew.size() - kOld.size(), '\0'), kRecord,
                     true, kOld},
        // Written by someone since: the library stays theirs, the old bytes are kept aside.
        LeftoverCase{"last_area_removed_since", kOld.substr(0, kOld.find("[Area.001]")), kRecord, true,
                     kOld.substr(0, kOld.find("[Area.001]")), true},
        LeftoverCase{"area_added_by_hand_since", kOld + "[Area.002]\r\nTitle=mine\r\nLocal=m\r\nLayer=2", kRecord,
                     true, kOld + "[Area.002]\r\nTitle=mine\r\nLocal=m\r\nLayer=2", true},
        LeftoverCase{"replaced_since", kOld + std::string(10, '\0'), bp::encodeRecord({"1:2", kOld, kNew}), true,
                     kOld + std::string(10, '\0'), true},
        // A record that does not add up is never acted upon.
        LeftoverCase{"damaged_record", kNew.substr(0, kOld.size() + 20), kRecord.substr(0, kRecord.size() - 1), false,
                     ""},
        // An earlier version's plain copy: it goes only when it is the library.
        LeftoverCase{"old_copy_equal_to_the_library", kOld, kOld, true, kOld},
        LeftoverCase{"old_copy_and_the_library_cut_short", kOld.substr(0, 20), kOld, false, ""},
        LeftoverCase{"old_copy_and_one_whole_section", kNew, kOld, false, ""}),
    [](const testing::TestParamInfo<LeftoverCase>& p) { return std::string(p.param.name); });

// readString returns the character count without the NUL. "World" gives 5 in a 6-byte buffer,
// whose '#' fill would show a missing terminator. Spaces and quotes around "x" are stripped, and a
// missing key yields an empty string and 0.
TEST(ProfileFile, ReadsStringsIntsAndNamesLikeWindows) {
    ScratchDir dir;
    writeFile(dir / "lib.ini", "[General]\r\nTitle=World\r\n[Area.001]\r\nTitle=  \"x\"  \r\nLayer= 12abc\r\nE=\r\n");
    bp::Profile profile((dir / "lib.ini").c_str());
    char buffer[6] = {'#', '#', '#', '#', '#', '#'};
    // Section and key names match regardless of case.
    EXPECT_EQ(profile.readString("general", "TITLE", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "World");
    EXPECT_EQ(profile.readString("Area.001", "Title", buffer, 3), 1u);  // size - 1 characters at most
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(profile.readString("Area.001", "E", buffer, sizeof buffer), 0u);
    EXPECT_EQ(profile.readString("Area.001", "Missing", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    // Leading space is skipped and the digits before "abc" are read, giving 12.
    EXPECT_EQ(profile.readInt("Area.001", "Layer", 0), 12);
    EXPECT_EQ(profile.readInt("Area.001", "Missing", 7), 7);
    // An empty value falls back to the default, like a missing key.
    EXPECT_EQ(profile.readInt("Area.001", "E", 7), 7);
    std::string names;
    // Each name is followed by a NUL: "General" 7+1 plus "Area.001" 8+1 gives 17. The closing
    // extra NUL makes the 18 bytes compared but is not counted.
    EXPECT_EQ(profile.listSectionNames(names), 17u);
    EXPECT_EQ(names, std::string("General\0Area.001\0\0", 18));
}

// A file that does not exist reads as empty rather than failing.
TEST(ProfileFile, AnAbsentFileListsNothing) {
    ScratchDir dir;
    bp::Profile profile((dir / "absent.ini").c_str());
    std::string names;
    EXPECT_EQ(profile.listSectionNames(names), 0u);
    char buffer[8];
    EXPECT_EQ(profile.readString("A", "k", buffer, sizeof buffer), 0u);
}

// After lockExclusive, writeSection appends the section with a blank line before it, keeps CRLF,
// and the names list shows it last.
TEST(ProfileFile, ANewSectionIsTheLastOneAfterwards) {
    ScratchDir dir;
    writeFile(dir / "lib.ini", "[A]\r\nk=1\r\n");
    bp::Profile profile((dir / "lib.ini").c_str());
    ASSERT_EQ(profile.lockExclusive(), bp::LockStatus::Held);
    // The key list is NUL-separated; the literal's implicit NUL closes it.
    ASSERT_EQ(profile.writeSection("B", "n=1\0m=2\0"), bp::WriteStatus::Written);
    std::string names;
    profile.listSectionNames(names);
    EXPECT_EQ(names, std::string("A\0B\0\0", 5));
    EXPECT_EQ(readFile(dir / "lib.ini"), "[A]\r\nk=1\r\n\r\n[B]\r\nn=1\r\nm=2\r\n");
}

// A failure leaves a note for people: the file involved and the reason.
TEST(FailureNote, NamesTheFileAndTheReason) {
    // The note is cleared before each call so it shows only that call's failure.
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    bp::HeldFile file;
    bp::clearFailureNote();
    EXPECT_EQ(bp::lockLibraryFile(dir / "fifo", 1, file), bp::LockStatus::NotAFile);
    // The note is the path followed by ": not a regular file".
    EXPECT_EQ(bp::failureNote(), dir / "fifo" + ": not a regular file");

    writeFile(dir / "Scenery.cfg", "[A]\r\nk=1\r\n[B]\r\n");
    // A plain file at the backup name that differs from the library makes lockExclusive report
    // CopyLeftBeside, and the note starts with the backup's path.
    writeFile(dir / "Scenery.cfg.bfq-backup", "[A]\r\nk=2\r\n");
    bp::Profile profile((dir / "Scenery.cfg").c_str());
    bp::clearFailureNote();
    EXPECT_EQ(profile.lockExclusive(), bp::LockStatus::CopyLeftBeside);
    EXPECT_EQ(bp::failureNote().rfind(dir / "Scenery.cfg.bfq-backup: ", 0), 0u) << bp::failureNote();
}

// Bytes that would not read back as the section asked for are never written.
struct UnreadableWriteCase {
    // A section name and key list that writeSection must refuse.
    const char* name;
    std::string section;
    std::string keyValues;  // NUL-separated, closed by an extra NUL
};

// Prints only the case name in gtest output.
void PrintTo(const UnreadableWriteCase& c, std::ostream* os) { *os << c.name; }

class CheckedWrite : public testing::TestWithParam<UnreadableWriteCase> {};

// A refused write must leave the file's bytes as they were and leave nothing beside it.
TEST_P(CheckedWrite, RefusesWhatWouldNotReadBack) {
    const UnreadableWriteCase& c = GetParam();
    ScratchDir dir;
    const std::string original = "[A]\r\nk=1\r\n";
    writeFile(dir / "lib.ini", original);
    bp::Profile profile((dir / "lib.ini").c_str());
    ASSERT_EQ(profile.lockExclusive(), bp::LockStatus::Held);
    EXPECT_EQ(profile.writeSection(c.section.c_str(), c.keyValues.c_str()), bp::WriteStatus::Failed);
    EXPECT_EQ(readFile(dir / "lib.ini"), original);
    EXPECT_EQ(snapshotTree(dir.path()).size(), 1u);
}

// The explicit lengths keep both closing NULs: "n=1\0" is 4 characters plus the literal's own NUL,
// 5 bytes. c_str() then passes them with the list intact. A line break in a value would make "[A]"
// read back as a header, and a key "[C]" would read back as one.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckedWrite,
    testing::Values(UnreadableWriteCase{"line_break_in_the_section_name", "B\nC", std::string("n=1\0", 5)},
                    UnreadableWriteCase{"empty_section_name", "", std::string("n=1\0", 5)},
                    UnreadableWriteCase{"line_break_in_a_value", "B", std::string("n=1\r\n[A]\0", 10)},
                    UnreadableWriteCase{"a_key_that_reads_as_a_header", "B", std::string("[C]=1\0", 7)}),
    [](const testing::TestParamInfo<UnreadableWriteCase>& p) { return std::string(p.param.name); });

// A folder at the library's name cannot be read, so no write is attempted and the folder stays.
TEST(ProfileFile, NeverWritesAFileItCouldNotRead) {
    ScratchDir dir;
    bfq::test::makeFolders(dir / "lib.ini");
    bp::Profile profile((dir / "lib.ini").c_str());
    EXPECT_EQ(profile.writeSection("B", "n=1\0"), bp::WriteStatus::Failed);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "lib.ini"));
}

// A byte string to write and read back unchanged.
struct WholeFileCase {
    const char* name;
    std::string bytes;
};

// Prints only the case name in gtest output.
void PrintTo(const WholeFileCase& c, std::ostream* os) { *os << c.name; }

class WholeFile : public testing::TestWithParam<WholeFileCase> {};

TEST_P(WholeFile, ReadsEveryByteOnce) {
    ScratchDir dir;
    writeFile(dir / "lib.ini", GetParam().bytes);
    // Starting from "stale" checks that the read replaces the string's content rather than
    // appending to it.
    std::string bytes = "stale";
    bp::FileStamp stamp;
    ASSERT_EQ(bp::readWholeFile(dir / "lib.ini", bytes, stamp), bp::ReadStatus::Ok);
    EXPECT_EQ(bytes, GetParam().bytes);
    // The stamp records the size that was read.
    EXPECT_EQ(stamp.size, GetParam().bytes.size());
}

// A repeatable non-text pattern that starts with a NUL, so reads cannot rely on text or
// terminators.
std::string binaryBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 256);
    return bytes;
}

// Empty, tiny, NUL-bearing, exactly 65536 bytes and three times that plus 17, so reads end both on
// and off a 64 KiB boundary.
INSTANTIATE_TEST_SUITE_P(Files, WholeFile,
                         testing::Values(WholeFileCase{"empty", ""}, WholeFileCase{"one_byte", "x"},
                                         WholeFileCase{"nul_bytes", std::string("a\0b\0", 4)},
                                         WholeFileCase{"exactly_64_kib", binaryBytes(65536)},
                                         WholeFileCase{"larger_than_one_read", binaryBytes(3 * 65536 + 17)}),
                         [](const testing::TestParamInfo<WholeFileCase>& p) { return std::string(p.param.name); });

// stat gives 0 for this file, so the read must continue until end of file rather than stop at the
// stated size.
TEST(WholeFile, AFileLongerThanItsStatedSizeIsReadToTheEnd) {
    // Files under /proc state a size of 0 and still hold text.
    std::string bytes;
    bp::FileStamp stamp;
    ASSERT_EQ(bp::readWholeFile("/proc/self/status", bytes, stamp), bp::ReadStatus::Ok);
    EXPECT_EQ(stamp.size, 0u);
    EXPECT_NE(bytes.find("Name:"), std::string::npos);
    // The last line's break shows the text was read to its end.
    EXPECT_EQ(bytes.back(), '\n');
}

}  // namespace

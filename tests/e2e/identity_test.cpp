// The library stays the file it was, held against every other run: its owner, group,
// mode, ACL, extended attributes and hard links after a run; a lock that holds on
// folders we may not read and on file systems without flock; a full disk; a FIFO.
// These concern the native build: each case says why the Windows build skips it.
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

const std::string kFsxFolder = "Microsoft/FSX";
const std::string kAdded = addedSection("Area.004", kTitle, kPath, 4);

bool isRoot() { return ::geteuid() == 0; }
bool underWine() { return ToolUnderTest::fromEnvironment().underWine(); }

uid_t nobody() {
    const passwd* user = ::getpwnam("nobody");
    return user != nullptr ? user->pw_uid : 65534;
}

bool haveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// Every extended attribute of a file, ACL included, by name.
std::map<std::string, std::string> xattrsOf(const std::string& path) {
    std::map<std::string, std::string> found;
    std::string names(4096, '\0');
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    for (ssize_t p = 0; p < size; p += static_cast<ssize_t>(std::strlen(names.c_str() + p)) + 1) {
        const char* name = names.c_str() + p;
        std::string value(4096, '\0');
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        found[name] = value;
    }
    return found;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

const char* const kOtherUsersOnly = "Wine runs only as the owner of its prefix";
const char* const kNativeLock = "the Windows build's lock is the system's, not flock";

// ---- Identity -------------------------------------------------------------------------

// Root may set every attribute on a new file: the rename path keeps them all.
TEST(Identity, AclAndExtendedAttributesAreKept) {
    if (underWine()) GTEST_SKIP() << "Wine's own writer decides what its file keeps";
    if (!isRoot()) GTEST_SKIP() << "security.* attributes need root";
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const std::string file = box.library(kFsx);
    ASSERT_EQ(std::system(("setfacl -m u:nobody:rw '" + file + "'").c_str()), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.bfq.origin", "installer", 9, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "security.bfq", "label", 5, 0), 0);
    const auto attributes = xattrsOf(file);
    ASSERT_EQ(attributes.count("system.posix_acl_access"), 1u);
    const mode_t mode = statOf(file).st_mode;

    const RunOutput result = box.run();

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(readFile(file), library(3) + kAdded);
    EXPECT_EQ(xattrsOf(file), attributes);
    EXPECT_EQ(statOf(file).st_mode, mode);
    EXPECT_EQ(snapshotTree(box.library(kFsxFolder)).size(), 1u);
}

// A member of the library's group may write it but not give a new file to its owner:
// written in place, the library keeps owner, group and mode, and other members keep their right.
TEST(Identity, AGroupMemberKeepsOwnerGroupAndMode) {
    if (underWine()) GTEST_SKIP() << kOtherUsersOnly;
    if (!isRoot()) GTEST_SKIP() << "handing files to another user needs root";
    const group* users = ::getgrnam("users");
    if (users == nullptr) GTEST_SKIP() << "no group users";
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const std::string folder = box.library(kFsxFolder), file = box.library(kFsx);
    ASSERT_EQ(::chown(folder.c_str(), 0, users->gr_gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    ASSERT_EQ(::chown(file.c_str(), 0, users->gr_gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);

    RunOptions member;
    member.user = nobody();
    member.groups = {users->gr_gid};
    const RunOutput result = box.run(member);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(readFile(file), library(3) + kAdded);
    const struct stat st = statOf(file);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, users->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(snapshotTree(folder).size(), 1u);  // no copy left beside it
}

// FSX's and FSX-SE's library as two names of one file: both see the area, and a run
// through the other name finds it.
TEST(Identity, BothNamesOfAHardLinkedLibrarySeeTheArea) {
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    makeFolders(box.library("Microsoft/FSX-SE"));
    ASSERT_EQ(::link(box.library(kFsx).c_str(), box.library(kFsxSe).c_str()), 0);

    const RunOutput first = box.run();
    box.writeConfig(config("FSXSE"));
    const RunOutput second = box.run();

    EXPECT_EQ(first.exitStatus, 1);
    EXPECT_EQ(second.exitStatus, 2);
    EXPECT_EQ(second.out, expectedOutput(alreadyPresentReport(kTitle)));
    const std::string after = readFile(box.library(kFsx)).value_or("");
    if (underWine()) {
        EXPECT_EQ(contentOf(after), contentOf(library(3) + kAdded));
    } else {
        EXPECT_EQ(after, library(3) + kAdded);
    }
    EXPECT_EQ(readFile(box.library(kFsxSe)), after);
    EXPECT_EQ(statOf(box.library(kFsx)).st_ino, statOf(box.library(kFsxSe)).st_ino);
    EXPECT_EQ(snapshotTree(box.library(kFsxFolder)).size(), 1u);
    EXPECT_EQ(snapshotTree(box.library("Microsoft/FSX-SE")).size(), 1u);
}

// ---- The lock ---------------------------------------------------------------------------

// A folder of mode 0311 cannot be opened, only written and searched: the file's own lock
// still keeps eight runs of another user apart.
TEST(Lock, EightRunsInAFolderTheyMayNotReadEachAddTheirArea) {
    if (underWine()) GTEST_SKIP() << kOtherUsersOnly;
    if (!isRoot()) GTEST_SKIP() << "handing files to another user needs root";
    constexpr int kAreas = 900;
    Sandbox box;
    box.writeLibrary(kFsx, library(kAreas));
    const std::string folder = box.library(kFsxFolder), file = box.library(kFsx);
    ASSERT_EQ(::chown(file.c_str(), nobody(), nobody()), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody(), nobody()), 0);
    std::vector<RunOptions> runs;
    std::vector<std::string> titles;
    for (int i = 0; i < 8; ++i) {
        titles.push_back("Together " + std::to_string(i));
        RunOptions options;
        options.user = nobody();
        options.workFolder = box.scratch() / ("run-" + std::to_string(i));
        writeFile(options.workFolder + "/BrackenfelloquistConfig.ini", config("FSX", titles.back()));
        runs.push_back(options);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0311), 0);

    const std::vector<RunOutput> outputs = box.runTogether(runs);

    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const IniContent content = contentOf(readFile(file).value_or(""));
    std::set<std::string> names, found;
    for (const auto& [name, keys] : content) {
        names.insert(name);
        for (const auto& [key, value] : keys) {
            if (key == "Title") found.insert(value);
        }
    }
    EXPECT_EQ(names.size(), content.size()) << "two areas share a name";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].exitStatus, 1) << "run " << i;
        if (outputs[i].exitStatus == 1) {
            EXPECT_EQ(found.count(titles[i]), 1u) << titles[i] << " was lost";
        }
    }
    EXPECT_EQ(content.size(), 1u + kAreas + 8u);
    EXPECT_EQ(snapshotTree(folder).size(), 1u);
}

// Wine turns the Windows build's LockFileEx into a POSIX record lock on one byte at 2^62:
// a run of the native build waits for it.
TEST(Lock, ARunWaitsForTheWindowsBuildsRecordLock) {
    if (underWine()) GTEST_SKIP() << kNativeLock;
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const int fd = ::open(box.library(kFsx).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 0x4000000000000000LL;
    record.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &record), 0);

    const StartedRun run = box.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    siginfo_t info {};
    const bool ended = ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid != 0;
    EXPECT_FALSE(ended) << "the run did not wait for the record lock";
    EXPECT_EQ(readFile(box.library(kFsx)), library(3));
    ::close(fd);
    const RunOutput result = finish(run);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(readFile(box.library(kFsx)), library(3) + kAdded);
}

struct FallbackCase {
    const char* name;
    std::vector<std::string> injected;  // what strace -e inject= injects
    int code;
    std::string message;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class LockFallback : public testing::TestWithParam<FallbackCase> {};

// Where flock is refused (NFS without a lock daemon) the record lock alone holds; with
// neither, the run refuses and changes nothing.
TEST_P(LockFallback, HoldsWithWhatThereIsOrRefuses) {
    const FallbackCase& c = GetParam();
    if (underWine()) GTEST_SKIP() << kNativeLock;
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed";
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const auto before = box.snapshot();
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
    for (const std::string& inject : c.injected) {
        options.wrapper.push_back("-e");
        options.wrapper.push_back("inject=" + inject);
    }

    const RunOutput result = box.run(options);

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    EXPECT_EQ(result.out, expectedOutput(c.message));
    auto expected = before;
    if (c.code == 1) expected["ProgramData/" + kFsx] += kAdded;
    EXPECT_EQ(box.snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Safety, LockFallback,
    testing::Values(FallbackCase{"flock_not_available", {"flock:error=ENOLCK"}, 1, activatedReport(kTitle)},
                    FallbackCase{"flock_not_supported", {"flock:error=EOPNOTSUPP"}, 1, activatedReport(kTitle)},
                    FallbackCase{"no_lock_at_all", {"flock:error=ENOLCK", "fcntl:error=ENOLCK"}, -14, kNotHeld}),
    [](const testing::TestParamInfo<FallbackCase>& p) { return std::string(p.param.name); });

// ---- Not a regular file ---------------------------------------------------------------

// A FIFO in the library's place is never opened: the run ends at once.
TEST(NotAFile, AFifoEndsTheRunAtOnce) {
    if (underWine()) GTEST_SKIP() << "a FIFO in a Wine prefix is Wine's to open";
    Sandbox box;
    box.writeConfig(config("FSX"));
    makeFolders(box.library(kFsxFolder));
    ASSERT_EQ(::mkfifo(box.library(kFsx).c_str(), 0644), 0);
    const auto before = box.snapshot();

    const StartedRun run = box.start();
    // Looks without reaping, so that finish() still collects the exit status.
    const auto ended = [&] {
        siginfo_t info {};
        return ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool hung = !ended();
    if (hung) ::kill(run.pid, SIGKILL);
    const RunOutput result = finish(run);

    EXPECT_FALSE(hung) << "the run waited on the FIFO";
    EXPECT_EQ(result.exitStatus, shellStatus(-14));
    EXPECT_EQ(result.out, expectedOutput(kUnreadable));
    EXPECT_EQ(box.snapshot(), before);
}

// ---- A full disk ------------------------------------------------------------------------

// A tmpfs of a few pages mounted over the library's folder, filled as the case asks.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, int pages) : folder_(folder) {
        const std::string options = "size=" + std::to_string(pages * 4) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

struct FullDiskCase {
    const char* name;
    std::size_t padding;  // a comment line at the end of the library, to fill its page
    std::size_t filler;   // bytes of another file on the disk
    bool hardLinked;      // a second name: the write goes in place behind a copy
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, LeavesEveryFileAsItWas) {
    const FullDiskCase& c = GetParam();
    if (underWine()) GTEST_SKIP() << "the Windows build's full disk is tested with a file-size limit";
    if (!isRoot()) GTEST_SKIP() << "mounting a small file system needs root";
    Sandbox box;
    box.writeConfig(config("FSX"));
    makeFolders(box.library(kFsxFolder));
    SmallDisk disk(box.library(kFsxFolder), 3);
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    std::string original = library(3);
    if (c.padding > 0) original += "; " + std::string(c.padding, 'p') + "\r\n";
    box.writeLibrary(kFsx, original);
    if (c.hardLinked) {
        ASSERT_EQ(::link(box.library(kFsx).c_str(), box.library("Microsoft/FSX/Second.cfg").c_str()), 0);
    }
    writeFile(box.library("Microsoft/FSX/filler"), std::string(c.filler, 'f'));
    const auto before = box.snapshot();

    const RunOutput result = box.run();

    EXPECT_EQ(result.exitStatus, shellStatus(-16));
    EXPECT_EQ(result.out, expectedOutput(kWriteFailed));
    EXPECT_EQ(box.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Safety, FullDisk,
    testing::Values(
        // Three pages: the library, two of filler. No room for the new file.
        FullDiskCase{"no_room_for_the_new_file", 0, 8192, false},
        // No room for the copy an in-place write keeps first.
        FullDiskCase{"no_room_for_the_copy", 0, 8192, true},
        // The copy fits in the last page; the library cannot grow out of its own: put back.
        FullDiskCase{"no_room_to_grow_in_place", 4000 - library(3).size(), 4096, true}),
    [](const testing::TestParamInfo<FullDiskCase>& p) { return std::string(p.param.name); });

// ---- A record or a copy left beside the library ------------------------------------------

struct CopyCase {
    const char* name;
    std::string library;
    std::string copy;  // a plain copy, as earlier versions left it, unless record says otherwise
    std::optional<std::pair<std::string, std::string>> record;  // a record of this file's write: old, new
    int code;
    std::string message;
    std::string libraryAfter = {};  // empty: both files as they were
    bool oldKeptAside = false;      // the record's old bytes kept under a name no run puts back
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyLeftBeside : public testing::TestWithParam<CopyCase> {};

// What a killed in-place write leaves, settled by the next run before it reads the library from
// what it knows; a dry run first judges it alike and changes nothing.
TEST_P(CopyLeftBeside, IsSettledOnlyFromWhatIsKnown) {
    const CopyCase& c = GetParam();
    if (underWine()) GTEST_SKIP() << "the Windows build settles its record with its own tests";
    Sandbox box;
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, c.library);
    const std::string record = kFsx + ".bfq-backup";
    box.writeLibrary(record, c.record ? recordOf(box.library(kFsx), c.record->first, c.record->second) : c.copy);
    auto expected = box.snapshot();

    const RunOutput dry = box.run({.arguments = {"--dry-run"}});
    EXPECT_EQ(dry.exitStatus, shellStatus(c.code));
    EXPECT_EQ(box.snapshot(), expected);

    const RunOutput result = box.run();

    EXPECT_EQ(result.exitStatus, shellStatus(c.code));
    EXPECT_EQ(result.out, expectedOutput(c.message));
    const std::optional<std::string> kept = keptOldLibrary(box, kFsx);
    if (!c.libraryAfter.empty()) {
        expected["ProgramData/" + kFsx] = c.libraryAfter;
        expected.erase("ProgramData/" + record);
        if (kept) expected["ProgramData/" + keptOldName(box, kFsx)] = *kept;
    }
    EXPECT_EQ(box.snapshot(), expected);
    EXPECT_EQ(kept.has_value(), c.oldKeptAside);
    if (c.oldKeptAside && kept) {
        EXPECT_EQ(*kept, c.record->first);
        EXPECT_NE(result.err.find("is kept as " + box.library(kFsx) + ".bfq-old-"), std::string::npos) << result.err;
    }
}

const std::string kHalf = library(3) + kAdded.substr(0, 30);
const std::string kChanged = library(2) + areaSection(3, "Other", "o", "3");
const std::pair<std::string, std::string> kAdding{library(3), library(3) + kAdded};

INSTANTIATE_TEST_SUITE_P(
    Safety, CopyLeftBeside,
    testing::Values(
        // Killed after the in-place write: the library is whole, the record goes, the title is there.
        CopyCase{"library_whole", library(3) + kAdded, "", kAdding, 2, alreadyPresentReport(kTitle),
                 library(3) + kAdded},
        // Killed halfway, or a power cut's zeros: rolled back, then the area is added.
        CopyCase{"library_half_written", kHalf, "", kAdding, 1, activatedReport(kTitle), library(3) + kAdded},
        CopyCase{"library_zeros_of_a_power_cut", library(3) + std::string(kAdded.size(), '\0'), "", kAdding, 1,
                 activatedReport(kTitle), library(3) + kAdded},
        // Changed by someone since: that library is the truth, the old one is kept aside, the run goes on.
        CopyCase{"library_changed_since", kChanged, "", kAdding, 1, activatedReport(kTitle), kChanged + kAdded,
                 true},
        // A record that does not add up is never acted upon.
        CopyCase{"record_damaged", kHalf, "BFQ-WRITE-RECORD 1 10 20 0 0 1:2\n", {}, -16, kCopyLeftBeside},
        // An earlier version's copy: it goes only when it is the library, whatever the library looks like.
        CopyCase{"old_copy_equal_to_the_library", library(3), library(3), {}, 1, activatedReport(kTitle),
                 library(3) + kAdded},
        CopyCase{"old_copy_and_the_library_with_one_area_more", library(3) + kAdded, library(3), {}, -16,
                 kCopyLeftBeside},
        CopyCase{"old_copy_and_the_library_cut_short", kHalf, library(3), {}, -16, kCopyLeftBeside},
        CopyCase{"old_copy_and_the_library_changed_since", kChanged, library(3), {}, -16, kCopyLeftBeside}),
    [](const testing::TestParamInfo<CopyCase>& p) { return std::string(p.param.name); });

}  // namespace

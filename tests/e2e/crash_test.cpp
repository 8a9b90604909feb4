// Whatever ends a run, the library is the old one or the new one (or, for an in-place
// write, the old one in the copy beside it), and the next run finishes the job: the
// tool is killed at the N-th call of each system call its write makes, by strace's
// fault injection, on a plain library and on one with a second name.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "expected_runs.h"
#include "recovery.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

const std::string kFsxFolder = "Microsoft/FSX";

enum class Kind { Plain, HardLinked };

struct CrashCase {
    Kind kind;
    const char* call;  // the system call whose N-th use kills the run
};

std::string nameOf(const CrashCase& c) {
    return std::string(c.kind == Kind::Plain ? "plain_" : "hard_linked_") + c.call;
}

void PrintTo(const CrashCase& c, std::ostream* os) { *os << nameOf(c); }

// A library as the case wants it: a plain one carries an attribute, so the write copies it.
std::string prepare(const Sandbox& box, Kind kind) {
    box.writeConfig(config("FSX"));
    box.writeLibrary(kFsx, library(3));
    const std::string file = box.library(kFsx);
    if (kind == Kind::Plain) {
        ::setxattr(file.c_str(), "user.bfq.origin", "installer", 9, 0);
        return "";
    }
    const std::string other = box.scratch() / "other/Scenery.cfg";
    makeFolders(box.scratch() / "other");
    if (::link(file.c_str(), other.c_str()) != 0) return "";
    return other;
}

RunOptions traced(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.wrapper = {"strace", "-f", "-qq"};
    options.wrapper.insert(options.wrapper.end(), arguments.begin(), arguments.end());
    return options;
}

// How many calls of this kind a run makes before its write begins (the write starts by
// setting SIGXFSZ aside): kill points are counted from there.
int callsBeforeTheWrite(const char* call, Kind kind) {
    Sandbox box;
    prepare(box, kind);
    const std::string log = box.scratch() / "trace.log";
    box.run(traced({"-o", log, "-e", std::string("trace=rt_sigaction,") + call}));
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("SIGXFSZ") != std::string::npos) return count;
        if (line.find(std::string(call) + "(") != std::string::npos) ++count;
    }
    return count;
}

class Crash : public testing::TestWithParam<CrashCase> {};

TEST_P(Crash, LeavesTheOldOrTheNewLibraryAndTheNextRunFinishes) {
    const CrashCase& c = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    const std::string before = library(3);
    const std::string after = before + addedSection("Area.004", kTitle, kPath, 4);
    const int offset = callsBeforeTheWrite(c.call, c.kind);
    int killed = 0;
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(nameOf(c) + " killed at call " + std::to_string(offset + n));
        Sandbox box;
        const std::string other = prepare(box, c.kind);
        ASSERT_EQ(other.empty(), c.kind == Kind::Plain);
        const std::string inject =
            "inject=" + std::string(c.call) + ":signal=KILL:when=" + std::to_string(offset + n);
        const RunOutput first = box.run(traced({"-o", "/dev/null", "-e", inject}));
        if (first.exitStatus == 128 + 9) ++killed;

        const std::string library = readFile(box.library(kFsx)).value_or("<gone>");
        if (library != before && library != after) {
            bfq::platform::WriteRecord record;
            const std::string bytes = readFile(box.library(kFsx + ".bfq-backup")).value_or("");
            EXPECT_EQ(bfq::platform::decodeRecord(bytes, record), bfq::platform::RecordKind::Ours)
                << "a half-written library, no record";
            EXPECT_EQ(record.oldBytes, before);
        }

        const RunOutput next = box.run();
        EXPECT_TRUE(next.exitStatus == 1 || next.exitStatus == 2) << next.exitStatus;
        EXPECT_EQ(readFile(box.library(kFsx)), after);
        if (!other.empty()) {
            EXPECT_EQ(readFile(other), after);
        }
        EXPECT_EQ(snapshotTree(box.library(kFsxFolder)).size(), 1u) << "something was left beside the library";
    }
    EXPECT_GT(killed, 0) << "the write no longer makes this call: the case tests nothing";
    RecordProperty("kill_points", killed);
    std::cout << nameOf(c) << ": " << killed << " of 6 kill points reached\n";
}

std::vector<CrashCase> crashCases() {
    // Every call each write makes. A rename: the new file, its attributes and mode, its bytes,
    // the flushes, the rename. In place: the copy under a draft name, its flush and its name,
    // then the library's bytes, its length, the check read, the copy removed.
    std::vector<CrashCase> cases;
    for (const char* call : {"openat", "flistxattr", "fsetxattr", "fchmod", "pwrite64", "fsync", "close", "rename"}) {
        cases.push_back({Kind::Plain, call});
    }
    for (const char* call :
         {"openat", "fchmod", "pwrite64", "fsync", "close", "renameat2", "ftruncate", "pread64", "unlink"}) {
        cases.push_back({Kind::HardLinked, call});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Safety, Crash, testing::ValuesIn(crashCases()),
                         [](const testing::TestParamInfo<CrashCase>& p) { return nameOf(p.param); });

// How many calls of this kind a run makes before it first looks at the record beside the library.
int callsBeforeTheRecord(const Sandbox& box, const char* call) {
    const std::string log = box.scratch() / "recovery-trace.log";
    RunOptions options = traced({"-o", log, "-e", std::string("trace=%file,") + call});
    options.arguments = {"--dry-run"};  // the same calls up to the record, and nothing changes
    box.run(options);
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(".bfq-backup") != std::string::npos) return count;
        if (line.find(std::string(call) + "(") != std::string::npos) ++count;
    }
    return count;
}

class CrashInRecovery : public testing::TestWithParam<const char*> {};

// A run killed in the middle of an in-place write, then a power cut's zeros over the whole
// library: the next run rolls it back from the record. Killing that run too, at each call of its
// recovery, still leaves what a later run settles.
TEST_P(CrashInRecovery, LeavesWhatTheNextRunSettles) {
    const char* call = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    const std::string before = library(3);
    const std::string after = before + addedSection("Area.004", kTitle, kPath, 4);
    int killed = 0;
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(std::string(call) + " killed at its call " + std::to_string(n) + " from the recovery on");
        Sandbox box;
        const std::string other = prepare(box, Kind::HardLinked);
        ASSERT_FALSE(other.empty());
        ASSERT_EQ(box.run(traced({"-o", "/dev/null", "-e", "inject=fsync:signal=KILL:when=3"})).exitStatus, 128 + 9);
        writeFile(box.library(kFsx), std::string(after.size(), '\0'));
        const int offset = callsBeforeTheRecord(box, call);

        const std::string inject = "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(offset + n);
        if (box.run(traced({"-o", "/dev/null", "-e", inject})).exitStatus == 128 + 9) ++killed;

        const std::optional<std::string> record = readFile(box.library(kFsx + ".bfq-backup"));
        bfq::platform::WriteRecord decoded;
        if (record) {
            EXPECT_EQ(bfq::platform::decodeRecord(*record, decoded), bfq::platform::RecordKind::Ours);
        } else {
            const std::string library = readFile(box.library(kFsx)).value_or("<gone>");
            EXPECT_TRUE(library == before || library == after) << "no record, and the library is neither";
        }
        const RunOutput next = box.run();
        EXPECT_TRUE(next.exitStatus == 1 || next.exitStatus == 2) << next.exitStatus << next.err;
        EXPECT_EQ(readFile(box.library(kFsx)), after);
        EXPECT_EQ(readFile(other), after);
        EXPECT_EQ(snapshotTree(box.library(kFsxFolder)).size(), 1u) << "something was left beside the library";
    }
    EXPECT_GT(killed, 0) << "the recovery no longer makes this call: the case tests nothing";
    RecordProperty("kill_points", killed);
    std::cout << "recovery_" << call << ": " << killed << " of 6 kill points reached\n";
}

// The roll-back: the record opened and read, the library read, the old bytes written, its length
// set, flushed and read back, the record removed and the folder flushed.
INSTANTIATE_TEST_SUITE_P(Safety, CrashInRecovery,
                         testing::Values("openat", "pread64", "pwrite64", "ftruncate", "fsync", "unlink"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

struct SignalCase {
    const char* name;
    int signal;
    Kind kind;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<SignalCase> {};

// Ctrl-C, SIGTERM or a closed terminal while the new file or the copy is being flushed:
// the run removes what it made and leaves every file as it was.
TEST_P(Interrupted, LeavesEveryFileAsItWas) {
    const SignalCase& c = GetParam();
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    prepare(box, c.kind);
    const auto before = box.snapshot();

    const RunOutput result = box.run(traced(
        {"-o", "/dev/null", "-e", "inject=fsync:signal=" + std::to_string(c.signal) + ":when=1"}));

    EXPECT_EQ(result.exitStatus, 128 + c.signal);
    EXPECT_EQ(box.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Safety, Interrupted,
                         testing::Values(SignalCase{"interrupt_new_file", 2, Kind::Plain},
                                         SignalCase{"terminate_new_file", 15, Kind::Plain},
                                         SignalCase{"hang_up_new_file", 1, Kind::Plain},
                                         SignalCase{"terminate_copy", 15, Kind::HardLinked}),
                         [](const testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

}  // namespace

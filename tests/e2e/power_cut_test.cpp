// A power cut right after a run: the file system the library lies on is shut down without
// flushing its log (xfs_io's shutdown, which ext4 honours too) and mounted again, as a machine
// that lost power would find it. The library is then the old one or the new one, and the next
// run settles whatever was left beside it. Needs root and loop devices; says so when it skips.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

const std::string kFsxFolder = "Microsoft/FSX";

std::string outputOf(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A small file system of its own on a loop device, mounted over a folder.
class LoopDisk {
public:
    LoopDisk(const std::string& image, const std::string& type, const std::string& folder)
        : type_(type), folder_(folder) {
        if (::geteuid() != 0) {
            why_ = "a loop device needs root";
            return;
        }
        for (const char* tool : {"losetup", "xfs_io", type == "xfs" ? "mkfs.xfs" : "mkfs.ext4"}) {
            if (!succeeds(std::string("command -v ") + tool)) why_ += std::string(why_.empty() ? "" : ", ") + tool;
        }
        if (!why_.empty()) {
            why_ += " not installed";
            return;
        }
        // XFS wants 300 MiB at least; the image is sparse, so it costs what is written.
        if (!succeeds("truncate -s " + std::string(type == "xfs" ? "320M" : "32M") + " '" + image + "'")) {
            why_ = "no room for a disk image";
            return;
        }
        device_ = outputOf("losetup -f --show '" + image + "' 2>/dev/null");
        if (device_.rfind("/dev/loop", 0) != 0) {
            why_ = "no loop device can be had here";
            device_.clear();
            return;
        }
        const std::string mkfs = type == "xfs" ? "mkfs.xfs -q -f " : "mkfs.ext4 -q -F ";
        if (!succeeds(mkfs + device_) || !mount()) why_ = "a " + type + " file system cannot be made or mounted here";
    }
    ~LoopDisk() {
        unmount();
        if (!device_.empty()) succeeds("losetup -d " + device_);
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::string& why() const { return why_; }

    // The power goes: nothing more reaches the disk, not even the log. Then the machine comes back.
    bool cutPower() {
        if (!succeeds("xfs_io -x -c shutdown '" + folder_ + "'")) return false;
        unmount();
        return mount();
    }

private:
    bool mount() {
        // ext4 without noauto_da_alloc would flush a file replaced by a rename on its own.
        const char* options = type_ == "ext4" ? "noauto_da_alloc" : "";
        mounted_ = ::mount(device_.c_str(), folder_.c_str(), type_.c_str(), 0, options) == 0;
        return mounted_;
    }
    void unmount() {
        // Wine's server may hold the folder a moment after its last process ended.
        for (int attempt = 0; mounted_ && attempt < 50; ++attempt) {
            if (::umount(folder_.c_str()) == 0) mounted_ = false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (mounted_ && ::umount2(folder_.c_str(), MNT_DETACH) == 0) mounted_ = false;
    }

    std::string type_, folder_, device_, why_;
    bool mounted_ = false;
};

struct PowerCutCase {
    const char* name;
    const char* fileSystem;
    bool hardLinked;  // a second name: the run writes in place behind its record
};

void PrintTo(const PowerCutCase& c, std::ostream* os) { *os << c.name; }

// What lies beside the library that no run of ours put there on purpose.
std::vector<std::string> leftBeside(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "Scenery.cfg" && name != "Second.cfg" && name != "lost+found") names.push_back(name);
    }
    return names;
}

// Byte for byte with our writer; under Wine the system's writer lays the file out itself.
bool sameLibrary(const std::string& a, const std::string& b) {
    return ToolUnderTest::fromEnvironment().underWine() ? contentOf(a) == contentOf(b) : a == b;
}

class PowerCut : public testing::TestWithParam<PowerCutCase> {};

TEST_P(PowerCut, LeavesTheOldOrTheNewLibraryAndTheNextRunSettles) {
    const PowerCutCase& c = GetParam();
    constexpr int kRounds = 3;
    Sandbox box;
    makeFolders(box.library(kFsxFolder));
    LoopDisk disk(box.scratch() / "disk.img", c.fileSystem, box.library(kFsxFolder));
    if (!disk.why().empty()) GTEST_SKIP() << "power-cut test skipped: " << disk.why();
    box.writeLibrary(kFsx, library(3));
    if (c.hardLinked) {
        ASSERT_EQ(::link(box.library(kFsx).c_str(), box.library(kFsxFolder + "/Second.cfg").c_str()), 0);
    }
    ::sync();  // the old library is on the disk before the first run

    int oldAfterCut = 0, newAfterCut = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
        const std::string title = "Power Cut " + std::to_string(round);
        box.writeConfig(config("FSX", title, "Addon Scenery\\" + title));
        const std::string before = readFile(box.library(kFsx)).value_or("");
        const RunOutput run = box.run();
        ASSERT_EQ(run.exitStatus, 1) << run.err;
        const std::string written = readFile(box.library(kFsx)).value_or("");
        if (!disk.cutPower()) {
            if (round == 1) GTEST_SKIP() << "power-cut test skipped: this kernel cannot shut " << c.fileSystem << " down";
            FAIL() << "the file system could not be shut down and mounted again";
        }

        const std::string found = readFile(box.library(kFsx)).value_or("<gone>");
        const bool isOld = sameLibrary(found, before), isNew = sameLibrary(found, written);
        EXPECT_TRUE(isOld || isNew) << "after the power cut the library is " << found.size() << " bytes, neither "
                                    << before.size() << " (old) nor " << written.size() << " (new)";
        oldAfterCut += isOld && !isNew ? 1 : 0;
        newAfterCut += isNew ? 1 : 0;

        const RunOutput next = box.run();
        EXPECT_TRUE(next.exitStatus == 1 || next.exitStatus == 2) << next.exitStatus << " " << next.err;
        EXPECT_TRUE(sameLibrary(readFile(box.library(kFsx)).value_or(""), written));
        EXPECT_EQ(leftBeside(box.library(kFsxFolder)), std::vector<std::string>{});
        if (c.hardLinked) {
            EXPECT_EQ(readFile(box.library(kFsxFolder + "/Second.cfg")), readFile(box.library(kFsx)));
        }
        if (HasFailure()) break;
    }
    std::cout << c.name << ": " << newAfterCut << " new and " << oldAfterCut << " old of " << kRounds
              << " power cuts\n";
    RecordProperty("new_after_cut", newAfterCut);
}

INSTANTIATE_TEST_SUITE_P(Safety, PowerCut,
                         testing::Values(PowerCutCase{"ext4_one_name", "ext4", false},
                                         PowerCutCase{"ext4_hard_linked", "ext4", true},
                                         PowerCutCase{"xfs_one_name", "xfs", false},
                                         PowerCutCase{"xfs_hard_linked", "xfs", true}),
                         [](const testing::TestParamInfo<PowerCutCase>& p) { return std::string(p.param.name); });

}  // namespace

/*
 * Starts the tool under test in a child process with a fixed environment, working folder and, on
 * request, another user, a shared start gate, a file size limit or a pseudo-terminal, then
 * collects its standard output, standard error and exit status. Sandbox sets up a scratch working
 * folder, home and prefix, or reuses the shared Wine prefix and empties its simulator folders
 * before and after each case. start forks and execs the child; finish reads both pipes until they
 * close and then reaps it; runTogether holds every child at one pipe until all have been forked.
 * The remaining helpers build expected output text and library INI bytes, and parse INI text into
 * ordered sections and keys for comparison.
 */
#include "run_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "recovery.h"

namespace bfq::test {

namespace {

// An unset variable and an empty one give the same result, "", so callers test emptiness only.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Only spaces and tabs are stripped: "  a b\t" gives "a b", and an all-blank string gives "".
std::string trimmed(const std::string& s) {
    const std::size_t start = s.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

}  // namespace

const ToolUnderTest& ToolUnderTest::fromEnvironment() {
    // The environment is read once per process. If BFQ_TOOL is missing, the initializer throws and
    // is retried on the next call, so every call throws again.
    static const ToolUnderTest tool = [] {
        ToolUnderTest t{env("BFQ_TOOL"), env("BFQ_RUNNER"), env("BFQ_WINEPREFIX")};
        if (t.executable.empty()) throw std::runtime_error("BFQ_TOOL must name the executable under test");
        // The tool runs in its own working folder: a relative name would no longer reach it.
        t.executable = std::filesystem::absolute(t.executable).string();
        return t;
    }();
    return tool;
}

Sandbox::Sandbox() {
    const ToolUnderTest& tool = ToolUnderTest::fromEnvironment();
    // Under Wine every case shares one prefix; natively each Sandbox gets a fresh prefix inside
    // its own scratch folder.
    prefix_ = tool.underWine() ? tool.sharedPrefix : scratch_ / "prefix";
    // This runs before the folders are made, so the shared prefix starts without a previous case's
    // simulator folders. A fresh prefix has nothing to clear, and the error_code form of the
    // iterator then yields no entries instead of throwing.
    clearSimulatorFolders();
    makeFolders(programData());
    makeFolders(work());
    makeFolders(scratch_ / "home");
}

Sandbox::~Sandbox() {
    // Only the shared Wine prefix is emptied here; the native prefix sits inside scratch_.
    if (ToolUnderTest::fromEnvironment().underWine()) clearSimulatorFolders();
}

void Sandbox::clearSimulatorFolders() const {
    // In any letter case: Wine finds "microsoft/fsx" as "Microsoft\FSX", so a case's
    // lower-case folder would otherwise serve as the library of the cases after it.
    std::vector<std::string> simulatorFolders;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(programData(), ignored)) {
        std::string name = entry.path().filename().string();
        // ASCII lower-casing, so "Lockheed Martin" and "LOCKHEED MARTIN" both match.
        for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (name == "microsoft" || name == "lockheed martin") simulatorFolders.push_back(entry.path().string());
    }
    // Folders are collected first and removed after the loop, so the directory is never changed
    // while it is being iterated.
    for (const std::string& folder : simulatorFolders) removeTree(folder);
}

std::string Sandbox::shownLibrary(const std::string& relative) const {
    if (!ToolUnderTest::fromEnvironment().underWine()) return library(relative);
    // Example: "Microsoft/FSX/scenery.cfg" becomes "C:\ProgramData\Microsoft\FSX\scenery.cfg".
    std::string name = "C:\\ProgramData\\" + relative;
    for (char& c : name) c = c == '/' ? '\\' : c;
    return name;
}

std::string Sandbox::shownInWork(const std::string& name) const {
    std::string shown = work() + "/" + name;
    if (!ToolUnderTest::fromEnvironment().underWine()) return shown;
    for (char& c : shown) c = c == '/' ? '\\' : c;
    // Example: a working folder "/tmp/s/work" and name "a.ini" give "Z:\tmp\s\work\a.ini".
    return "Z:" + shown;
}

void Sandbox::writeConfig(const std::string& bytes) const { writeFile(config(), bytes); }

void Sandbox::writeLibrary(const std::string& relative, const std::string& bytes) const {
    writeFile(library(relative), bytes);
}

// A gate of -1 means the child never waits before exec.
RunOutput Sandbox::run(const RunOptions& options) const { return finish(start(options, -1)); }

StartedRun Sandbox::start(const RunOptions& options) const { return start(options, -1); }

std::vector<RunOutput> Sandbox::runTogether(const std::vector<RunOptions>& runs) const {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<StartedRun> started;
    for (const RunOptions& options : runs) started.push_back(start(options, gate[0]));
    // Each child reads one byte, so runs.size() bytes release all of them. They are written only
    // after the last fork, so no run can start before every run exists.
    const std::string tickets(runs.size(), 'g');  // one byte lets one child go
    // If this write falls short, closing the write end below still frees the waiting children,
    // because their read sees end of file.
    const bool opened = ::write(gate[1], tickets.data(), tickets.size()) == static_cast<ssize_t>(tickets.size());
    ::close(gate[1]);
    ::close(gate[0]);
    std::vector<RunOutput> outputs;
    for (const StartedRun& run : started) outputs.push_back(finish(run));
    // The error is thrown only after every child has been reaped, so no run is left behind.
    if (!opened) throw std::runtime_error("the gate did not open");
    return outputs;
}

// Another user may not reach the build tree: that run gets its own copy of the tool.
std::string Sandbox::executableFor(const RunOptions& options) const {
    const ToolUnderTest& tool = ToolUnderTest::fromEnvironment();
    // options.program takes precedence over both the shared tool and the per-user copy.
    if (!options.program.empty()) return options.program;
    if (!options.user || tool.underWine()) return tool.executable;
    const std::string copy = scratch_ / "tool/brackenfelloquist";
    // The copy is made once per Sandbox and reused by later runs in it.
    if (!std::filesystem::exists(copy)) {
        makeFolders(scratch_ / "tool");
        std::filesystem::copy_file(tool.executable, copy);
        // 0755 lets the other user read and execute the copy.
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy;
}

StartedRun Sandbox::start(const RunOptions& options, int gate) const {
    const ToolUnderTest& tool = ToolUnderTest::fromEnvironment();
    // nativeTool bypasses executableFor here and also skips the runner when the command is built.
    const std::string executable = options.nativeTool.empty() ? executableFor(options) : options.nativeTool;
    const std::string workFolder = options.workFolder.empty() ? work() : options.workFolder;
    int pipeFds[2];
    int errorFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(errorFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.terminal) {
        // The terminal's side in place of the pipe's; raw, so that no line feed becomes CRLF.
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // pipeFds[0] becomes the master, which the parent reads, and pipeFds[1] the slave, which
        // becomes the child's standard output.
        if (::openpty(&pipeFds[0], &pipeFds[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios raw {};
        ::tcgetattr(pipeFds[1], &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(pipeFds[1], TCSANOW, &raw);
        ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
    }
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(errorFds[1], STDERR_FILENO);
        // Exit codes 121 (chdir), 122 (user switch) and 127 (exec) tell harness failures in the
        // child apart from the tool's own statuses.
        if (::chdir(workFolder.c_str()) != 0) ::_exit(121);
        // The child's whole environment is replaced: only these variables, plus the run's extras,
        // reach the tool.
        std::vector<std::pair<std::string, std::string>> vars = {
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", scratch_ / "home"}, {"LC_ALL", "C"},
            {"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}};
        // LeakSanitizer cannot work under ptrace and would end a traced sanitizer build with its own status.
        if (!options.wrapper.empty()) vars.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
        // Extras come after the defaults and setenv overwrites, so an extra with the same name
        // replaces the default.
        for (const auto& extra : options.environment) vars.push_back(extra);
        ::clearenv();
        for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
        // Unsetting comes last, so it wins even over a name listed in options.environment.
        for (const std::string& name : options.unset) ::unsetenv(name.c_str());
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // tool.
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        // Groups and gid are set before uid, because once the uid is dropped the process may no
        // longer change them.
        if (options.user) {
            if (::setgroups(options.groups.size(), options.groups.data()) != 0 || ::setgid(*options.user) != 0 ||
                ::setuid(*options.user) != 0) {
                ::_exit(122);
            }
        }
        // The wait comes after all setup, so a released child goes straight to exec. A read
        // returning 0 at end of file also releases it.
        if (gate >= 0) {
            char ignored;
            while (::read(gate, &ignored, 1) < 0 && errno == EINTR) {
            }
        }
        std::vector<std::string> command = options.wrapper;
        // The wrapper comes first, then the runner, then the tool: for example, wrapper {"strace",
        // "-f"} gives strace -f, runner, tool, arguments.
        if (tool.underWine() && options.nativeTool.empty()) command.push_back(tool.runner);
        command.push_back(executable);
        command.insert(command.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        // Pointers into command stay valid because command lives until execvp replaces the
        // process.
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(errorFds[1]);
    // The parent has closed its copies of the write ends, so each read end reaches end of file
    // once the child's copies close.
    return {child, pipeFds[0], errorFds[0]};
}

RunOutput finish(StartedRun run) {
    RunOutput output;
    // Both streams at once: a run that fills one pipe while we wait on the other would never end.
    pollfd streams[2] = {{run.output, POLLIN, 0}, {run.errors, POLLIN, 0}};
    std::string* texts[2] = {&output.out, &output.err};
    char chunk[4096];
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            const ssize_t n = ::read(streams[i].fd, chunk, sizeof chunk);
            // An interrupted read is retried on the next pass, because the stream stays in the
            // poll set.
            if (n < 0 && errno == EINTR) continue;
            // 0 means end of file. An error, such as the one a pseudo-terminal master gives after
            // the child closes the slave, also ends that stream.
            if (n <= 0) {
                ::close(streams[i].fd);
                streams[i].fd = -1;  // poll skips it from now on
                continue;
            }
            texts[i]->append(chunk, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Example: a child killed by signal 9 reports 137, as a shell would.
    output.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

std::map<std::string, std::string> Sandbox::snapshot() const {
    std::map<std::string, std::string> files;
    // The "work/" and "ProgramData/" prefixes keep both trees apart within one map.
    for (const auto& [path, bytes] : snapshotTree(work())) files["work/" + path] = bytes;
    for (const auto& [path, bytes] : snapshotTree(programData())) files["ProgramData/" + path] = bytes;
    return files;
}

LibraryByteLock::LibraryByteLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(1) << 62;
    byte.l_len = 1;
    // F_OFD_SETLK does not block: if a conflicting lock is already held, held_ stays false instead
    // of waiting.
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &byte) == 0;
}

void LibraryByteLock::release() {
    // Closing the descriptor drops the lock. Resetting fd_ makes the destructor's second call do
    // nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string expectedOutput(const std::string& text) { return asPrinted(kBanner + text); }

std::string asPrinted(const std::string& plain) {
    if (!ToolUnderTest::fromEnvironment().underWine()) return plain;
    std::string crlf;
    for (char c : plain) {
        // Example: "a\nb" becomes "a\r\nb"; a "\r\n" already in the text would become "\r\r\n".
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string rule() { return "------------------------------------------------------"; }

std::string activatedReport(const std::string& title) {
    return "\n" + rule() + "\n\nThe scenery " + title + " was activated\n\n" + rule() + "\n\n";
}

std::string alreadyPresentReport(const std::string& title) {
    return "\n" + rule() + "\n\nThe scenery " + title + " already exists in the Scenery Library. \n\n" + rule() +
           "\n\n";
}

std::string removedReport(const std::string& title) {
    return "\n" + rule() + "\n\nThe scenery " + title + " was removed\n\n" + rule() + "\n\n";
}

std::string notInLibraryReport(const std::string& title) {
    return "\n" + rule() + "\n\nThe scenery " + title + " is not in the Scenery Library.\n\n" + rule() + "\n\n";
}

// Example: -1 gives 255 and 256 gives 0.
int shellStatus(int resultCode) { return resultCode & 0xFF; }

std::string headerSection(const std::string& title) {
    return "[General]\r\nTitle=" + title + "\r\nDescription=FS9 Scenery Data\r\nClean_on_Exit=TRUE\r\n\r\n";
}

std::string areaSection(int number, const std::string& title, const std::string& local, const std::string& layer,
                        const std::string& extra) {
    char name[32];
    // Example: 7 gives "[Area.007]"; 1000 gives "[Area.1000]", still within the buffer.
    std::snprintf(name, sizeof name, "[Area.%03d]\r\n", number);
    std::string s = name;
    // Empty fields are left out entirely. extra follows, then a blank line that ends the section.
    if (!title.empty()) s += "Title=" + title + "\r\n";
    if (!local.empty()) s += "Local=" + local + "\r\n";
    if (!layer.empty()) s += "Layer=" + layer + "\r\n";
    return s + extra + "\r\n";
}

std::string library(int areas) {
    std::string text = headerSection();
    for (int i = 1; i <= areas; ++i) {
        // Area i gets title "Scenery i", local "Scenery\Folderi" and layer i, so library(2) holds
        // Area.001 at layer 1 and Area.002 at layer 2.
        text += areaSection(i, "Scenery " + std::to_string(i), "Scenery\\Folder" + std::to_string(i),
                            std::to_string(i));
    }
    return text;
}

std::string addedSection(const std::string& name, const std::string& title, const std::string& local, int layer) {
    return "[" + name + "]\r\nTitle=" + title + "\r\nLocal=" + local + "\r\nLayer=" + std::to_string(layer) +
           "\r\nActive=TRUE\r\nRequired=FALSE\r\n";
}

std::string whyNoStrace() {
    if (ToolUnderTest::fromEnvironment().underWine()) return "strace cannot stop the Windows build inside Wine's own calls";
    // std::system runs the check through the shell; a nonzero status means strace was not found on
    // the path.
    if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
    return "";
}

std::string recordOf(const std::string& libraryFile, const std::string& oldBytes, const std::string& newBytes) {
    struct stat st {};
    ::stat(libraryFile.c_str(), &st);
    // The identity is the device and inode numbers joined by a colon, for example "2049:131075".
    const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return bfq::platform::encodeRecord({identity, oldBytes, newBytes});
}

std::string keptOldName(const Sandbox& box, const std::string& relative) {
    const std::filesystem::path library = box.library(relative);
    const std::string prefix = library.filename().string() + ".bfq-old-";
    for (const auto& entry : std::filesystem::directory_iterator(library.parent_path())) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a starts-with test. The first match in directory order is
        // returned, and that order is unspecified.
        if (name.rfind(prefix, 0) == 0) {
            // The found name is placed under the folder of relative, so the result is relative to
            // ProgramData, like relative itself.
            return std::filesystem::path(relative).parent_path().string() + "/" + name;
        }
    }
    return "";
}

std::optional<std::string> keptOldLibrary(const Sandbox& box, const std::string& relative) {
    const std::string name = keptOldName(box, relative);
    if (name.empty()) return std::nullopt;
    return readFile(box.programData() + "/" + name);
}

IniContent contentOf(const std::string& bytes) {
    // UTF-16 test libraries hold ASCII only: one byte of each code unit is enough.
    std::string text = bytes;
    // FF FE is the UTF-16 little-endian byte order mark. The loop keeps the low byte of each unit
    // after it and drops any odd trailing byte.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text.clear();
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    }
    IniContent content;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        // With no NUL, find returns npos and min leaves the line's length unchanged.
        raw.resize(std::min(raw.find('\0'), raw.size()));  // the system's reader ends a line's text at a NUL
        const std::string line = trimmed(raw);
        // This skips only one of "\r" or "\n". In a CRLF file the empty text between them is then
        // dropped as a blank line.
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.find(']') != std::string::npos) {
            // The name is the text between the first '[' and the last ']', trimmed: "[ Area.001 ]"
            // gives "Area.001".
            content.push_back({trimmed(line.substr(1, line.rfind(']') - 1)), {}});
            // No name reaches a section named "", and the system's writer drops its header.
            if (content.back().first.empty()) content.pop_back();
        } else if (line.find('=') != std::string::npos && !content.empty()) {
            // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". Lines before
            // any section, or without '=', are dropped.
            const std::size_t eq = line.find('=');
            content.back().second.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
        }
    }
    return content;
}

}  // namespace bfq::test

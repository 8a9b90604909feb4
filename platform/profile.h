#pragma once

// The tool's only door to the operating system: INI (profile) files and the
// common application data folder. On Windows it is the system's own profile
// functions; elsewhere it is the project's own layer. Nothing above this header
// knows which.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bfq::platform {

enum class LockStatus {
    Held,         // this run has the library to itself until the profile is closed
    Absent,       // there is no file to hold: the run goes on and finds no section
    Unavailable,  // the file is there but no lock can be held on it: the run must not write
    Busy,         // another run kept it for longer than we wait
    NotAFile,     // a folder, FIFO, device or socket stands in the library's place
    CopyLeftBeside,  // an interrupted run left a copy beside it that cannot be settled safely
};

// How long a run waits for another run that holds the same library.
inline constexpr int kLockWaitSeconds = 30;

// Room for the common application data folder as the system gives it.
inline constexpr std::size_t kFolderPathCapacity = 4096;

// How a write ended.
enum class WriteStatus {
    Written,           // the library holds the change
    Failed,            // refused (the reason is noted); the library is as it was
    ChangedSinceRead,  // another program changed the library after this run read it: nothing was
                       // written, and the next lookup reads the library again
};

// An area whose Layer a removal changes.
struct LayerChange {
    const char* section;
    std::int32_t layer;
};

// Whether a run may change the library: a dry run holds and reads it, but neither
// writes it nor tidies up what an earlier run left beside it.
enum class Access { ReadWrite, ReadOnly };

// One INI file. Every lookup answers from one reading of the file.
class Profile {
public:
    // otherName: another name the same file may have (FSX's and FSX-SE's libraries as two hard
    // links of one file), where an interrupted run may have left its record.
    explicit Profile(const char* path, Access access = Access::ReadWrite, const char* otherName = nullptr);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Holds the file against other runs of this tool, waiting kLockWaitSeconds at most.
    LockStatus lockExclusive();

    // Copies at most size - 1 characters and a NUL; returns the count copied,
    // 0 when the key is absent or its value empty.
    std::uint32_t readString(const char* section, const char* key, char* buffer, std::uint32_t size);

    // False when the value, in a UTF-8 or UTF-16 file, holds a character the ANSI code page
    // cannot hold: what readString gives has '?' or a look-alike in its place.
    bool readsExactly(const char* section, const char* key);

    // The value as a decimal integer; fallback when the key is absent or empty.
    std::int32_t readInt(const char* section, const char* key, std::int32_t fallback);

    // Every section name in file order, each NUL-terminated, closed by an empty
    // name. Never truncated. Returns the count of characters, 0 when there is none.
    std::size_t listSectionNames(std::string& names);

    // Writes one section: keyValues is a list of NUL-terminated key=value strings
    // closed by an extra NUL. A new section goes after the last one.
    WriteStatus writeSection(const char* section, const char* keyValues);

    // Removes the first section of that name and sets the Layer of each listed section, as
    // one write: the library holds all of it or none of it.
    WriteStatus removeSection(const char* section, const LayerChange* changes, std::size_t count);

    // For a dry run: whether the system would let writeSection write the held library, judged
    // as the write decides (the library itself, and the file the write makes beside it).
    // False with the system's reason noted.
    bool wouldBeWritten();

    // The first character of a value that the library's code page cannot hold, for people, as
    // "U+0142 ł"; empty when there is none. The value as saved: a UTF-8 or UTF-16 file's own
    // character, not the '?' readString gives for it.
    std::string firstUnholdable(const char* section, const char* key);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a run will look for below the application data folder. Windows has one such
// folder; on Linux each Wine or Proton prefix has its own, and this picks among them.
struct FolderQuery {
    const char* libraries[2] = {};  // relative library paths, the preferred one first
    unsigned steamApp = 0;          // the Steam app whose Proton prefix may hold them; 0: none
};

// How a configuration value came into the code page the library is read in.
enum class CodePageConversion {
    Kept,              // ASCII, or not UTF-8: bytes in the code page already
    Converted,         // UTF-8 holding other characters, now in the code page
    NotRepresentable,  // UTF-8 holding a character the code page cannot hold: left as it was
};

// Takes a NUL-terminated value that is valid UTF-8 holding non-ASCII characters as those
// characters, and puts them in the ANSI code page the library is read and written in.
CodePageConversion toLibraryCodePage(char* text, std::size_t size);

// The machine-wide application data folder, without a trailing separator.
// False when it cannot be found or does not fit in size bytes.
bool findCommonAppDataFolder(char* buffer, std::size_t size, const FolderQuery& query = {});

// A file's full name as the system shows it to people (on Linux, the file on disk).
std::string systemPath(const char* name);

// What stands at a name, for telling people why a file gave nothing.
enum class FileKind { Missing, Folder, Unreadable, Readable };
FileKind examineFile(const char* name, std::string& reason);

// The ANSI code page the library is read and written in, and where it comes from, in words:
// "the ANSI code page Wine takes from LC_ALL=pl_PL.UTF-8".
struct CodePageOrigin {
    unsigned codePage = 0;
    std::string origin;
};
CodePageOrigin libraryCodePage();

// Text in the library's code page (a title) as standard output's reader should see it: in
// UTF-8 on a terminal whose locale is UTF-8; elsewhere, a pipe or a file, the bytes as they are.
std::string forStandardOutput(const char* text);

}  // namespace bfq::platform

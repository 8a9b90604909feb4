// The Windows side of the platform layer: the system's own profile functions and
// folder lookup, so the tool reads and writes Scenery.cfg exactly as the simulators do.

#include "windows/files.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "ini_text.h"
#include "profile.h"
#include "text_encoding.h"

namespace bfq::platform {

namespace {

// The system reports a section-name list that did not fit as size - 2 characters.
constexpr DWORD kFirstNamesBufferSize = 20000;

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether the library on disk holds every section it held before, the written one among
// them, with each written key, read as the system reads it (a marked file in the ANSI code
// page). Read from the disk, not through the system, whose cache answers with what it meant
// to write. A write cut short loses the end of the file: the last keys, or their last characters.
bool isWrittenWhole(const IniText& before, const std::string& path, const char* section, const char* keyValues) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return false;
    const IniText after(std::move(bytes));
    if (!after.endsWithLineBreak()) return false;
    std::string expected, found;
    before.sectionNames(expected);
    after.sectionNames(found);
    const std::string_view name = trimBlanks(section);
    bool listed = false;
    for (const char* n = expected.c_str(); *n != '\0'; n += std::strlen(n) + 1) {
        listed = listed || equalsFolded(n, name);
    }
    if (!listed) expected.insert(expected.size() - 1, std::string(name) + '\0');  // a new section comes last
    if (found != expected) return false;
    for (const char* line = keyValues; *line != '\0'; line += std::strlen(line) + 1) {
        const std::string_view text = line;
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view* value = after.find(name, text.substr(0, eq));
        const std::string_view given = trimBlanks(text.substr(eq + 1));
        if (value == nullptr || value->empty() != given.empty()) return false;
        // Read back, a value loses one pair of quotes around it.
        const bool quoted =
            given.size() >= 2 && (given.front() == '"' || given.front() == '\'') && given.back() == given.front();
        if (*value != given && !(quoted && *value == given.substr(1, given.size() - 2))) return false;
    }
    return true;
}

}  // namespace

struct Profile::State {
    std::string path;
    std::string readPath;  // the library, or for a dry run the copy a real run would put back first
    Access access = Access::ReadWrite;
    std::string otherName;  // where an interrupted run through the other name left its record
    LibraryLock lock;  // held from lockExclusive until the profile is closed
};

Profile::Profile(const char* path, Access access, const char* otherName) : state_(std::make_unique<State>()) {
    if (otherName != nullptr) state_->otherName = otherName;
    state_->path = path;
    state_->readPath = path;
    state_->access = access;
}

Profile::~Profile() { releaseLibrary(state_->lock); }

LockStatus Profile::lockExclusive() {
    if (state_->lock.file != INVALID_HANDLE_VALUE) return LockStatus::Held;
    const LockStatus status = holdLibrary(state_->path, state_->lock);
    if (status != LockStatus::Held) return status;
    // A dry run judges what an earlier run left beside the library as a real run would, and
    // reads what that run would read, but changes nothing.
    if (state_->access == Access::ReadOnly) return judgeLeftovers(state_->path, state_->readPath);
    return settleLeftovers(state_->path);
}

std::uint32_t Profile::readString(const char* section, const char* key, char* buffer, std::uint32_t size) {
    if (size == 0) return 0;
    return GetPrivateProfileStringA(section, key, "", buffer, size, state_->readPath.c_str());
}

namespace {

// The value as the system holds it, before the ...A functions put a look-alike or '?' in
// place of a character the code page cannot hold.
std::u16string readWide(const std::string& path, const char* section, const char* key) {
    std::u16string wideSection, wideKey, widePath;
    ansiToWide(section, wideSection);
    ansiToWide(key, wideKey);
    ansiToWide(path, widePath);
    std::u16string value(32768, u'\0');
    const DWORD count = GetPrivateProfileStringW(
        reinterpret_cast<const wchar_t*>(wideSection.c_str()), reinterpret_cast<const wchar_t*>(wideKey.c_str()),
        L"", reinterpret_cast<wchar_t*>(value.data()), static_cast<DWORD>(value.size()),
        reinterpret_cast<const wchar_t*>(widePath.c_str()));
    value.resize(count);
    return value;
}

}  // namespace

bool Profile::readsExactly(const char* section, const char* key) {
    std::string converted;
    return wideToAnsi(readWide(state_->readPath, section, key), converted, true);
}

std::string Profile::firstUnholdable(const char* section, const char* key) {
    if (!readsExactly(section, key)) return firstUnholdableCharacter(readWide(state_->readPath, section, key));
    // A file without a mark: its bytes as they are, UTF-8 when an editor saved it so.
    std::string value(32768, '\0');
    value.resize(GetPrivateProfileStringA(section, key, "", value.data(), static_cast<DWORD>(value.size()),
                                          state_->readPath.c_str()));
    std::u16string wide;
    return utf8ToWide(value, wide) ? firstUnholdableCharacter(wide) : std::string();
}

std::int32_t Profile::readInt(const char* section, const char* key, std::int32_t fallback) {
    const auto value = static_cast<std::int32_t>(GetPrivateProfileIntA(section, key, fallback, state_->readPath.c_str()));
    if (value == 0) return 0;
    // The system wraps a number outside the 32-bit range into another one and reads "0x10"
    // as 16. A layer written like that is nonsense: read the same text (the system reads a
    // number from the first 29 characters) again by our own rule, which gives 0 for both,
    // so the run refuses the library as the Linux build does.
    char text[30] = {};
    if (GetPrivateProfileStringA(section, key, "", text, sizeof text, state_->readPath.c_str()) == 0) return fallback;
    return parseProfileInt(text);
}

std::size_t Profile::listSectionNames(std::string& names) {
    std::string buffer(kFirstNamesBufferSize, '\0');
    DWORD count = 0;
    for (;;) {
        count = GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()),
                                               state_->readPath.c_str());
        if (count + 2 != buffer.size()) break;
        buffer.assign(buffer.size() * 2, '\0');  // cut short: a missing name could hide a title or the last area
    }
    // An empty name inside the list would end it early and hide the sections after it.
    names.clear();
    for (const char* name = buffer.data(); name < buffer.data() + count; name += std::strlen(name) + 1) {
        if (*name != '\0') names.append(name).push_back('\0');
    }
    const std::size_t listed = names.size();
    names.push_back('\0');
    return listed;
}

WriteStatus Profile::writeSection(const char* section, const char* keyValues) {
    if (state_->access == Access::ReadOnly) return WriteStatus::Failed;
    // The system rewrites the library in place and, under Wine, a full disk leaves it cut
    // short while the call still reports success. So a whole copy of the old library is kept
    // beside it first (no room for it: no room for the new one either, and nothing is touched),
    // the result is checked on disk, and the copy goes back over a library that did not come
    // out whole. A run stopped in between leaves the copy, which the next run settles.
    const std::string& path = state_->path;
    const std::string backup = backupPathOf(path);
    std::string original;
    if (!readWholeFile(path, original)) {
        noteSystemFailure("could not read", path, GetLastError());
        return WriteStatus::Failed;
    }
    if (!keepBackup(path, original)) return WriteStatus::Failed;
    const IniText before(original);
    if (WritePrivateProfileSectionA(section, keyValues, path.c_str()) == 0) {
        noteSystemFailure("the system could not write", path, GetLastError());
    } else if (isWrittenWhole(before, path, section, keyValues)) {
        // Should the copy not go, the next run finds the copy and one whole area, and removes it.
        removeOwnFile(backup);
        return WriteStatus::Written;
    } else {
        noteFailure(path + " did not come out whole from the system's write (a full disk?)");
    }
    std::string now;
    const bool untouched = readWholeFile(path, now) && now == original;
    // A copy that cannot be put back stays beside the library: it is the whole one.
    if (untouched || overwriteInPlace(path, original)) removeOwnFile(backup);
    return WriteStatus::Failed;
}

bool Profile::wouldBeWritten() {
    // As writeSection goes: first a file made beside the library (the copy), then the library.
    const std::string draft = backupPathOf(state_->path) + ".new";
    HANDLE made = CreateFileA(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const DWORD madeError = GetLastError();
    if (made == INVALID_HANDLE_VALUE && madeError != ERROR_FILE_EXISTS) {
        noteSystemFailure("could not copy the library to", draft, madeError);
        return false;
    }
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    HANDLE library = CreateFileA(state_->path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (library == INVALID_HANDLE_VALUE) {
        noteSystemFailure("the system could not write", state_->path, GetLastError());
        return false;
    }
    CloseHandle(library);
    return true;
}

namespace {

// A private copy of the library beside it, named as the native build names its new file, so that
// a run of either build that finds it left behind removes it. Empty when none could be made.
std::string makePrivateCopy(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string prefix = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
    prefix += ".";  // built in steps: g++ 12's -O2 sees a false overlap in "." + name
    prefix += path.substr(slash == std::string::npos ? 0 : slash + 1);
    prefix += ".new-";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = GetTickCount64() * 2654435761ull ^ GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i, seed /= 36) name += letters[seed % 36];
        seed = seed * 6364136223846793005ull + 1442695040888963407ull + static_cast<unsigned>(attempt);
        if (CopyFileA(path.c_str(), name.c_str(), TRUE)) {
            // The copy takes the library's attributes; the system would not write a read-only one.
            if (SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL)) return name;
            noteSystemFailure("could not prepare the copy", name, GetLastError());
            removeOwnFile(name);
            return "";
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;  // another's: try another name
        removeOwnFile(name);  // a copy that stopped short (a full disk) may have left its start
        noteSystemFailure("could not copy the library beside it:", path, error);
        return "";
    }
    noteFailure("could not find a free name for a copy beside " + path);
    return "";
}

// The removal done by the system's own functions on the copy: the section deleted, each Layer set.
bool removeInCopy(const std::string& copy, const char* section, const LayerChange* changes, std::size_t count) {
    if (WritePrivateProfileStringA(section, nullptr, nullptr, copy.c_str()) == 0) {
        noteSystemFailure("the system could not remove the section from", copy, GetLastError());
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string layer = std::to_string(changes[i].layer);
        if (WritePrivateProfileStringA(changes[i].section, "Layer", layer.c_str(), copy.c_str()) == 0) {
            noteSystemFailure("the system could not renumber a layer in", copy, GetLastError());
            return false;
        }
    }
    return true;
}

// Puts new bytes in place of the library, which holds original: a whole, flushed copy of the old
// library beside it while it is written, the result read back, the old bytes put back on failure.
bool commitNewBytes(const std::string& path, const std::string& original, const std::string& bytes) {
    if (!keepBackup(path, original)) return false;
    if (overwriteInPlace(path, bytes)) {
        removeOwnFile(backupPathOf(path));  // should it stay, the next run finds it and judges it
        return true;
    }
    noteFailure(path + " could not be written in place; nothing was changed");
    // A copy that cannot be put back stays beside the library: it is the whole one.
    if (overwriteInPlace(path, original)) removeOwnFile(backupPathOf(path));
    return false;
}

}  // namespace

WriteStatus Profile::removeSection(const char* section, const LayerChange* changes, std::size_t count) {
    if (state_->access == Access::ReadOnly) return WriteStatus::Failed;
    const std::string& path = state_->path;
    std::string original;
    if (!readWholeFile(path, original)) {
        noteSystemFailure("could not read", path, GetLastError());
        return WriteStatus::Failed;
    }
    // Refused where the system would refuse its own write (a read-only library on Windows).
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        noteSystemFailure("could not write", path, GetLastError());
        return WriteStatus::Failed;
    }
    CloseHandle(probe);
    // Every change is made by the system in a private copy, never half of it in the library.
    const std::string copy = makePrivateCopy(path);
    if (copy.empty()) return WriteStatus::Failed;
    std::string bytes;
    const bool changed = removeInCopy(copy, section, changes, count) && readWholeFile(copy, bytes);
    removeOwnFile(copy);
    if (!changed) return WriteStatus::Failed;
    std::vector<LayerSetting> layers;
    for (std::size_t i = 0; i < count; ++i) layers.emplace_back(changes[i].section, changes[i].layer);
    const IniText after(bytes);
    if (!after.endsWithLineBreak() || !readsAsRemoved(IniText(original), after, section, layers)) {
        noteFailure(path + ": the system's removal would not read back as intended; nothing was changed");
        return WriteStatus::Failed;
    }
    return commitNewBytes(path, original, bytes) ? WriteStatus::Written : WriteStatus::Failed;
}

bool findCommonAppDataFolder(char* buffer, std::size_t size, const FolderQuery&) {
    char folder[MAX_PATH] = {};
    if (const HRESULT result = SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
        result != S_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        noteFailure(std::string("Windows names no folder for CSIDL_COMMON_APPDATA (SHGetFolderPathA answered ") +
                    code + ")");
        return false;
    }
    const std::size_t length = std::strlen(folder);
    if (size == 0 || length >= size) return false;
    std::memcpy(buffer, folder, length + 1);
    return true;
}

std::string systemPath(const char* name) {
    char full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(name, sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : std::string(name);
}

}  // namespace bfq::platform

// Text encodings, through the system's own conversions.
namespace bfq::platform {

unsigned ansiCodePage() { return GetACP(); }

bool wideToAnsi(std::u16string_view text, std::string& out, bool exact) {
    out.clear();
    if (text.empty()) return true;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int units = static_cast<int>(text.size());
    // A UTF-8 code page holds every character, and takes neither flag.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = exact && !utf8 ? WC_NO_BEST_FIT_CHARS : 0;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr, used);
    out.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, flags, wide, units, out.data(), size, nullptr, used);
    return size > 0 && !usedDefault;
}

void ansiToWide(std::string_view text, std::u16string& out) {
    out.clear();
    if (text.empty()) return;
    const int bytes = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    out.assign(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, reinterpret_cast<wchar_t*>(out.data()), size);
}

}  // namespace bfq::platform

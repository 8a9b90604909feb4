// The Windows side of the platform layer: the system's own profile functions and
// folder lookup, so the tool reads and writes Scenery.cfg exactly as the simulators do.

#include "windows/files.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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
    std::string file;      // the library's own full name, links followed: its leftovers lie beside it
    std::string readPath;  // the library, or for a dry run the old bytes a real run would put back first
    Access access = Access::ReadWrite;
    std::string otherName;  // where an interrupted run through the other name left its record
    LibraryLock lock;  // held from lockExclusive until the profile is closed
    LibraryReading reading;  // what the run read, checked again before the write

    LockStatus hold();
    WriteStatus copyToWrite(std::string& copy);
    WriteStatus commitCopy(const std::string& copy);
    WriteStatus holdAgain();
    // The first lookup takes the reading the write is later checked against.
    void read() {
        if (access == Access::ReadWrite && lock.file != INVALID_HANDLE_VALUE && !reading.taken) {
            takeReading(path, reading);
        }
    }
};

LockStatus Profile::State::hold() {
    const LockStatus status = holdLibrary(path, access, lock);
    if (status != LockStatus::Held) return status;
    file = finalPathOf(lock.file);
    if (file.empty()) file = systemPath(path.c_str());
    // What an earlier run left beside the library is settled before anything is read; a dry
    // run judges it the same way, but changes nothing.
    return recoverLeftovers(file, otherName, lock.file, access, readPath);
}

Profile::Profile(const char* path, Access access, const char* otherName) : state_(std::make_unique<State>()) {
    if (otherName != nullptr) state_->otherName = otherName;
    state_->path = path;
    state_->readPath = path;
    state_->access = access;
}

Profile::~Profile() {
    releaseLibrary(state_->lock);
    if (state_->readPath != state_->path) DeleteFileA(state_->readPath.c_str());
}

LockStatus Profile::lockExclusive() {
    if (state_->lock.file != INVALID_HANDLE_VALUE) return LockStatus::Held;
    return state_->hold();
}

std::uint32_t Profile::readString(const char* section, const char* key, char* buffer, std::uint32_t size) {
    state_->read();
    if (size == 0) return 0;
    return GetPrivateProfileStringA(section, key, "", buffer, size, state_->readPath.c_str());
}

bool Profile::readsExactly(const char* section, const char* key) {
    state_->read();
    // The system hands the ...A functions a look-alike or '?' for a character the code page
    // cannot hold: read the value as the system holds it and convert it without either.
    std::u16string wideSection, wideKey, widePath;
    ansiToWide(section, wideSection);
    ansiToWide(key, wideKey);
    ansiToWide(state_->readPath, widePath);
    std::u16string value(32768, u'\0');
    const DWORD count = GetPrivateProfileStringW(
        reinterpret_cast<const wchar_t*>(wideSection.c_str()), reinterpret_cast<const wchar_t*>(wideKey.c_str()),
        L"", reinterpret_cast<wchar_t*>(value.data()), static_cast<DWORD>(value.size()),
        reinterpret_cast<const wchar_t*>(widePath.c_str()));
    value.resize(count);
    std::string converted;
    return wideToAnsi(value, converted, true);
}

std::int32_t Profile::readInt(const char* section, const char* key, std::int32_t fallback) {
    state_->read();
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
    state_->read();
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

// The private copy the system's functions write a change into, never into the library: so the
// new bytes are known, and checked, before the library is touched. Written when the copy is the
// library as the run read it.
WriteStatus Profile::State::copyToWrite(std::string& copy) {
    read();
    if (!reading.taken) {
        noteSystemFailure("could not read", path, GetLastError());
        return WriteStatus::Failed;
    }
    copy = privateCopyOf(file);
    std::string copied;
    const bool copiedWhole = removeOwnFile(copy) && CopyFileA(file.c_str(), copy.c_str(), TRUE) &&
                             SetFileAttributesA(copy.c_str(), (GetFileAttributesA(copy.c_str()) &
                                                               ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) |
                                                                  FILE_ATTRIBUTE_NORMAL) &&
                             readWholeFile(copy, copied);
    if (!copiedWhole) {
        noteFailure("could not copy " + file + " to " + copy + ": " + systemReason(GetLastError()));
        removeOwnFile(copy);
        return WriteStatus::Failed;
    }
    if (copied == reading.bytes) return WriteStatus::Written;
    removeOwnFile(copy);
    reading = LibraryReading{};
    return WriteStatus::ChangedSinceRead;
}

// The change in the private copy put in place. Changed by another program since the reading: a
// file renamed over the library is held before it is read again.
WriteStatus Profile::State::commitCopy(const std::string& copy) {
    std::string newBytes;
    WriteStatus status = WriteStatus::Failed;
    if (readWholeFile(copy, newBytes)) status = commitLibrary(file, lock.file, reading, copy, newBytes);
    if (status == WriteStatus::Failed) removeOwnFile(copy);
    return status == WriteStatus::ChangedSinceRead ? holdAgain() : status;
}

WriteStatus Profile::State::holdAgain() {
    if (pathNamesFile(path, lock.file)) return WriteStatus::ChangedSinceRead;
    releaseLibrary(lock);
    if (hold() == LockStatus::Held) return WriteStatus::ChangedSinceRead;
    if (failureNote().empty()) noteFailure(path + " could not be held again after another program replaced it");
    return WriteStatus::Failed;
}

WriteStatus Profile::writeSection(const char* section, const char* keyValues) {
    if (state_->access == Access::ReadOnly) return WriteStatus::Failed;
    State& s = *state_;
    std::string copy;
    const WriteStatus copied = s.copyToWrite(copy);
    if (copied == WriteStatus::ChangedSinceRead) return s.holdAgain();
    if (copied == WriteStatus::Failed) return copied;
    if (WritePrivateProfileSectionA(section, keyValues, copy.c_str()) == 0) {
        noteFailure("the system could not write the new section of " + s.file + " into " + copy + ": " +
                    systemReason(GetLastError()));
    } else if (!isWrittenWhole(IniText(s.reading.bytes), copy, section, keyValues)) {
        noteFailure("the new " + s.file + " did not come out whole from the system's write (a full disk?)");
    } else {
        return s.commitCopy(copy);
    }
    removeOwnFile(copy);
    return WriteStatus::Failed;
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

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "posix/lock.h"
#include "posix/replace.h"
#include "ini_text.h"
#include "posix/files.h"
#include "profile.h"
#include "posix/wine_prefix.h"

namespace bfq::platform {

namespace {

std::vector<std::string_view> namesOf(const IniText& document, std::string& storage) {
    document.sectionNames(storage);
    std::vector<std::string_view> names;
    for (std::size_t p = 0; p < storage.size() && storage[p] != '\0'; p = storage.find('\0', p) + 1) {
        names.emplace_back(storage.c_str() + p);
    }
    return names;
}

// The new bytes read back as the old library with this one section written: every old
// section still listed in order, the section last when it is new, each key as written.
bool readsBackAsWritten(const IniText& old, const std::string& bytes, std::string_view section,
                        const std::vector<std::string_view>& lines) {
    const IniText written(bytes);
    std::string oldStorage, newStorage;
    const std::vector<std::string_view> before = namesOf(old, oldStorage);
    const std::vector<std::string_view> after = namesOf(written, newStorage);
    if (after.size() < before.size() || !std::equal(before.begin(), before.end(), after.begin())) return false;
    const bool existed = std::any_of(before.begin(), before.end(),
                                     [&](std::string_view name) { return equalsFolded(name, section); });
    if (existed ? after.size() != before.size()
                : after.size() != before.size() + 1 || !equalsFolded(after.back(), section)) {
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t eq = lines[i].find('=');
        const std::string_view key = lines[i].substr(0, eq);
        const bool repeated = std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](std::string_view l) { return equalsFolded(l.substr(0, l.find('=')), key); });
        if (repeated) continue;  // the first of duplicate keys is the one that reads
        // What the line reads as on its own (blanks and one pair of quotes dropped) is what must read back.
        const IniText alone("[s]\n" + std::string(lines[i]) + "\n");
        const std::string_view* value = alone.find("s", key);
        const std::string_view* read = written.find(section, key);
        if (value == nullptr || read == nullptr || *read != *value) return false;
    }
    return true;
}

}  // namespace

struct Profile::State {
    std::string path;
    std::string otherName;  // where an interrupted run through the other name left its record
    Access access = Access::ReadWrite;
    std::unique_ptr<IniText> document;
    ReadStatus readStatus = ReadStatus::Absent;
    FileStamp stamp;
    HeldFile held;
    Recovered recovered;  // a dry run reads the old bytes a real run would roll back to first

    // The file is read and parsed once, on first use (after the lock is taken).
    IniText& load() {
        if (!document) {
            std::string bytes;
            if (recovered.readOld) {
                bytes = recovered.oldBytes;
                readStatus = ReadStatus::Ok;
            } else {
                readStatus = held.fd >= 0 ? readOpenFile(held.fd, bytes, stamp) : readWholeFile(path, bytes, stamp);
            }
            document = std::make_unique<IniText>(std::move(bytes));
        }
        return *document;
    }

    // Holds the file against other runs; before it is read, what an interrupted run left is settled
    // from its record. A dry run judges it as a real run would, reads what that run would read, and
    // changes nothing.
    LockStatus hold() {
        if (held.fd >= 0) return LockStatus::Held;
        const LockStatus status = lockLibraryFile(path, kLockWaitSeconds, held);
        if (status != LockStatus::Held) return status;
        if (!recoverLibrary(path, otherName, held, access == Access::ReadWrite, recovered)) {
            releaseLibraryFile(held);
            return LockStatus::CopyLeftBeside;
        }
        document.reset();  // whatever was read before the lock may be stale
        return LockStatus::Held;
    }

    // The one way the library changes: every write composes the new bytes and hands them here.
    WriteStatus commit(const std::string& bytes) {
        switch (commitLibrary(path, held, stamp, load().bytes(), bytes)) {
        case Commit::Written:
            // The held descriptor may now be the old file, renamed over: later reads see what was written.
            document = std::make_unique<IniText>(bytes);
            return WriteStatus::Written;
        case Commit::Failed: return WriteStatus::Failed;
        case Commit::ChangedSinceRead: break;
        }
        // The next lookup reads the library again; when another file was renamed over it, that file is
        // held (and what an interrupted run left beside it settled) before it is read.
        document.reset();
        if (namesTheHeldFile()) return WriteStatus::ChangedSinceRead;
        releaseLibraryFile(held);
        clearFailureNote();
        if (hold() != LockStatus::Held) {
            if (failureNote().empty()) noteFailure(path + ": replaced by another program, and could not be held again");
            return WriteStatus::Failed;
        }
        return WriteStatus::ChangedSinceRead;
    }

    // Whether the library's name still names the held file.
    bool namesTheHeldFile() const {
        struct stat named {}, opened {};
        return ::stat(path.c_str(), &named) == 0 && ::fstat(held.fd, &opened) == 0 && named.st_dev == opened.st_dev &&
               named.st_ino == opened.st_ino;
    }
};

Profile::Profile(const char* path, Access access, const char* otherName) : state_(std::make_unique<State>()) {
    if (otherName != nullptr) state_->otherName = resolvePath(otherName);
    state_->path = resolvePath(path);
    state_->access = access;
}

Profile::~Profile() { releaseLibraryFile(state_->held); }

LockStatus Profile::lockExclusive() { return state_->hold(); }

std::uint32_t Profile::readString(const char* section, const char* key, char* buffer, std::uint32_t size) {
    return state_->load().read(section, key, buffer, size);
}

bool Profile::readsExactly(const char* section, const char* key) { return state_->load().isExact(section, key); }

std::int32_t Profile::readInt(const char* section, const char* key, std::int32_t fallback) {
    return state_->load().readInt(section, key, fallback);
}

std::size_t Profile::listSectionNames(std::string& names) { return state_->load().sectionNames(names); }

WriteStatus Profile::writeSection(const char* section, const char* keyValues) {
    if (state_->access == Access::ReadOnly) return WriteStatus::Failed;
    IniText& document = state_->load();
    if (state_->readStatus == ReadStatus::Failed) return WriteStatus::Failed;  // never replace a file we could not read
    // Only a file held against other runs is written; a library that did not exist is not created.
    if (state_->held.fd < 0) {
        noteFailure(state_->path + ": not held against other runs");
        return WriteStatus::Failed;
    }
    std::vector<std::string_view> lines;
    for (const char* p = keyValues; *p != '\0'; p += std::strlen(p) + 1) lines.emplace_back(p);
    const std::string bytes = document.withSection(section, lines);
    if (!readsBackAsWritten(document, bytes, section, lines)) {
        noteFailure(state_->path + ": the new library would not read back as written; nothing was changed");
        return WriteStatus::Failed;
    }
    return state_->commit(bytes);
}

bool findCommonAppDataFolder(char* buffer, std::size_t size, const FolderQuery& query) {
    std::string folder;
    if (size == 0 || !wineProgramData(folder, query)) return false;
    if (folder.size() >= size) {
        noteFailure("The folder " + folder + " has a name too long to use");
        return false;
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

std::string systemPath(const char* name) { return resolvePath(name); }

}  // namespace bfq::platform

/*
 * Implements Profile outside Windows on top of an IniDocument parsed from a single reading of the
 * file. State carries the resolved path, the access mode, the parsed document, and the status and
 * stamp of the reading it came from, plus the folder lock once taken. lockExclusive drops any
 * earlier reading, so the first lookup after it reads the file under the lock. writeSection builds
 * the new content from that same document and replaces the file only if the stamp still matches,
 * then drops the document so the next lookup reads again.
 */
#include <cstring>
#include <string_view>
#include <vector>

#include "ini_document.h"
#include "posix_files.h"
#include "profile.h"

namespace bfq::platform {

// document stays null until the first lookup; lock stays -1 until lockExclusive succeeds.
struct Profile::State {
    std::string path;
    Access access = Access::ReadWrite;
    std::unique_ptr<IniDocument> document;
    ReadStatus readStatus = ReadStatus::Absent;
    FileStamp stamp;
    int lock = -1;

    // The file is read and parsed once, on first use (after the lock is taken).
    IniDocument& load() {
        if (!document) {
            std::string bytes;
            // readStatus and stamp come from the same read as the parsed bytes, so a later write
            // is checked against exactly what was parsed.
            readStatus = readWholeFile(path, bytes, stamp);
            document = std::make_unique<IniDocument>(std::move(bytes));
        }
        return *document;
    }
};

Profile::Profile(const char* path, Access access) : state_(std::make_unique<State>()) {
    // Resolved once, so every read, lock and write uses the same on-disk spelling.
    state_->path = resolvePath(path);
    state_->access = access;
}

Profile::~Profile() { closeFolderLock(state_->lock); }

LockStatus Profile::lockExclusive() {
    // A repeated call keeps the lock and the document already read.
    if (state_->lock >= 0) return LockStatus::Held;
    const int lock = lockFolderOf(state_->path, kLockWaitSeconds);
    // -2 means the kLockWaitSeconds wait ran out; any other negative value means the folder could
    // not be opened.
    if (lock == -2) return LockStatus::Busy;
    if (lock < 0) {
        // No folder to lock is no library either; a library we cannot hold must not be written.
        std::string bytes;
        FileStamp stamp;
        return readWholeFile(state_->path, bytes, stamp) == ReadStatus::Absent ? LockStatus::Absent
                                                                                : LockStatus::Unavailable;
    }
    state_->lock = lock;
    state_->document.reset();  // whatever was read before the lock may be stale
    return LockStatus::Held;
}

std::uint32_t Profile::readString(const char* section, const char* key, char* buffer, std::uint32_t size) {
    return state_->load().read(section, key, buffer, size);
}

bool Profile::readsExactly(const char* section, const char* key) { return state_->load().isExact(section, key); }

std::int32_t Profile::readInt(const char* section, const char* key, std::int32_t fallback) {
    return state_->load().readInt(section, key, fallback);
}

std::size_t Profile::listSectionNames(std::string& names) { return state_->load().sectionNames(names); }

bool Profile::writeSection(const char* section, const char* keyValues) {
    if (state_->access == Access::ReadOnly) return false;
    IniDocument& document = state_->load();
    if (state_->readStatus == ReadStatus::Failed) return false;  // never replace a file we could not read
    std::vector<std::string_view> lines;
    // Each string ends at its NUL, and the loop stops at the empty string the extra NUL makes:
    // "a=1\0b=2\0\0" gives two lines.
    for (const char* p = keyValues; *p != '\0'; p += std::strlen(p) + 1) lines.emplace_back(p);
    if (!replaceFileAtomically(state_->path, document.withSection(section, lines), state_->stamp)) return false;
    // The file now has a new stamp; keeping the old reading would make the next write compare
    // against the stale stamp and be refused.
    state_->document.reset();
    return true;
}

bool findCommonAppDataFolder(char* buffer, std::size_t size) {
    std::string folder;
    // At least one byte must be left for the NUL: a 10-character folder needs size 11 or more.
    if (size == 0 || !wineProgramData(folder) || folder.size() >= size) return false;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

}  // namespace bfq::platform

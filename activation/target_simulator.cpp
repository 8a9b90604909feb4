/*
 * Maps each simulator to its library file below the common application data folder and opens that
 * file for a run. selectTarget turns the configuration's Target text into a TargetSimulator.
 * resolveLibraryPath then fills the caller's relativePath and libraryPath buffers, and openLibrary
 * reads both and may rewrite them in place. openLibrary goes through listSections, which builds a
 * platform::Profile, takes its exclusive lock and lists the section names, gathering on the way
 * why a file gave no section. A library that lists no section is refused as unreadable, but FSX-SE
 * first tries the classic FSX file once.
 */
#include "target_simulator.h"

#include <cstring>
#include <string>

#include "diagnostics.h"

namespace bfq {

namespace {

struct TargetInfo {
    TargetSimulator target;
    const char* relativePath;
    // hasStrictLayerRule returns this flag; in kTargets it is false only for Prepar3D v1.
    bool strictLayers;
};

// Invalid has no row, so infoOf gives nullptr for it, and the two accessors below fall back to an
// empty path and no strict rule.
constexpr TargetInfo kTargets[] = {
    {TargetSimulator::Fsx, "\\Microsoft\\FSX\\Scenery.cfg", true},
    {TargetSimulator::FsxSe, "\\Microsoft\\FSX-SE\\Scenery.cfg", true},
    {TargetSimulator::Prepar3D, "\\Lockheed Martin\\Prepar3D\\Scenery.cfg", false},
    {TargetSimulator::Prepar3Dv2, "\\Lockheed Martin\\Prepar3D v2\\Scenery.cfg", true},
};

const TargetInfo* infoOf(TargetSimulator target) {
    for (const TargetInfo& info : kTargets) {
        if (info.target == target) return &info;
    }
    return nullptr;
}

// Why a library gave no section, for the line on standard error.
std::string whyNoSection(platform::LockStatus status) {
    // Absent comes from the lock itself. Every other status takes the platform layer's own note,
    // or a general reason when it left none.
    if (status == platform::LockStatus::Absent) return "no such file";
    const std::string& reason = platform::failureNote();
    return reason.empty() ? "missing, unreadable or without a section" : reason;
}

// The lock's refusals, unless the platform layer has said more.
void noteLockRefusal(const char* libraryPath, platform::LockStatus status) {
    // A note the platform layer already left is more exact than these, so it is kept. Held and
    // Absent add nothing here.
    if (!platform::failureNote().empty()) return;
    const std::string path = platform::systemPath(libraryPath);
    switch (status) {
    case platform::LockStatus::Busy:
        platform::noteFailure(path + ": another run held it for more than " +
                              std::to_string(platform::kLockWaitSeconds) + " seconds");
        break;
    case platform::LockStatus::Unavailable: platform::noteFailure(path + ": no lock could be held on it"); break;
    case platform::LockStatus::NotAFile: platform::noteFailure(path + ": not a file"); break;
    case platform::LockStatus::CopyLeftBeside:
        platform::noteFailure(path + ": an interrupted run left a copy beside it");
        break;
    default: break;
    }
}

// FSX's and FSX-SE's libraries may be two names of one file: each is the other's other name.
std::string otherNameOf(const char* libraryPath, const char* relativePath) {
    const char* fsx = relativeLibraryPath(TargetSimulator::Fsx);
    const char* fsxSe = relativeLibraryPath(TargetSimulator::FsxSe);
    const bool isFsx = std::strcmp(relativePath, fsx) == 0;
    // Any Prepar3D path gives an empty string, which listSections passes on as nullptr, meaning no
    // other name.
    if (!isFsx && std::strcmp(relativePath, fsxSe) != 0) return "";
    // libraryPath ends with relativePath, as resolveLibraryPath builds it, so the difference is
    // the folder's length. For example, C:\ProgramData\Microsoft\FSX\Scenery.cfg keeps
    // C:\ProgramData and appends \Microsoft\FSX-SE\Scenery.cfg.
    const std::size_t folderLength = std::strlen(libraryPath) - std::strlen(relativePath);
    return std::string(libraryPath, folderLength) + (isFsx ? fsxSe : fsx);
}

Outcome listSections(const char* libraryPath, const char* relativePath, std::unique_ptr<platform::Profile>& library,
                     std::string& sectionNames, platform::Access access, std::string& tried) {
    // Cleared first, so the reasons gathered below belong to this file and not to an earlier
    // attempt.
    platform::clearFailureNote();
    const std::string otherName = otherNameOf(libraryPath, relativePath);
    library = std::make_unique<platform::Profile>(libraryPath, access, otherName.empty() ? nullptr : otherName.c_str());
    const platform::LockStatus status = library->lockExclusive();
    switch (status) {
    case platform::LockStatus::Held:
    // Absent is not a refusal: the listing still runs, and if it gives no section, the file's
    // absence is the reason recorded in tried.
    case platform::LockStatus::Absent: break;
    case platform::LockStatus::Busy: noteLockRefusal(libraryPath, status); return Outcome::LibraryBusy;
    case platform::LockStatus::Unavailable: noteLockRefusal(libraryPath, status); return Outcome::LibraryNotHeld;
    case platform::LockStatus::NotAFile: noteLockRefusal(libraryPath, status); return Outcome::LibraryUnreadable;
    case platform::LockStatus::CopyLeftBeside: noteLockRefusal(libraryPath, status); return Outcome::CopyLeftBeside;
    }
    library->listSectionNames(sectionNames);
    // A list whose first character is NUL names no section. tried gathers one clause per file, the
    // second joined by ", then the FSX library", e.g. "...\FSX-SE\Scenery.cfg (no such file), then
    // the FSX library ...\FSX\Scenery.cfg (no such file)".
    if (sectionNames.front() == '\0') {
        tried += (tried.empty() ? "" : ", then the FSX library ") + platform::systemPath(libraryPath) + " (" +
                 whyNoSection(status) + ")";
    }
    return Outcome::Continue;
}

}  // namespace

TargetSimulator selectTarget(const char* targetText) {
    // c holds at most the first five characters, unterminated when the text is that long. The
    // prefixes tested are at most four characters, and c[4] is the fifth character, or 0 for a
    // shorter text.
    char c[5] = {};
    const std::size_t length = std::strlen(targetText);
    std::memcpy(c, targetText, length < 5 ? length : 5);
    const auto starts = [&](const char* prefix) { return std::strncmp(c, prefix, std::strlen(prefix)) == 0; };
    // Texts of one or two characters are refused here, after the copy.
    if (length < 3) return TargetSimulator::Invalid;
    // Only an all-upper or all-lower prefix matches, so Fsx gives Invalid. FSXSE gives FsxSe. FSXS
    // and FSXSX give Fsx. FSX-SE also gives Fsx, because the dash fails FSXS and FSX then matches.
    if (starts("FSXS")) return c[4] == 'E' ? TargetSimulator::FsxSe : TargetSimulator::Fsx;
    if (starts("fsxs")) return c[4] == 'e' ? TargetSimulator::FsxSe : TargetSimulator::Fsx;
    if (starts("FSX") || starts("fsx")) return TargetSimulator::Fsx;
    // P3DV with any fifth character but 1 or 2, such as P3DV3 or P3DV alone, falls through to
    // Invalid.
    if (starts("P3DV") || starts("p3dv")) {
        if (c[4] == '1') return TargetSimulator::Prepar3D;
        if (c[4] == '2') return TargetSimulator::Prepar3Dv2;
    }
    return TargetSimulator::Invalid;
}

bool looksLikeSteamEdition(const char* targetText) {
    // A text that selects FsxSe or any other target returns false at once; only a text read as
    // classic FSX is examined.
    if (selectTarget(targetText) != TargetSimulator::Fsx) return false;
    // Letters and digits alone, in lower case: what a reader takes the text to say.
    std::string meant;
    // At most eight characters are gathered, enough for fsxsteam. FSX-SE and FSX SE give fsxse and
    // FSX Steam gives fsxsteam, all true, while FSX gives fsx and false.
    for (const char* c = targetText; *c != '\0' && meant.size() < 8; ++c) {
        // An upper-case letter is appended lowered here. The next test sees the original
        // character, so it is not appended twice.
        if (*c >= 'A' && *c <= 'Z') meant += static_cast<char>(*c - 'A' + 'a');
        if ((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) meant += *c;
    }
    return meant.starts_with("fsxse") || meant.starts_with("fsxsteam");
}

const char* relativeLibraryPath(TargetSimulator target) {
    const TargetInfo* info = infoOf(target);
    return info != nullptr ? info->relativePath : "";
}

bool hasStrictLayerRule(TargetSimulator target) {
    const TargetInfo* info = infoOf(target);
    return info != nullptr && info->strictLayers;
}

Outcome resolveLibraryPath(TargetSimulator target, char (&relativePath)[kRelativePathSize],
                           char (&libraryPath)[kLibraryPathSize]) {
    std::memset(relativePath, 0, sizeof relativePath);
    std::memset(libraryPath, 0, sizeof libraryPath);
    // The buffer was zeroed and strncpy copies at most one byte less than its size, so the result
    // stays terminated.
    std::strncpy(relativePath, relativeLibraryPath(target), sizeof relativePath - 1);
    char folder[platform::kFolderPathCapacity] = {};
    platform::FolderQuery query;
    query.libraries[0] = relativePath;
    // For FSX-SE the query also names FSX's library and the Steam app, matching the fallback
    // openLibrary may take.
    if (target == TargetSimulator::FsxSe) {
        query.libraries[1] = relativeLibraryPath(TargetSimulator::Fsx);  // the fallback's
        query.steamApp = kFsxSeSteamApp;
    }
    if (!platform::findCommonAppDataFolder(folder, sizeof folder, query)) return Outcome::NoAppDataFolder;
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t relativeLength = std::strlen(relativePath);
    // The path and its NUL must fit in 257 bytes. A 230-character folder plus
    // \Microsoft\FSX\Scenery.cfg (26) makes 256 and fits; a 231-character folder makes 257 and is
    // refused, with both lengths noted.
    if (folderLength + relativeLength >= sizeof libraryPath) {
        platform::noteFailure(std::string(folder) + relativePath + " has " +
                              std::to_string(folderLength + relativeLength) + " characters, more than " +
                              std::to_string(sizeof libraryPath - 1));
        return Outcome::LibraryPathTooLong;
    }
    std::memcpy(libraryPath, folder, folderLength);
    // Copying relativeLength + 1 bytes brings the NUL along.
    std::memcpy(libraryPath + folderLength, relativePath, relativeLength + 1);
    return Outcome::Continue;
}

Outcome openLibrary(TargetSimulator target, char (&relativePath)[kRelativePathSize],
                    char (&libraryPath)[kLibraryPathSize], std::unique_ptr<platform::Profile>& library,
                    std::string& sectionNames, platform::Access access) {
    std::string tried;
    Outcome outcome = listSections(libraryPath, relativePath, library, sectionNames, access, tried);
    if (outcome != Outcome::Continue) return outcome;
    if (sectionNames.front() == '\0' && target == TargetSimulator::FsxSe) {
        // The Steam Edition may share the classic edition's library, in the same folder
        // (the same Wine or Proton prefix); the strict rule stays.
        library.reset();
        // The folder part stays and only the relative part is overwritten in place. After a
        // fallback, the caller's relativePath and libraryPath name the FSX file.
        const std::size_t folderLength = std::strlen(libraryPath) - std::strlen(relativePath);
        std::memset(relativePath, 0, sizeof relativePath);
        std::strncpy(relativePath, relativeLibraryPath(TargetSimulator::Fsx), sizeof relativePath - 1);
        const std::size_t relativeLength = std::strlen(relativePath);
        if (folderLength + relativeLength >= sizeof libraryPath) return Outcome::LibraryPathTooLong;
        std::memcpy(libraryPath + folderLength, relativePath, relativeLength + 1);
        // The same tried string is passed, so the second file's reason is appended to the first.
        outcome = listSections(libraryPath, relativePath, library, sectionNames, access, tried);
        if (outcome != Outcome::Continue) return outcome;
    }
    if (sectionNames.front() != '\0') return Outcome::Continue;
    // Reached only when no attempt listed a section; tried names every file read and why it gave
    // none.
    platform::noteFailure("No section could be read from " + tried);
    return Outcome::LibraryUnreadable;
}

}  // namespace bfq

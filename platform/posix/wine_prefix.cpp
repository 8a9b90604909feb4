/*
 * Finds the ProgramData folder of the Wine prefix that stands for the Windows machine. WINEPREFIX
 * wins when it is set; otherwise ~/.wine is used, unless a Steam app is asked for and ~/.wine
 * lacks its preferred library. In that case each Steam library folder is tried for a Proton prefix
 * holding any of the query's libraries. Steam library folders come from the Steam roots under home
 * plus the paths their libraryfolders.vdf lists, read by a small tokenizer. Every path goes
 * through resolvePath, so case differences in file names still match.
 */
#include "posix/wine_prefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "diagnostics.h"
#include "posix/files.h"

namespace bfq::platform {

namespace {

// Where Steam keeps its own files, as the native package, older installs (a link) and Flatpak do.
constexpr const char* kSteamRoots[] = {
    "/.steam/steam",
    "/.local/share/Steam",
    "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
};

// HOME counts only when set and non-empty; otherwise the passwd entry's home folder is used, and
// the result is empty when neither exists.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return home != nullptr ? home : "";
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string programDataOf(const std::string& prefix) { return resolvePath(prefix + "/drive_c/ProgramData"); }

// Null entries in query.libraries are skipped; true as soon as any listed library is a regular
// file.
bool holdsLibrary(const std::string& prefix, const FolderQuery& query) {
    const std::string programData = programDataOf(prefix);
    for (const char* library : query.libraries) {
        if (library != nullptr && isFile(resolvePath(programData + library))) return true;
    }
    return false;
}

// The target's own library, not the fallback's: FSX under Wine must not hide FSX-SE under Proton.
bool holdsPreferredLibrary(const std::string& prefix, const FolderQuery& query) {
    const char* preferred = query.libraries[0];
    return preferred != nullptr && isFile(resolvePath(programDataOf(prefix) + preferred));
}

// A relative path is joined to the working folder; if that folder cannot be read, the path comes
// back unchanged.
std::string absolute(const std::string& path) {
    if (path.front() == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string full = std::string(cwd) + "/" + path;
    std::free(cwd);
    return full;
}

// One token of a VDF text: a quoted string (with its escapes), a brace, or a bare word.
struct VdfToken {
    char brace = 0;
    std::string text;
};

bool nextVdfToken(const std::string& s, std::size_t& i, VdfToken& token) {
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        break;
    }
    if (i >= s.size()) return false;
    token = {};
    if (s[i] == '{' || s[i] == '}') {
        token.brace = s[i++];
        return true;
    }
    if (s[i] != '"') {
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n' && s[i] != '{' &&
               s[i] != '}' && s[i] != '"') {
            token.text += s[i++];
        }
        return true;
    }
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            token.text += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
        } else {
            token.text += s[i];
        }
    }
    ++i;
    return true;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// OR-ing with 0x20 lowercases ASCII letters, so "PATH" and "Path" both match.
bool samePathKey(const std::string& key) {
    return key.size() == 4 && (key[0] | 0x20) == 'p' && (key[1] | 0x20) == 'a' && (key[2] | 0x20) == 't' &&
           (key[3] | 0x20) == 'h';
}

}  // namespace

// Tokens alternate key and value, and each brace clears the pending key. For "libraryfolders" {
// "0" { "path" "/games" } }, the value "/games" is taken under the key "path". In the older form
// "LibraryFolders" { "1" "/games" }, the value follows the digit key "1" at depth 1. Empty values
// are dropped.
std::vector<std::string> libraryFoldersIn(const std::string& vdfText) {
    std::vector<std::string> folders;
    std::size_t i = 0;
    int depth = 0;
    std::string key;
    bool haveKey = false;
    VdfToken token;
    while (nextVdfToken(vdfText, i, token)) {
        if (token.brace != 0) {
            depth += token.brace == '{' ? 1 : -1;
            haveKey = false;
        } else if (!haveKey) {
            key = token.text;
            haveKey = true;
        } else {
            // Today's form: "0" { "path" "..." }; the older one: "1" "..." right below the top.
            if (!token.text.empty() && (samePathKey(key) || (depth == 1 && allDigits(key)))) {
                folders.push_back(token.text);
            }
            haveKey = false;
        }
    }
    return folders;
}

std::vector<std::string> steamLibraryFolders(const std::string& home) {
    std::vector<std::string> folders;
    for (const char* root : kSteamRoots) {
        const std::string steam = home + root;
        // A root that exists is listed even when its vdf is missing or unreadable; that vdf is
        // then skipped.
        if (!isFolder(steam)) continue;
        folders.push_back(steam);
        std::string text;
        FileStamp ignored;
        if (readWholeFile(steam + "/steamapps/libraryfolders.vdf", text, ignored) != ReadStatus::Ok) continue;
        for (std::string& folder : libraryFoldersIn(text)) {
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

bool wineProgramData(std::string& folder, const FolderQuery& query) {
    std::string prefix;
    std::string how;
    if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine != '\0') {
        prefix = wine;
        how = std::string("WINEPREFIX is ") + wine;
    } else {
        const std::string home = homeFolder();
        if (home.empty()) {
            noteFailure("WINEPREFIX is unset, and there is no home folder to look for ~/.wine in");
            return false;
        }
        prefix = home + "/.wine";
        how = "WINEPREFIX is unset, so the prefix is ~/.wine";
        // Only the preferred library, query.libraries[0], is checked in ~/.wine, so the fallback
        // simulator there does not stop the Proton search. A steamApp of 0 skips the search.
        if (query.steamApp != 0 && !holdsPreferredLibrary(prefix, query)) {
            // Proton keeps one prefix per game, in whichever Steam library the game went to.
            const std::string app = "/steamapps/compatdata/" + std::to_string(query.steamApp) + "/pfx";
            bool found = false;
            for (const std::string& library : steamLibraryFolders(home)) {
                if (holdsLibrary(library + app, query)) {
                    prefix = library + app;
                    found = true;
                    break;
                }
            }
            // With no match, the prefix stays ~/.wine and only the failure note grows.
            how += found ? "" : ", as no Proton prefix of Steam app " + std::to_string(query.steamApp) +
                                    " holds the library either";
        }
    }
    prefix = absolute(prefix);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    folder = programDataOf(prefix);
    if (isFolder(folder)) return true;
    noteFailure("No folder " + folder + " (" + how + "; set WINEPREFIX to the prefix that holds the simulator)");
    return false;
}

}  // namespace bfq::platform

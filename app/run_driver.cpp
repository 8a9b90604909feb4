#include "run_driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "activation_checks.h"
#include "diagnostics.h"

namespace bfq {

namespace {

#define BFQ_DRY_RULE "------------------------------------------------------"

void printBanner() {
    std::fputs("******************************************************\n", stdout);
    std::fputs("*              Brackenfelloquist v. 1.6              *\n", stdout);
    std::fputs("******************************************************\n\n", stdout);
}

void printResult(const ResultEntry& result, const char* title) {
    if (result.namesTitle) {
        std::printf(result.text, title);
    } else {
        std::fputs(result.text, stdout);
    }
}

std::string libraryName(const RunState& s) { return platform::systemPath(s.libraryPath); }

std::string configName() { return platform::systemPath(kConfigFile); }

// The name of the section at index in the list of section names.
std::string sectionAt(const std::string& names, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index && start < names.size(); ++i) start = names.find('\0', start) + 1;
    return start < names.size() ? names.c_str() + start : "";
}

std::string areaAndLayer(const RunState& s) {
    std::string text = "[";
    text.append(s.newSectionName).append("], Layer ").append(std::to_string(s.highestLayer + 1));
    return text;
}

std::string layerCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " layer" : " layers");
}

// The platform layer's reason when it gave one, else what the run itself knows.
std::string noteOr(std::string fallback) {
    const std::string& note = platform::failureNote();
    return note.empty() ? fallback : note;
}

bool hasSection(platform::Profile& profile, const char* wanted) {
    std::string names;
    profile.listSectionNames(names);
    const auto folded = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t at = 0; at < names.size() && names[at] != '\0'; at = names.find('\0', at) + 1) {
        const char* name = names.c_str() + at;
        std::size_t i = 0;
        while (name[i] != '\0' && wanted[i] != '\0' && folded(name[i]) == folded(wanted[i])) ++i;
        if (name[i] == '\0' && wanted[i] == '\0') return true;
    }
    return false;
}

// Why no Target was read: the file the run looked for, and what stood in its place.
std::string whyNoTarget(platform::Profile& config) {
    const std::string file = configName();
    std::string reason;
    switch (platform::examineFile(kConfigFile, reason)) {
    case platform::FileKind::Missing: {
        // Windows hides known extensions, and Notepad adds .txt.
        const std::string saved = std::string(kConfigFile) + ".txt";
        std::string ignored;
        if (platform::examineFile(saved.c_str(), ignored) != platform::FileKind::Missing) {
            return file + " is missing, but " + platform::systemPath(saved.c_str()) +
                   " is there: rename it without the .txt";
        }
        return file + " is missing (the tool reads it from the folder it is started in)";
    }
    case platform::FileKind::Folder: return file + " is a folder, not a file";
    case platform::FileKind::Unreadable: return file + " cannot be read: " + reason;
    case platform::FileKind::Readable: break;
    }
    if (!hasSection(config, "Config")) return file + " has no section [Config]";
    return "No Target in section [Config] of " + file;
}

// A value the code page cannot hold: which character, which code page, and where that comes from.
std::string unholdable(const RunState& s, const char* key) {
    const std::string character = s.config->firstUnholdable("Config", key);
    const platform::CodePageOrigin codePage = platform::libraryCodePage();
    const std::string page = "code page " + std::to_string(codePage.codePage);
    return std::string(key) + " in section [Config] of " + configName() +
           (character.empty() ? " does not fit in " + page : " holds " + character + ", which " + page +
                                                                 " cannot hold") +
           " (" + codePage.origin + "); nothing was changed";
}

// One line for people, on standard error: the file or folder involved and why.
std::string diagnosticFor(const RunState& s, Outcome outcome) {
    const std::string library = libraryName(s);
    switch (outcome) {
    case Outcome::Activated: return "Added " + areaAndLayer(s) + ", to " + library;
    case Outcome::AlreadyPresent:
        for (const SceneryEntry& entry : s.entries) {
            if (std::strcmp(entry.title, s.title) == 0) {
                return "Found as [" + std::string(entry.name) + "] in " + library + "; nothing was written";
            }
        }
        return "";
    case Outcome::InvalidTarget:
        return "Target=" + std::string(s.targetText) + " in " + configName() +
               " is none of FSX, FSXSE, P3DV1, P3DV2 (upper or lower case)";
    case Outcome::TargetMissing: return whyNoTarget(*s.config);
    case Outcome::RequestTitleMissing: return "No Title in section [Config] of " + configName();
    case Outcome::RequestPathMissing: return "No Path in section [Config] of " + configName();
    case Outcome::RequestTitleNotInCodePage: return unholdable(s, "Title");
    case Outcome::RequestPathNotInCodePage: return unholdable(s, "Path");
    case Outcome::LibraryTitleMissing:
        return "Section [" + sectionAt(s.sectionNames, s.entries.size()) + "] of " + library + " has no Title";
    case Outcome::LibraryPathMissing:
        return "Section [" + sectionAt(s.sectionNames, s.entries.size()) + "] of " + library + " has no Local";
    case Outcome::LibraryLayerMissing:
        return "Section [" + sectionAt(s.sectionNames, s.entries.size() - 1) + "] of " + library +
               " has no Layer above 0";
    case Outcome::LayersCorrupt:
        return "The highest layer of " + library + " is " + std::to_string(s.highestLayer) + ", but it has " +
               std::to_string(s.entries.size() - 1) + " areas";
    case Outcome::EmptyLists: return library + " has no area section, only " + std::to_string(s.entries.size()) +
                                     " section(s) in all";
    case Outcome::NoAreaNumberLeft: return library + " already has an area numbered 999";
    case Outcome::Removed:
        return "Removed [" + s.removal.section + "] (Layer " + std::to_string(s.removal.layer) + "; " +
               layerCount(s.removal.renumbered.size()) + " renumbered) from " + library;
    case Outcome::NotInLibrary:
        return "No area of " + library + " has the title " + s.title +
               (std::strcmp(s.entries.front().title, s.title) == 0 ? " (its header has it, and stays)" : "") +
               "; nothing was written";
    case Outcome::AreaNameRepeated:
        return library + " has more than one section named [" + s.removal.section +
               "]; taking the first out would bring the other into view, so nothing was written";
    case Outcome::OutOfMemory: return noteOr("Not enough memory to read " + library);
    case Outcome::WriteFailed: return noteOr("The system refused to write " + library);
    case Outcome::NoAppDataFolder: return noteOr("The system names no common application data folder");
    default: return noteOr(library);
    }
}

// Said on every run, successful ones too: the run serves the classic FSX all the same.
std::string steamEditionWarning(const RunState& s) {
    return "Target=" + std::string(s.targetText) + " in " + configName() +
           " selects the classic FSX, not FSX: Steam Edition (only its first five characters count); "
           "for the Steam Edition write Target=FSXSE";
}

// A dry run's report: what the real run would do, or how it would end.
void printDryRun(const RunState& s, Outcome outcome, const ResultEntry& result, const char* title) {
    const bool removal = s.operation == Operation::Remove;
    if (outcome == Outcome::Continue && removal) {
        std::printf("\n" BFQ_DRY_RULE "\n\nDry run: the scenery %s would be removed\nas [%s], Layer %d, from %s,\n"
                    "with %s renumbered\nNothing was changed.\n\n" BFQ_DRY_RULE "\n\n",
                    title, s.removal.section.c_str(), static_cast<int>(s.removal.layer), libraryName(s).c_str(),
                    layerCount(s.removal.renumbered.size()).c_str());
        return;
    }
    if (outcome == Outcome::Continue) {
        std::printf("\n" BFQ_DRY_RULE "\n\nDry run: the scenery %s would be activated\nas %s, in %s\n"
                    "Nothing was changed.\n\n" BFQ_DRY_RULE "\n\n",
                    title, areaAndLayer(s).c_str(), libraryName(s).c_str());
        return;
    }
    printResult(result, title);
    const std::size_t length = std::strlen(result.text);
    std::printf("%sDry run: the %s would end here with %d; nothing was changed.\n",
                length > 0 && result.text[length - 1] == '\n' ? "\n" : "\n\n", removal ? "removal" : "run",
                static_cast<int>(result.code));
}

}  // namespace

Outcome readRequestTitle(platform::Profile& config, char (&title)[kValueSize]) {
    std::memset(title, 0, sizeof title);
    if (config.readString("Config", "Title", title, sizeof title) == 0) return Outcome::RequestTitleMissing;
    // Editors save UTF-8; the library is read and written in the system's code page.
    if (!config.readsExactly("Config", "Title") ||
        platform::toLibraryCodePage(title, sizeof title) == platform::CodePageConversion::NotRepresentable) {
        return Outcome::RequestTitleNotInCodePage;
    }
    return Outcome::Continue;
}

Outcome readActivationRequest(platform::Profile& config, char (&title)[kValueSize], char (&path)[kValueSize]) {
    if (const Outcome o = readRequestTitle(config, title); o != Outcome::Continue) return o;
    std::memset(path, 0, sizeof path);
    if (config.readString("Config", "Path", path, sizeof path) == 0) return Outcome::RequestPathMissing;
    if (!config.readsExactly("Config", "Path") ||
        platform::toLibraryCodePage(path, sizeof path) == platform::CodePageConversion::NotRepresentable) {
        return Outcome::RequestPathNotInCodePage;
    }
    return Outcome::Continue;
}

namespace {

// How often a run reads the library again when another program changed it before the write.
constexpr int kReadAttempts = 3;

// From the library's reading to its write.
Outcome activateOnce(RunState& s) {
    Outcome o = loadLibrary(*s.library, s.sectionNames, s.entries, s.layers, s.title, s.path);
    if (o == Outcome::Continue) o = readActivationRequest(*s.config, s.title, s.path);
    if (o == Outcome::Continue) o = checkLayerConsistency(s.layers, s.entries.size(), s.target, s.highestLayer);
    if (o == Outcome::Continue) o = findTitle(s.entries, s.title);
    if (o == Outcome::Continue) o = nextAreaName(s.entries, s.newSectionName);
    if (o == Outcome::Continue) o = composeAreaSection(s.title, s.path, s.highestLayer, s.sectionText);
    if (o != Outcome::Continue) return o;
    platform::clearFailureNote();  // the write's own reason, if it fails, and no earlier one
    if (s.mode == RunMode::DryRun) return s.library->wouldBeWritten() ? o : Outcome::WriteFailed;
    return writeArea(*s.library, s.newSectionName, s.sectionText);
}

}  // namespace

Outcome openConfiguredLibrary(RunState& s) {
    s.config = std::make_unique<platform::Profile>(kConfigFile);
    if (s.config->readString("Config", "Target", s.targetText, sizeof s.targetText) == 0) {
        return Outcome::TargetMissing;
    }
    s.target = selectTarget(s.targetText);
    if (s.target == TargetSimulator::Invalid) return Outcome::InvalidTarget;

    const platform::Access access =
        s.mode == RunMode::DryRun ? platform::Access::ReadOnly : platform::Access::ReadWrite;
    Outcome o = resolveLibraryPath(s.target, s.relativePath, s.libraryPath);
    if (o == Outcome::Continue) {
        o = openLibrary(s.target, s.relativePath, s.libraryPath, s.library, s.sectionNames, access);
    }
    return o;
}

Outcome repeatWhileChanged(RunState& s, Outcome (*once)(RunState&)) {
    // The simulator and editors do not know our lock: a library they changed after the
    // reading is read again, so their change is kept and ours follows it.
    for (int attempt = 1;; ++attempt) {
        const Outcome o = once(s);
        if (o != Outcome::LibraryChangedSinceRead) return o;
        if (attempt == kReadAttempts) {
            platform::noteFailure(libraryName(s) + ": another program kept changing it while this run wrote; "
                                                   "nothing was written");
            return Outcome::WriteFailed;
        }
        s.entries.clear();
        s.layers.clear();
        s.library->listSectionNames(s.sectionNames);
    }
}

Outcome runActivation(RunState& s) {
    const Outcome o = openConfiguredLibrary(s);
    return o == Outcome::Continue ? repeatWhileChanged(s, activateOnce) : o;
}

RunResult runTool(RunMode mode, Operation operation) {
    printBanner();
    platform::clearFailureNote();
    Outcome outcome = Outcome::OutOfMemory;
    auto state = std::make_unique<RunState>();
    state->mode = mode;
    state->operation = operation;
    try {
        outcome = operation == Operation::Remove ? runRemoval(*state) : runActivation(*state);
    } catch (const std::bad_alloc&) {
        // The lists grow with the library; running out of memory there is the one
        // failure the standard library reports by throwing.
        outcome = Outcome::OutOfMemory;
    }
    const bool wouldWrite = mode == RunMode::DryRun && outcome == Outcome::Continue;
    const Outcome done = operation == Operation::Remove ? Outcome::Removed : Outcome::Activated;
    const ResultEntry& result = resultOf(wouldWrite ? done : outcome);
    const std::string title = platform::forStandardOutput(state->title);
    if (mode == RunMode::DryRun) {
        printDryRun(*state, outcome, result, title.c_str());
    } else {
        printResult(result, title.c_str());
    }
    std::fflush(stdout);
    // Standard output keeps its exact bytes; the lines for people go beside it, each on a
    // line of its own even where a message ends without a line feed.
    std::string lines;
    if (state->target == TargetSimulator::Fsx && looksLikeSteamEdition(state->targetText)) {
        lines += steamEditionWarning(*state) + "\n";
    }
    if (!wouldWrite) {
        const std::string line = diagnosticFor(*state, outcome);
        if (!line.empty()) lines += line + "\n";
    }
    // What the run did beside its own job (an earlier run's old library kept aside), for people.
    for (const std::string& aside : platform::notesAside()) lines += aside + "\n";
    if (!lines.empty()) {
        const std::size_t length = std::strlen(result.text);
        const bool midLine = mode == RunMode::Activate && length > 0 && result.text[length - 1] != '\n';
        std::fprintf(stderr, "%s%s", midLine ? "\n" : "", lines.c_str());
        std::fflush(stderr);
    }
    return result.code;
}

}  // namespace bfq

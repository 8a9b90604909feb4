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

// The platform layer's reason when it gave one, else what the run itself knows.
std::string noteOr(std::string fallback) {
    const std::string& note = platform::failureNote();
    return note.empty() ? fallback : note;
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
    case Outcome::TargetMissing: return "No Target in section [Config] of " + configName();
    case Outcome::RequestTitleMissing: return "No Title in section [Config] of " + configName();
    case Outcome::RequestPathMissing: return "No Path in section [Config] of " + configName();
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
    case Outcome::OutOfMemory: return noteOr("Not enough memory to read " + library);
    case Outcome::WriteFailed: return noteOr("The system refused to write " + library);
    case Outcome::NoAppDataFolder: return noteOr("The system names no common application data folder");
    default: return noteOr(library);
    }
}

// A dry run's report: what the real run would do, or how it would end.
void printDryRun(const RunState& s, Outcome outcome, const ResultEntry& result) {
    if (outcome == Outcome::Continue) {
        std::printf("\n" BFQ_DRY_RULE "\n\nDry run: the scenery %s would be activated\nas %s, in %s\n"
                    "Nothing was changed.\n\n" BFQ_DRY_RULE "\n\n",
                    s.title, areaAndLayer(s).c_str(), libraryName(s).c_str());
        return;
    }
    printResult(result, s.title);
    const std::size_t length = std::strlen(result.text);
    std::printf("%sDry run: the run would end here with %d; nothing was changed.\n",
                length > 0 && result.text[length - 1] == '\n' ? "\n" : "\n\n", static_cast<int>(result.code));
}

}  // namespace

Outcome readActivationRequest(platform::Profile& config, char (&title)[kValueSize], char (&path)[kValueSize]) {
    std::memset(title, 0, sizeof title);
    if (config.readString("Config", "Title", title, sizeof title) == 0) return Outcome::RequestTitleMissing;
    // Editors save UTF-8; the library is read and written in the system's code page.
    if (!config.readsExactly("Config", "Title") ||
        platform::toLibraryCodePage(title, sizeof title) == platform::CodePageConversion::NotRepresentable) {
        return Outcome::RequestTitleNotInCodePage;
    }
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
    if (o != Outcome::Continue || s.mode == RunMode::DryRun) return o;
    platform::clearFailureNote();  // the write's own reason, if it fails, and no earlier one
    return writeArea(*s.library, s.newSectionName, s.sectionText);
}

}  // namespace

Outcome runActivation(RunState& s) {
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
    if (o != Outcome::Continue) return o;
    // The simulator and editors do not know our lock: a library they changed after the
    // reading is read again, so their change is kept and the new area follows it.
    for (int attempt = 1;; ++attempt) {
        o = activateOnce(s);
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

RunResult runTool(RunMode mode) {
    printBanner();
    platform::clearFailureNote();
    Outcome outcome = Outcome::OutOfMemory;
    auto state = std::make_unique<RunState>();
    state->mode = mode;
    try {
        outcome = runActivation(*state);
    } catch (const std::bad_alloc&) {
        // The lists grow with the library; running out of memory there is the one
        // failure the standard library reports by throwing.
        outcome = Outcome::OutOfMemory;
    }
    const bool wouldWrite = mode == RunMode::DryRun && outcome == Outcome::Continue;
    const ResultEntry& result = resultOf(wouldWrite ? Outcome::Activated : outcome);
    if (mode == RunMode::DryRun) {
        printDryRun(*state, outcome, result);
    } else {
        printResult(result, state->title);
    }
    std::fflush(stdout);
    if (!wouldWrite) {
        // Standard output keeps its exact bytes; the line for people goes beside it, on a
        // line of its own even where a message ends without a line feed.
        const std::string line = diagnosticFor(*state, outcome);
        const std::size_t length = std::strlen(result.text);
        if (!line.empty()) {
            const bool midLine = mode == RunMode::Activate && length > 0 && result.text[length - 1] != '\n';
            std::fprintf(stderr, "%s%s\n", midLine ? "\n" : "", line.c_str());
        }
    }
    // What the run did beside its own job (an earlier run's old library kept aside), for people.
    for (const std::string& aside : platform::notesAside()) std::fprintf(stderr, "%s\n", aside.c_str());
    std::fflush(stderr);
    return result.code;
}

}  // namespace bfq

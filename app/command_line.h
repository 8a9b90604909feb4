#pragma once

// What the tool was asked to do. Installers call it with no argument, and that run
// stays exactly as it always was; the options only add ways to learn about it.

namespace bfq {

enum class Command {
    Run,      // no argument: the activation
    DryRun,   // --dry-run: the whole run but the write
    Remove,   // --remove: takes the scenery out again, for uninstallers
    RemoveDryRun,  // --remove --dry-run: the whole removal but the write
    Help,     // --help, -h, /?
    Version,  // --version
    Misused,  // anything else: nothing is read or written
};

// The usual exit status for a command line the program does not understand (EX_USAGE).
inline constexpr int kUsageExitStatus = 64;

Command parseCommandLine(int argc, const char* const* argv);

// The texts of the options that answer without a run.
void printHelp();
void printVersion();
// On standard error: what was wrong with the command line, and the usage.
void printUsage(int argc, const char* const* argv);

}  // namespace bfq

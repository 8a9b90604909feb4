/*
 * Turns the arguments into a Command and prints the texts of the commands that answer without a
 * run. Help and version go to standard output; a misused command line gets what was wrong and the
 * usage on standard error. Only --remove and --dry-run may be combined, once each and in either
 * order.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

namespace bfq {

namespace {

// Printed after printUsage's reason; the same line appears in kHelp.
constexpr const char* kUsage = "usage: brackenfelloquist [--remove] [--dry-run] | --help | --version\n";

// BFQ_VERSION must be a string-literal macro wherever this compiles, since adjacent literals join
// into one string at compile time.
constexpr const char* kHelp =
    "Brackenfelloquist " BFQ_VERSION " adds one scenery folder to the scenery library (Scenery.cfg)\n"
    "of FSX, FSX: Steam Edition, Prepar3D v1 or Prepar3D v2, as a new [Area.NNN] section.\n"
    "\n"
    "usage: brackenfelloquist [--remove] [--dry-run] | --help | --version\n"
    "  (no argument)    read BrackenfelloquistConfig.ini in the current folder and add its scenery\n"
    "  --dry-run        the whole run but the write: which library and area it would be, or how\n"
    "                   the run would be refused, with the same result code; nothing is changed\n"
    "  --remove         take the scenery out again (for uninstallers): the first area whose Title\n"
    "                   is the configuration's Title goes, and the layers above it move down by\n"
    "                   one; Path is not needed. 1 removed, 2 not in the library (nothing\n"
    "                   written), the other codes as for a run\n"
    "  --remove --dry-run  which area would go and how many layers would be renumbered, or how\n"
    "                   the removal would be refused, with the same result code; nothing is changed\n"
    "  -h, --help, /?   this text\n"
    "  --version        the version\n"
    "\n"
    "BrackenfelloquistConfig.ini, in the folder the tool is started in:\n"
    "  [Config]\n"
    "  Target=FSX                       FSX, FSXSE, P3DV1 or P3DV2; only the first five characters\n"
    "                                   count, so FSX-SE selects FSX, not the Steam Edition\n"
    "  Title=My Scenery                 the scenery's title in the library\n"
    "  Path=Addon Scenery\\My Scenery    its folder, written as the area's Local\n"
    "\n"
    "The library, below the common application data folder (C:\\ProgramData on Windows):\n"
    "  FSX \\Microsoft\\FSX\\Scenery.cfg, FSXSE \\Microsoft\\FSX-SE\\Scenery.cfg (else FSX's),\n"
    "  P3DV1 \\Lockheed Martin\\Prepar3D\\Scenery.cfg, P3DV2 \\Lockheed Martin\\Prepar3D v2\\Scenery.cfg.\n"
    "  The Linux build looks in $WINEPREFIX/drive_c/ProgramData; without WINEPREFIX in ~/.wine,\n"
    "  or, for FSXSE, in the Proton prefix of Steam app 314160 that holds the library.\n"
    "\n"
    "Result codes (the exit status):\n"
    "    1  added                          2  already in the library, nothing written\n"
    "   -1  Target not recognised         -4  no Target in the configuration file\n"
    "   -2, -3, -4  a library section without Title, Local or Layer\n"
    "   -5, -6  no Title or Path in the configuration file\n"
    "   -7  layer numbering corrupt       -9  the library has no area\n"
    "  -14  library missing, unreadable or busy\n"
    "  -15  no common application data folder\n"
    "  -16  library not written (it is left as it was)\n"
    "When a run fails, a line on standard error names the file and the reason.\n";

}  // namespace

Command parseCommandLine(int argc, const char* const* argv) {
    // No argument at all is the installer's activation run.
    if (argc <= 1) return Command::Run;
    const auto is = [&](int i, const char* option) { return std::strcmp(argv[i], option) == 0; };
    // With two arguments only that pair counts, so --dry-run --dry-run or --remove --help gives
    // Misused.
    if (argc == 3) {
        // The one pair that goes together, in either order.
        const bool pair = (is(1, "--remove") && is(2, "--dry-run")) || (is(1, "--dry-run") && is(2, "--remove"));
        return pair ? Command::RemoveDryRun : Command::Misused;
    }
    // Three or more arguments never form a valid command.
    if (argc > 3) return Command::Misused;
    const char* argument = argv[1];
    // From here there is exactly one argument. Matching is exact and case-sensitive, so --Remove
    // or --dry-run=1 gives Misused.
    if (std::strcmp(argument, "--dry-run") == 0) return Command::DryRun;
    if (std::strcmp(argument, "--remove") == 0) return Command::Remove;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "/?") == 0) {
        return Command::Help;
    }
    if (std::strcmp(argument, "--version") == 0) return Command::Version;
    return Command::Misused;
}

// fputs adds no newline; kHelp ends with its own.
void printHelp() { std::fputs(kHelp, stdout); }

void printVersion() { std::fputs("Brackenfelloquist " BFQ_VERSION "\n", stdout); }

void printUsage(int argc, const char* const* argv) {
    // Called for a Misused command line, where argc is at least 2, so argv[1] exists. More than
    // one argument means a wrong combination rather than one unknown word.
    if (argc > 2) {
        std::fputs("brackenfelloquist: only --remove and --dry-run go together, once each\n", stderr);
    } else {
        std::fprintf(stderr, "brackenfelloquist: unknown argument '%s'\n", argv[1]);
    }
    std::fputs(kUsage, stderr);
}

}  // namespace bfq

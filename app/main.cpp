#include "command_line.h"
#include "run_driver.h"

// With no argument the configuration file in the working folder says what to do, and
// nothing is asked: that is how installers call the tool.
int main(int argc, char** argv) {
    switch (bfq::parseCommandLine(argc, argv)) {
    case bfq::Command::Run: return bfq::runTool();
    case bfq::Command::DryRun: return bfq::runTool(bfq::RunMode::DryRun);
    case bfq::Command::Remove: return bfq::runTool(bfq::RunMode::Activate, bfq::Operation::Remove);
    case bfq::Command::RemoveDryRun: return bfq::runTool(bfq::RunMode::DryRun, bfq::Operation::Remove);
    case bfq::Command::Help: bfq::printHelp(); return 0;
    case bfq::Command::Version: bfq::printVersion(); return 0;
    case bfq::Command::Misused: break;
    }
    bfq::printUsage(argc, argv);
    return bfq::kUsageExitStatus;
}

#pragma once

#include "outcome.h"
#include "result_codes.h"
#include "run_state.h"

namespace bfq {

// Reads the request's Title from the configuration file, in the library's code page.
Outcome readRequestTitle(platform::Profile& config, char (&title)[kValueSize]);

// Reads the request's Title and Path from the configuration file.
Outcome readActivationRequest(platform::Profile& config, char (&title)[kValueSize], char (&path)[kValueSize]);

// The phases of a run in their fixed order, up to the outcome that ends it. A dry run
// that would write ends with Continue, everything ready but the write.
Outcome runActivation(RunState& state);

// Reads Target from the configuration file, selects, locates, holds and lists the library.
Outcome openConfiguredLibrary(RunState& state);

// Runs once from the library's reading to its write, and again (at most three times in all)
// while another program changed the library between the two.
Outcome repeatWhileChanged(RunState& state, Outcome (*once)(RunState&));

// The removal an uninstaller asks for (--remove): the run's reading and checks, then the area
// of the request's title taken out and the layers above it renumbered.
Outcome runRemoval(RunState& state);

// One whole run: banner, phases, report; a line on standard error that names the
// file involved. Returns the result code.
RunResult runTool(RunMode mode = RunMode::Activate, Operation operation = Operation::Add);

}  // namespace bfq

#include <cstring>

#include "activation_checks.h"
#include "diagnostics.h"
#include "run_driver.h"

namespace bfq {

namespace {

// From the library's reading to its write, as the run goes, the request being its Title alone.
Outcome removeOnce(RunState& s) {
    Outcome o = loadLibrary(*s.library, s.sectionNames, s.entries, s.layers, s.title, s.path);
    if (o == Outcome::Continue) o = readRequestTitle(*s.config, s.title);
    const std::vector<std::int32_t> inFileOrder = s.layers;  // the check sorts them
    if (o == Outcome::Continue) o = checkLayerConsistency(s.layers, s.entries.size(), s.target, s.highestLayer);
    std::size_t index = 0;
    if (o == Outcome::Continue) o = findAreaToRemove(s.entries, s.title, index);
    if (o == Outcome::Continue) o = planRemoval(s.sectionNames, inFileOrder, index, s.removal);
    if (o != Outcome::Continue) return o;
    platform::clearFailureNote();  // the write's own reason, if it fails, and no earlier one
    if (s.mode == RunMode::DryRun) return s.library->wouldBeWritten() ? o : Outcome::WriteFailed;
    return removeArea(*s.library, s.removal);
}

}  // namespace

Outcome runRemoval(RunState& s) {
    const Outcome o = openConfiguredLibrary(s);
    return o == Outcome::Continue ? repeatWhileChanged(s, removeOnce) : o;
}

}  // namespace bfq

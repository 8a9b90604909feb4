#pragma once

// Why the latest failure happened, in words for people: the file or folder involved
// and the system's reason. The run driver prints it on standard error after the
// tool's own report; standard output never carries it.

#include <string>
#include <vector>

namespace bfq::platform {

// Records the reason for the failure at hand, replacing an earlier one.
void noteFailure(std::string text);

// The last reason recorded, empty when there is none.
const std::string& failureNote();

void clearFailureNote();

// What a run did that the user should know although the run goes on (it kept a file aside);
// printed on standard error before the run's own line.
void noteAside(std::string text);
const std::vector<std::string>& notesAside();

}  // namespace bfq::platform

#pragma once

// Why the latest failure happened, in words for people: the file or folder involved
// and the system's reason. The run driver prints it on standard error after the
// tool's own report; standard output never carries it.

#include <string>

namespace bfq::platform {

// Records the reason for the failure at hand, replacing an earlier one.
void noteFailure(std::string text);

// The last reason recorded, empty when there is none.
const std::string& failureNote();

void clearFailureNote();

}  // namespace bfq::platform

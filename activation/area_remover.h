#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"
#include "profile.h"
#include "scenery_entry.h"

namespace bfq {

// What an uninstall takes out of the library: one area, and the layer numbers that close the gap.
struct RemovalPlan {
    std::string section;                  // the area's name, whole (an entry keeps at most 128 characters)
    std::int32_t layer = 0;               // its layer
    std::vector<std::string> renumbered;  // the areas whose layer goes down by one, in file order
    std::vector<std::int32_t> newLayers;  // their new layers
};

// The first area, in file order, whose title is exactly this one; the header is never taken.
// NotInLibrary when there is none.
Outcome findAreaToRemove(const std::vector<SceneryEntry>& entries, const char* title, std::size_t& index);

// Every area whose layer is above the removed one's goes down by one, so a sound library stays
// sound (its highest layer is its number of areas) and the others keep their order. layers holds
// one layer per area in file order. AreaNameRepeated when another section has the area's name.
Outcome planRemoval(const std::string& sectionNames, const std::vector<std::int32_t>& layers, std::size_t index,
                    RemovalPlan& plan);

Outcome removeArea(platform::Profile& library, const RemovalPlan& plan);

}  // namespace bfq

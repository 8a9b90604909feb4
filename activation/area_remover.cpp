#include "area_remover.h"

#include <algorithm>
#include <cstring>

#include "area_writer.h"

namespace bfq {

namespace {

// Whether a lookup of either name reaches the same section: a name may end in blanks (space, tab,
// vertical tab, form feed, Ctrl-Z) only when a NUL cut it short, and a lookup drops them.
bool reachSameSection(const char* a, const char* b) {
    const auto reached = [](const char* name) {
        std::string text = name;
        while (!text.empty() && std::strchr(" \t\v\f\r\n\x1A", text.back()) != nullptr) text.pop_back();
        return text;
    };
    return sameSectionName(reached(a).c_str(), reached(b).c_str());
}

std::vector<const char*> namesIn(const std::string& sectionNames) {
    std::vector<const char*> names;
    for (const char* name = sectionNames.c_str(); *name != '\0'; name += std::strlen(name) + 1) names.push_back(name);
    return names;
}

}  // namespace

Outcome findAreaToRemove(const std::vector<SceneryEntry>& entries, const char* title, std::size_t& index) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (std::strcmp(entries[i].title, title) == 0) {
            index = i;
            return Outcome::Continue;
        }
    }
    return Outcome::NotInLibrary;
}

Outcome planRemoval(const std::string& sectionNames, const std::vector<std::int32_t>& layers, std::size_t index,
                    RemovalPlan& plan) {
    const std::vector<const char*> names = namesIn(sectionNames);
    plan = RemovalPlan{};
    plan.section = names[index];
    plan.layer = layers[index - 1];
    // Every reader sees only the first of sections that share a name: taking it away would bring
    // the other one, never read nor checked, into view.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != index && reachSameSection(names[i], names[index])) return Outcome::AreaNameRepeated;
    }
    // A layer below 1 holds no place in the numbering from 1 up: nothing moves down into it, and
    // no layer is ever brought down to 0, which the next run would refuse.
    if (plan.layer < 1) return Outcome::Continue;
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (layers[i - 1] <= plan.layer) continue;
        const auto same = [&](const std::string& n) { return reachSameSection(n.c_str(), names[i]); };
        if (std::any_of(plan.renumbered.begin(), plan.renumbered.end(), same)) continue;  // one section, read twice
        plan.renumbered.emplace_back(names[i]);
        plan.newLayers.push_back(layers[i - 1] - 1);
    }
    return Outcome::Continue;
}

Outcome removeArea(platform::Profile& library, const RemovalPlan& plan) {
    std::vector<platform::LayerChange> changes;
    for (std::size_t i = 0; i < plan.renumbered.size(); ++i) {
        changes.push_back({plan.renumbered[i].c_str(), plan.newLayers[i]});
    }
    switch (library.removeSection(plan.section.c_str(), changes.data(), changes.size())) {
    case platform::WriteStatus::Written: return Outcome::Removed;
    case platform::WriteStatus::ChangedSinceRead: return Outcome::LibraryChangedSinceRead;
    case platform::WriteStatus::Failed: break;
    }
    return Outcome::WriteFailed;
}

}  // namespace bfq

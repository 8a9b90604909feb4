#pragma once

// Which Wine prefix stands for the Windows machine on Linux: WINEPREFIX when it is set,
// else ~/.wine, or, for FSX: Steam Edition, the prefix Steam's Proton made for it.

#include <string>
#include <vector>

#include "profile.h"

namespace bfq::platform {

// The prefix's ProgramData folder, found as the user's environment and files decide.
// On failure it notes which folder it looked for and why there.
bool wineProgramData(std::string& folder, const FolderQuery& query = {});

// Every Steam library folder: the Steam roots below home, then each path their
// steamapps/libraryfolders.vdf lists, in that order.
std::vector<std::string> steamLibraryFolders(const std::string& home);

// The "path" values of a libraryfolders.vdf text, in its order (also the older form,
// where the numbered keys hold the paths themselves).
std::vector<std::string> libraryFoldersIn(const std::string& vdfText);

}  // namespace bfq::platform

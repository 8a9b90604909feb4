// Without WINEPREFIX the Linux build finds FSX: Steam Edition in the prefix Steam's Proton
// made for it, in any Steam library: fake Steam trees below a scratch home folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_runs.h"
#include "run_harness.h"

using namespace bfq::test;

namespace {

// The Proton prefix of Steam app 314160 (the app the tool's error message names) down to its
// ProgramData folder, relative to a Steam root or a library folder; appending kFsx or kFsxSe
// reaches a library.
const std::string kProton = "steamapps/compatdata/314160/pfx/drive_c/ProgramData/";
const std::string kNativeSteam = "home/.steam/steam/";
const std::string kLocalSteam = "home/.local/share/Steam/";
const std::string kFlatpakSteam = "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/";
// The ~/.wine fallback. The cases expect it to win only when it holds the target's own library, or
// when no Proton prefix holds one.
const std::string kHomeWine = "home/.wine/drive_c/ProgramData/";

// One row of the table. cases() fills it by position, so the member order matters: name, target,
// libraries, files, code, added, setWinePrefix.
struct ProtonCase {
    const char* name;
    std::string target;
    std::vector<std::string> libraries;                             // below the scratch folder, each 3 areas
    std::vector<std::pair<std::string, std::string>> files = {};    // more files; "@" stands for the scratch folder
    // The tool's own code, passed through shellStatus before it is compared with the exit status;
    // 1 means an area was added.
    int code = 1;
    // Left empty in every row whose code is not 1, where no library may change.
    std::string added = {};  // the one library that gains the area
    bool setWinePrefix = false;  // the sandbox's own (empty) prefix
};

void PrintTo(const ProtonCase& c, std::ostream* os) { *os << c.name; }

// Builds a libraryfolders.vdf in the nested form: one block per path, keyed by its index from 0,
// each listing app 314160 under apps. An empty list gives only the outer braces.
std::string vdf(const std::vector<std::string>& paths) {
    std::string text = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-1234\"\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] +
                "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"314160\"\t\t\"13453127515\"\n\t\t}\n\t}\n";
    }
    return text + "}\n";
}

// Rows are aggregates in member order. The older_library_list row writes the flat form by hand, in
// which a numbered key maps straight to a path.
std::vector<ProtonCase> cases() {
    const std::string fsxSe = kProton + kFsxSe;
    return {
        {"native_steam_root", "FSXSE", {kNativeSteam + fsxSe}, {}, 1, kNativeSteam + fsxSe},
        {"local_share_steam_root", "FSXSE", {kLocalSteam + fsxSe}, {}, 1, kLocalSteam + fsxSe},
        {"flatpak_steam_root", "FSXSE", {kFlatpakSteam + fsxSe}, {}, 1, kFlatpakSteam + fsxSe},
        {"home_wine_first", "FSXSE", {kHomeWine + kFsxSe, kNativeSteam + fsxSe}, {}, 1, kHomeWine + kFsxSe},
        // ~/.wine wins with the target's own library only: its classic FSX must not hide FSX-SE under Proton.
        {"proton_library_before_the_home_wine_fallback", "FSXSE", {kHomeWine + kFsx, kNativeSteam + fsxSe}, {}, 1,
         kNativeSteam + fsxSe},
        {"home_wine_fallback_when_no_proton_prefix_holds_one", "FSXSE", {kHomeWine + kFsx}, {}, 1, kHomeWine + kFsx},
        {"proton_prefix_with_the_fsx_fallback", "FSXSE", {kLocalSteam + kProton + kFsx}, {}, 1,
         kLocalSteam + kProton + kFsx},
        {"library_folder_listed_by_steam", "FSXSE", {"games/SteamLibrary/" + fsxSe},
         {{kLocalSteam + "steamapps/libraryfolders.vdf", vdf({"@/home/.local/share/Steam", "@/games/SteamLibrary"})}},
         1, "games/SteamLibrary/" + fsxSe},
        {"first_library_folder_that_holds_it", "FSXSE", {"disk2/Steam/" + fsxSe},
         {{kNativeSteam + "steamapps/libraryfolders.vdf", vdf({"@/disk1/Steam", "@/disk2/Steam"})},
          {"disk1/Steam/" + kProton + "Microsoft/readme.txt", "a prefix without the library"}},
         1, "disk2/Steam/" + fsxSe},
        {"older_library_list", "FSXSE", {"old/SteamLibrary/" + fsxSe},
         {{kFlatpakSteam + "steamapps/libraryfolders.vdf",
           "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1600000000\"\n\t\"1\"\t\t\"@/old/SteamLibrary\"\n}\n"}},
         1, "old/SteamLibrary/" + fsxSe},
        {"fsx_has_no_proton_search", "FSX", {kNativeSteam + kProton + kFsx}, {{kHomeWine + "placeholder", ""}}, -14},
        {"wineprefix_set_always_wins", "FSXSE", {kNativeSteam + fsxSe}, {}, -14, "", true},
        {"nothing_anywhere", "FSXSE", {}, {{kNativeSteam + "steamapps/libraryfolders.vdf", vdf({"@/nowhere"})}}, -15},
    };
}

class ProtonSearch : public testing::TestWithParam<ProtonCase> {};

TEST_P(ProtonSearch, FindsTheLibraryWithoutWinePrefix) {
    if (ToolUnderTest::fromEnvironment().underWine()) GTEST_SKIP() << "the prefix search is the Linux build's";
    const ProtonCase& c = GetParam();
    Sandbox box;
    box.writeConfig(config(c.target));
    // The absolute scratch path. It replaces each '@' in the extra files, so a vdf names real
    // folders inside the sandbox.
    const std::string root = box.scratch().path();
    for (const std::string& relative : c.libraries) writeFile(root + "/" + relative, library(3));
    // Bound by value, so the '@' replacements change a copy and leave the case table intact for
    // other runs.
    for (auto [relative, bytes] : c.files) {
        for (std::size_t at; (at = bytes.find('@')) != std::string::npos;) bytes.replace(at, 1, root);
        writeFile(root + "/" + relative, bytes);
    }

    RunOptions options;
    // If WINEPREFIX stayed set, the run would use it and never search. The wineprefix row keeps it
    // on purpose: the sandbox's empty prefix still wins over a Proton library, hence -14.
    if (!c.setWinePrefix) options.unset = {"WINEPREFIX"};
    const RunOutput result = box.run(options);

    EXPECT_EQ(result.exitStatus, shellStatus(c.code)) << result.err;
    // library(3) holds three areas, so the one library named in c.added gains Area.004 at Layer 4.
    // Every other library must stay byte for byte as written.
    for (const std::string& relative : c.libraries) {
        const std::string expected =
            relative == c.added ? library(3) + addedSection("Area.004", kTitle, kPath, 4) : library(3);
        EXPECT_EQ(readFile(root + "/" + relative), expected) << relative;
    }
    if (c.code == 1) {
        // On success, standard error names the absolute path of the library that got the area.
        EXPECT_NE(result.err.find(root + "/" + c.added), std::string::npos) << result.err;
    }
    if (c.code == -15) {
        EXPECT_NE(result.err.find("no Proton prefix of Steam app 314160"), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProtonSearch, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ProtonCase>& p) { return std::string(p.param.name); });

}  // namespace

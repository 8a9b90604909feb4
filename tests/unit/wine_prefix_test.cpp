// Steam's list of library folders, as each Steam version writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix/wine_prefix.h"

namespace {

// One text in the VDF layout and the library folder paths expected from it, in the order they
// appear.
struct VdfCase {
    const char* name;
    std::string text;
    std::vector<std::string> folders;
};

void PrintTo(const VdfCase& c, std::ostream* os) { *os << c.name; }

class LibraryFolders : public testing::TestWithParam<VdfCase> {};

// libraryFoldersIn is given the file's text, not a path to the file.
TEST_P(LibraryFolders, ListedInOrder) {
    EXPECT_EQ(bfq::platform::libraryFoldersIn(GetParam().text), GetParam().folders);
}

// In the newer layout each numbered block's "path" value counts, while in the older one a numbered
// key's value is itself the path; escaped quotes and backslashes are unescaped, // lines are
// skipped, keys under "apps" give nothing, a value cut off before its closing quote is still
// returned and empty text gives no folders.
INSTANTIATE_TEST_SUITE_P(
    Texts, LibraryFolders,
    testing::Values(
        VdfCase{"todays_form",
                "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-42\"\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n"
                "\t\t\"apps\"\n\t\t{\n\t\t\t\"314160\"\t\t\"1\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games\"\n\t}\n}\n",
                {"/home/u/.local/share/Steam", "/mnt/games"}},
        VdfCase{"older_form", "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"16\"\n\t\"1\"\t\t\"/mnt/old\"\n}\n",
                {"/mnt/old"}},
        VdfCase{"escapes_and_spaces", "\"libraryfolders\" { \"0\" { \"path\" \"/mnt/My \\\"Games\\\"\\\\x\" } }",
                {"/mnt/My \"Games\"\\x"}},
        VdfCase{"comments_skipped", "// written by Steam\n\"libraryfolders\"\n{\n// \"path\" \"/no\"\n\"0\" { \"path\" \"/yes\" }\n}",
                {"/yes"}},
        VdfCase{"app_numbers_are_no_folders", "\"libraryfolders\" { \"0\" { \"apps\" { \"314160\" \"9\" } } }", {}},
        VdfCase{"cut_short", "\"libraryfolders\" { \"0\" { \"path\" \"/half", {"/half"}},
        VdfCase{"empty", "", {}}),
    [](const testing::TestParamInfo<VdfCase>& p) { return std::string(p.param.name); });

}  // namespace

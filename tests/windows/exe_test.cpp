// The Windows executable as a file: what Windows reads from it before running it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "pe_image.h"
#include "scratch.h"

using namespace bfq::test;

namespace {

const PeImage& exe() {
    static const PeImage image = readPeImage(readFile(BFQ_WINDOWS_EXE).value());
    return image;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return s;
}

// The version resource holds its texts as UTF-16.
std::string utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += {c, '\0'};
    return wide;
}

TEST(WindowsExe, IsA64BitConsoleProgram) {
    EXPECT_EQ(exe().machine, 0x8664);
    // Console subsystem: a batch file waits for it, sees its report and gets its result code.
    EXPECT_EQ(exe().subsystem, 3);
}

TEST(WindowsExe, ImportsOnlySystemDlls) {
    // The C and C++ runtimes are linked in: the .exe runs without any DLL shipped beside it.
    const std::set<std::string> system = {"kernel32.dll", "advapi32.dll", "shell32.dll",
                                          "msvcrt.dll",   "user32.dll",   "ntdll.dll"};
    ASSERT_FALSE(exe().imports.empty());
    for (const auto& [dll, functions] : exe().imports) EXPECT_TRUE(system.count(lowered(dll))) << dll;
}

TEST(WindowsExe, UsesTheSystemsProfileAndFolderFunctions) {
    const std::pair<std::string, std::string> expected[] = {
        {"kernel32.dll", "GetPrivateProfileStringA"},    {"kernel32.dll", "GetPrivateProfileIntA"},
        {"kernel32.dll", "GetPrivateProfileSectionNamesA"}, {"kernel32.dll", "WritePrivateProfileSectionA"},
        {"shell32.dll", "SHGetFolderPathA"},
    };
    for (const auto& [dll, function] : expected) {
        const auto imported = std::find_if(exe().imports.begin(), exe().imports.end(),
                                           [&](const auto& entry) { return lowered(entry.first) == dll; });
        ASSERT_NE(imported, exe().imports.end()) << dll;
        EXPECT_NE(std::find(imported->second.begin(), imported->second.end(), function), imported->second.end())
            << dll << " " << function;
    }
}

TEST(WindowsExe, ManifestAsksForTheInvokersRightsOnly) {
    // Type 24 (RT_MANIFEST), id 1: the one manifest Windows reads when it starts an .exe.
    const auto manifest = exe().resources.find({24, 1});
    ASSERT_NE(manifest, exe().resources.end());
    const std::string& text = manifest->second;
    EXPECT_EQ(text, readFile(BFQ_MANIFEST_SOURCE).value());
    const std::size_t element = text.find("<requestedExecutionLevel ");
    ASSERT_NE(element, std::string::npos);
    EXPECT_EQ(text.find("<requestedExecutionLevel", element + 1), std::string::npos);
    const std::string attributes = text.substr(element, text.find("/>", element) - element);
    EXPECT_NE(attributes.find(" level=\"asInvoker\""), std::string::npos) << attributes;
    EXPECT_NE(attributes.find(" uiAccess=\"false\""), std::string::npos) << attributes;
}

TEST(WindowsExe, ManifestDeclaresEveryWindowsFromVistaOn) {
    // Without these Windows runs the tool with the behaviour it keeps for programs written for Vista.
    struct Os {
        const char* name;
        const char* id;
    };
    const Os expected[] = {
        {"Windows Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},
        {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
    };
    const auto manifest = exe().resources.find({24, 1});
    ASSERT_NE(manifest, exe().resources.end());
    const std::string& text = manifest->second;
    const std::size_t begin = text.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">");
    const std::size_t end = text.find("</compatibility>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string compatibility = text.substr(begin, end - begin);
    std::size_t declared = 0;
    for (std::size_t at = compatibility.find("<supportedOS "); at != std::string::npos;
         at = compatibility.find("<supportedOS ", at + 1)) {
        ++declared;
    }
    EXPECT_EQ(declared, std::size(expected));
    for (const Os& os : expected) {
        EXPECT_NE(compatibility.find("<supportedOS Id=\"" + std::string(os.id) + "\"/>"), std::string::npos) << os.name;
    }
}

TEST(WindowsExe, KeepsAddressSpaceRandomisationAndNonExecutableData) {
    struct Flag {
        const char* name;
        std::uint16_t bit;
    };
    for (const Flag& flag : {Flag{"DYNAMIC_BASE", 0x0040}, Flag{"HIGH_ENTROPY_VA", 0x0020}, Flag{"NX_COMPAT", 0x0100}}) {
        EXPECT_EQ(exe().dllCharacteristics & flag.bit, flag.bit) << flag.name;
    }
    // Windows can move the image only with its relocations.
    EXPECT_EQ(exe().characteristics & 0x0001, 0) << "relocations stripped";
    EXPECT_GT(exe().relocationsSize, 0u);
}

// LICENSE's "Copyright (c) <years> <holder>" line.
std::string licenceLine() {
    const std::string licence = readFile(BFQ_LICENSE_FILE).value();
    const std::size_t at = licence.find("\nCopyright (c) ");
    if (at == std::string::npos) return {};
    return licence.substr(at + 1, licence.find('\n', at + 1) - at - 1);
}

TEST(WindowsExe, VersionResourceNamesTheLicenceHolder) {
    const auto version = exe().resources.find({16, 1});  // RT_VERSION
    ASSERT_NE(version, exe().resources.end());
    const auto texts = versionTexts(version->second);
    const std::string line = licenceLine();
    ASSERT_FALSE(line.empty()) << "no copyright line in " << BFQ_LICENSE_FILE;
    // "Copyright (c) 2026 the Brackenfelloquist authors": the holder follows the years.
    const std::size_t years = std::string("Copyright (c) ").size();
    const std::string holder = line.substr(line.find(' ', years) + 1);
    ASSERT_TRUE(texts.count("LegalCopyright"));
    ASSERT_TRUE(texts.count("CompanyName"));
    EXPECT_EQ(texts.at("LegalCopyright"), line);
    EXPECT_EQ(texts.at("CompanyName"), holder);
    EXPECT_EQ(texts.at("ProductName"), "Brackenfelloquist");
}

TEST(WindowsExe, VersionResourceNamesTheProduct) {
    const auto version = exe().resources.find({16, 1});  // RT_VERSION
    ASSERT_NE(version, exe().resources.end());
    const std::string& v = version->second;
    // The fixed part starts with its signature; file and product version 1.6 sit in its high words.
    const std::size_t fixed = v.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixed, std::string::npos);
    ASSERT_LE(fixed + 24, v.size());
    EXPECT_EQ(v.substr(fixed + 8, 4), std::string("\x06\x00\x01\x00", 4));
    EXPECT_EQ(v.substr(fixed + 16, 4), std::string("\x06\x00\x01\x00", 4));
    for (const char* text : {"ProductName", "Brackenfelloquist", "ProductVersion", "1.6", "brackenfelloquist.exe"}) {
        EXPECT_NE(v.find(utf16(text)), std::string::npos) << text;
    }
}

}  // namespace

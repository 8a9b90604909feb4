// Answers questions about INI files through the system's own profile functions, so
// that the native layer can be held against them. One process answers a whole batch:
// under Wine a process start costs far more than a call.
//
//   profile_probe REQUESTS ANSWERS   one answer line per request line
//   profile_probe --acp              prints the ANSI code page
//
// Requests, fields separated by one space, text fields in hex so that any byte fits:
//   F <path>                  the file the following requests ask about
//   N                         -> <count> <list up to and including its closing NUL>
//   S <section> <key> <size>  -> <count> <the whole buffer, pre-filled with '#'>
//   I <section> <key>         -> <value read with the default -777>
//   P <section>               -> <count> <the section's lines as GetPrivateProfileSectionA gives them>
// An empty hex field is the empty text.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

std::string toHex(const char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == ' ') {
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--acp") {
        std::printf("%u\n", GetACP());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: profile_probe REQUESTS ANSWERS | --acp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ofstream out(argv[2], std::ios::binary);
    if (!in || !out) return 2;
    std::string file;
    std::vector<char> buffer(1 << 22);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        const std::string& op = f[0];
        if (op == "F" && f.size() == 2) {
            file = fromHex(f[1]);
            out << "F\n";
        } else if (op == "N") {
            std::fill(buffer.begin(), buffer.end(), '#');
            const DWORD count = GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()),
                                                               file.c_str());
            out << count << ' ' << toHex(buffer.data(), count + 1) << '\n';
        } else if (op == "S" && f.size() == 4) {
            const std::string section = fromHex(f[1]), key = fromHex(f[2]);
            const DWORD size = static_cast<DWORD>(std::strtoul(f[3].c_str(), nullptr, 10));
            std::fill(buffer.begin(), buffer.begin() + size, '#');
            const DWORD count =
                GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), size, file.c_str());
            out << count << ' ' << toHex(buffer.data(), size) << '\n';
        } else if (op == "P" && f.size() == 2) {
            const std::string section = fromHex(f[1]);
            const DWORD count = GetPrivateProfileSectionA(section.c_str(), buffer.data(),
                                                          static_cast<DWORD>(buffer.size()), file.c_str());
            out << count << ' ' << toHex(buffer.data(), count + 1) << '\n';
        } else if (op == "I" && f.size() == 3) {
            const std::string section = fromHex(f[1]), key = fromHex(f[2]);
            out << static_cast<int>(GetPrivateProfileIntA(section.c_str(), key.c_str(), -777, file.c_str())) << '\n';
        } else {
            out << "?\n";
        }
    }
    return out ? 0 : 1;
}

/*
 * Builds seeded random INI files for differential tests. next() writes up to 29 lines of headers,
 * key=value pairs, lines without '=', comments, blank runs and stray high bytes, drawing names and
 * values from small tables and then spoiling them by chance with NULs, high bytes, long runs and
 * surrounding blanks. The text is built as code page 1252 bytes. It is then kept as it is, or
 * turned through toUnicode into UTF-8 behind a byte order mark, or into utf16 under three flag
 * combinations. The file also carries section and key questions. Every draw comes from random_, so
 * one seed always yields the same files, as long as the order of the below and chance calls is
 * kept.
 */
#include "hostile_ini.h"

#include <array>

#include "encodings.h"
#include "text_encoding.h"

namespace bfq::test {

namespace {

// Code page 1252's characters at 0x80-0x9F; Windows maps the five it leaves out to U+0080-U+009F.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Characters code page 1252 cannot hold, for the files that can: Polish, Greek, Chinese,
// and one outside the basic plane.
constexpr std::array<char32_t, 4> kForeign = {0x0142, 0x03A9, 0x4E2D, 0x1F6EB};

// The generated text is code page 1252; byte 0x01 stands for a character it cannot hold.
std::u16string toUnicode(const std::string& text, std::mt19937_64& random) {
    std::u16string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x01) {
            // Each 0x01 byte draws again from random_, so the same text can turn into different
            // foreign characters. Only the Unicode encodings call this function and spend these
            // draws.
            const char32_t cp = kForeign[random() % kForeign.size()];
            // Above the basic plane a character becomes a surrogate pair. For U+1F6EB: 0x1F6EB -
            // 0x10000 = 0xF6EB, its top bits 0x3D give 0xD83D, and its low ten bits 0x2EB give
            // 0xDEEB.
            if (cp >= 0x10000) {
                out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
        } else if (b >= 0x80 && b <= 0x9F) {
            // Bytes 0x80-0x9F are looked up by offset, so 0x80 takes kCp1252High[0].
            out += kCp1252High[b - 0x80];
        } else {
            // NUL and bytes 0xA0-0xFF keep their value as the code unit, since code page 1252
            // agrees with Latin-1 there.
            out += b;
        }
    }
    return out;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    bfq::platform::wideToUtf8(text, out);
    return out;
}

// "\r\n" is listed three times, so it is drawn half the time; "\n\r" is the pair in reverse order.
const char* const kBreaks[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r"};

}  // namespace

std::string HostileIniGenerator::highBytes(std::size_t count) {
    std::string out;
    // below(0x80) keeps every byte in 0x80-0xFF, at one draw per byte.
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(0x80 + below(0x80));
    return out;
}

std::string HostileIniGenerator::blanks() {
    // Windows' blanks, and bytes that look blank but are not to it: 0xA0, 0x1C-0x1F, NUL.
    static const char kBlanks[] = {' ', ' ', '\t', '\v', '\f', '\x1A', '\xA0', '\x1C', '\x1F', '\0', '\x01'};
    std::string out;
    // Half the time the result is empty, otherwise it holds 1 to 3 characters. The space appears
    // twice in the table, so it is drawn twice as often. The '\x01' entry becomes a foreign
    // character only in the Unicode encodings.
    const std::size_t count = chance(50) ? 0 : 1 + below(3);
    for (std::size_t i = 0; i < count; ++i) out += kBlanks[below(sizeof kBlanks)];
    return out;
}

std::string HostileIniGenerator::sectionName() {
    static const char* const kNames[] = {"General", "Area.001", "Area.002", "AREA.002", "area.003", "Area.010",
                                         "Sec A",   "Sec  A",   "a]b",      "Z\xFCrich", "Config"};
    std::string name = kNames[below(std::size(kNames))];
    if (chance(10)) name += highBytes(1 + below(3));
    // There are size + 1 insertion points, so the NUL can land after the last character too.
    if (chance(5)) name.insert(below(name.size() + 1), std::string(1, '\0'));
    // This replaces the whole name with 200-499 'n's and throws away the earlier changes.
    if (chance(3)) name = std::string(200 + below(300), 'n');
    return name;
}

std::string HostileIniGenerator::keyName() {
    static const char* const kKeys[] = {"Title", "Local", "Layer", "Active", "title", "LAYER", "k",
                                        "Key One", "Key  One", ";k", "#k", "", "\xE4", "\xC4"};
    std::string key = kKeys[below(std::size(kKeys))];
    if (chance(5)) key.insert(below(key.size() + 1), std::string(1, '\0'));
    return key;
}

std::string HostileIniGenerator::value() {
    static const char* const kValues[] = {
        "",      "5",        "-3",        "+7",          "0x10",    "0X1f",   "0b101",      "0o17", "99999999999",
        "4294967297", "-2147483649", "2147483647", "12abc", "1.5", "- 5", "TRUE", "\"quoted\"", "'single'",
        "\"open", "close\"", "\"mixed'", "\"\"", "\"", "a=b", "v ; not a comment", "Z\xFCrich Intl", "Scenery\\Folder",
        "  spaced  inside  ", "\"a\" b \"c\""};
    std::string v = kValues[below(std::size(kValues))];
    if (chance(15)) v += highBytes(1 + below(8));
    if (chance(8)) v.insert(below(v.size() + 1), std::string(1, '\0'));
    if (chance(5)) v.insert(below(v.size() + 1), std::string(1, '\x01'));
    if (chance(8)) v = blanks() + v + blanks();
    // Prepends 1000-60999 'x's, which makes very long lines.
    if (chance(2)) v = std::string(1000 + below(60000), 'x') + v;
    if (chance(5)) v = std::string(20 + below(20), '0') + v;  // past the 29 characters a number is read from
    return v;
}

std::string HostileIniGenerator::writableValue() {
    std::string v;
    const std::size_t length = 1 + below(40);
    for (std::size_t i = 0; i < length; ++i) {
        // kind gives letters 6 in 10 of the time, the nine INI punctuation marks 1 in 10, and a
        // high byte 3 in 10.
        const std::size_t kind = below(10);
        if (kind < 6) v += static_cast<char>('a' + below(26));
        else if (kind < 7) v += " \\=;#[]'\""[below(9)];
        else v += highBytes(1);
    }
    // The ends are what a value read from a configuration file can be: no blank, no pair of quotes.
    if (v.front() == ' ') v.front() = 'a';
    if (v.back() == ' ') v.back() = 'z';
    // length is at least 1, so front() and back() are always valid. A matching quote pair such as
    // 'abc' becomes 'abcq.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v.back() = 'q';
    return v;
}

HostileFile HostileIniGenerator::next() {
    HostileFile file;
    std::string text;
    // The file keeps one break for 85% of its line ends. Each other line end draws its own break.
    const char* fileBreak = kBreaks[below(std::size(kBreaks))];
    // Zero lines gives empty text, which can still gain the NUL tail below.
    const std::size_t lines = below(30);
    std::vector<std::string> sections, keys;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line;
        // The shares are: 22% headers, 58% key=value lines, 5% keys without '=', 5% comments, 5%
        // blank-only lines and 5% high-byte lines.
        const std::size_t kind = below(100);
        if (kind < 22) {
            const std::string name = sectionName();
            sections.push_back(name);
            line = blanks() + "[" + blanks() + name + blanks();
            if (!chance(5)) line += "]";
            // The header may get trailing text or a second ']' after it, whether or not it kept
            // its own bracket.
            if (chance(10)) line += chance(50) ? " trailing text" : "]";
            line += blanks();
        } else if (kind < 80) {
            const std::string key = keyName();
            keys.push_back(key);
            line = blanks() + key + blanks() + "=" + value();
        } else if (kind < 85) {
            line = blanks() + keyName();  // no '='
        } else if (kind < 90) {
            // Comment lines hold header or key text, so a reader that does not skip them would see
            // entries that are not there.
            line = std::string(chance(50) ? ";" : "#") + (chance(50) ? "[Area.001]" : "Title=comment");
        } else if (kind < 95) {
            line = blanks();
        } else {
            line = highBytes(1 + below(10)) + (chance(50) ? "=" : "") + highBytes(below(5));
        }
        text += line;
        // The last line gets a break only 70% of the time, so a file can end in the middle of a
        // line.
        if (i + 1 < lines || chance(70)) text += chance(85) ? fileBreak : kBreaks[below(std::size(kBreaks))];
    }
    // A NUL, then a whole section after it, which a reader that stops at the NUL never sees.
    if (chance(3)) text += std::string(1, '\0') + "[After.Nul]\r\nk=1\r\n";

    // The encoding shares are: 70% plain bytes, 10% UTF-8 with a mark, 10%, 6% and 4% for the
    // three utf16 variants.
    const std::size_t encoding = below(100);
    if (encoding < 70) {
        // Plain bytes: 0x01 stays what it is.
        file.bytes = text;
    } else if (encoding < 80) {
        file.bytes = "\xEF\xBB\xBF" + utf8(toUnicode(text, random_));
    } else if (encoding < 90) {
        file.bytes = utf16(toUnicode(text, random_), true, true);
    } else if (encoding < 96) {
        file.bytes = utf16(toUnicode(text, random_), false, true);
    } else {
        file.bytes = utf16(toUnicode(text, random_), true, false);
        file.unmarkedUtf16 = true;
    }

    // Questions: sections and keys as a reader would ask them, asked mostly of sections that exist.
    sections.push_back("General");
    // Together with "General", this keeps both lists non-empty, so the below() calls below never
    // take zero.
    keys.insert(keys.end(), {"Title", "Layer"});
    // Each file asks 3 to 6 questions. The section and the key are drawn on their own, so a pair
    // may never have appeared together in the file.
    const std::size_t count = 3 + below(4);
    for (std::size_t i = 0; i < count; ++i) {
        std::string section = sections[below(sections.size())];
        std::string key = keys[below(keys.size())];
        // A question cannot hold a NUL: the name asked is what comes before it.
        section.resize(std::min(section.find('\0'), section.size()));
        key.resize(std::min(key.find('\0'), key.size()));
        if (chance(10)) section = " " + section + "\t";
        if (chance(10)) key = "\t" + key + " ";
        file.questions.emplace_back(section, key);
    }
    return file;
}

}  // namespace bfq::test

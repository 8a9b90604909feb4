/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and maps POSIX locale names to
 * Wine's code pages. toLibraryCodePage goes from UTF-8 to UTF-16 to ANSI in exact mode and
 * rewrites the caller's buffer only when every step succeeds and the result fits.
 * firstUnholdableCharacter passes each character through wideToAnsi on its own and reports the
 * first one that fails, shown in UTF-8 through wideToUtf8. Both UTF converters put U+FFFD in place
 * of ill-formed input and keep going.
 */
#include "text_encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "profile.h"

namespace bfq::platform {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

CodePageConversion toLibraryCodePage(char* text, std::size_t size) {
    // strnlen keeps the scan inside size bytes even when no NUL is found there.
    const std::string_view value(text, ::strnlen(text, size));
    bool ascii = true;
    for (const char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::u16string wide;
    // Pure ASCII, or bytes that are not valid UTF-8, are taken as already in the code page and
    // left untouched.
    if (ascii || !utf8ToWide(value, wide)) return CodePageConversion::Kept;
    // No look-alike: a path or title that is not the one the user wrote must not be written.
    std::string converted;
    // The result needs room for its NUL: with size 8, an 8-byte result is refused and the buffer
    // keeps the UTF-8 text.
    if (!wideToAnsi(wide, converted, true) || converted.size() >= size) return CodePageConversion::NotRepresentable;
    // Zeroing the whole buffer leaves no trailing bytes from the longer UTF-8 original.
    std::memset(text, 0, size);
    std::memcpy(text, converted.data(), converted.size());
    return CodePageConversion::Converted;
}

unsigned codePageForLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]: the code page follows the language, for a few
    // languages the territory or the script too. As Wine 8 maps them.
    const std::size_t at = locale.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
    // The name ends at the first '.' or '@', whichever comes first: "sr_RS.UTF-8@latin" gives name
    // "sr_RS", language "sr", modifier "latin", and so 1250.
    const std::string_view name = locale.substr(0, std::min(locale.find('.'), at));
    const std::string_view language = name.substr(0, name.find('_'));
    struct Entry {
        const char* language;
        unsigned codePage;
    };
    static constexpr Entry kLanguages[] = {
        {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250}, {"sl", 1250}, {"hr", 1250},
        {"sq", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"ky", 1251},
        {"mn", 1251}, {"tt", 1251}, {"el", 1253}, {"tr", 1254}, {"he", 1255}, {"ar", 1256}, {"fa", 1256},
        {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258}, {"th", 874},  {"ja", 932},
        {"ko", 949},  {"ka", 65001}, {"hy", 65001}, {"hi", 65001}, {"kk", 65001},
    };
    if (language == "zh") {
        // Bare "zh" and zh_CN both give 936.
        return (startsWith(name, "zh_TW") || startsWith(name, "zh_HK") || startsWith(name, "zh_MO")) ? 950 : 936;
    }
    // Serbian and Uzbek: the script decides.
    if (language == "sr" || language == "uz") {
        if (modifier == "cyrillic") return 1251;
        if (modifier == "latin" && language == "sr") return 1250;
        // Without a known modifier, "sr_RS" or "uz_UZ@latin", both fall back to 1252.
        return 1252;
    }
    // The comparison is exact and case-sensitive, so "PL_pl" or "C" finds nothing and gets 1252.
    for (const Entry& e : kLanguages) {
        if (language == e.language) return e.codePage;
    }
    return 1252;
}

bool utf8ToWide(std::string_view text, std::u16string& out) {
    out.clear();
    out.reserve(text.size());
    bool valid = true;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char b0 = byte(pos);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // 0x80–0xC1 and 0xF5–0xFF leave length at 0, so such a byte never starts a sequence; C0
        // and C1 would only start overlong two-byte forms.
        if (b0 < 0x80) { length = 1; cp = b0; }
        else if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; cp = b0 & 0x1Fu; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { length = 3; cp = b0 & 0x0Fu; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { length = 4; cp = b0 & 0x07u; }
        // A sequence cut off by the end of the text fails here.
        bool ok = length > 0 && pos + length <= text.size();
        for (std::size_t i = 1; ok && i < length; ++i) {
            ok = (byte(pos + i) & 0xC0) == 0x80;
            cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
        }
        // Rejects overlong three- and four-byte forms (E0 80 80 decodes to 0, below 0x800), values
        // past U+10FFFF (F4 90 80 80 is 0x110000) and UTF-16 surrogate values.
        ok = ok && !(length == 3 && cp < 0x800) && !(length == 4 && cp < 0x10000) && cp <= 0x10FFFF &&
             !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            valid = false;
            out += u'\uFFFD';
            // Only the lead byte is skipped, so a following byte is decoded anew: C3 followed by
            // 'A' gives U+FFFD and then 'A'.
            ++pos;
            continue;
        }
        pos += length;
        if (cp >= 0x10000) {
            // For U+1F600, cp - 0x10000 is 0xF600; its top 10 bits (0x3D) give D83D and its low 10
            // bits (0x200) give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return valid;
}

void wideToUtf8(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // Only a high half directly followed by a low half is joined; either half alone falls to
        // the next branch and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // 1, 2, 3 or 4 bytes for values below 0x80, 0x800 and 0x10000, and above that.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

std::string firstUnholdableCharacter(std::u16string_view text) {
    std::string held;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        // A surrogate pair is tested as one character, so an emoji is reported once, not as two
        // halves.
        const std::u16string_view character = text.substr(i, pair ? 2 : 1);
        if (!wideToAnsi(character, held, true)) {
            const std::uint32_t cp = pair ? 0x10000 + ((character[0] - 0xD800u) << 10) + (character[1] - 0xDC00u)
                                          : character[0];
            char number[16];
            // %04X pads to at least four digits: "U+0142 " but "U+1F600 "; the trailing blank
            // separates the number from the character.
            std::snprintf(number, sizeof number, "U+%04X ", static_cast<unsigned>(cp));
            std::string shown;
            wideToUtf8(character, shown);
            return number + shown;
        }
        i += character.size();
    }
    // Also the result for empty text.
    return "";
}

}  // namespace bfq::platform

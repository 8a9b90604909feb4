#pragma once

// Where the native layer reads differently from Windows' profile functions on purpose.
// The differential test accepts a difference only when it is one of these; the README
// shows the same list.

#include <cstdint>
#include <string_view>

namespace bfq::test {

struct DeliberateDifference {
    const char* name;
    const char* why;
};

inline constexpr DeliberateDifference kDeliberateDifferences[] = {
    {"integer-out-of-range",
     "An integer outside the signed 32-bit range (Layer=4294967297) reads 0; Windows wraps it into another "
     "number (1), which would give the new area a layer nobody chose."},
    {"integer-with-base-prefix",
     "An integer written with 0x, 0o or 0b (Layer=0x10) reads 0; Windows reads it in base 16, 8 or 2 (16). "
     "A layer is a decimal number: the library is refused instead."},
    {"no-look-alike",
     "A character of a UTF-8 or UTF-16 file that the ANSI code page cannot hold reads as '?'; Windows "
     "gives a look-alike where its tables have one (\u0142 reads l, \u03A9 reads O). A look-alike would "
     "make another scenery's title equal to one it is not."},
};

// Windows' integer reading of a value's first 29 characters: blanks and control characters
// skipped, a sign, a 0x/0o/0b prefix, digits, wrapped modulo 2^32.
struct WindowsInteger {
    std::int32_t value = 0;
    bool prefixed = false;     // read in base 16, 8 or 2
    bool outOfRange = false;   // the digits do not fit a signed 32-bit number
};

inline WindowsInteger readAsWindows(std::string_view text) {
    WindowsInteger result;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0' && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        const char p = text[i + 1];
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10) {
            result.prefixed = true;
            i += 2;
        }
    }
    std::uint32_t wrapped = 0;
    std::uint64_t exact = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 99;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base) break;
        wrapped = wrapped * base + digit;
        if (exact <= (std::uint64_t{1} << 33)) exact = exact * base + digit;
    }
    result.outOfRange = exact > (negative ? (std::uint64_t{1} << 31) : (std::uint64_t{1} << 31) - 1);
    result.value = static_cast<std::int32_t>(negative ? 0u - wrapped : wrapped);
    return result;
}

// Whether a string read differs from Windows' only where we read '?' for its look-alike.
inline const DeliberateDifference* deliberateStringDifference(std::string_view windows, std::string_view native) {
    if (windows.size() != native.size()) return nullptr;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i] != native[i] && native[i] != '?') return nullptr;
    }
    return &kDeliberateDifferences[2];
}

// The deliberate difference that explains Windows reading windows where we read native from
// the value text, or nullptr when none does.
inline const DeliberateDifference* deliberateIntegerDifference(std::string_view text, std::int32_t windows,
                                                               std::int32_t native) {
    const WindowsInteger w = readAsWindows(text);
    if (w.value != windows || native != 0) return nullptr;
    if (w.prefixed) return &kDeliberateDifferences[1];
    if (w.outOfRange) return &kDeliberateDifferences[0];
    return nullptr;
}

}  // namespace bfq::test

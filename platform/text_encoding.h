#pragma once

// Text as Windows hands it to the tool: single bytes in the ANSI code page. Files marked as
// UTF-8 or UTF-16 are read into that code page and written from it, as Windows' profile
// functions do; a configuration value saved as UTF-8 is brought into it the same way.

#include <string>
#include <string_view>

namespace bfq::platform {

// The ANSI code page: the system's own on Windows; elsewhere the one Wine takes from the locale.
unsigned ansiCodePage();

// Wine's ANSI code page for a POSIX locale name ("pl_PL.UTF-8" gives 1250); 1252 when the
// name is empty, C or POSIX, or names a language we do not know.
unsigned codePageForLocale(std::string_view locale);

// UTF-16 to the ANSI code page. A character the code page cannot hold becomes its look-alike
// or '?', as Windows' profile functions give it, unless exact: then it becomes '?' and only
// the result tells. False when any character did not come through exactly.
bool wideToAnsi(std::u16string_view text, std::string& out, bool exact);

// The ANSI code page to UTF-16; a byte the code page leaves undefined keeps its value.
void ansiToWide(std::string_view text, std::u16string& out);

// UTF-8 to UTF-16. False when text is not valid UTF-8; a byte that starts no valid sequence
// then stands as U+FFFD, as Windows decodes it.
bool utf8ToWide(std::string_view text, std::u16string& out);

// UTF-16 to UTF-8; half of a surrogate pair alone becomes U+FFFD.
void wideToUtf8(std::u16string_view text, std::string& out);

// The first character of text that the ANSI code page cannot hold, for people: "U+0142 ł",
// the character itself in UTF-8. Empty when every character comes through exactly.
std::string firstUnholdableCharacter(std::u16string_view text);

}  // namespace bfq::platform

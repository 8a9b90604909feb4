// Text in the ANSI code page: which one the locale names, and configuration values saved as
// UTF-8 brought into it, or refused when it cannot hold them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "profile.h"
#include "text_encoding.h"

namespace bp = bfq::platform;

namespace {

// Sets the locale variables for one test and puts back what was there.
class Locale {
public:
    // All three variables are read before any is changed, so the destructor can put back the state
    // from before the test; a null argument unsets a variable rather than setting it empty.
    Locale(const char* all, const char* ctype, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            saved_[i] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        set(0, all);
        set(1, ctype);
        set(2, lang);
    }
    // A variable that was unset before is unset again; one that was set gets its old text back.
    ~Locale() {
        for (int i = 0; i < 3; ++i) set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // Copying is deleted so that only one object puts back the saved values; a copy would restore
    // them a second time.
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;

private:
    // The order matches the constructor's arguments and the indexes into saved_.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    static void set(int i, const char* value) {
        if (value != nullptr) ::setenv(kNames[i], value, 1);
        else ::unsetenv(kNames[i]);
    }
    // nullopt marks a variable that was unset, which differs from one set to an empty string.
    std::optional<std::string> saved_[3];
};

// What standard error tells people names the variable the code page came from.
TEST(CodePage, FromTheFirstLocaleVariableThatIsSet) {
    const std::string wine = "the ANSI code page Wine takes ";
    {
        // LC_ALL wins over LC_CTYPE and LANG, so 1250 follows the pl_PL value even though the
        // other two name other languages.
        Locale locale("pl_PL.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8");
        EXPECT_EQ(bp::ansiCodePage(), 1250u);
        EXPECT_EQ(bp::libraryCodePage().origin, wine + "from LC_ALL=pl_PL.UTF-8");
    }
    {
        Locale locale("", "ru_RU.UTF-8", "ja_JP.UTF-8");  // empty counts as not set
        EXPECT_EQ(bp::ansiCodePage(), 1251u);
        EXPECT_EQ(bp::libraryCodePage().origin, wine + "from LC_CTYPE=ru_RU.UTF-8");
    }
    {
        Locale locale(nullptr, nullptr, "ja_JP.UTF-8");
        EXPECT_EQ(bp::ansiCodePage(), 932u);
        EXPECT_EQ(bp::libraryCodePage().origin, wine + "from LANG=ja_JP.UTF-8");
    }
    {
        // With none of the three set, the code page is 1252, and the origin text says so instead
        // of naming a variable.
        Locale locale(nullptr, nullptr, nullptr);
        EXPECT_EQ(bp::ansiCodePage(), 1252u);
        EXPECT_EQ(bp::libraryCodePage().codePage, 1252u);
        EXPECT_EQ(bp::libraryCodePage().origin, wine + "when none of LC_ALL, LC_CTYPE and LANG is set");
    }
}

// One row: the value LC_ALL gets, the text put into a 512-byte buffer, the outcome expected and
// the buffer's content afterwards.
struct ConversionCase {
    const char* name;
    const char* locale;
    const char* value;
    bp::CodePageConversion result;
    const char* expected;  // the buffer afterwards
};

// gtest shows the case's name in failure messages instead of its raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationValues : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConfigurationValues, ComeIntoTheLibrarysCodePage) {
    const ConversionCase& c = GetParam();
    // Only LC_ALL is set; LC_CTYPE and LANG are unset, so c.locale alone chooses the code page.
    Locale locale(c.locale, nullptr, nullptr);
    // The conversion works in place, with sizeof buffer as its limit; the zeroed buffer keeps the
    // copied value terminated.
    char buffer[512] = {};
    std::strcpy(buffer, c.value);
    // In every case whose result is Kept or NotRepresentable, the expected text equals the input,
    // so those outcomes leave the buffer's bytes unchanged.
    EXPECT_EQ(bp::toLibraryCodePage(buffer, sizeof buffer), c.result);
    EXPECT_STREQ(buffer, c.expected);
}

using R = bp::CodePageConversion;

// The last cases set the rules: text that is not valid UTF-8 is taken as already in the code page
// and kept, and a character with no exact counterpart is refused rather than swapped for a similar
// one.
INSTANTIATE_TEST_SUITE_P(
    Text, ConfigurationValues,
    testing::Values(ConversionCase{"ascii_kept", "C", "Addon Scenery\\EGLL", R::Kept, "Addon Scenery\\EGLL"},
                    ConversionCase{"utf8_umlaut", "C", "Z\xC3\xBCrich Intl", R::Converted, "Z\xFCrich Intl"},
                    ConversionCase{"utf8_euro", "en_US.UTF-8", "\xE2\x82\xAC", R::Converted, "\x80"},
                    ConversionCase{"undefined_cp1252_position", "C", "a\xC2\x81", R::Converted, "a\x81"},
                    ConversionCase{"polish_in_1252_refused", "C", "\xC5\x81\xC3\xB3\x64\xC5\xBA", R::NotRepresentable,
                                   "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
                    ConversionCase{"polish_in_1250", "pl_PL.UTF-8", "\xC5\x81\xC3\xB3\x64\xC5\xBA", R::Converted,
                                   "\xA3\xF3\x64\x9F"},
                    ConversionCase{"cyrillic_in_1251", "ru_RU", "\xD0\x9C\xD0\xB8\xD1\x80", R::Converted, "\xCC\xE8\xF0"},
                    ConversionCase{"emoji_refused", "C", "Fly \xF0\x9F\x9B\xAB", R::NotRepresentable,
                                   "Fly \xF0\x9F\x9B\xAB"},
                    ConversionCase{"no_look_alike", "C", "\xC5\x82", R::NotRepresentable, "\xC5\x82"},
                    ConversionCase{"cp1252_bytes_stay_bytes", "C", "Z\xFCrich", R::Kept, "Z\xFCrich"},
                    ConversionCase{"broken_utf8_stays_bytes", "C", "\xC3\x28", R::Kept, "\xC3\x28"}),
    [](const testing::TestParamInfo<ConversionCase>& p) { return std::string(p.param.name); });

struct LocaleCase {
    const char* locale;
    unsigned codePage;
};

// C, POSIX and plain UTF-8 locales give 1252, as does sr_RS without a modifier; @latin and
// @cyrillic change the Serbian result, and ka_GE gives 65001.
TEST(CodePage, AsWineMapsTheLanguage) {
    const LocaleCase cases[] = {{"", 1252},          {"C", 1252},           {"POSIX", 1252},     {"C.UTF-8", 1252},
                                {"de_DE.UTF-8", 1252}, {"pl_PL", 1250},      {"cs_CZ.UTF-8", 1250}, {"ru_RU.KOI8-R", 1251},
                                {"el_GR", 1253},     {"tr_TR", 1254},       {"he_IL", 1255},     {"ar_EG", 1256},
                                {"lt_LT", 1257},     {"vi_VN", 1258},       {"th_TH", 874},      {"ja_JP.eucJP", 932},
                                {"ko_KR", 949},      {"zh_CN.GB18030", 936}, {"zh_TW", 950},      {"zh_HK", 950},
                                {"sr_RS@latin", 1250}, {"sr_RS@cyrillic", 1251}, {"sr_RS", 1252}, {"ka_GE", 65001}};
    for (const LocaleCase& c : cases) EXPECT_EQ(bp::codePageForLocale(c.locale), c.codePage) << c.locale;
}

// Converting to UTF-16 and back must give the same bytes, including a character outside the basic
// plane that needs a surrogate pair.
TEST(Text, Utf8AndUtf16BothWays) {
    std::u16string wide;
    EXPECT_TRUE(bp::utf8ToWide("a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x9B\xAB", wide));
    EXPECT_EQ(wide, u"a\u00FC\u20AC\U0001F6EB");
    std::string back;
    bp::wideToUtf8(wide, back);
    EXPECT_EQ(back, "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x9B\xAB");
    // Overlong forms, surrogates written as UTF-8 and cut sequences are no UTF-8.
    for (const char* broken : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF5\x80\x80\x80"}) {
        // For a rejected input only the return value is checked, not what is left in wide.
        EXPECT_FALSE(bp::utf8ToWide(broken, wide)) << broken;
    }
}

}  // namespace

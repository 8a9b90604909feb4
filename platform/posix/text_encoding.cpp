// Code pages through glibc's iconv, as Wine converts them: the code page from the locale,
// and Windows' own answers where iconv has none (the bytes a code page leaves undefined).
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "text_encoding.h"

namespace bfq::platform {

namespace {

std::string iconvName(unsigned codePage) {
    return codePage == 65001 ? std::string("UTF-8") : "CP" + std::to_string(codePage);
}

// One converter per direction and code page, opened on first use.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns the bytes of input used, so a caller can deal with
    // the character iconv stopped at and go on.
    std::size_t convert(const char* in, std::size_t size, std::string& out) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char* source = const_cast<char*>(in);
        std::size_t left = size;
        while (left > 0) {
            char chunk[1024];
            char* target = chunk;
            std::size_t room = sizeof chunk;
            const std::size_t done = iconv(handle_, &source, &left, &target, &room);
            out.append(chunk, static_cast<std::size_t>(target - chunk));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        return size - left;
    }

private:
    iconv_t handle_;
};

struct Converters {
    unsigned codePage;
    Converter toAnsi, toAnsiLookAlike, toWide;
    explicit Converters(unsigned cp)
        : codePage(cp),
          toAnsi(iconvName(cp), "UTF-16LE"),
          toAnsiLookAlike(iconvName(cp) + "//TRANSLIT", "UTF-16LE"),
          toWide("UTF-16LE", iconvName(cp)) {}
};

Converters& converters() {
    static std::unique_ptr<Converters> current;
    const unsigned cp = ansiCodePage();
    if (!current || current->codePage != cp) current = std::make_unique<Converters>(cp);
    return *current;
}

bool isSingleByte(unsigned codePage) { return codePage != 932 && codePage != 936 && codePage != 949 &&
                                              codePage != 950 && codePage != 65001; }

}  // namespace

unsigned ansiCodePage() {
    // Where the C library looks for the character set: LC_ALL, then LC_CTYPE, then LANG.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return codePageForLocale(value);
    }
    return 1252;
}

bool wideToAnsi(std::u16string_view text, std::string& out, bool exact) {
    Converters& c = converters();
    out.clear();
    out.reserve(text.size());
    bool whole = true;
    const char* in = reinterpret_cast<const char*>(text.data());
    std::size_t size = text.size() * 2;
    while (size > 0) {
        const std::size_t used = c.toAnsi.valid() ? c.toAnsi.convert(in, size, out) : 0;
        in += used;
        size -= used;
        if (size == 0) break;
        // The character iconv stopped at: one code unit, or a surrogate pair.
        char16_t unit;
        std::memcpy(&unit, in, 2);
        std::size_t units = 1;
        if (unit >= 0xD800 && unit <= 0xDBFF && size >= 4) units = 2;
        if (unit >= 0x80 && unit <= 0x9F && isSingleByte(c.codePage)) {
            out += static_cast<char>(unit);  // a byte the code page leaves undefined stands for itself
        } else {
            whole = false;
            // Windows gives '?' for each half of a surrogate pair.
            std::string lookAlike(units, '?');
            if (!exact && units == 1 && c.toAnsiLookAlike.valid()) {
                std::string found;
                c.toAnsiLookAlike.convert(in, 2, found);
                if (found.size() == 1) lookAlike = found;
            }
            out += lookAlike;
        }
        in += units * 2;
        size -= units * 2;
    }
    return whole;
}

void ansiToWide(std::string_view text, std::u16string& out) {
    Converters& c = converters();
    std::string bytes;
    bytes.reserve(text.size() * 2);
    const char* in = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const std::size_t used = c.toWide.valid() ? c.toWide.convert(in, size, bytes) : 0;
        in += used;
        size -= used;
        if (size == 0) break;
        // A byte iconv does not know keeps its value, as Windows maps its undefined bytes.
        bytes += *in;
        bytes += '\0';
        ++in;
        --size;
    }
    out.assign(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
}

}  // namespace bfq::platform

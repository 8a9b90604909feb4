#include "ini_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text_encoding.h"

namespace bfq::platform {

namespace {

// Sections with more keys than this are looked up through an index built on first use.
constexpr std::uint32_t kLinearKeys = 16;

// What Windows' profile functions take for blank around names, keys and values:
// space, tab, line breaks, vertical tab, form feed and Ctrl-Z (0x1A, DOS's end of file).
// 0xA0 and the other bytes above 0x7F are no blanks.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1A';
}

bool isBreak(char c) { return c == '\r' || c == '\n'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Windows keeps names and values as C strings: whatever follows a NUL is never seen.
std::string_view cutAtNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// A value wrapped in one matching pair of quotes loses that pair, once.
std::string_view unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

struct Line {
    std::string_view content;  // without its line break
    std::size_t next;          // where the following line starts
};

// The first CR or LF at or after pos. Eight bytes at a time: most words hold no
// line break, and a word is cleared with a few arithmetic steps instead of eight tests.
std::size_t lineEndFrom(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        const std::uint64_t cr = word ^ (ones * '\r');
        const std::uint64_t lf = word ^ (ones * '\n');
        if ((((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs) break;  // some byte is CR or LF
        pos += 8;
    }
    while (pos < text.size() && !isBreak(text[pos])) ++pos;
    return pos;
}

// CRLF, LF and a lone CR each end a line.
Line lineAt(std::string_view text, std::size_t pos) {
    const std::size_t end = lineEndFrom(text, pos);
    std::size_t next = end;
    if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2u : 1u;
    return {text.substr(pos, end - pos), next};
}

// The name of a section header line, or false when the line is no header.
bool headerName(std::string_view trimmed, std::string_view& name) {
    if (trimmed.empty() || trimmed.front() != '[') return false;
    const std::size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos) return false;
    name = cutAtNul(trimBlanks(trimmed.substr(1, close - 1)));
    return true;
}

// A line the writer replaces: a key with a value, not a comment.
// A line a written section replaces: every key, with or without '=' (one without hides a later
// key of its name). Comment lines stay, and so do blank ones.
bool isKeyLine(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() != ';'; }

}  // namespace

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

std::size_t IniText::FoldedHash::operator()(std::string_view s) const {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(foldAscii(c));
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

bool IniText::FoldedEqual::operator()(std::string_view a, std::string_view b) const { return equalsFolded(a, b); }

std::int32_t parseProfileInt(std::string_view value) {
    std::size_t i = 0;
    // Windows' number reading skips every control character and space before the number.
    while (i < value.size() && value[i] != '\0' && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        if (magnitude > limit) return 0;  // a nonsense layer must be refused, not wrapped into another number
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

IniText::IniText(std::string bytes) : bytes_(std::move(bytes)) {
    decode();
    parse();
}

void IniText::decode() {
    const auto at = [&](std::size_t i) -> std::uint32_t { return static_cast<unsigned char>(bytes_[i]); };
    const std::size_t n = bytes_.size();
    const bool le = n >= 2 && at(0) == 0xFF && at(1) == 0xFE;
    const bool be = n >= 2 && at(0) == 0xFE && at(1) == 0xFF;
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        encoding_ = TextEncoding::Utf8Bom;
    } else if (le || be) {
        encoding_ = le ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
    } else {
        text_ = bytes_;
        textEndOffset_ = n;
        return;
    }
    // Windows reads a marked file into the ANSI code page. Converted a line at a time, so that
    // each line break found in the text is known by the byte offset it came from.
    decoded_.reserve(n);
    std::u16string wide;
    std::string line;
    const auto flush = [&] {
        const std::size_t start = decoded_.size();
        if (!wideToAnsi(wide, line, false)) {
            inexactLines_.emplace_back(start, start + line.size());
            inexactSaved_.push_back(wide);
        }
        decoded_ += line;
        wide.clear();
    };
    if (encoding_ == TextEncoding::Utf8Bom) {
        std::size_t start = 3;
        for (std::size_t i = 3; i <= n; ++i) {
            if (i < n && !isBreak(bytes_[i])) continue;
            std::u16string chunk;
            utf8ToWide(std::string_view(bytes_).substr(start, i - start), chunk);
            wide += chunk;
            flush();
            if (i < n) {
                decoded_ += bytes_[i];
                breakOffsets_.emplace_back(decoded_.size(), i + 1);
            }
            start = i + 1;
        }
        textEndOffset_ = n;
    } else {
        std::size_t i = 2;
        for (; i + 1 < n; i += 2) {
            const auto unit = static_cast<char16_t>(le ? (at(i) | (at(i + 1) << 8)) : ((at(i) << 8) | at(i + 1)));
            if (unit != u'\r' && unit != u'\n') {
                wide += unit;
                continue;
            }
            flush();
            decoded_ += static_cast<char>(unit);
            breakOffsets_.emplace_back(decoded_.size(), i + 2);
        }
        flush();
        textEndOffset_ = i;
    }
    text_ = decoded_;
}

void IniText::parse() {
    // Room for a key every 16 bytes and a section every 96: a real library needs less,
    // so the lists are not copied while they grow. Pages reserved and never used cost nothing.
    keys_.reserve(text_.size() / 16);
    sections_.reserve(text_.size() / 96 + 1);
    firstSection_.reserve(text_.size() / 96 + 1);
    // Keys before the first header belong to a section named "", never listed, as with Windows;
    // being first, it is the one the name "" reaches, and a "[]" section stays out of reach.
    std::int64_t current = 0;
    // Looking for a NUL in every name and value costs a quarter of the parse; most files hold none.
    const bool anyNul = text_.find('\0') != std::string_view::npos;
    sections_.push_back({std::string_view(), 0, 0, text_.size(), 0, 0});
    firstSection_.try_emplace(std::string_view(), 0);
    for (std::size_t pos = 0; pos < text_.size();) {
        const Line line = lineAt(text_, pos);
        const std::string_view trimmed = trimBlanks(line.content);
        std::string_view name;
        if (headerName(trimmed, name)) {
            sections_[static_cast<std::size_t>(current)].bodyEnd = pos;
            current = static_cast<std::int64_t>(sections_.size());
            sections_.push_back({name, pos, line.next, text_.size(), static_cast<std::uint32_t>(keys_.size()), 0});
            firstSection_.try_emplace(name, static_cast<std::uint32_t>(current));
        } else if (!trimmed.empty()) {
            // Every other line is a key to Windows, a comment too (";k=1" is found as ";k"); a line
            // without '=' is a key without a value, and as the first of duplicates it hides the later ones.
            const std::size_t eq = trimmed.find('=');
            const auto cut = [&](std::string_view s) { return anyNul ? cutAtNul(s) : s; };
            Key key{cut(trimBlanks(trimmed.substr(0, eq))), {}, '\0', eq != std::string_view::npos};
            if (key.hasValue) {
                const std::string_view raw = cut(trimBlanks(trimmed.substr(eq + 1)));
                key.value = unquote(raw);
                if (key.value.size() != raw.size()) key.quote = raw.front();
            }
            keys_.push_back(key);
            ++sections_[static_cast<std::size_t>(current)].keyCount;
        }
        pos = line.next;
    }
}

const std::string_view* IniText::find(std::string_view section, std::string_view key) const {
    const Key* found = findKey(section, key);
    return found == nullptr || !found->hasValue ? nullptr : &found->value;
}

std::uint32_t IniText::read(std::string_view section, std::string_view key, char* buffer,
                                std::uint32_t size) const {
    if (size == 0) return 0;
    const Key* found = findKey(section, key);
    std::size_t count = 0;
    if (found != nullptr && found->hasValue) {
        // As Windows copies a quoted value: the opening quote is dropped, then at most size - 1
        // characters are copied, and the last of them is dropped only when the closing quote
        // had room; so a buffer one short of the quoted text loses a character of the value.
        std::string_view text = found->value;
        if (found->quote != '\0') text = std::string_view(text.data(), text.size() + 1);
        count = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), count);
        if (found->quote != '\0' && size >= text.size() && count > 0) --count;
    }
    buffer[count] = '\0';
    return static_cast<std::uint32_t>(count);
}

std::int32_t IniText::readInt(std::string_view section, std::string_view key, std::int32_t fallback) const {
    // Windows reads a number from the first 29 characters of the value.
    char text[30];
    if (read(section, key, text, sizeof text) == 0) return fallback;
    return parseProfileInt(text);
}

bool IniText::isExact(std::string_view section, std::string_view key) const {
    return savedLine(section, key).empty();
}

std::u16string_view IniText::savedLine(std::string_view section, std::string_view key) const {
    const Key* found = findKey(section, key);
    if (found == nullptr || !found->hasValue || inexactLines_.empty()) return {};
    const auto at = static_cast<std::size_t>(found->value.data() - text_.data());
    // The last line that starts at or before the value is the one holding it.
    auto it = std::upper_bound(inexactLines_.begin(), inexactLines_.end(), std::pair<std::size_t, std::size_t>{at, SIZE_MAX});
    if (it == inexactLines_.begin() || std::prev(it)->second <= at) return {};
    return inexactSaved_[static_cast<std::size_t>(std::prev(it) - inexactLines_.begin())];
}

const IniText::Key* IniText::findKey(std::string_view section, std::string_view key) const {
    section = trimBlanks(cutAtNul(section));
    // A reader asks for several keys of one section in a row: find the section once.
    if (!lastSectionKnown_ || section != lastSectionName_) {
        lastSectionKnown_ = true;
        const auto it = firstSection_.find(section);
        lastSectionName_.assign(section);
        lastSection_ = it == firstSection_.end() ? kNoSection : it->second;
    }
    if (lastSection_ == kNoSection) return nullptr;
    const Section& s = sections_[lastSection_];
    key = trimBlanks(cutAtNul(key));
    if (s.keyCount <= kLinearKeys) {
        for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount; ++k) {
            if (equalsFolded(keys_[k].name, key)) return &keys_[k];  // the first of duplicate keys wins
        }
        return nullptr;
    }
    auto [indexed, made] = largeSectionKeys_.try_emplace(lastSection_);
    if (made) {
        for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount; ++k) {
            indexed->second.try_emplace(keys_[k].name, k);  // the first of duplicate keys wins
        }
    }
    const auto found = indexed->second.find(key);
    return found == indexed->second.end() ? nullptr : &keys_[found->second];
}

std::size_t IniText::sectionNames(std::string& names) const {
    names.clear();
    for (const Section& s : sections_) {
        // An empty name would end the list early and hide the sections after it; no lookup
        // can reach such a section anyway.
        if (s.name.empty()) continue;
        names.append(s.name);
        names.push_back('\0');
    }
    const std::size_t count = names.size();
    names.push_back('\0');
    return count;
}

std::vector<IniText::SectionContent> IniText::contents() const {
    std::vector<SectionContent> sections;
    for (const Section& s : sections_) {
        if (s.name.empty()) continue;  // no name reaches it, and the system's writer drops it
        SectionContent& content = sections.emplace_back();
        content.name = s.name;
        for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount; ++k) {
            content.keys.emplace_back(keys_[k].name, keys_[k].value);
        }
    }
    return sections;
}

bool IniText::endsWithLineBreak() const {
    const std::size_t n = bytes_.size();
    switch (encoding_) {
    case TextEncoding::Utf16Le: return n >= 4 && bytes_[n - 1] == '\0' && isBreak(bytes_[n - 2]);
    case TextEncoding::Utf16Be: return n >= 4 && bytes_[n - 2] == '\0' && isBreak(bytes_[n - 1]);
    default: return n > 0 && isBreak(bytes_[n - 1]);
    }
}

std::vector<std::string> IniText::keyLines(std::string_view section) const {
    std::vector<std::string> lines;
    const auto it = firstSection_.find(trimBlanks(section));
    if (it == firstSection_.end()) return lines;
    const Section& s = sections_[it->second];
    for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount; ++k) {
        lines.push_back(std::string(keys_[k].name) + "=" + std::string(keys_[k].value));
    }
    return lines;
}

std::string_view IniText::lineEnding() const {
    if (text_.find("\r\n") != std::string_view::npos) return "\r\n";
    if (text_.find('\n') != std::string_view::npos) return "\n";
    if (text_.find('\r') != std::string_view::npos) return "\r";
    return "\r\n";
}

std::size_t IniText::byteOffset(std::size_t textOffset) const {
    if (encoding_ == TextEncoding::Bytes) return textOffset;
    if (textOffset == 0) return encoding_ == TextEncoding::Utf8Bom ? 3 : 2;
    if (textOffset >= text_.size()) return textEndOffset_;
    // Every edit starts and ends at a line start, which follows a recorded line break.
    const auto it = std::lower_bound(breakOffsets_.begin(), breakOffsets_.end(),
                                     std::pair<std::size_t, std::size_t>{textOffset, 0});
    return it->second;
}

std::string IniText::encode(std::string_view text) const {
    if (encoding_ == TextEncoding::Bytes) return std::string(text);
    // Written as Windows writes a marked file: from the ANSI code page into the file's own encoding.
    std::u16string wide;
    ansiToWide(text, wide);
    std::string out;
    if (encoding_ == TextEncoding::Utf8Bom) {
        wideToUtf8(wide, out);
        return out;
    }
    out.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        if (encoding_ == TextEncoding::Utf16Le) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    }
    return out;
}

std::string IniText::applyEdits(const std::vector<Edit>& edits) const {
    std::string out;
    out.reserve(bytes_.size() + 256);
    std::size_t copied = 0;
    for (const Edit& e : edits) {
        const std::size_t start = e.inBytes ? e.start : byteOffset(e.start);
        out.append(bytes_, copied, start - copied);
        out += e.inBytes ? e.text : encode(e.text);
        copied = e.inBytes ? e.end : byteOffset(e.end);
    }
    out.append(bytes_, copied, std::string::npos);
    return out;
}

bool IniText::endsWithBlankLine() const {
    std::size_t end = text_.size();
    if (end == 0 || !isBreak(text_[end - 1])) return false;  // the last line is not even ended
    end -= (end >= 2 && text_[end - 2] == '\r' && text_[end - 1] == '\n') ? 2u : 1u;
    std::size_t start = end;
    while (start > 0 && !isBreak(text_[start - 1])) --start;
    return trimBlanks(text_.substr(start, end - start)).empty();
}

std::string IniText::withSection(std::string_view name, const std::vector<std::string_view>& lines) const {
    const std::string_view eol = lineEnding();
    std::string body;
    for (std::string_view line : lines) {
        body += line;
        body += eol;
    }
    const bool endsWithBreak = !text_.empty() && isBreak(text_.back());
    const auto it = firstSection_.find(trimBlanks(name));
    if (it == firstSection_.end()) {
        std::string added = (text_.empty() || endsWithBreak) ? std::string() : std::string(eol);
        // Set off by a blank line from what comes before, as the simulators keep their libraries.
        if (!text_.empty() && !endsWithBlankLine()) added += eol;
        added += '[';
        added += name;
        added += ']';
        added += eol;
        added += body;
        return applyEdits({{text_.size(), text_.size(), std::move(added)}});
    }
    // The first of duplicate sections is the one reads see, so it is the one written.
    const Section& s = sections_[it->second];
    std::vector<Edit> edits;
    for (std::size_t pos = s.bodyStart; pos < s.bodyEnd;) {
        const Line line = lineAt(text_, pos);
        if (isKeyLine(trimBlanks(line.content))) {
            edits.push_back({pos, line.next, edits.empty() ? body : std::string()});
        }
        pos = line.next;
    }
    if (edits.empty()) {
        const bool headerAtEnd = s.bodyStart == text_.size() && !endsWithBreak;
        edits.push_back({s.bodyStart, s.bodyStart, headerAtEnd ? std::string(eol) + body : body});
    }
    return applyEdits(edits);
}

// Where the last line of [from, end) starts; both are line starts.
std::size_t IniText::lastLineStart(std::size_t from, std::size_t end) const {
    std::size_t last = from;
    for (std::size_t pos = from; pos < end;) {
        last = pos;
        pos = lineAt(text_, pos).next;
    }
    return last;
}

// The edit that gives a section's Layer value the new number: only its sign and digits, as the
// number is read (blanks and control characters first, then a sign, then digits), change.
bool IniText::layerDigitsEdit(std::uint32_t section, std::int32_t layer, Edit& edit) const {
    const Section& s = sections_[section];
    const Key* key = nullptr;
    for (std::uint32_t k = s.firstKey; k < s.firstKey + s.keyCount && key == nullptr; ++k) {
        if (equalsFolded(keys_[k].name, "Layer")) key = &keys_[k];  // the first of duplicate keys is the one read
    }
    if (key == nullptr || !key->hasValue) return false;
    const std::string_view value = key->value;
    std::size_t i = 0;
    while (i < value.size() && value[i] != '\0' && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    const std::size_t signAt = i;
    const bool plus = i < value.size() && value[i] == '+';
    if (i < value.size() && (value[i] == '-' || plus)) ++i;
    const std::size_t digitsAt = i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    if (i == digitsAt) return false;
    const std::int64_t wide = layer;
    // Built in steps: g++ 12's -O3 sees a false overlap in "-" + std::to_string(...).
    std::string number = wide < 0 ? "-" : plus ? "+" : "";
    number += std::to_string(wide < 0 ? -wide : wide);
    const std::size_t valueAt = static_cast<std::size_t>(value.data() - text_.data());
    const std::size_t start = valueAt + signAt, end = valueAt + i;
    if (encoding_ == TextEncoding::Bytes) {
        edit = {start, end, number, true};
        return true;
    }
    // A marked file: the text before the number on its line maps to the file's bytes one
    // character to one code unit only when it is plain ASCII there too.
    std::size_t lineStart = start;
    while (lineStart > 0 && !isBreak(text_[lineStart - 1])) --lineStart;
    const std::size_t unit = encoding_ == TextEncoding::Utf8Bom ? 1 : 2;
    const std::size_t lineByte = byteOffset(lineStart);
    for (std::size_t t = lineStart; t < end; ++t) {
        const std::size_t at = lineByte + (t - lineStart) * unit;
        if (at + unit > bytes_.size() || static_cast<unsigned char>(text_[t]) >= 0x80) return false;
        const char low = unit == 1 ? bytes_[at] : bytes_[at + (encoding_ == TextEncoding::Utf16Le ? 0 : 1)];
        const char high = unit == 1 ? '\0' : bytes_[at + (encoding_ == TextEncoding::Utf16Le ? 1 : 0)];
        if (low != text_[t] || high != '\0') return false;
    }
    edit = {lineByte + (start - lineStart) * unit, lineByte + (end - lineStart) * unit, encode(number), true};
    return true;
}

bool IniText::withoutSection(std::string_view name, const std::vector<std::pair<std::string_view, std::int32_t>>& layers,
                             std::string& out) const {
    const auto it = firstSection_.find(trimBlanks(name));
    if (it == firstSection_.end() || it->second == 0) return false;
    const std::uint32_t removed = it->second;
    const Section& s = sections_[removed];
    std::vector<Edit> edits;
    // Its lines run to the next header, comments and blank lines among them, as the system's own
    // functions take them: a line kept would become a line of the section before it.
    std::size_t start = s.headerStart;
    const std::size_t end = s.bodyEnd;
    const bool endsWithBlank =
        s.bodyStart < end && trimBlanks(lineAt(text_, lastLineStart(s.bodyStart, end)).content).empty();
    if (!endsWithBlank && end == text_.size() && start > 0) {
        // The last section, set off from the one before by a blank line, as a run appends it.
        const std::size_t before = lastLineStart(sections_[removed - 1].bodyStart, start);
        if (before < start && trimBlanks(lineAt(text_, before).content).empty()) start = before;
    }
    edits.push_back({start, end, std::string()});
    for (const auto& [section, layer] : layers) {
        const auto found = firstSection_.find(trimBlanks(section));
        if (found == firstSection_.end() || found->second == removed || found->second == 0) return false;
        Edit edit{0, 0, std::string()};
        if (!layerDigitsEdit(found->second, layer, edit)) return false;
        edits.push_back(std::move(edit));
    }
    // In file order; the removal's own offsets are in the text, the layers' in bytes.
    const auto byteStart = [&](const Edit& e) { return e.inBytes ? e.start : byteOffset(e.start); };
    std::sort(edits.begin(), edits.end(), [&](const Edit& a, const Edit& b) { return byteStart(a) < byteStart(b); });
    out = applyEdits(edits);
    return true;
}

bool readsAsRemoved(const IniText& before, const IniText& after, std::string_view section,
                    const std::vector<LayerSetting>& layers) {
    std::vector<IniText::SectionContent> expected = before.contents();
    const auto isNamed = [](std::string_view name) {
        return [name](const IniText::SectionContent& s) { return equalsFolded(s.name, trimBlanks(name)); };
    };
    const auto removed = std::find_if(expected.begin(), expected.end(), isNamed(section));
    if (removed == expected.end()) return false;
    expected.erase(removed);
    const std::vector<IniText::SectionContent> found = after.contents();
    if (found.size() != expected.size()) return false;
    // The first section of each renumbered name, and in it the first Layer key, are the ones read.
    std::vector<std::size_t> renumbered;
    for (const LayerSetting& setting : layers) {
        const auto at = std::find_if(expected.begin(), expected.end(), isNamed(setting.first));
        if (at == expected.end() || after.readInt(setting.first, "Layer", 0) != setting.second) return false;
        renumbered.push_back(static_cast<std::size_t>(at - expected.begin()));
    }
    for (std::size_t s = 0; s < expected.size(); ++s) {
        const auto& was = expected[s].keys;
        const auto& is = found[s].keys;
        if (expected[s].name != found[s].name || was.size() != is.size()) return false;
        const bool changed = std::find(renumbered.begin(), renumbered.end(), s) != renumbered.end();
        bool layerSeen = false;
        for (std::size_t k = 0; k < was.size(); ++k) {
            if (was[k].first != is[k].first) return false;
            const bool isLayer = changed && !layerSeen && equalsFolded(was[k].first, "Layer");
            layerSeen = layerSeen || isLayer;
            if (!isLayer && was[k].second != is[k].second) return false;
        }
    }
    return true;
}

}  // namespace bfq::platform

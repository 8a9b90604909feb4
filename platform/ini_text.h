#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bfq::platform {

enum class TextEncoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

// One INI file, parsed once. Reads follow the rules of the Windows profile
// functions; a write produces new file bytes in which every byte outside the
// written section is the old one.
class IniText {
public:
    explicit IniText(std::string bytes);

    IniText(const IniText&) = delete;
    IniText& operator=(const IniText&) = delete;

    // The value of a key, or nullptr when the section or the key is absent.
    const std::string_view* find(std::string_view section, std::string_view key) const;

    // As Windows reads a string into a buffer of size bytes: at most size - 1 characters
    // and a NUL; the count copied, 0 when the key is absent or its value empty.
    std::uint32_t read(std::string_view section, std::string_view key, char* buffer, std::uint32_t size) const;

    // False when the value comes from a UTF-8 or UTF-16 line holding a character the ANSI code
    // page cannot hold, which reads as '?' or a look-alike.
    bool isExact(std::string_view section, std::string_view key) const;

    // For a value that is not exact: the line it comes from, as saved, in UTF-16; empty otherwise.
    std::u16string_view savedLine(std::string_view section, std::string_view key) const;

    // As Windows reads an integer, with parseProfileInt's one difference; fallback when
    // the key is absent or its value empty.
    std::int32_t readInt(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // Every reachable section name in file order, each NUL-terminated, closed by
    // an empty name. Returns the number of characters before that closing NUL.
    std::size_t sectionNames(std::string& names) const;

    // The whole file as it would be after writing this section: its key lines
    // replaced when it exists, otherwise appended after the last byte, a blank line
    // before it unless the file ends with one.
    std::string withSection(std::string_view name, const std::vector<std::string_view>& lines) const;

    // The whole file as it would be without the first section of that name, and with the Layer
    // value of each listed section (the first of its name) set: the section's lines, from its
    // header to the next one, go, and so does one blank line that set it off (its last line,
    // or for the file's last section the line before its header); in each renumbered section
    // only the sign and digits of its Layer value change. False, with nothing composed, when
    // the section is not there, or a listed section has no Layer number to change.
    bool withoutSection(std::string_view name, const std::vector<std::pair<std::string_view, std::int32_t>>& layers,
                        std::string& out) const;

    // One section as a reader sees it: its name and its keys with their values, in file order.
    struct SectionContent {
        std::string_view name;
        std::vector<std::pair<std::string_view, std::string_view>> keys;
    };
    // Every named section in file order, without blank lines, spacing or comments: what two
    // spellings of one library have in common (the system's writer rewrites the whole file).
    std::vector<SectionContent> contents() const;

    // Whether the last line ends with a line break, in the file's own encoding.
    bool endsWithLineBreak() const;

    // The keys of the first section of that name as name=value lines, in file order.
    std::vector<std::string> keyLines(std::string_view section) const;

    TextEncoding encoding() const { return encoding_; }
    const std::string& bytes() const { return bytes_; }

private:
    struct Key {
        std::string_view name;
        std::string_view value;  // without the pair of quotes around it
        char quote;              // the quote that was around the value, or NUL
        bool hasValue;           // false for a line without '='
    };
    struct Section {
        std::string_view name;
        std::size_t headerStart;  // where its header line starts
        std::size_t bodyStart;  // just past the header line
        std::size_t bodyEnd;    // where the next header line starts, or the end of the text
        std::uint32_t firstKey;
        std::uint32_t keyCount;
    };
    struct Edit {
        std::size_t start;
        std::size_t end;
        std::string text;
        bool inBytes = false;  // start and end are offsets into the file's bytes, text is in its encoding
    };
    struct FoldedHash {
        std::size_t operator()(std::string_view s) const;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };

    const Key* findKey(std::string_view section, std::string_view key) const;
    void decode();
    void parse();
    std::string_view lineEnding() const;
    bool endsWithBlankLine() const;
    std::size_t byteOffset(std::size_t textOffset) const;
    std::string encode(std::string_view text) const;
    std::string applyEdits(const std::vector<Edit>& edits) const;
    bool layerDigitsEdit(std::uint32_t section, std::int32_t layer, Edit& edit) const;
    std::size_t lastLineStart(std::size_t from, std::size_t end) const;

    std::string bytes_;
    TextEncoding encoding_ = TextEncoding::Bytes;
    std::string decoded_;         // marked files only: their text in the ANSI code page
    std::string_view text_;       // what the parser reads
    // Marked files only: for the position after each line-break character, the byte offset it came from.
    std::vector<std::pair<std::size_t, std::size_t>> breakOffsets_;
    std::size_t textEndOffset_ = 0;
    // Marked files only: the stretches of text that did not come into the code page exactly.
    std::vector<std::pair<std::size_t, std::size_t>> inexactLines_;
    std::vector<std::u16string> inexactSaved_;  // each of those lines as saved, to tell people which character
    std::vector<Section> sections_;
    std::vector<Key> keys_;
    std::unordered_map<std::string_view, std::uint32_t, FoldedHash, FoldedEqual> firstSection_;
    // Every duplicate of a section name reads the first one: without an index, a hostile
    // library repeating the name of one huge section would cost sections x keys.
    using KeyIndex = std::unordered_map<std::string_view, std::uint32_t, FoldedHash, FoldedEqual>;
    mutable std::unordered_map<std::uint32_t, KeyIndex> largeSectionKeys_;
    static constexpr std::uint32_t kNoSection = UINT32_MAX;
    mutable std::string lastSectionName_;  // the section find() looked up last, as asked
    mutable std::uint32_t lastSection_ = kNoSection;
    mutable bool lastSectionKnown_ = false;
};

// A section whose Layer a removal sets: its name and the new layer.
using LayerSetting = std::pair<std::string_view, std::int32_t>;

// Whether after reads as before without the first section of that name and with these layers
// set (each in the first section of its name): every other section, key and value as it was,
// blank lines, spacing and comments aside.
bool readsAsRemoved(const IniText& before, const IniText& after, std::string_view section,
                    const std::vector<LayerSetting>& layers);

// Windows' integer reading, with one difference: a value outside the signed
// 32-bit range reads 0 instead of wrapping around, and so does one in hex.
std::int32_t parseProfileInt(std::string_view value);

// ASCII-only case folding: locale-independent, as Windows compares these names.
char foldAscii(char c);
bool equalsFolded(std::string_view a, std::string_view b);

}  // namespace bfq::platform

/*
 * Parses a 64-bit PE image held in a string into a PeImage, and decodes the texts of a version
 * resource. Image checks the headers, records the section table and maps relative virtual
 * addresses to file offsets through offsetOf. importsOf and resourcesOf walk their data
 * directories through that mapping, and readPeImage calls each in turn. Reader reads every integer
 * little-endian through std::string::at, so a read past the end throws instead of overrunning.
 * Reader holds only a reference, so the bytes must outlive it and any Image built on them.
 */
#include "pe_image.h"

#include <stdexcept>

namespace bfq::test {

namespace {

// Offsets as Microsoft documents the PE/COFF format, for PE32+ (64-bit) images.
constexpr std::uint32_t kDosNewHeaderOffset = 0x3C;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kBaseRelocationDirectory = 5;

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    std::uint32_t u8(std::size_t at) const { return static_cast<unsigned char>(bytes_.at(at)); }
    // u8 returns a 32-bit value, so the shift cannot lose bits; the lower address is the low byte,
    // e.g. bytes 0x0B 0x02 read as 0x020B.
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) | u8(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
    std::uint64_t u64(std::size_t at) const { return u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32; }

    // Also throws when at is past the end, since find then returns npos.
    std::string cString(std::size_t at) const {
        const std::size_t end = bytes_.find('\0', at);
        if (end == std::string::npos) throw std::runtime_error("unterminated name");
        return bytes_.substr(at, end - at);
    }
    std::string slice(std::size_t at, std::size_t size) const {
        // Tested as two comparisons so that at + size can never overflow.
        if (at > bytes_.size() || size > bytes_.size() - at) throw std::runtime_error("data past the end");
        return bytes_.substr(at, size);
    }

private:
    const std::string& bytes_;
};

struct Section {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

class Image {
public:
    explicit Image(const std::string& bytes) : r(bytes) {
        // The DOS header's field at 0x3C gives where the PE signature starts; the file header's 20
        // bytes follow that 4-byte signature, and the optional header begins 24 bytes in.
        const std::uint32_t pe = r.u32(kDosNewHeaderOffset);
        if (r.u32(pe) != 0x00004550) throw std::runtime_error("no PE signature");  // "PE\0\0"
        machine = r.u16(pe + 4);
        characteristics = r.u16(pe + 22);
        const std::uint16_t sectionCount = r.u16(pe + 6);
        const std::uint16_t optionalSize = r.u16(pe + 20);
        optional = pe + 24;
        if (r.u16(optional) != kPe32PlusMagic) throw std::runtime_error("not a 64-bit image");
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            // The section table follows the optional header at the size the file header states,
            // not a fixed size; each 40-byte entry has VirtualSize at 8, VirtualAddress at 12,
            // SizeOfRawData at 16 and PointerToRawData at 20.
            const std::size_t at = optional + optionalSize + i * 40u;
            sections.push_back({r.u32(at + 12), r.u32(at + 8), r.u32(at + 20), r.u32(at + 16)});
        }
    }

    // Positions within the PE32+ optional header, which is what the constructor has already
    // required.
    std::uint16_t subsystem() const { return r.u16(optional + 68); }
    std::uint16_t dllCharacteristics() const { return r.u16(optional + 70); }

    // Start and size of a data directory, 0 when the image has none.
    std::pair<std::uint32_t, std::uint32_t> directory(std::uint32_t index) const {
        // NumberOfRvaAndSizes at 108 bounds the table of 8-byte entries that starts at 112, e.g.
        // index 1 reads 120 and 124.
        if (index >= r.u32(optional + 108)) return {0, 0};
        return {r.u32(optional + 112 + index * 8), r.u32(optional + 116 + index * 8)};
    }

    std::size_t offsetOf(std::uint64_t rva) const {
        for (const Section& s : sections) {
            // The larger of the two sizes sets the span; e.g. rva 0x2010 in a section at 0x2000
            // with raw offset 0x600 gives 0x610.
            const std::uint32_t size = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva < s.virtualAddress + size) return rva - s.virtualAddress + s.rawOffset;
        }
        throw std::runtime_error("address outside every section");
    }

    Reader r;
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::size_t optional = 0;
    std::vector<Section> sections;
};

std::map<std::string, std::vector<std::string>> importsOf(const Image& image) {
    std::map<std::string, std::vector<std::string>> imports;
    const std::uint32_t table = image.directory(kImportDirectory).first;
    if (table == 0) return imports;
    // Import descriptors are 20 bytes each, and the list ends at the first whose name field at
    // offset 12 is 0.
    for (std::size_t d = image.offsetOf(table);; d += 20) {
        const std::uint32_t name = image.r.u32(d + 12);
        if (name == 0) break;
        // operator[] merges descriptors that give the same name into one list.
        std::vector<std::string>& functions = imports[image.r.cString(image.offsetOf(name))];
        // Uses the lookup table at offset 0 and falls back to the address table at offset 16 when
        // that is 0.
        const std::uint32_t lookup = image.r.u32(d) != 0 ? image.r.u32(d) : image.r.u32(d + 16);
        for (std::size_t t = image.offsetOf(lookup);; t += 8) {
            const std::uint64_t entry = image.r.u64(t);
            if (entry == 0) break;
            // Entries with the top bit set import by ordinal and are skipped; the others are RVAs
            // of a 2-byte hint followed by the name.
            if ((entry >> 63) == 0) functions.push_back(image.r.cString(image.offsetOf(entry) + 2));  // after the hint
        }
    }
    return imports;
}

// The three levels of the resource tree are type, id and language; names (not ids) are left out.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> resourcesOf(const Image& image) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> resources;
    const std::uint32_t rootRva = image.directory(kResourceDirectory).first;
    if (rootRva == 0) return resources;
    const std::size_t root = image.offsetOf(rootRva);
    const auto entries = [&](std::size_t directory) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> list;  // id, offset of what it leads to
        // A directory's 16-byte header counts named entries at 12 and id entries at 14, and its
        // 8-byte entries follow it.
        const std::uint32_t count = image.r.u16(directory + 12) + image.r.u16(directory + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = directory + 16 + i * 8;
            list.emplace_back(image.r.u32(at), image.r.u32(at + 4));
        }
        return list;
    };
    constexpr std::uint32_t kHigh = 0x80000000;
    for (const auto& [type, types] : entries(root)) {
        // Skips named types (top bit of the id) and entries that lead straight to data (top bit of
        // the offset clear); the offsets count from the tree's root, not RVAs.
        if ((type & kHigh) != 0 || (types & kHigh) == 0) continue;
        for (const auto& [id, ids] : entries(root + (types & ~kHigh))) {
            if ((id & kHigh) != 0 || (ids & kHigh) == 0) continue;
            const auto languages = entries(root + (ids & ~kHigh));
            if (languages.empty() || (languages.front().second & kHigh) != 0) continue;
            const std::size_t data = root + languages.front().second;
            // A data entry gives the RVA of the bytes, then their size.
            resources[{type, id}] = image.r.slice(image.offsetOf(image.r.u32(data)), image.r.u32(data + 4));
        }
    }
    return resources;
}

// A version resource is a tree of nodes, each: its length, its value's length, its type (1: text, whose
// value length counts UTF-16 units; 0: bytes), its key in UTF-16 up to a NUL, its value and its children,
// each part starting on a 4-byte boundary. The texts sit below "StringFileInfo", one table per language.
void collectTexts(const Reader& r, std::size_t at, std::size_t end, int depth, bool underStrings,
                  std::map<std::string, std::string>& texts) {
    // Rounds up to a multiple of 4, e.g. 13 gives 16.
    const auto aligned = [](std::size_t offset) { return (offset + 3) & ~std::size_t{3}; };
    const auto narrow = [&](std::size_t from, std::size_t units) {
        std::string text;
        for (std::size_t i = 0; i < units; ++i) {
            const std::uint16_t unit = r.u16(from + 2 * i);
            if (unit == 0) break;
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return text;
    };
    while (at + 6 <= end) {
        const std::size_t length = r.u16(at);
        if (length < 6 || at + length > end) throw std::runtime_error("version node past its parent");
        const std::size_t valueLength = r.u16(at + 2);
        const bool isText = r.u16(at + 4) == 1;
        std::size_t keyEnd = at + 6;
        while (r.u16(keyEnd) != 0) keyEnd += 2;
        const std::string key = narrow(at + 6, (keyEnd - at - 6) / 2);
        const std::size_t value = aligned(keyEnd + 2);
        const std::size_t valueBytes = isText ? valueLength * 2 : valueLength;
        // Depth 0 is the root, 1 is StringFileInfo, 2 a language's table and 3 its strings.
        if (underStrings && depth == 3) texts[key] = narrow(value, valueLength);
        const std::size_t children = aligned(value + valueBytes);
        if (depth < 3) {
            // A child list ends where its parent node ends, so a child that runs past its parent
            // throws.
            collectTexts(r, children, at + length, depth + 1, underStrings || key == "StringFileInfo", texts);
        }
        // Siblings also start on a 4-byte boundary.
        at = aligned(at + length);
    }
}

}  // namespace

std::map<std::string, std::string> versionTexts(const std::string& resource) {
    std::map<std::string, std::string> texts;
    // The temporary Reader lives until the call returns, which is as long as collectTexts uses it.
    collectTexts(Reader(resource), 0, resource.size(), 0, false, texts);
    return texts;
}

PeImage readPeImage(const std::string& bytes) {
    const Image image(bytes);
    PeImage pe;
    pe.machine = image.machine;
    pe.characteristics = image.characteristics;
    pe.subsystem = image.subsystem();
    pe.dllCharacteristics = image.dllCharacteristics();
    // Only the size of the base relocation table is kept.
    pe.relocationsSize = image.directory(kBaseRelocationDirectory).second;
    pe.imports = importsOf(image);
    pe.resources = resourcesOf(image);
    return pe;
}

}  // namespace bfq::test

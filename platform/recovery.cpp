#include "recovery.h"

#include <algorithm>
#include <charconv>

namespace bfq::platform {

namespace {

// The header line: "BFQ-WRITE-RECORD 1 <old length> <new length> <old sum> <new sum> <identity>\n".
constexpr std::string_view kMagic = "BFQ-WRITE-RECORD ";
constexpr std::string_view kVersion = "1";
constexpr std::size_t kLongestHeader = 512;

// FNV-1a: enough to tell a record cut short or overwritten from a whole one; nobody forges ours
// to gain anything a copy of the library would not give them.
std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

// The next blank-separated field of the header; empty when there is none.
std::string_view field(std::string_view& rest) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return word;
}

bool number(std::string_view text, int base, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string encodeRecord(const WriteRecord& record) {
    std::string bytes(kMagic);
    bytes.append(kVersion).append(" ");
    bytes.append(std::to_string(record.oldBytes.size())).append(" ");
    bytes.append(std::to_string(record.newBytes.size())).append(" ");
    bytes.append(hex(checksum(record.oldBytes))).append(" ");
    bytes.append(hex(checksum(record.newBytes))).append(" ");
    bytes.append(record.identity).append("\n");
    bytes.append(record.oldBytes).append(record.newBytes);
    return bytes;
}

RecordKind decodeRecord(std::string_view bytes, WriteRecord& record) {
    record = WriteRecord{};
    if (bytes.substr(0, kMagic.size()) != kMagic) {
        record.oldBytes = bytes;
        return RecordKind::OldCopy;
    }
    const std::size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd > kLongestHeader) return RecordKind::Damaged;
    std::string_view rest = bytes.substr(kMagic.size(), lineEnd - kMagic.size());
    std::uint64_t oldSize = 0, newSize = 0, oldSum = 0, newSum = 0;
    const bool parsed = field(rest) == kVersion && number(field(rest), 10, oldSize) &&
                        number(field(rest), 10, newSize) && number(field(rest), 16, oldSum) &&
                        number(field(rest), 16, newSum);
    const std::string_view identity = field(rest);
    if (!parsed || identity.empty() || !rest.empty()) return RecordKind::Damaged;
    const std::string_view body = bytes.substr(lineEnd + 1);
    if (oldSize > body.size() || newSize != body.size() - oldSize) return RecordKind::Damaged;
    const std::string_view oldBytes = body.substr(0, oldSize), newBytes = body.substr(oldSize);
    if (checksum(oldBytes) != oldSum || checksum(newBytes) != newSum) return RecordKind::Damaged;
    record.identity = identity;
    record.oldBytes = oldBytes;
    record.newBytes = newBytes;
    return RecordKind::Ours;
}

Recovery decideRecovery(const WriteRecord& record, std::string_view library) {
    const std::string_view oldBytes = record.oldBytes, newBytes = record.newBytes;
    if (library == newBytes) return Recovery::Finished;
    if (library == oldBytes) return Recovery::NothingWritten;
    // The file's length changes only by the writer's one length call, or grows as the writer
    // writes past the old end; so it lies between the two only when the new bytes are longer.
    const std::size_t length = library.size();
    const bool lengthLeft = length == oldBytes.size() || length == newBytes.size() ||
                            (length > oldBytes.size() && length < newBytes.size());
    if (!lengthLeft) return Recovery::ChangedByOthers;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = library[i];
        const bool left = c == '\0' || (i < oldBytes.size() && c == oldBytes[i]) ||
                          (i < newBytes.size() && c == newBytes[i]);
        if (!left) return Recovery::ChangedByOthers;
    }
    return Recovery::RollBack;
}

Recovery decideRecovery(const WriteRecord& record, std::string_view identity, std::string_view library) {
    if (record.identity != identity) return Recovery::ChangedByOthers;
    return decideRecovery(record, library);
}

LeftoverAction judgeLeftover(std::string_view bytes, std::string_view identity, std::string_view library,
                             bool besideOtherName, WriteRecord& record, std::string& why) {
    const RecordKind kind = decodeRecord(bytes, record);
    // Beside the other name lies what a run through that name left: only a record made for this file is ours.
    if (besideOtherName) {
        if (kind != RecordKind::Ours || record.identity != identity) return LeftoverAction::LeaveAlone;
    } else if (kind == RecordKind::Damaged) {
        why = "a record of an interrupted write that does not add up";
        return LeftoverAction::Refuse;
    } else if (kind == RecordKind::OldCopy) {
        // An earlier version's copy says nothing of what was being written: it goes only when it is the library.
        if (library == record.oldBytes) return LeftoverAction::Remove;
        why = "a copy an interrupted run left, and the library differs from it";
        return LeftoverAction::Refuse;
    }
    switch (decideRecovery(record, identity, library)) {
    case Recovery::Finished:
    case Recovery::NothingWritten: return LeftoverAction::Remove;
    case Recovery::RollBack: return LeftoverAction::RollBack;
    case Recovery::ChangedByOthers: break;
    }
    return LeftoverAction::KeepOldAside;
}

InPlacePlan planInPlace(std::string_view now, std::string_view target) {
    InPlacePlan plan;
    const std::size_t common = std::min(now.size(), target.size());
    while (plan.from < common && now[plan.from] == target[plan.from]) ++plan.from;
    plan.growFirst = target.size() > now.size();
    plan.shrinkAfter = target.size() < now.size();
    return plan;
}

}  // namespace bfq::platform

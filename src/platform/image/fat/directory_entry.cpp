#include "platform/image/fat/directory_entry.h"

#include <cstring>

#include "platform/image/fat/little_endian.h"
#include "platform/short_names.h"

namespace zivo::fat {

namespace {

constexpr std::uint8_t attribute_label = 0x08;
constexpr std::uint8_t attribute_directory = 0x10;
constexpr std::uint8_t attribute_long_name = 0x0F;  // read-only, hidden, system and label at once

constexpr int units_per_piece = 13;
constexpr int max_pieces = 20;
constexpr int max_long_name_units = 255;

// Where a piece keeps its thirteen UTF-16 units.
constexpr int unit_offsets[units_per_piece] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

char shown(std::uint8_t byte) { return byte < 0x20 ? '?' : static_cast<char>(byte); }

// Appends raw[from, from + width) without its trailing blanks.
char *append_field(char *out, const std::uint8_t *raw, int from, int width) {
    int length = width;
    while (length > 0 && raw[from + length - 1] == ' ') --length;
    for (int i = 0; i < length; ++i) *out++ = shown(raw[from + i]);
    return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

char *put_utf8(char *out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | c >> 6);
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | c >> 12);
        *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | c >> 18);
        *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

EntryKind read_entry(const std::uint8_t *raw, bool fat32, ShortEntry *entry) {
    if (raw[0] == 0x00) return EntryKind::end;
    if (raw[0] == 0xE5) return EntryKind::deleted;
    const std::uint8_t attribute = raw[11];
    // The two top bits are not part of the long-name mark.
    if ((attribute & 0x3F) == attribute_long_name) return EntryKind::long_part;
    const bool label = (attribute & (attribute_label | attribute_directory)) == attribute_label;

    ShortEntry e{};
    std::memcpy(e.raw_name, raw, sizeof e.raw_name);
    char *out = e.name;
    if (label) {
        out = append_field(out, raw, 0, 11);
    } else {
        // 05h stands for a name that begins with E5h, which would read as deleted.
        std::uint8_t name[11];
        std::memcpy(name, raw, sizeof name);
        if (name[0] == 0x05) name[0] = 0xE5;
        // No name begins with a blank; shown as it is, it could make an empty name.
        if (name[0] == ' ') name[0] = '?';
        out = append_field(out, name, 0, 8);
        if (name[8] != ' ' || name[9] != ' ' || name[10] != ' ') {
            *out++ = '.';
            out = append_field(out, name, 8, 3);
        }
    }
    *out = '\0';
    e.attribute = attribute;
    e.time = load16(raw + 22);
    e.date = load16(raw + 24);
    e.first_cluster = load16(raw + 26) | (fat32 ? std::uint32_t{load16(raw + 20)} << 16 : 0);
    e.size = load32(raw + 28);
    *entry = e;
    return label ? EntryKind::label : EntryKind::file;
}

std::uint8_t short_name_checksum(const std::uint8_t raw_name[11]) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw_name[i]);
    return sum;
}

void long_name_reset(LongName &name) {
    name.expected = 0;
    name.count = 0;
    name.checksum = 0;
    name.valid = false;
}

void long_name_add(LongName &name, const std::uint8_t *raw) {
    const int ordinal = raw[0] & 0x3F;
    const bool last = (raw[0] & 0x40) != 0;
    const bool fits = (raw[0] & 0x80) == 0 && ordinal >= 1 && ordinal <= max_pieces;
    if (last && fits) {
        long_name_reset(name);
        name.checksum = raw[13];
    } else if (!fits || name.expected == 0 || ordinal != name.expected || raw[13] != name.checksum) {
        long_name_reset(name);
        return;
    }
    std::uint16_t *units = name.units + (ordinal - 1) * units_per_piece;
    for (int i = 0; i < units_per_piece; ++i) units[i] = load16(raw + unit_offsets[i]);
    ++name.count;
    name.expected = ordinal - 1;
    name.valid = name.expected == 0;
}

bool long_name_for(const LongName &name, const ShortEntry &entry, char *out) {
    if (!name.valid || name.count < 1 || name.checksum != short_name_checksum(entry.raw_name)) return false;
    // The name ends at 0000h, after which FFFFh fills its last piece; a name
    // that fills the piece has neither. A whole name has pieces 1 to count.
    const int available = name.count * units_per_piece;
    int length = 0;
    while (length < available && name.units[length] != 0x0000 && name.units[length] != 0xFFFF) ++length;
    if (length == 0 || length > max_long_name_units) return false;
    for (int i = 0; i < length; ++i) {
        const char32_t unit = name.units[i];
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && name.units[i + 1] >= 0xDC00 &&
            name.units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((unit - 0xD800) << 10) + (name.units[++i] - 0xDC00u);
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || is_control(unit)) {
            c = '?';
        }
        out = put_utf8(out, c);
    }
    *out = '\0';
    return true;
}

bool short_name_matches(const char *component, const ShortEntry &entry) {
    char folded[sizeof entry.name];
    const std::size_t length = std::strlen(component);
    if (length >= sizeof folded) return false;
    std::memcpy(folded, component, length + 1);
    upper_case_cp437(folded);
    char name[sizeof entry.name];
    std::memcpy(name, entry.name, sizeof name);
    name[sizeof name - 1] = '\0';
    upper_case_cp437(name);
    return std::strcmp(folded, name) == 0;
}

// ---- Writing entries

namespace {

// The UTF-16 units of a UTF-8 name into units (room for max_long_name_units);
// how many, or -1 for a name that is not well-formed UTF-8 (overlong forms,
// surrogates, values past U+10FFFF, cut sequences) or is longer than that.
int utf8_to_utf16(const char *utf8, std::uint16_t *units) {
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    int count = 0;
    while (*p != '\0') {
        char32_t c = 0;
        const std::size_t length = decode_utf8(p, c);
        if (length == 0) return -1;
        p += length;
        if (c >= 0x10000) {
            if (count + 2 > max_long_name_units) return -1;
            units[count++] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            units[count++] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (count + 1 > max_long_name_units) return -1;
            units[count++] = static_cast<std::uint16_t>(c);
        }
    }
    return count;
}

}  // namespace

void write_short_entry(std::uint8_t *raw, const std::uint8_t name[11], std::uint8_t attribute,
                       std::uint16_t time, std::uint16_t date, std::uint32_t first_cluster,
                       std::uint32_t size, bool fat32) {
    std::memset(raw, 0, entry_bytes);
    std::memcpy(raw, name, 11);
    raw[11] = attribute;
    // Byte 12 (case flags) and 13 (creation time in 10 ms steps) stay 0.
    store16(raw + 14, time);
    store16(raw + 16, date);
    store16(raw + 18, date);
    // On FAT12 and FAT16 bytes 20 and 21 are no part of the cluster number.
    store16(raw + 20, static_cast<std::uint16_t>(fat32 ? first_cluster >> 16 : 0));
    store16(raw + 22, time);
    store16(raw + 24, date);
    store16(raw + 26, static_cast<std::uint16_t>(first_cluster));
    store32(raw + 28, size);
}

int write_long_name(const char *utf8_name, const std::uint8_t short_name[11], std::uint8_t *out) {
    std::uint16_t units[max_pieces * units_per_piece];
    const int length = utf8_to_utf16(utf8_name, units);
    if (length <= 0) return 0;
    // 0000h ends a name that does not fill its last piece, FFFFh fills the rest.
    const int pieces = (length + units_per_piece - 1) / units_per_piece;
    for (int i = length; i < pieces * units_per_piece; ++i) units[i] = i == length ? 0x0000 : 0xFFFF;
    const std::uint8_t checksum = short_name_checksum(short_name);
    // Stored last piece first, so that the first piece lies just before the short entry.
    for (int slot = 0; slot < pieces; ++slot) {
        const int ordinal = pieces - slot;
        std::uint8_t *raw = out + static_cast<std::size_t>(slot) * entry_bytes;
        std::memset(raw, 0, entry_bytes);
        raw[0] = static_cast<std::uint8_t>(slot == 0 ? 0x40 | ordinal : ordinal);
        raw[11] = attribute_long_name;
        raw[13] = checksum;
        const std::uint16_t *piece = units + (ordinal - 1) * units_per_piece;
        for (int i = 0; i < units_per_piece; ++i) store16(raw + unit_offsets[i], piece[i]);
    }
    return pieces;
}

bool dos_date_time(const std::tm &local, std::uint16_t *date, std::uint16_t *time) {
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return false;
    // Fields out of their ranges would spill into their neighbours' bits.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
        local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 ||
        local.tm_sec < 0 || local.tm_sec > 60)
        return false;
    // A leap second is stored as the last step of its minute.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    *date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    *time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | seconds / 2);
    return true;
}

}  // namespace zivo::fat

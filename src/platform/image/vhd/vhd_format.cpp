/*
 * Turns the raw bytes of VHD records into checked structs and back, with no file access: callers
 * pass in the bytes and the footer's position. The steps build on each other. A footer is parsed
 * first; a fixed disk then needs only its size check, while the others go on to the header,
 * check_dynamic and check_table, each relying on bounds the one before has proved. Results are
 * stored through the out pointers only on ok, so a failed check leaves the caller's values as they
 * were.
 */
#include "platform/image/vhd/vhd_format.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/image/vhd/big_endian.h"

namespace zivo::vhd {

namespace {

constexpr std::size_t footer_checksum_at = 64;
constexpr std::size_t header_checksum_at = 36;
constexpr std::uint64_t no_offset = ~std::uint64_t{0};

// Rounds up to a multiple of unit, which must not be zero: with 512, 20 gives 512 and 512 stays
// 512.
std::uint64_t round_up(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Whether [a, a + a_size) and [b, b + b_size) share a byte.
bool overlap(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size) {
    // Ranges that merely touch do not overlap. The sums must not wrap, so callers bound the
    // offsets against the file first.
    return a < b + b_size && b < a + a_size;
}

// Counts every entry the header declares, not just those the disk uses, so that no block can lie
// in the table's unused tail. Widening before the multiplication matters: 2^30 entries times 4
// would wrap to 0 in 32 bits.
std::uint64_t table_bytes(const Header &header) {
    return round_up(std::uint64_t{header.max_table_entries} * 4, sector_bytes);
}

}  // namespace

// Leaving the field out lets one function both verify a stored record and compute the value to
// store. A sum of 5 gives 0xFFFFFFFA. A trailing zero byte adds nothing, so a 511-byte footer and
// the same one padded to 512 agree.
std::uint32_t checksum(const std::uint8_t *record, std::size_t size, std::size_t checksum_at) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (i < checksum_at || i >= checksum_at + 4) sum += record[i];
    return ~sum;
}

Check parse_footer(const std::uint8_t *bytes, std::size_t size, Footer *out) {
    if ((size != footer_bytes && size != footer_bytes - 1) || std::memcmp(bytes, "conectix", 8) != 0)
        return Check::no_cookie;
    if (load_be32(bytes + footer_checksum_at) != checksum(bytes, size, footer_checksum_at))
        return Check::bad_checksum;
    Footer footer;
    footer.data_offset = load_be64(bytes + 16);
    footer.current_size = load_be64(bytes + 48);
    footer.disk_type = load_be32(bytes + 60);
    std::memcpy(footer.unique_id, bytes + 68, sizeof footer.unique_id);
    if (footer.disk_type != fixed_disk && footer.disk_type != dynamic_disk &&
        footer.disk_type != differencing_disk)
        return Check::bad_type;
    *out = footer;
    return Check::ok;
}

Check check_fixed(const Footer &footer, std::uint64_t footer_at) {
    return footer.disk_type == fixed_disk && footer.current_size <= footer_at ? Check::ok : Check::bad_size;
}

// The caller must supply all header_bytes; no size is passed to test.
Check parse_header(const std::uint8_t *bytes, Header *out) {
    if (std::memcmp(bytes, "cxsparse", 8) != 0) return Check::no_cookie;
    if (load_be32(bytes + header_checksum_at) != checksum(bytes, header_bytes, header_checksum_at))
        return Check::bad_checksum;
    Header header;
    header.table_offset = load_be64(bytes + 16);
    header.max_table_entries = load_be32(bytes + 28);
    header.block_size = load_be32(bytes + 32);
    std::memcpy(header.parent_id, bytes + 40, sizeof header.parent_id);
    header.parent_time = load_be32(bytes + 56);
    for (int i = 0; i < locator_count; ++i) {
        // Entries are 24 bytes apart, the last at 744 and ending at 768, well inside the header.
        // Bytes 12 to 15 of each are skipped.
        const std::uint8_t *entry = bytes + 576 + 24 * i;
        header.locators[i].code = load_be32(entry);
        header.locators[i].space = load_be32(entry + 4);
        header.locators[i].length = load_be32(entry + 8);
        header.locators[i].offset = load_be64(entry + 16);
    }
    *out = header;
    return Check::ok;
}

// One bit a sector: a 2 MiB block has 4096 sectors, so 512 bytes; a block of one sector needs one
// byte but still takes 512.
std::uint32_t bitmap_bytes(std::uint32_t block_size) {
    const std::uint64_t sectors = block_size / sector_bytes;
    return static_cast<std::uint32_t>(round_up((sectors + 7) / 8, sector_bytes));
}

// A partly filled last block counts whole: 5 MiB in 2 MiB blocks takes 3 entries.
std::uint64_t table_entries_used(std::uint64_t current_size, std::uint32_t block_size) {
    return block_size == 0 ? 0 : (current_size + block_size - 1) / block_size;
}

Check check_dynamic(const Footer &footer, const Header &header, std::uint64_t footer_at) {
    if (footer.disk_type != dynamic_disk && footer.disk_type != differencing_disk) return Check::bad_type;
    const std::uint32_t block = header.block_size;
    // A power of two has a single bit set, so clearing its lowest bit leaves zero. With the lower
    // limit this also makes the block a whole number of sectors.
    if (block < sector_bytes || block > (1u << 28) || (block & (block - 1)) != 0)
        return Check::bad_block_size;
    const std::uint64_t used = table_entries_used(footer.current_size, block);
    if (used > header.max_table_entries || used > most_table_entries) return Check::bad_table;
    // Each record inside the file before the footer, none over another or
    // over the footer's copy at the start.
    const std::uint64_t head = footer.data_offset;
    const std::uint64_t table = header.table_offset;
    const std::uint64_t table_size = table_bytes(header);
    // The position is compared before subtracting, so the unsigned difference cannot wrap; adding
    // the size to an offset read from the file could.
    if (head == no_offset || head > footer_at || footer_at - head < header_bytes) return Check::bad_offset;
    if (table % sector_bytes != 0 || table > footer_at || footer_at - table < table_size)
        return Check::bad_offset;
    if (overlap(head, header_bytes, 0, footer_bytes) || overlap(table, table_size, 0, footer_bytes) ||
        overlap(head, header_bytes, table, table_size))
        return Check::bad_offset;
    return Check::ok;
}

Check check_table(const std::uint8_t *entries, std::uint64_t count, const Footer &footer,
                  const Header &header, std::uint64_t footer_at, std::uint64_t *blocks_end) {
    // A block's bitmap lies directly before its data, and a table entry gives the sector of the
    // bitmap, so both are checked as one range.
    const std::uint64_t span = std::uint64_t{bitmap_bytes(header.block_size)} + header.block_size;
    const std::uint64_t table_size = table_bytes(header);
    std::vector<std::uint64_t> starts;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t sector = load_be32(entries + 4 * i);
        if (sector == unused_block) continue;
        const std::uint64_t start = std::uint64_t{sector} * sector_bytes;
        if (start > footer_at || footer_at - start < span) return Check::bad_block;
        if (overlap(start, span, 0, footer_bytes) || overlap(start, span, footer.data_offset, header_bytes) ||
            overlap(start, span, header.table_offset, table_size))
            return Check::bad_block;
        starts.push_back(start);
    }
    // Once sorted, comparing neighbours is enough to find an overlap among all blocks. Two entries
    // naming the same sector differ by 0 and are refused too.
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] - starts[i - 1] < span) return Check::bad_block;
    // The header may lie after the table or before it, so the later end counts. Its offset need
    // not be a multiple of 512, hence the rounding below.
    std::uint64_t end = std::max(footer.data_offset + header_bytes, header.table_offset + table_size);
    if (!starts.empty()) end = std::max(end, starts.back() + span);
    *blocks_end = round_up(end, sector_bytes);
    return Check::ok;
}

Check relative_parent_path(const std::uint8_t *data, std::size_t length, std::string *out) {
    if (length == 0 || length % 2 != 0) return Check::bad_locator;
    std::string path;
    for (std::size_t i = 0; i < length; i += 2) {
        std::uint32_t unit = static_cast<std::uint32_t>(data[i] | data[i + 1] << 8);
        // A low surrogate met here has no high one before it, since a valid pair is consumed whole
        // below.
        if (unit >= 0xDC00 && unit < 0xE000) return Check::bad_locator;
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 3 >= length) return Check::bad_locator;
            const std::uint32_t low = static_cast<std::uint32_t>(data[i + 2] | data[i + 3] << 8);
            if (low < 0xDC00 || low >= 0xE000) return Check::bad_locator;
            // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // A NUL would cut the path short wherever it is used as a C string.
        if (unit == 0) return Check::bad_locator;
        if (unit == '\\') unit = '/';
        if (unit < 0x80) {
            path += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // UTF-8 puts the high bits in the lead byte and six in each byte after it: 0xE9
            // becomes 0xC3 0xA9.
            path += static_cast<char>(0xC0 | unit >> 6);
            path += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            path += static_cast<char>(0xE0 | unit >> 12);
            path += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            path += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            path += static_cast<char>(0xF0 | unit >> 18);
            path += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
            path += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            path += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    // A relative path: no leading '/' nor a drive such as "C:".
    if (path[0] == '/' || path.find(':') != std::string::npos) return Check::bad_locator;
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    if (path.empty() || path.back() == '/' || path.find("//") != std::string::npos) return Check::bad_locator;
    *out = std::move(path);
    return Check::ok;
}

// out must hold footer_bytes and not overlap the source, as it is cleared first. That clearing
// supplies the zero last byte for a 511-byte footer.
void footer_for_writing(const std::uint8_t *footer, std::size_t size, std::uint8_t *out) {
    std::memset(out, 0, footer_bytes);
    std::memcpy(out, footer, std::min(size, footer_bytes));
    // Must come last, since the sum covers the bytes just copied.
    store_be32(out + footer_checksum_at, checksum(out, footer_bytes, footer_checksum_at));
}

}  // namespace zivo::vhd

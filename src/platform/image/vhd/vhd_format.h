// Inside the platform only: the on-disk records of a VHD file, parsed and
// checked as pure functions on their bytes, and built for writing. A VHD
// ends with a 512-byte footer (511 in some old files) that gives the disk's
// size and type; a dynamic or differencing disk keeps a copy of it at the
// start, a header at the footer's data offset, and a table of the sector
// where each block lies. Every field is checked against the file it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zivo::vhd {

// What a check of a record came to.
enum class Check {
    ok,
    no_cookie,       // not the record it should be
    bad_checksum,    // its checksum is not the one its bytes give
    bad_type,        // a disk type other than fixed, dynamic or differencing
    bad_size,        // a disk size that the file cannot hold
    bad_offset,      // the header or table lies outside the file or over another record
    bad_block_size,  // a block size that is not a power of two from 512 bytes to 256 MiB
    bad_table,       // a table too short for the disk, or too large to be kept
    bad_block,       // a table entry whose block lies outside the file, over a record or another block
    bad_locator,     // no relative locator, or one whose path is unusable
};

constexpr std::size_t sector_bytes = 512;
constexpr std::size_t footer_bytes = 512;
constexpr std::size_t header_bytes = 1024;
constexpr std::uint32_t unused_block = 0xFFFFFFFF;
constexpr std::uint32_t fixed_disk = 2, dynamic_disk = 3, differencing_disk = 4;
constexpr std::uint32_t relative_locator_code = 0x57327275;  // "W2ru"
constexpr int locator_count = 8;

// The fields of a footer that the disk needs.
struct Footer {
    std::uint64_t data_offset = ~std::uint64_t{0};  // the header; all ones for a fixed disk
    std::uint64_t current_size = 0;                 // the disk's bytes
    std::uint32_t disk_type = 0;
    std::uint8_t unique_id[16] = {};
};

// Where a parent's path is kept in the file.
struct Locator {
    std::uint32_t code = 0;
    std::uint32_t space = 0;   // the room kept for it
    std::uint32_t length = 0;  // the bytes of its path
    std::uint64_t offset = 0;
};

// The fields of a dynamic header.
struct Header {
    std::uint64_t table_offset = 0;
    std::uint32_t max_table_entries = 0;
    std::uint32_t block_size = 0;
    std::uint8_t parent_id[16] = {};
    std::uint32_t parent_time = 0;
    Locator locators[locator_count];
};

// The one's complement of the sum of the record's bytes, the four at
// checksum_at (its own field) left out.
std::uint32_t checksum(const std::uint8_t *record, std::size_t size, std::size_t checksum_at);

// Parses a footer of size 512 or 511 bytes: its cookie "conectix", its
// checksum and its disk type; no_cookie, bad_checksum or bad_type when wrong.
Check parse_footer(const std::uint8_t *bytes, std::size_t size, Footer *out);

// Checks a fixed disk's footer at footer_at: its size fits before the footer.
Check check_fixed(const Footer &footer, std::uint64_t footer_at);

// Parses a dynamic header (1024 bytes): cookie "cxsparse" and checksum.
Check parse_header(const std::uint8_t *bytes, Header *out);

// The bytes of a block's sector bitmap, padded to a sector.
std::uint32_t bitmap_bytes(std::uint32_t block_size);

// The table entries a disk of that size uses: one a block.
std::uint64_t table_entries_used(std::uint64_t current_size, std::uint32_t block_size);

// The largest table kept in memory, in entries (16 MiB).
constexpr std::uint64_t most_table_entries = std::uint64_t{1} << 22;

// Checks a dynamic or differencing disk's header against its footer at
// footer_at: header and table inside the file before the footer, over
// neither the footer's copy at 0 nor each other, a block size of a power
// of two, a table that covers the disk and is small enough to keep.
Check check_dynamic(const Footer &footer, const Header &header, std::uint64_t footer_at);

// Checks the used entries of a block table (count, as stored, big-endian)
// of a disk checked by check_dynamic: every allocated block, its bitmap and
// data, lies before footer_at, over no record (footer copy, header, table)
// and no other block. *blocks_end is where the last block ends (or the
// records do, with no block), a sector boundary where a new one may go.
Check check_table(const std::uint8_t *entries, std::uint64_t count, const Footer &footer,
                  const Header &header, std::uint64_t footer_at, std::uint64_t *blocks_end);

// The parent's path of a relative locator's data (UTF-16LE, '\' between
// names, as ".\parent.vhd" or "..\base\disk.vhd"), with '/' between names
// and no leading ".\": bad_locator when it is empty, absolute, holds a NUL,
// an empty name or a character that is not valid UTF-16.
Check relative_parent_path(const std::uint8_t *data, std::size_t length, std::string *out);

// A footer of 512 bytes for writing from one read (512 or 511 bytes), its
// other fields kept and its checksum made again.
void footer_for_writing(const std::uint8_t *footer, std::size_t size, std::uint8_t *out);

}  // namespace zivo::vhd

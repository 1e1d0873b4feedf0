// Inside the platform only: the 32-byte entries of a FAT folder and the
// long names stored before them. Pure functions, no host calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace zivo::fat {

constexpr std::size_t entry_bytes = 32;
constexpr std::size_t long_name_bytes = 256 * 3;  // 255 UTF-16 units as UTF-8, and a NUL

enum class EntryKind {
    end,        // first byte 0: no entry follows in this folder
    deleted,    // first byte E5h
    long_part,  // attribute 0Fh: a piece of a long name
    label,      // the volume label (attribute 08h without the directory bit)
    file,       // a file or a folder, "." and ".." included
};

// One short entry as DOS sees it.
struct ShortEntry {
    char name[13];                // "NAME.EXT" in code page 437 (05h at the start read as E5h, control bytes
                                  // and a blank at the start as '?')
    std::uint8_t raw_name[11];    // the eleven bytes as stored, for the long name's checksum
    std::uint8_t attribute;       // as stored
    std::uint16_t time;           // DOS time word of the last write
    std::uint16_t date;           // DOS date word of the last write
    std::uint32_t first_cluster;  // high word only on FAT32 (pass fat32)
    std::uint32_t size;
};

// What the entry is; for a file, a folder or the label its fields in *entry
// (a label's name is its eleven characters without the trailing blanks).
EntryKind read_entry(const std::uint8_t *raw, bool fat32, ShortEntry *entry);

// The checksum of the eleven name bytes that a long name's pieces carry.
std::uint8_t short_name_checksum(const std::uint8_t raw_name[11]);

// A long name gathered piece by piece as a folder is read in order: the
// pieces come last-first (ordinal 40h | n first), each with the checksum of
// the short entry that follows them.
struct LongName {
    std::uint16_t units[260];  // UTF-16, in order
    int expected = 0;          // the ordinal the next piece must have; 0 when none is being gathered
    int count = 0;             // pieces gathered
    std::uint8_t checksum = 0;
    bool valid = false;
};

// Starts afresh (after a short entry, a deleted one or one that breaks the order).
void long_name_reset(LongName &name);

// Adds a long-name piece read in folder order; a piece out of order resets
// the gathering and starts again with it when it is a last piece.
void long_name_add(LongName &name, const std::uint8_t *raw);

// The gathered long name as UTF-8 (unpaired surrogates and control
// characters as '?') when it is whole and its checksum fits the short entry
// that follows; false otherwise. out holds long_name_bytes bytes.
bool long_name_for(const LongName &name, const ShortEntry &entry, char *out);

// true when a DOS name component (code page 437) names the short entry:
// equal to "NAME.EXT" without regard to case as DOS folds it.
bool short_name_matches(const char *component, const ShortEntry &entry);

// A checksum (32-bit FNV-1a) of bytes, continued from sum: whether an
// entry's slots, or a FAT, are still what they were when they were read.
constexpr std::uint32_t checksum_start = 2166136261u;
inline std::uint32_t checksum32(const std::uint8_t *bytes, std::size_t size,
                                std::uint32_t sum = checksum_start) {
    for (std::size_t i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

// ---- Writing entries

// The most slots a long name takes: twenty pieces of thirteen UTF-16 units.
constexpr int max_long_name_slots = 20;

// Fills the 32 bytes of a short entry: the eleven name bytes as given, the
// attribute, the write time and date (the creation time and date, and the
// access date, the same), the first cluster (its high word only when fat32)
// and the size; the reserved bytes 0.
void write_short_entry(std::uint8_t *raw, const std::uint8_t name[11], std::uint8_t attribute,
                       std::uint16_t time, std::uint16_t date, std::uint32_t first_cluster,
                       std::uint32_t size, bool fat32);

// The long-name slots of a UTF-8 name for the short entry of those eleven
// bytes, in the order they are stored (the last piece, ordinal 40h | n,
// first; each with the short name's checksum; the name ended by 0000h and
// its last piece filled with FFFFh). Returns how many slots it wrote to out
// (room for max_long_name_slots), 0 when the name is empty, not valid UTF-8,
// or longer than 255 UTF-16 units.
int write_long_name(const char *utf8_name, const std::uint8_t short_name[11], std::uint8_t *out);

// The DOS date and time words of a local time, the seconds in 2-second
// steps (rounded down, a leap second as 58); false, leaving both alone, for
// a year before 1980 or after 2107, which DOS cannot store, and for a time
// whose other fields are out of their ranges (not as localtime gives them).
bool dos_date_time(const std::tm &local, std::uint16_t *date, std::uint16_t *time);

}  // namespace zivo::fat

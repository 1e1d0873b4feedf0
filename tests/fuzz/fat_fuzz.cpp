// Any bytes as the first sectors of a FAT volume: a boot sector (0-511), the
// sector after it as FSInfo (512-1023), the length of a piece of FAT
// (1024-1025, little endian), that piece, and a folder in what is left.
// Every reader stays inside its bytes, a trusted boot sector gives a geometry
// that fits in itself, a chain walk ends, and every name comes out printable
// and within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/directory_entry.h"
#include "platform/image/fat/fat_table.h"

namespace {

using namespace zivo::fat;

void check(bool condition) {
    if (!condition) std::abort();
}

void check_geometry(const Geometry &g) {
    check(g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096);
    check((g.bytes_per_sector & (g.bytes_per_sector - 1)) == 0);
    check(g.sectors_per_cluster >= 1 && g.sectors_per_cluster <= 128);
    check((g.sectors_per_cluster & (g.sectors_per_cluster - 1)) == 0);
    check(g.cluster_bytes == g.bytes_per_sector * g.sectors_per_cluster);
    check(g.fat_count >= 1 && g.fat_sectors >= 1 && g.reserved_sectors >= 1);
    check(g.first_fat_sector == g.reserved_sectors);
    check(g.cluster_count >= 1);
    check(g.first_data_sector + std::uint64_t{g.cluster_count} * g.sectors_per_cluster <= g.total_sectors);
    check(fat_bytes_needed(g.type, g.cluster_count) <= std::uint64_t{g.fat_sectors} * g.bytes_per_sector);
    if (g.type == FatType::fat32) {
        check(g.root_entries == 0 && g.root_cluster >= 2 &&
              g.root_cluster <= std::uint64_t{g.cluster_count} + 1);
        check(g.fsinfo_sector < g.reserved_sectors);
    } else {
        check(g.root_entries >= 1 && g.root_cluster == 0);
        check(g.first_root_sector + std::uint64_t{g.root_sectors} == g.first_data_sector);
    }
}

// Follows a chain as a folder reader would, at most once round every entry.
void walk(const std::uint8_t *fat, std::size_t fat_bytes, FatType type, std::uint32_t cluster_count,
          std::uint32_t cluster) {
    const std::uint64_t bound = cluster_count < fat_bytes ? cluster_count : fat_bytes;
    for (std::uint64_t steps = 0; steps <= bound; ++steps) {
        const std::uint32_t value = fat_entry(fat, fat_bytes, type, cluster);
        check(value <= (type == FatType::fat12 ? 0xFFFu : type == FatType::fat16 ? 0xFFFFu : 0x0FFFFFFFu));
        const Link link = classify(value, type, cluster_count);
        if (link != Link::next) return;
        check(value >= 2 && value <= std::uint64_t{cluster_count} + 1);
        cluster = value;
    }
}

void check_utf8(const char *text, std::size_t room) {
    const std::size_t length = std::strlen(text);
    check(length >= 1 && length < room);
    for (std::size_t i = 0; i < length;) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            check(c >= 0x20 && c != 0x7F);
        } else {
            check(c >= 0xC2 && c <= 0xF4);
            extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        }
        check(i + extra < length);
        for (std::size_t k = 1; k <= extra; ++k)
            check((static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80);
        i += extra + 1;
    }
}

void read_folder(const std::uint8_t *folder, std::size_t size, bool fat32, const std::uint8_t *fat,
                 std::size_t fat_bytes, FatType type, std::uint32_t cluster_count) {
    LongName long_name;
    long_name_reset(long_name);
    for (std::size_t at = 0; at + entry_bytes <= size; at += entry_bytes) {
        ShortEntry entry;
        const EntryKind kind = read_entry(folder + at, fat32, &entry);
        if (kind == EntryKind::end) return;
        if (kind == EntryKind::long_part) {
            long_name_add(long_name, folder + at);
            continue;
        }
        if (kind == EntryKind::deleted) {
            long_name_reset(long_name);
            continue;
        }
        const std::size_t length = std::strlen(entry.name);
        check(length <= 12);
        for (std::size_t i = 0; i < length; ++i) check(static_cast<unsigned char>(entry.name[i]) >= 0x20);
        check(std::memcmp(entry.raw_name, folder + at, 11) == 0);
        if (kind == EntryKind::file) {
            check(length >= 1 && short_name_matches(entry.name, entry));
            char name[long_name_bytes];
            if (long_name_for(long_name, entry, name)) check_utf8(name, sizeof name);
            walk(fat, fat_bytes, type, cluster_count, entry.first_cluster);
        }
        long_name_reset(long_name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1026) return 0;
    const std::uint8_t *boot = data;
    const std::uint8_t *fsinfo = data + 512;
    std::size_t fat_bytes = static_cast<std::size_t>(data[1024] | data[1025] << 8);
    if (fat_bytes > size - 1026) fat_bytes = size - 1026;
    // Copies, so that a read past either piece is caught.
    std::uint8_t *fat = new std::uint8_t[fat_bytes];
    std::memcpy(fat, data + 1026, fat_bytes);
    const std::size_t folder_bytes = size - 1026 - fat_bytes;
    std::uint8_t *folder = new std::uint8_t[folder_bytes];
    std::memcpy(folder, data + 1026 + fat_bytes, folder_bytes);

    Geometry whole;
    const bool trusted = read_boot_sector(boot, 512, 0, &whole);
    if (trusted) {
        check_geometry(whole);
        // An image shorter than the boot sector claims keeps the type and loses clusters.
        const std::uint64_t real = whole.first_data_sector + (data[0x1FD] | 1u);
        Geometry cut;
        if (read_boot_sector(boot, 512, real, &cut)) {
            check_geometry(cut);
            check(cut.type == whole.type && cut.total_sectors <= real &&
                  cut.cluster_count <= whole.cluster_count);
        }
        std::uint32_t free_clusters = 0;
        if (read_fsinfo(fsinfo, 512, whole.cluster_count, &free_clusters))
            check(free_clusters <= whole.cluster_count);
    }
    for (int number = 0; number <= 4; ++number) {
        std::uint64_t first = 0, sectors = 0;
        if (read_partition(boot, number, &first, &sectors)) check(first >= 1 && sectors >= 1);
    }

    // Without a trusted boot sector the FAT and the folder are still read,
    // as a type and cluster count from the input would have them.
    const FatType type = trusted ? whole.type : static_cast<FatType>(data[13] % 3);
    const std::uint32_t cluster_count =
        trusted ? whole.cluster_count : static_cast<std::uint32_t>(data[19] | data[20] << 8);
    check(count_free(fat, fat_bytes, type, cluster_count) <= cluster_count);
    if (type == FatType::fat32) walk(fat, fat_bytes, type, cluster_count, trusted ? whole.root_cluster : 2);
    read_folder(folder, folder_bytes, type == FatType::fat32, fat, fat_bytes, type, cluster_count);

    delete[] fat;
    delete[] folder;
    return 0;
}

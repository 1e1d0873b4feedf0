/*
 * Feeds boot sectors, partition tables and FSInfo sectors built in memory to their readers, so no
 * image file or outside tool is needed. A test starts from the fields of a valid volume, changes
 * what it is about, has sector_of store them as bytes and checks the Geometry that
 * read_boot_sector gives, or its refusal. mbr_of and fsinfo_of do the same for partition tables
 * and FSInfo. The builders check nothing they are given, which is what allows a case to hold
 * contradictory fields. Tables of cases sit close to both sides of a limit wherever there is one.
 */
#include "platform/image/fat/boot_sector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace zivo::fat {
namespace {

// Low byte first, as FAT structures are stored. There is no bounds check, so at + 1 must lie
// inside the vector.
void put16(std::vector<std::uint8_t> &s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<std::uint8_t>(v);
    s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The low half goes first, so 0xAA550000 is stored as 00 00 55 AA.
void put32(std::vector<std::uint8_t> &s, std::size_t at, std::uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// The parameter block of a boot sector, as the fields are stored.
struct Bpb {
    // The defaults describe the 1.44 MB floppy. The fields are wider than on disk, and sector_of
    // cuts each one to its stored width.
    std::uint32_t bytes_per_sector = 512;
    std::uint32_t sectors_per_cluster = 1;
    std::uint32_t reserved = 1;
    std::uint32_t fats = 2;
    std::uint32_t root_entries = 224;
    // Zero here hands the sector count over to total32; otherwise this one counts.
    std::uint32_t total16 = 2880;
    std::uint32_t media = 0xF0;
    // Zero marks the FAT32 layout: sector_of then stores fat32, root_cluster and fsinfo, which it
    // leaves out otherwise.
    std::uint32_t fat16 = 9;
    std::uint32_t total32 = 0;
    std::uint32_t fat32 = 0;
    std::uint32_t root_cluster = 0;
    std::uint32_t fsinfo = 0;
};

// size is the length of the buffer, not the sector size claimed in the fields; a caller that wants
// both alike must set both. It must be at least 512 to hold the signature.
std::vector<std::uint8_t> sector_of(const Bpb &b, std::size_t size = 512) {
    std::vector<std::uint8_t> s(size, 0);
    // A short jump and a NOP. These bytes matter once the signature is missing, which later cases
    // try.
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    put16(s, 11, b.bytes_per_sector);
    s[13] = static_cast<std::uint8_t>(b.sectors_per_cluster);
    put16(s, 14, b.reserved);
    s[16] = static_cast<std::uint8_t>(b.fats);
    put16(s, 17, b.root_entries);
    put16(s, 19, b.total16);
    s[21] = static_cast<std::uint8_t>(b.media);
    put16(s, 22, b.fat16);
    put32(s, 32, b.total32);
    // Bytes 36 to 49 have these meanings on FAT32 alone. For the other types they stay zero, so
    // values left in the FAT32 fields of a Bpb have no effect.
    if (b.fat16 == 0) {
        put32(s, 36, b.fat32);
        put32(s, 44, b.root_cluster);
        put16(s, 48, b.fsinfo);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A 1.44 MB floppy.
Bpb floppy() { return Bpb{}; }

// 16 MiB as mkfs.fat -F 16 -s 1 makes it.
Bpb fat16_volume() {
    // The FATs end at sector 1 + 2 * 127 = 255 and the 512 root slots take 32 sectors more, so
    // 32768 - 287 = 32481 clusters remain. They need 32483 FAT entries, and 127 sectors hold
    // 32512; 126 would hold 32256, too few.
    Bpb b;
    b.bytes_per_sector = 512;
    b.sectors_per_cluster = 1;
    b.reserved = 1;
    b.fats = 2;
    b.root_entries = 512;
    b.total16 = 32768;
    b.media = 0xF8;
    b.fat16 = 127;
    return b;
}

// 40 MiB as mkfs.fat -F 32 makes it.
Bpb fat32_volume() {
    // 32 reserved sectors and two FATs of 630 leave 81920 - 1292 = 80628 clusters. A FAT sector
    // holds 128 entries, so 630 give 80640, just over the 80630 needed.
    Bpb b;
    b.reserved = 32;
    b.root_entries = 0;
    // 81920 does not fit sixteen bits, so the total goes into the wide field.
    b.total16 = 0;
    b.media = 0xF8;
    b.fat16 = 0;
    b.total32 = 81920;
    b.fat32 = 630;
    b.root_cluster = 2;
    b.fsinfo = 1;
    return b;
}

// A volume of exactly clusters data clusters: one FAT, one root sector on
// FAT12 and FAT16, a FAT as large as the type needs.
Bpb with_clusters(std::uint32_t clusters, FatType type) {
    Bpb b;
    b.fats = 1;
    // The first two FAT entries stand for no cluster, so the FAT needs two more entries than there
    // are clusters.
    const std::uint64_t entries = clusters + 2ull;
    // A FAT12 entry takes one and a half bytes, rounded up for an odd count: 680 clusters need 682
    // entries, 1023 bytes, and so two sectors.
    const std::uint64_t fat_bytes =
        type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * (type == FatType::fat16 ? 2 : 4);
    const auto fat_sectors = static_cast<std::uint32_t>((fat_bytes + 511) / 512);
    b.root_entries = type == FatType::fat32 ? 0 : 16;
    // One reserved sector, the FAT, one sector for the 16 root slots (none on FAT32) and one
    // sector for each cluster.
    const std::uint32_t total = 1 + fat_sectors + (type == FatType::fat32 ? 0 : 1) + clusters;
    // The wide field is used once the total passes 65535. That can happen on FAT16: 65524 clusters
    // need 256 FAT sectors, 65782 sectors in all.
    b.total16 = total < 0x10000 ? total : 0;
    b.total32 = total < 0x10000 ? 0 : total;
    if (type == FatType::fat32) {
        b.fat16 = 0;
        b.fat32 = fat_sectors;
        // Clusters are numbered from 2, so this root is valid even in the smallest volume.
        b.root_cluster = 2;
    } else {
        b.fat16 = fat_sectors;
    }
    return b;
}

TEST(ReadBootSector, WorksOutTheGeometryOfEachType) {
    struct Case {
        const char *name;
        Bpb bpb;
        Geometry expected;
    };
    // The expected values are worked out by hand from the fields. For the floppy the root begins
    // at 1 + 2 * 9 = 19, its 224 slots of 32 bytes take 14 sectors, data begins at 33 and 2880 -
    // 33 = 2847 clusters are left. FAT32 has no fixed root area, so root_sectors and
    // first_root_sector are 0.
    const Case cases[] = {
        {"FAT12 floppy",
         floppy(),
         {.type = FatType::fat12,
          .bytes_per_sector = 512,
          .sectors_per_cluster = 1,
          .cluster_bytes = 512,
          .reserved_sectors = 1,
          .fat_count = 2,
          .fat_sectors = 9,
          .root_entries = 224,
          .root_sectors = 14,
          .root_cluster = 0,
          .fsinfo_sector = 0,
          .total_sectors = 2880,
          .first_fat_sector = 1,
          .first_root_sector = 19,
          .first_data_sector = 33,
          .cluster_count = 2847,
          .media = 0xF0}},
        {"FAT16",
         fat16_volume(),
         {.type = FatType::fat16,
          .bytes_per_sector = 512,
          .sectors_per_cluster = 1,
          .cluster_bytes = 512,
          .reserved_sectors = 1,
          .fat_count = 2,
          .fat_sectors = 127,
          .root_entries = 512,
          .root_sectors = 32,
          .root_cluster = 0,
          .fsinfo_sector = 0,
          .total_sectors = 32768,
          .first_fat_sector = 1,
          .first_root_sector = 255,
          .first_data_sector = 287,
          .cluster_count = 32481,
          .media = 0xF8}},
        {"FAT32",
         fat32_volume(),
         {.type = FatType::fat32,
          .bytes_per_sector = 512,
          .sectors_per_cluster = 1,
          .cluster_bytes = 512,
          .reserved_sectors = 32,
          .fat_count = 2,
          .fat_sectors = 630,
          .root_entries = 0,
          .root_sectors = 0,
          .root_cluster = 2,
          .fsinfo_sector = 1,
          .total_sectors = 81920,
          .first_fat_sector = 32,
          .first_root_sector = 0,
          .first_data_sector = 1292,
          .cluster_count = 80628,
          .media = 0xF8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> sector = sector_of(c.bpb);
        Geometry g;
        // The third argument is the number of sectors the image has for the volume; 0 sets no
        // limit, so the claimed total stands.
        ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
        const Geometry &e = c.expected;
        // Compared one by one, so that a failure names the field that is wrong.
        EXPECT_EQ(g.type, e.type);
        EXPECT_EQ(g.bytes_per_sector, e.bytes_per_sector);
        EXPECT_EQ(g.sectors_per_cluster, e.sectors_per_cluster);
        EXPECT_EQ(g.cluster_bytes, e.cluster_bytes);
        EXPECT_EQ(g.reserved_sectors, e.reserved_sectors);
        EXPECT_EQ(g.fat_count, e.fat_count);
        EXPECT_EQ(g.fat_sectors, e.fat_sectors);
        EXPECT_EQ(g.root_entries, e.root_entries);
        EXPECT_EQ(g.root_sectors, e.root_sectors);
        EXPECT_EQ(g.root_cluster, e.root_cluster);
        EXPECT_EQ(g.fsinfo_sector, e.fsinfo_sector);
        EXPECT_EQ(g.total_sectors, e.total_sectors);
        EXPECT_EQ(g.first_fat_sector, e.first_fat_sector);
        EXPECT_EQ(g.first_root_sector, e.first_root_sector);
        EXPECT_EQ(g.first_data_sector, e.first_data_sector);
        EXPECT_EQ(g.cluster_count, e.cluster_count);
        EXPECT_EQ(g.media, e.media);
    }
}

TEST(ReadBootSector, TellsTheTypeByTheClusterCount) {
    struct Case {
        std::uint32_t clusters;
        FatType layout;  // the fields as mkfs would write them for this type
        FatType expected;
    };
    // Pairs on both sides of each border: 4084 clusters are still FAT12 and 4085 are FAT16, 65524
    // are still FAT16 and 65525 are FAT32. The last count is the largest accepted; one more is
    // refused in a later test.
    const Case cases[] = {
        {1, FatType::fat12, FatType::fat12},
        {680, FatType::fat12, FatType::fat12},  // 1,023 of 1,024 FAT bytes
        {4084, FatType::fat12, FatType::fat12},
        {4085, FatType::fat16, FatType::fat16},
        {65524, FatType::fat16, FatType::fat16},
        {65525, FatType::fat32, FatType::fat32},
        {0x0FFFFFF5, FatType::fat32, FatType::fat32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clusters);
        const std::vector<std::uint8_t> sector = sector_of(with_clusters(c.clusters, c.layout));
        Geometry g;
        ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
        EXPECT_EQ(g.type, c.expected);
        EXPECT_EQ(g.cluster_count, c.clusters);
    }
}

TEST(ReadBootSector, TakesTheSixteenBitTotalBeforeTheThirtyTwoBitOne) {
    Bpb b = floppy();
    // Both totals are set and differ, so the result tells which one was read. With total16 cleared
    // the same sector falls back to 3000.
    b.total32 = 3000;
    std::vector<std::uint8_t> sector = sector_of(b);
    Geometry g;
    ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
    EXPECT_EQ(g.total_sectors, 2880u);
    b.total16 = 0;
    sector = sector_of(b);
    ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
    EXPECT_EQ(g.total_sectors, 3000u);
    // 33 sectors come before the data: one reserved, two FATs of nine and 14 of root slots.
    EXPECT_EQ(g.cluster_count, 3000u - 33);
}

TEST(ReadBootSector, RefusesASectorThatLies) {
    struct Case {
        const char *name;
        Bpb bpb;
        // Works on the finished bytes, for the jump and the signature, which have no field in Bpb.
        std::function<void(std::vector<std::uint8_t> &)> damage;
    };
    // Takes the Bpb by value and returns the changed copy, so that a case can be written in one
    // expression.
    const auto with = [](Bpb b, const std::function<void(Bpb &)> &change) {
        change(b);
        return b;
    };
    const auto none = [](std::vector<std::uint8_t> &) {};
    // Most cases break one rule and keep the rest valid, so a refusal points to that rule. Sizes
    // go just past the limit: two FATs of 1440 sectors after the reserved one end at 2881 in a
    // volume of 2880, and a total of 34 leaves one data sector where a cluster needs two.
    const Case cases[] = {
        {"no signature and no jump", floppy(), [](auto &s) { s[0] = 0, s[510] = 0; }},
        {"signature bytes swapped, a jump of 68000 code", floppy(),
         [](auto &s) { s[0] = 0x60, s[510] = 0xAA, s[511] = 0x55; }},
        {"no signature and three FATs", with(floppy(), [](Bpb &b) { b.fats = 3; }),
         [](auto &s) { s[511] = 0; }},
        {"media byte 00h", with(floppy(), [](Bpb &b) { b.media = 0x00; }), none},
        {"media byte EFh", with(floppy(), [](Bpb &b) { b.media = 0xEF; }), none},
        {"media byte F1h", with(floppy(), [](Bpb &b) { b.media = 0xF1; }), none},
        {"media byte F7h", with(floppy(), [](Bpb &b) { b.media = 0xF7; }), none},
        {"sector size 0", with(floppy(), [](Bpb &b) { b.bytes_per_sector = 0; }), none},
        {"sector size 300", with(floppy(), [](Bpb &b) { b.bytes_per_sector = 300; }), none},
        {"sector size 256", with(floppy(), [](Bpb &b) { b.bytes_per_sector = 256; }), none},
        {"sector size 1536", with(floppy(), [](Bpb &b) { b.bytes_per_sector = 1536; }), none},
        {"sector size 8192", with(floppy(), [](Bpb &b) { b.bytes_per_sector = 8192; }), none},
        {"cluster size 0", with(floppy(), [](Bpb &b) { b.sectors_per_cluster = 0; }), none},
        {"cluster size 3", with(floppy(), [](Bpb &b) { b.sectors_per_cluster = 3; }), none},
        {"cluster size 255", with(floppy(), [](Bpb &b) { b.sectors_per_cluster = 255; }), none},
        {"no reserved sector", with(floppy(), [](Bpb &b) { b.reserved = 0; }), none},
        {"no FAT", with(floppy(), [](Bpb &b) { b.fats = 0; }), none},
        {"FAT of no sectors", with(floppy(), [](Bpb &b) { b.fat16 = 0; }), none},
        {"no total", with(floppy(), [](Bpb &b) { b.total16 = 0; }), none},
        {"FAT beyond the volume", with(floppy(), [](Bpb &b) { b.fat16 = 1440; }), none},
        {"root area beyond the volume",
         with(floppy(),
              [](Bpb &b) {
                  // 65535 slots of 32 bytes take 4096 sectors, more than the whole volume of 2000.
                  b.root_entries = 65535;
                  b.total16 = 2000;
              }),
         none},
        {"data area of no cluster", with(floppy(), [](Bpb &b) { b.total16 = 33; }), none},
        {"data area smaller than a cluster",
         with(floppy(), [](Bpb &b) { b.sectors_per_cluster = 2, b.total16 = 34; }), none},
        {"FAT16 FAT too small", with(fat16_volume(), [](Bpb &b) { b.fat16 = 126; }), none},
        // Entry 682 would take the FAT's bytes 1023 and 1024.
        {"FAT12 FAT one byte short", with(with_clusters(680, FatType::fat12), [](Bpb &b) { b.total16 += 1; }),
         none},
        {"FAT32 FAT too small",
         with(fat32_volume(),
              [](Bpb &b) {
                  b.fat32 = 629;
                  // Each of the two FATs loses a sector, so the total drops by two to keep 80628
                  // clusters. The FAT's 80512 entries are then the only thing wrong.
                  b.total32 -= 2;
              }),
         none},
        {"FAT16 without root slots", with(fat16_volume(), [](Bpb &b) { b.root_entries = 0; }), none},
        {"FAT32 with root slots", with(fat32_volume(), [](Bpb &b) { b.root_entries = 16; }), none},
        {"FAT32 root cluster 0", with(fat32_volume(), [](Bpb &b) { b.root_cluster = 0; }), none},
        {"FAT32 root cluster 1", with(fat32_volume(), [](Bpb &b) { b.root_cluster = 1; }), none},
        {"FAT32 root cluster past the end", with(fat32_volume(), [](Bpb &b) { b.root_cluster = 80630; }),
         none},
        {"more clusters than FAT32 numbers", with_clusters(0x0FFFFFF6, FatType::fat32), none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> sector = sector_of(c.bpb);
        c.damage(sector);
        Geometry g;
        // A mark that no case would produce, to show that a refusal leaves the caller's Geometry
        // alone.
        g.cluster_count = 12345;
        EXPECT_FALSE(read_boot_sector(sector.data(), sector.size(), 0, &g));
        EXPECT_EQ(g.cluster_count, 12345u);  // left as it was
    }
}

TEST(ReadBootSector, KeepsTheFarthestValidRootCluster) {
    Bpb b = fat32_volume();
    // 80628 clusters numbered from 2 end at 80629. The refused cases hold the next number, 80630.
    b.root_cluster = 80629;  // cluster_count + 1
    const std::vector<std::uint8_t> sector = sector_of(b);
    Geometry g;
    ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
    EXPECT_EQ(g.root_cluster, 80629u);
}

TEST(ReadBootSector, NeedsAWholeSector) {
    const std::vector<std::uint8_t> sector = sector_of(floppy());
    Geometry g;
    EXPECT_TRUE(read_boot_sector(sector.data(), 512, 0, &g));
    // The buffer is still 512 bytes long; the stated size alone must lead to the refusal.
    EXPECT_FALSE(read_boot_sector(sector.data(), 511, 0, &g));
}

TEST(ReadBootSector, FindsTheSignatureAtByte510InLargeSectors) {
    Bpb b = fat16_volume();
    // Sector size and buffer are both 4096 here, so that offsets counted from the end of the
    // sector differ from those counted from its start.
    b.bytes_per_sector = 4096;
    b.total16 = 4096;
    // Two FATs of eight sectors, which is where the 16 in the first data sector below comes from.
    b.fat16 = 8;
    std::vector<std::uint8_t> sector = sector_of(b, 4096);
    Geometry g;
    ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
    EXPECT_EQ(g.bytes_per_sector, 4096u);
    EXPECT_EQ(g.root_sectors, 4u);  // 512 slots of 32 bytes
    EXPECT_EQ(g.first_data_sector, 1u + 16 + 4);
    EXPECT_TRUE(boot_sector_signed(sector.data()));
    // Where the sector ends is not where the signature is.
    sector[510] = sector[511] = 0;
    // The signature now stands in the last two bytes of the large sector, where it must not be
    // accepted.
    sector[4094] = 0x55;
    sector[4095] = 0xAA;
    EXPECT_FALSE(boot_sector_signed(sector.data()));
}

TEST(ReadBootSector, TrustsAParameterBlockWithoutTheSignatureWhereItHoldsTogether) {
    struct Case {
        const char *name;
        std::function<void(std::vector<std::uint8_t> &)> change;
        bool trusted;
    };
    // With the signature neither the jump nor the number of FATs is held against the sector.
    // Without it the sector must begin with a jump, EBh or E9h, and have one or two FATs. The byte
    // after a short jump need not be a NOP.
    const Case cases[] = {
        {"signed, short jump", [](auto &) {}, true},
        {"signed, no jump", [](auto &s) { s[0] = s[1] = s[2] = 0; }, true},
        {"unsigned, short jump", [](auto &s) { s[510] = s[511] = 0; }, true},
        {"unsigned, short jump without NOP", [](auto &s) { s[510] = s[511] = 0, s[2] = 0x31; }, true},
        {"unsigned, near jump", [](auto &s) { s[510] = s[511] = 0, s[0] = 0xE9, s[1] = 0x2D, s[2] = 0x00; },
         true},
        {"unsigned, no jump", [](auto &s) { s[510] = s[511] = 0, s[0] = 0xFA; }, false},
        {"unsigned, one FAT", [](auto &s) { s[510] = s[511] = 0, s[16] = 1; }, true},
        {"unsigned, four FATs", [](auto &s) { s[510] = s[511] = 0, s[16] = 4; }, false},
        {"signed, four FATs", [](auto &s) { s[16] = 4; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one change does not carry over to the next.
        std::vector<std::uint8_t> sector = sector_of(floppy());
        c.change(sector);
        Geometry g;
        EXPECT_EQ(read_boot_sector(sector.data(), sector.size(), 0, &g), c.trusted);
    }
}

TEST(FatStartsWithMedia, WantsTheMediaByteThenFFh) {
    struct Case {
        const char *name;
        std::vector<std::uint8_t> fat;
        std::uint8_t media;
        bool expected;
    };
    // The first byte must equal the media byte, which must itself be a valid one: 12h is refused
    // although both agree. The second must be FFh, so a single byte is too little. Bytes after
    // these may differ, as the dirty bits of FAT32 do.
    const Case cases[] = {
        {"FAT12 floppy", {0xF0, 0xFF, 0xFF}, 0xF0, true},
        {"FAT16", {0xF8, 0xFF, 0xFF, 0xFF}, 0xF8, true},
        {"FAT32 with its dirty bits", {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, 0xF8, true},
        {"other media byte", {0xF8, 0xFF, 0xFF}, 0xF0, false},
        {"second byte not FFh", {0xF0, 0x0F, 0xFF}, 0xF0, false},
        {"an invalid media byte on both", {0x12, 0xFF, 0xFF}, 0x12, false},
        {"zeros", {0, 0, 0}, 0, false},
        {"one byte", {0xF0}, 0xF0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fat_starts_with_media(c.fat.data(), c.fat.size(), c.media), c.expected);
    }
}

TEST(ReadBootSector, RoundsTheRootAreaUpToWholeSectors) {
    Bpb b = floppy();
    // One slot more than a sector of 512 bytes holds, so the root takes two sectors and data
    // begins at 19 + 2 = 21.
    b.root_entries = 17;  // 544 bytes
    const std::vector<std::uint8_t> sector = sector_of(b);
    Geometry g;
    ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
    EXPECT_EQ(g.root_sectors, 2u);
    EXPECT_EQ(g.first_data_sector, 21u);
}

TEST(ReadBootSector, CutsAVolumeToTheImageItLiesIn) {
    struct Case {
        const char *name;
        Bpb bpb;
        // How many sectors the image has for the volume. The smaller of this and the claimed total
        // is used.
        std::uint64_t volume_sectors;
        bool trusted;
        std::uint64_t total;
        std::uint32_t clusters;
        FatType type;
    };
    // Data begins at sector 287 in the FAT16 volume, so 2287 sectors leave 2000 clusters, while
    // 280 and 287 leave none and are refused. On FAT32 it begins at 1292, and 1293 sectors leave
    // just one. The type follows the claimed size, not the size after the cut.
    const Case cases[] = {
        {"image as large as claimed", fat16_volume(), 32768, true, 32768, 32481, FatType::fat16},
        {"image larger than claimed", fat16_volume(), 65536, true, 32768, 32481, FatType::fat16},
        // 2,000 clusters would be FAT12; the FAT is still one of FAT16.
        {"image shorter than claimed", fat16_volume(), 2287, true, 2287, 2000, FatType::fat16},
        {"image ending in the root area", fat16_volume(), 280, false, 0, 0, FatType::fat16},
        {"image ending where the data begins", fat16_volume(), 287, false, 0, 0, FatType::fat16},
        {"FAT32 root cluster beyond the image", fat32_volume(), 1293, true, 1293, 1, FatType::fat32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> sector = sector_of(c.bpb);
        Geometry g;
        ASSERT_EQ(read_boot_sector(sector.data(), sector.size(), c.volume_sectors, &g), c.trusted);
        // A refused case has no geometry to compare; its last three values are fillers.
        if (!c.trusted) continue;
        EXPECT_EQ(g.total_sectors, c.total);
        EXPECT_EQ(g.cluster_count, c.clusters);
        EXPECT_EQ(g.type, c.type);
    }
    // A root cluster that the cut leaves out.
    Bpb b = fat32_volume();
    // With one sector to a cluster and data from sector 1292, cluster 3 is sector 1293. An image
    // of 1293 sectors ends just before it, and one of 1294 holds it.
    b.root_cluster = 3;
    const std::vector<std::uint8_t> sector = sector_of(b);
    Geometry g;
    EXPECT_FALSE(read_boot_sector(sector.data(), sector.size(), 1293, &g));
    EXPECT_TRUE(read_boot_sector(sector.data(), sector.size(), 1294, &g));
}

TEST(ReadBootSector, TrustsOnlyAnFsinfoSectorInTheReservedArea) {
    // The reserved area is sectors 0 to 31, and 0 is the boot sector itself. A number outside 1 to
    // 31 becomes 0, meaning no FSInfo sector, but the volume is still accepted.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 1},  {6, 6},      {31, 31},
                                                             {32, 0}, {0xFFFF, 0}, {0, 0}};
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored);
        Bpb b = fat32_volume();
        b.fsinfo = stored;
        const std::vector<std::uint8_t> sector = sector_of(b);
        Geometry g;
        ASSERT_TRUE(read_boot_sector(sector.data(), sector.size(), 0, &g));
        EXPECT_EQ(g.fsinfo_sector, expected);
    }
}

// A partition table of four entries: status, type, first sector, sectors.
struct Partition {
    // 00h and 80h are the values that read_partition accepts here; another one, such as 33h, makes
    // it pass over the entry.
    std::uint8_t status;
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t sectors;
};

// Takes at most four partitions: four entries of 16 bytes from 446 end at 510, where the signature
// begins. A fifth would be written past the end of the vector.
std::vector<std::uint8_t> mbr_of(const std::vector<Partition> &partitions, bool signature = true) {
    std::vector<std::uint8_t> s(512, 0);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        // Numbers passed to read_partition count from 1, so number 2 is the entry at 462.
        const std::size_t at = 446 + 16 * i;
        s[at] = partitions[i].status;
        s[at + 4] = partitions[i].type;
        put32(s, at + 8, partitions[i].first);
        put32(s, at + 12, partitions[i].sectors);
    }
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

TEST(ReadPartition, FindsAPartitionByNumberOrTheFirstFatOne) {
    // The first entry is valid but not FAT, so "the first FAT one" must differ from the first in
    // the table.
    const std::vector<Partition> disk = {
        {0x00, 0x83, 2048, 1000},    // Linux
        {0x80, 0x0C, 4096, 81920},   // FAT32 LBA
        {0x00, 0x06, 90000, 32768},  // FAT16
        {0x00, 0x00, 0, 0},          // empty
    };
    struct Case {
        const char *name;
        std::vector<Partition> partitions;
        // 1 to 4 picks that entry, which must then be a usable FAT one; 0 looks for the first that
        // is.
        int number;
        bool found;
        std::uint64_t first;
        std::uint64_t sectors;
    };
    // Asking by number does not loosen the checks: a wrong type, a strange status or a start at
    // sector 0, where the table itself lies, is refused. In the search by 0 an unfit entry is
    // skipped and the next one taken, as with the one of no sectors.
    const Case cases[] = {
        {"number 2", disk, 2, true, 4096, 81920},
        {"number 3", disk, 3, true, 90000, 32768},
        {"the first FAT one", disk, 0, true, 4096, 81920},
        {"number 1, no FAT type", disk, 1, false, 0, 0},
        {"number 4, empty", disk, 4, false, 0, 0},
        {"number 5", disk, 5, false, 0, 0},
        {"number -1", disk, -1, false, 0, 0},
        {"no FAT partition", {{0x00, 0x83, 2048, 1000}, {0x00, 0x07, 4096, 100}}, 0, false, 0, 0},
        {"each FAT type: 01h", {{0x00, 0x01, 63, 2000}}, 0, true, 63, 2000},
        {"each FAT type: 04h", {{0x00, 0x04, 63, 2000}}, 0, true, 63, 2000},
        {"each FAT type: 0Bh", {{0x00, 0x0B, 63, 2000}}, 0, true, 63, 2000},
        {"each FAT type: 0Eh", {{0x00, 0x0E, 63, 2000}}, 0, true, 63, 2000},
        {"status byte of boot code", {{0x33, 0x0C, 63, 2000}, {0x00, 0x0E, 9000, 50}}, 0, true, 9000, 50},
        {"status byte of boot code, by number", {{0x33, 0x0C, 63, 2000}}, 1, false, 0, 0},
        {"no sectors", {{0x00, 0x0C, 63, 0}, {0x00, 0x06, 100, 10}}, 0, true, 100, 10},
        {"starting over the table", {{0x00, 0x0C, 0, 2000}}, 1, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> mbr = mbr_of(c.partitions);
        std::uint64_t first = 7, sectors = 7;
        ASSERT_EQ(read_partition(mbr.data(), c.number, &first, &sectors), c.found);
        if (!c.found) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(sectors, c.sectors);
    }
}

TEST(ReadPartition, NeedsTheSignature) {
    // The entry itself is valid and would be found both by number and by search, so the missing
    // signature is the only reason to refuse.
    const std::vector<std::uint8_t> mbr = mbr_of({{0x80, 0x0C, 2048, 81920}}, false);
    std::uint64_t first = 0, sectors = 0;
    EXPECT_FALSE(read_partition(mbr.data(), 1, &first, &sectors));
    EXPECT_FALSE(read_partition(mbr.data(), 0, &first, &sectors));
}

// Three signatures frame the two numbers, at 0, 484 and 508. The last one is stored so that 55h
// and AAh fall on bytes 510 and 511, as in a boot sector.
std::vector<std::uint8_t> fsinfo_of(std::uint32_t free_clusters) {
    std::vector<std::uint8_t> s(512, 0);
    put32(s, 0, 0x41615252);
    put32(s, 484, 0x61417272);
    put32(s, 488, free_clusters);
    put32(s, 492, 3);  // the next free cluster, a hint only
    put32(s, 508, 0xAA550000);
    return s;
}

TEST(ReadFsinfo, GivesAFreeCountItCanTrust) {
    struct Case {
        const char *name;
        std::vector<std::uint8_t> sector;
        std::size_t size;
        bool trusted;
        std::uint32_t free_clusters;
    };
    // Flips one bit of a valid sector. Bytes 1, 486 and 510 each lie inside one of the three
    // signatures, so each case breaks a single one.
    const auto damaged = [](std::size_t at) {
        std::vector<std::uint8_t> s = fsinfo_of(100);
        s[at] ^= 0x20;
        return s;
    };
    // The volume is taken to have 80628 clusters. That many free is the most that can be true, so
    // 80629 is refused, and FFFFFFFFh stands for a count that is not known.
    const Case cases[] = {
        {"valid", fsinfo_of(80621), 512, true, 80621},
        {"none free", fsinfo_of(0), 512, true, 0},
        {"all free", fsinfo_of(80628), 512, true, 80628},
        {"more free than there are", fsinfo_of(80629), 512, false, 0},
        {"count not known", fsinfo_of(0xFFFFFFFF), 512, false, 0},
        {"first signature", damaged(1), 512, false, 0},
        {"second signature", damaged(486), 512, false, 0},
        {"third signature", damaged(510), 512, false, 0},
        {"short sector", fsinfo_of(5), 511, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This value must still be there after a refusal, so a caller can keep a count of its own.
        std::uint32_t free_clusters = 12345;
        ASSERT_EQ(read_fsinfo(c.sector.data(), c.size, 80628, &free_clusters), c.trusted);
        EXPECT_EQ(free_clusters, c.trusted ? c.free_clusters : 12345u);
    }
}

TEST(WriteFsinfo, SetsTheCountAndHintOfATrustedSectorOnly) {
    const auto damaged = [](std::size_t at) {
        std::vector<std::uint8_t> s = fsinfo_of(100);
        s[at] ^= 0x20;
        return s;
    };
    struct Case {
        const char *name;
        std::vector<std::uint8_t> sector;
        std::size_t size;
        bool written;
    };
    // An unknown old count does not stop the write, which asks for the signatures and a whole
    // sector. That is how a sector gets a usable count again.
    const Case cases[] = {
        {"valid", fsinfo_of(100), 512, true},
        {"count not known before", fsinfo_of(0xFFFFFFFF), 512, true},
        {"first signature", damaged(1), 512, false},
        {"second signature", damaged(486), 512, false},
        {"third signature", damaged(510), 512, false},
        {"short sector", fsinfo_of(100), 511, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> sector = c.sector;
        // The bytes within each number differ, so a wrong byte order would show. The count is
        // 80625, below the 80628 clusters that read_fsinfo is given afterwards.
        ASSERT_EQ(write_fsinfo(sector.data(), c.size, 0x00013AF1, 0x0A0B0C0D), c.written);
        if (!c.written) {
            // A refused write leaves the whole sector as it was, not just its signatures.
            EXPECT_EQ(sector, c.sector);
            continue;
        }
        // Starts from the sector before the write and changes eight bytes, so a stray write
        // elsewhere fails the comparison.
        std::vector<std::uint8_t> expected = c.sector;
        put32(expected, 488, 0x00013AF1);
        put32(expected, 492, 0x0A0B0C0D);
        EXPECT_EQ(sector, expected);  // nothing else changed
        std::uint32_t free_clusters = 0;
        ASSERT_TRUE(read_fsinfo(sector.data(), sector.size(), 80628, &free_clusters));
        EXPECT_EQ(free_clusters, 0x00013AF1u);
    }
}

}  // namespace
}  // namespace zivo::fat

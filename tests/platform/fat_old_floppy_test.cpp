/*
 * Checks how the geometry of an early PC floppy is found from two things alone, the size of the
 * image and the start of its two FATs. One test runs the accepted sizes, the other gives input
 * that must be refused. Both build their input with fats_of, whose buffer begins at the sector
 * after the boot sector.
 */
#include "platform/image/fat/old_floppy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zivo::fat {
namespace {

// The sectors after the boot sector of a formatted floppy: each FAT copy
// starting with the media byte and FFh FFh, the rest zero.
std::vector<std::uint8_t> fats_of(std::uint8_t media, std::uint32_t fat_sectors) {
    // Two copies of 512-byte sectors make fat_sectors * 1024; a smaller pair is filled up with
    // zeros to old_floppy_fat_bytes.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(old_floppy_fat_bytes, fat_sectors * 1024), 0);
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        std::uint8_t *fat = bytes.data() + copy * fat_sectors * 512;
        fat[0] = media;
        fat[1] = fat[2] = 0xFF;
    }
    return bytes;
}

TEST(ReadOldFloppy, TakesTheGeometryFromTheSizeAndTheMediaByte) {
    struct Case {
        const char *name;
        std::uint64_t bytes;
        std::uint8_t media;
        std::uint32_t sectors_per_cluster, fat_sectors, root_entries, first_data_sector, cluster_count;
    };
    // The last two columns follow from the others: for 360 KB, 1 boot sector, 4 of FATs and 7 for
    // 112 root entries of 32 bytes put the data at sector 12, and the other 708 of 720 sectors
    // make 354 clusters of 2.
    const Case cases[] = {
        {"160 KB", 163840, 0xFE, 1, 1, 64, 7, 313},
        {"180 KB", 184320, 0xFC, 1, 2, 64, 9, 351},
        {"320 KB", 327680, 0xFF, 2, 1, 112, 10, 315},
        {"360 KB", 368640, 0xFD, 2, 2, 112, 12, 354},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> fats = fats_of(c.media, c.fat_sectors);
        Geometry g;
        ASSERT_TRUE(read_old_floppy(c.bytes, fats.data(), fats.size(), &g));
        EXPECT_EQ(g.type, FatType::fat12);
        EXPECT_EQ(g.bytes_per_sector, 512u);
        EXPECT_EQ(g.sectors_per_cluster, c.sectors_per_cluster);
        EXPECT_EQ(g.reserved_sectors, 1u);
        EXPECT_EQ(g.fat_count, 2u);
        EXPECT_EQ(g.fat_sectors, c.fat_sectors);
        EXPECT_EQ(g.root_entries, c.root_entries);
        EXPECT_EQ(g.first_root_sector, 1 + 2 * c.fat_sectors);
        EXPECT_EQ(g.first_data_sector, c.first_data_sector);
        EXPECT_EQ(g.total_sectors, c.bytes / 512);
        EXPECT_EQ(g.cluster_count, c.cluster_count);
        EXPECT_EQ(g.media, c.media);
    }
}

TEST(ReadOldFloppy, RefusesAnythingElse) {
    struct Case {
        const char *name;
        std::uint64_t bytes;
        std::vector<std::uint8_t> fats;
        std::size_t size;
    };
    const auto changed = [](std::vector<std::uint8_t> fats, std::size_t at, std::uint8_t value) {
        fats[at] = value;
        return fats;
    };
    const std::vector<std::uint8_t> fd = fats_of(0xFD, 2);
    // With FATs of two sectors, byte 1023 ends the first copy and byte 1024 begins the second.
    // size is passed apart from the vector so that 2047 can stand one byte short of both.
    const Case cases[] = {
        {"a 1.44 MB floppy's size", 1474560, fats_of(0xF0, 9), old_floppy_fat_bytes},
        {"360 KB and a byte", 368641, fd, old_floppy_fat_bytes},
        {"another size's media byte", 368640, fats_of(0xFC, 2), old_floppy_fat_bytes},
        {"second byte not FFh", 368640, changed(fd, 1, 0xF0), old_floppy_fat_bytes},
        {"third byte not FFh", 368640, changed(fd, 2, 0x00), old_floppy_fat_bytes},
        {"copies differ at their end", 368640, changed(fd, 1023, 0x01), old_floppy_fat_bytes},
        {"second copy damaged at its start", 368640, changed(fd, 1024, 0x00), old_floppy_fat_bytes},
        {"fewer bytes than both FATs", 368640, fd, 2047},
        {"zeros", 163840, std::vector<std::uint8_t>(old_floppy_fat_bytes, 0), old_floppy_fat_bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Geometry g;
        // A marker, to show that a refusal leaves the geometry alone.
        g.cluster_count = 12345;
        EXPECT_FALSE(read_old_floppy(c.bytes, c.fats.data(), c.size, &g));
        EXPECT_EQ(g.cluster_count, 12345u);
    }
    // 160 KB compares one sector of each copy only: the second starts at sector 2.
    std::vector<std::uint8_t> fe = fats_of(0xFE, 1);
    // Two copies of one sector end at byte 1024, so byte 1500 is no part of either.
    fe[1500] = 0x77;
    Geometry g;
    EXPECT_TRUE(read_old_floppy(163840, fe.data(), fe.size(), &g));
}

}  // namespace
}  // namespace zivo::fat

#include "platform/fat/fat_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zivo::fat {
namespace {

// Entries 0 to 7: FF0h (media), FFFh, 003h, 004h, FFFh, 000h, FF7h, ABCh;
// each pair of entries in three bytes.
const std::vector<std::uint8_t> fat12 = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00,
                                         0xFF, 0x0F, 0x00, 0xF7, 0xCF, 0xAB};

// Entries 0 to 5: FFF8h, FFFFh, 0003h, FFFFh, FFF7h, 1234h, and 0000h.
const std::vector<std::uint8_t> fat16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xFF,
                                         0xFF, 0xF7, 0xFF, 0x34, 0x12, 0x00, 0x00};

// Entries 0 to 5 with their top four bits set here and there.
const std::vector<std::uint8_t> fat32 = {
    0xF8, 0xFF, 0xFF, 0x0F,  // 0FFFFFF8h
    0xFF, 0xFF, 0xFF, 0xFF,  // FFFFFFFFh: 0FFFFFFFh
    0x03, 0x00, 0x00, 0xF0,  // F0000003h: 3
    0xF8, 0xFF, 0xFF, 0xFF,  // FFFFFFF8h: the last
    0x00, 0x00, 0x00, 0x10,  // 10000000h: free
    0x56, 0x34, 0x12, 0x00,  // 00123456h
};

TEST(FatEntry, ReadsEachWidth) {
    struct Case {
        const char *name;
        const std::vector<std::uint8_t> &fat;
        std::size_t bytes;  // of the FAT given
        FatType type;
        std::uint32_t cluster;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"FAT12 entry 0", fat12, 12, FatType::fat12, 0, 0xFF0},
        {"FAT12 entry 1", fat12, 12, FatType::fat12, 1, 0xFFF},
        {"FAT12 even", fat12, 12, FatType::fat12, 2, 0x003},
        {"FAT12 odd", fat12, 12, FatType::fat12, 3, 0x004},
        {"FAT12 even before a free odd", fat12, 12, FatType::fat12, 4, 0xFFF},
        {"FAT12 odd after a last even", fat12, 12, FatType::fat12, 5, 0x000},
        {"FAT12 even, bad", fat12, 12, FatType::fat12, 6, 0xFF7},
        {"FAT12 odd, last in the table", fat12, 12, FatType::fat12, 7, 0xABC},
        {"FAT12 past the table", fat12, 12, FatType::fat12, 8, 0},
        {"FAT12 odd missing its last byte", fat12, 11, FatType::fat12, 7, 0},
        {"FAT12 even whole in a cut table", fat12, 11, FatType::fat12, 6, 0xFF7},
        {"FAT12 even missing its second byte", fat12, 9, FatType::fat12, 6, 0},
        {"FAT12 far past the table", fat12, 12, FatType::fat12, 0xFFFFFFFF, 0},
        {"FAT16 entry 2", fat16, 14, FatType::fat16, 2, 0x0003},
        {"FAT16 entry 4", fat16, 14, FatType::fat16, 4, 0xFFF7},
        {"FAT16 entry 5", fat16, 14, FatType::fat16, 5, 0x1234},
        {"FAT16 missing a byte", fat16, 11, FatType::fat16, 5, 0},
        {"FAT16 past the table", fat16, 14, FatType::fat16, 7, 0},
        {"FAT16 far past the table", fat16, 14, FatType::fat16, 0x80000000, 0},
        {"FAT32 entry 0", fat32, 24, FatType::fat32, 0, 0x0FFFFFF8},
        {"FAT32 top bits of all ones", fat32, 24, FatType::fat32, 1, 0x0FFFFFFF},
        {"FAT32 top bits over a next", fat32, 24, FatType::fat32, 2, 3},
        {"FAT32 top bits over a last", fat32, 24, FatType::fat32, 3, 0x0FFFFFF8},
        {"FAT32 top bits over a free", fat32, 24, FatType::fat32, 4, 0},
        {"FAT32 every byte counts", fat32, 24, FatType::fat32, 5, 0x00123456},
        {"FAT32 missing a byte", fat32, 23, FatType::fat32, 5, 0},
        {"FAT32 far past the table", fat32, 24, FatType::fat32, 0x40000001, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the bytes given, so that a read past them is caught.
        const std::vector<std::uint8_t> bytes(c.fat.begin(), c.fat.begin() + static_cast<long>(c.bytes));
        EXPECT_EQ(fat_entry(bytes.data(), bytes.size(), c.type, c.cluster), c.value);
    }
}

TEST(Classify, SortsEachValueClass) {
    struct Case {
        FatType type;
        std::uint32_t cluster_count;
        std::uint32_t value;
        Link link;
    };
    const Case cases[] = {
        {FatType::fat12, 100, 0x000, Link::free},
        {FatType::fat12, 100, 0x001, Link::reserved},
        {FatType::fat12, 100, 0x002, Link::next},
        {FatType::fat12, 100, 101, Link::next},  // the last cluster there is
        {FatType::fat12, 100, 102, Link::reserved},
        {FatType::fat12, 4084, 0xFF6, Link::reserved},
        {FatType::fat12, 4084, 0xFF5, Link::next},
        {FatType::fat12, 4084, 0xFF7, Link::bad},
        {FatType::fat12, 4084, 0xFF8, Link::last},
        {FatType::fat12, 4084, 0xFFF, Link::last},
        {FatType::fat12, 4084, 0x1000, Link::reserved},
        {FatType::fat12, 4084, 0xFFF8, Link::reserved},  // a FAT16 end is none on FAT12
        {FatType::fat16, 40000, 0x0000, Link::free},
        {FatType::fat16, 40000, 0x0001, Link::reserved},
        {FatType::fat16, 40000, 0x0FF8, Link::next},  // a FAT12 end is a cluster on FAT16
        {FatType::fat16, 40000, 40001, Link::next},
        {FatType::fat16, 40000, 40002, Link::reserved},
        {FatType::fat16, 40000, 0xFFF6, Link::reserved},
        {FatType::fat16, 40000, 0xFFF7, Link::bad},
        {FatType::fat16, 40000, 0xFFF8, Link::last},
        {FatType::fat16, 40000, 0xFFFF, Link::last},
        {FatType::fat16, 40000, 0x10000, Link::reserved},
        {FatType::fat32, 80628, 0x00000000, Link::free},
        {FatType::fat32, 80628, 0x00000001, Link::reserved},
        {FatType::fat32, 80628, 0x0000FFF8, Link::next},
        {FatType::fat32, 80628, 80629, Link::next},
        {FatType::fat32, 80628, 80630, Link::reserved},
        {FatType::fat32, 80628, 0x0FFFFFF6, Link::reserved},
        {FatType::fat32, 0x0FFFFFF5, 0x0FFFFFF6, Link::next},  // the largest volume's last cluster
        {FatType::fat32, 0x0FFFFFF5, 0x0FFFFFF7, Link::bad},
        {FatType::fat32, 80628, 0x0FFFFFF8, Link::last},
        {FatType::fat32, 80628, 0x0FFFFFFF, Link::last},
        {FatType::fat32, 80628, 0x10000000, Link::reserved},
        {FatType::fat32, 0xFFFFFFFF, 0xFFFFFFFF, Link::reserved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.type) << " " << c.cluster_count << " " << std::hex << c.value);
        EXPECT_EQ(classify(c.value, c.type, c.cluster_count), c.link);
    }
}

TEST(CountFree, CountsTheFreeEntriesOfTheClustersThere) {
    struct Case {
        const char *name;
        const std::vector<std::uint8_t> &fat;
        std::size_t bytes;
        FatType type;
        std::uint32_t cluster_count;
        std::uint32_t free;
    };
    const Case cases[] = {
        {"FAT12 clusters 2 to 7", fat12, 12, FatType::fat12, 6, 1},
        {"FAT12 clusters 2 to 4", fat12, 12, FatType::fat12, 3, 0},
        {"FAT12 more clusters than entries", fat12, 12, FatType::fat12, 4000, 1},
        {"FAT16 clusters 2 to 6", fat16, 14, FatType::fat16, 5, 1},
        {"FAT16 clusters 2 to 5", fat16, 14, FatType::fat16, 4, 0},
        {"FAT16 cut before entry 6", fat16, 13, FatType::fat16, 60000, 0},
        {"FAT32 top bits ignored", fat32, 24, FatType::fat32, 4, 1},
        {"FAT32 no bytes", fat32, 0, FatType::fat32, 80628, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.fat.begin(), c.fat.begin() + static_cast<long>(c.bytes));
        EXPECT_EQ(count_free(bytes.data(), bytes.size(), c.type, c.cluster_count), c.free);
    }
}

TEST(CountFree, CountsAWholeFat) {
    // A FAT16 of 1,000 clusters: every third one in use.
    std::vector<std::uint8_t> fat(1002 * 2, 0);
    std::uint32_t used = 0;
    for (std::uint32_t cluster = 2; cluster < 1002; cluster += 3, ++used)
        fat[cluster * 2] = 0xFF, fat[cluster * 2 + 1] = 0xFF;
    EXPECT_EQ(count_free(fat.data(), fat.size(), FatType::fat16, 1000), 1000 - used);
    // Entries 0 and 1 are no clusters, free-looking or not.
    fat[0] = fat[1] = fat[2] = fat[3] = 0;
    EXPECT_EQ(count_free(fat.data(), fat.size(), FatType::fat16, 1000), 1000 - used);
}

}  // namespace
}  // namespace zivo::fat

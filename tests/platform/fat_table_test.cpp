/*
 * Checks the reading, sorting, counting and writing of FAT entries, which are 12 or 16 bits wide,
 * or 28 bits used of 32. fat_entry turns a cluster number into a value, classify says what that
 * value means in a volume of a given size, and count_free counts the zeros. set_fat_entry writes
 * without touching the neighbours, and entry_codec gives the layout and marks of each type. Small
 * tables written out byte by byte serve the read tests, while own_bits tells the write tests which
 * bits may change.
 */
#include "platform/image/fat/fat_table.h"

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
    // FAT12 entry n begins at byte n + n / 2. Entry 7 begins at byte 10 and takes the high half of
    // CFh and all of ABh, giving ABCh; with 11 bytes it is cut and reads as 0, while entry 6, in
    // bytes 9 and 10, is still whole. The far clusters guard the offset against wrapping:
    // 40000001h times 4 is 4 in 32 bits, which lies inside the table.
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
        // An entry not whole in the bytes reads as 0, the same value as a free one, so a caller
        // who needs the difference has to check the length.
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
    // Clusters run from 2 to cluster_count + 1, so 100 clusters end at 101 and 102 is reserved.
    // The value is compared as it stands: 10000000h is reserved on FAT32 and not free, since
    // dropping the top four bits is the work of fat_entry. In the last case cluster_count + 1
    // wraps to 0 in 32 bits, and the result must still be reserved.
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
    // The count stops at whichever ends first, the clusters or the entries whole in the bytes.
    // With 4000 clusters in 12 bytes only entry 5 counts; the missing ones, which fat_entry reads
    // as 0, must not be taken for free.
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
        // As in the read test, the copy ends where the bytes end; for no bytes at all data() may
        // be null, so nothing may be read through it.
        const std::vector<std::uint8_t> bytes(c.fat.begin(), c.fat.begin() + static_cast<long>(c.bytes));
        EXPECT_EQ(count_free(bytes.data(), bytes.size(), c.type, c.cluster_count), c.free);
    }
}

TEST(CountFree, CountsAWholeFat) {
    // A FAT16 of 1,000 clusters: every third one in use.
    std::vector<std::uint8_t> fat(1002 * 2, 0);
    std::uint32_t used = 0;
    // Clusters 2, 5, 8 and so on to 1001 are marked with FFFFh, 334 of them, which leaves 666
    // free.
    for (std::uint32_t cluster = 2; cluster < 1002; cluster += 3, ++used)
        fat[cluster * 2] = 0xFF, fat[cluster * 2 + 1] = 0xFF;
    EXPECT_EQ(count_free(fat.data(), fat.size(), FatType::fat16, 1000), 1000 - used);
    // Entries 0 and 1 are no clusters, free-looking or not.
    fat[0] = fat[1] = fat[2] = fat[3] = 0;
    EXPECT_EQ(count_free(fat.data(), fat.size(), FatType::fat16, 1000), 1000 - used);
}

// The bits of a FAT's bytes that hold the entry of cluster, byte by byte.
std::vector<std::uint8_t> own_bits(std::size_t fat_bytes, FatType type, std::uint32_t cluster) {
    // No bounds are checked, so the entry has to lie whole in fat_bytes.
    std::vector<std::uint8_t> mask(fat_bytes, 0);
    switch (type) {
        case FatType::fat12: {
            // An even entry owns its first byte and the low half of the next, an odd one the high
            // half of its first byte and all of the next: cluster 3 has F0h at byte 4 and FFh at
            // byte 5. The half left out belongs to the neighbour.
            const std::size_t at = cluster + cluster / 2;
            mask[at] = cluster % 2 == 0 ? 0xFF : 0xF0;
            mask[at + 1] = cluster % 2 == 0 ? 0x0F : 0xFF;
            break;
        }
        case FatType::fat16:
            mask[cluster * 2] = mask[cluster * 2 + 1] = 0xFF;
            break;
        case FatType::fat32:
            mask[cluster * 4] = mask[cluster * 4 + 1] = mask[cluster * 4 + 2] = 0xFF;
            mask[cluster * 4 + 3] = 0x0F;  // the top four bits are not the entry's
            break;
    }
    return mask;
}

TEST(SetFatEntry, ChangesOnlyTheBitsOfItsEntry) {
    struct Table {
        const char *name;
        FatType type;
        std::size_t bytes;
        // FAT12 fits 9 entries in 14 bytes: they take 13 and a half, and the last half byte is the
        // start of entry 9, which is not whole.
        std::uint32_t entries;  // whole in those bytes
    };
    // The FAT12 table of 14 bytes ends in half an entry, whose bits must stay too.
    const Table tables[] = {
        {"FAT12", FatType::fat12, 15, 10},
        {"FAT12 ending in half an entry", FatType::fat12, 14, 9},
        {"FAT16", FatType::fat16, 14, 7},
        {"FAT32", FatType::fat32, 24, 6},
    };
    for (const Table &t : tables) {
        // Each value fits the width of its type, so reading it back must give it unchanged; the
        // pattern becomes EF5h on FAT12 and DEF5h on FAT16. end_of_chain - 8 is the bad mark, such
        // as FF7h.
        const std::uint32_t values[] = {0, 1, 0x0ABCDEF5 & end_of_chain(t.type), end_of_chain(t.type) - 8,
                                        end_of_chain(t.type)};
        for (std::uint32_t cluster = 0; cluster < t.entries; ++cluster) {
            for (const std::uint32_t value : values) {
                SCOPED_TRACE(testing::Message()
                             << t.name << " cluster " << cluster << " value " << std::hex << value);
                // Every bit set or a pattern, so that both a bit cleared and a bit set by mistake show.
                for (const bool ones : {true, false}) {
                    std::vector<std::uint8_t> before(t.bytes);
                    for (std::size_t i = 0; i < before.size(); ++i)
                        before[i] = ones ? 0xFF : static_cast<std::uint8_t>(i * 37 + 11);
                    std::vector<std::uint8_t> fat = before;
                    set_fat_entry(fat.data(), fat.size(), t.type, cluster, value);
                    EXPECT_EQ(fat_entry(fat.data(), fat.size(), t.type, cluster), value);
                    const std::vector<std::uint8_t> mask = own_bits(t.bytes, t.type, cluster);
                    // The mask takes out the entry's own bits, so what is compared is the
                    // neighbours' and, on FAT32, the top four bits, which have to survive a write.
                    for (std::size_t i = 0; i < fat.size(); ++i)
                        EXPECT_EQ(fat[i] & ~mask[i], before[i] & ~mask[i]) << "byte " << i;
                }
            }
        }
    }
}

TEST(SetFatEntry, LeavesEntriesBeyondTheBytesAndCutsWideValues) {
    struct Case {
        const char *name;
        FatType type;
        std::size_t bytes;
        std::uint32_t cluster;
        std::uint32_t value;
        std::uint32_t read;  // 0 when nothing may change
    };
    // The first five entries do not lie whole in the bytes, and then not even the part that would
    // fit is written. Wider values lose their high bits: 1ABCh becomes ABCh. On FAT32 the top four
    // bits in the table stay as they were: byte 11 starts as A2h and ends as A0h when 5 is written
    // to cluster 2.
    const Case cases[] = {
        {"FAT12 odd missing its last byte", FatType::fat12, 11, 7, 0x123, 0},
        {"FAT12 past the table", FatType::fat12, 12, 8, 0x123, 0},
        {"FAT16 missing a byte", FatType::fat16, 11, 5, 0x1234, 0},
        {"FAT32 missing a byte", FatType::fat32, 23, 5, 0x1234, 0},
        {"FAT32 far past the table", FatType::fat32, 24, 0x40000001, 0x1234, 0},
        {"FAT12 value of 13 bits", FatType::fat12, 12, 3, 0x1ABC, 0xABC},
        {"FAT16 value of 17 bits", FatType::fat16, 14, 2, 0x1ABCD, 0xABCD},
        {"FAT32 value with the top bits", FatType::fat32, 24, 2, 0xF0000005, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> before(c.bytes);
        for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 37 + 11);
        std::vector<std::uint8_t> fat = before;
        set_fat_entry(fat.data(), fat.size(), c.type, c.cluster, c.value);
        if (c.read == 0) {
            EXPECT_EQ(fat, before);
        } else {
            EXPECT_EQ(fat_entry(fat.data(), fat.size(), c.type, c.cluster), c.read);
            const std::vector<std::uint8_t> mask = own_bits(c.bytes, c.type, c.cluster);
            for (std::size_t i = 0; i < fat.size(); ++i)
                EXPECT_EQ(fat[i] & ~mask[i], before[i] & ~mask[i]) << "byte " << i;
        }
    }
}

// One entry stored into a FAT of zeros, byte by byte as it lies on disk,
// and read back; first_byte and span give exactly the bytes it touched.
TEST(EntryCodec, StoresEachTypeAsItLiesOnDisk) {
    struct Case {
        const char *name;
        FatType type;
        std::uint32_t cluster;
        std::uint32_t value;
        std::vector<std::uint8_t> fat;  // after the store
    };
    // Clusters 2 and 3 share bytes 3 to 5. ABCh in the even one lies low byte first, as BCh 0Ah;
    // in the odd one it is moved up by four bits, as C0h ABh.
    const Case cases[] = {
        {"FAT12 even: the low twelve bits of its pair", FatType::fat12, 2, 0xABC, {0, 0, 0, 0xBC, 0x0A, 0}},
        {"FAT12 odd: the high twelve bits of its pair", FatType::fat12, 3, 0xABC, {0, 0, 0, 0, 0xC0, 0xAB}},
        {"FAT16", FatType::fat16, 2, 0xABCD, {0, 0, 0, 0, 0xCD, 0xAB, 0, 0}},
        {"FAT32", FatType::fat32, 1, 0x0ABCDEF1, {0, 0, 0, 0, 0xF1, 0xDE, 0xBC, 0x0A, 0, 0, 0, 0}},
        {"FAT32 cut to 28 bits", FatType::fat32, 1, 0xF0000012, {0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EntryCodec &codec = entry_codec(c.type);
        EXPECT_EQ(codec.type, c.type);
        std::vector<std::uint8_t> fat(c.fat.size(), 0);
        // store and load are given no length, unlike set_fat_entry and fat_entry, so the caller
        // has to know that the entry lies whole in the table.
        codec.store(fat.data(), c.cluster, c.value);
        EXPECT_EQ(fat, c.fat);
        // end_of_chain has all bits of the width set and so serves as the mask: F0000012h comes
        // back as 12h.
        EXPECT_EQ(codec.load(fat.data(), c.cluster), c.value & codec.end_of_chain);
        // The bytes other than 0 show where the store went. This works because the lowest byte of
        // each stored entry in the table is not 0.
        std::size_t first = 0;
        while (first < fat.size() && fat[first] == 0) ++first;
        std::size_t end = fat.size();
        while (end > first && fat[end - 1] == 0) --end;
        EXPECT_EQ(codec.first_byte(c.cluster), first);
        // Not an equality, since high bytes of 0 do not show: the cut FAT32 value leaves only one
        // byte that is not 0, of the four it takes.
        EXPECT_LE(end, first + codec.span());
    }
}

TEST(EntryCodec, GivesEachTypesMarksAndSizes) {
    struct Case {
        const char *name;
        FatType type;
        std::uint32_t end_of_chain, first_end, bad;
        std::uint64_t bytes_of_4085_entries;
    };
    const Case cases[] = {
        {"FAT12", FatType::fat12, 0xFFF, 0xFF8, 0xFF7, 6128},  // 4085 * 1.5, the last half byte whole
        {"FAT16", FatType::fat16, 0xFFFF, 0xFFF8, 0xFFF7, 8170},
        {"FAT32", FatType::fat32, 0x0FFFFFFF, 0x0FFFFFF8, 0x0FFFFFF7, 16340},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EntryCodec &codec = entry_codec(c.type);
        EXPECT_EQ(codec.end_of_chain, c.end_of_chain);
        // The values from first_end to end_of_chain all end a chain, and bad lies just below them.
        EXPECT_EQ(codec.first_end, c.first_end);
        EXPECT_EQ(codec.bad, c.bad);
        EXPECT_EQ(codec.bytes_for(4085), c.bytes_of_4085_entries);
        // The bytes n entries take hold n entries whole, and one byte less holds one fewer.
        for (std::uint64_t n = 1; n < 40; ++n) {
            // Odd and even counts both come up, which matters on FAT12: 3 entries take 5 bytes, 5
            // bytes hold 3, and 4 bytes hold 2.
            EXPECT_EQ(codec.entries_in(codec.bytes_for(n)), n) << n;
            EXPECT_EQ(codec.entries_in(codec.bytes_for(n) - 1), n - 1) << n;
        }
    }
}

TEST(EndOfChain, IsTheLastValueOfEachWidth) {
    EXPECT_EQ(end_of_chain(FatType::fat12), 0xFFFu);
    EXPECT_EQ(end_of_chain(FatType::fat16), 0xFFFFu);
    EXPECT_EQ(end_of_chain(FatType::fat32), 0x0FFFFFFFu);
    // With 100 clusters the mark is far beyond the last cluster, so it has to be taken as an end
    // and not as a next.
    for (const FatType type : {FatType::fat12, FatType::fat16, FatType::fat32})
        EXPECT_EQ(classify(end_of_chain(type), type, 100), Link::last);
}

}  // namespace
}  // namespace zivo::fat

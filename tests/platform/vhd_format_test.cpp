// The VHD records as pure functions: footers and headers parsed and their
// checksums checked, the layout of a dynamic disk checked against its file,
// the block table's entries, and the path of a relative parent locator.
#include "platform/image/vhd/vhd_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/vhd/big_endian.h"

namespace zivo::vhd {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The checksum leaves its own four bytes out of the sum, so a stale value there does no harm and a
// record can be sealed again after a change. The vector must be exactly the record, since all of
// it is summed.
void seal(Bytes &record, std::size_t checksum_at) {
    store_be32(record.data() + checksum_at, checksum(record.data(), record.size(), checksum_at));
}

// A footer as qemu-img writes one, its checksum made.
Bytes footer_of(std::uint32_t type, std::uint64_t size, std::uint64_t data_offset) {
    Bytes f(512, 0);
    std::memcpy(f.data(), "conectix", 8);
    store_be32(f.data() + 8, 2);
    store_be32(f.data() + 12, 0x00010000);
    store_be64(f.data() + 16, data_offset);
    store_be64(f.data() + 40, size);
    store_be64(f.data() + 48, size);
    store_be32(f.data() + 60, type);
    for (int i = 0; i < 16; ++i) f[68 + i] = static_cast<std::uint8_t>(i + 1);
    // Sealing comes last because the sum takes in the fields stored above; a field set afterwards
    // makes the footer fail with bad_checksum.
    seal(f, 64);
    return f;
}

// With the field at 4 the sum is 1 + 2 + 3 + 4 = 10; with it at 0 the four 0xFF bytes count
// instead and give 1020. Each result is the 32-bit complement of its sum.
TEST(VhdFormat, TheChecksumIsTheComplementOfTheSumWithoutItsOwnField) {
    const std::uint8_t record[8] = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(checksum(record, sizeof record, 4), ~std::uint32_t{10});
    EXPECT_EQ(checksum(record, sizeof record, 0), ~std::uint32_t{4 * 0xFF});
}

TEST(VhdFormat, FootersAreParsedOnlyWithTheirCookieChecksumAndType) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;  // then sealed again unless it breaks the seal
        bool reseal;
        std::size_t size;
        Check expected;
    };
    // The cookie and type cases are sealed again, since a changed byte would otherwise spoil the
    // sum as well. f[67] is the lowest byte of the stored big-endian checksum. At 511 bytes the
    // sum still holds, as the missing byte is 0, but 510 bytes are answered with no_cookie.
    const Case cases[] = {
        {"as written", [](Bytes &) {}, false, 512, Check::ok},
        {"511 bytes of an old file", [](Bytes &) {}, false, 511, Check::ok},
        {"another cookie", [](Bytes &f) { f[0] = 'C'; }, true, 512, Check::no_cookie},
        {"510 bytes", [](Bytes &) {}, false, 510, Check::no_cookie},
        {"a byte changed", [](Bytes &f) { f[300] = 1; }, false, 512, Check::bad_checksum},
        {"its checksum off by one", [](Bytes &f) { ++f[67]; }, false, 512, Check::bad_checksum},
        {"disk type none (0)", [](Bytes &f) { store_be32(f.data() + 60, 0); }, true, 512, Check::bad_type},
        {"disk type 5", [](Bytes &f) { store_be32(f.data() + 60, 5); }, true, 512, Check::bad_type},
        {"differencing", [](Bytes &f) { store_be32(f.data() + 60, 4); }, true, 512, Check::ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = footer_of(dynamic_disk, 1 << 20, 512);
        c.change(f);
        if (c.reseal) seal(f, 64);
        // A 511-byte footer is summed without its last, zero, byte.
        Footer parsed;
        ASSERT_EQ(parse_footer(f.data(), c.size, &parsed), c.expected);
        if (c.expected != Check::ok) continue;
        EXPECT_EQ(parsed.current_size, 1u << 20);
        EXPECT_EQ(parsed.data_offset, 512u);
        EXPECT_EQ(parsed.unique_id[15], 16);
    }
}

TEST(VhdFormat, AFooterForWritingIsWholeAndSealed) {
    Bytes old = footer_of(fixed_disk, 4096, ~std::uint64_t{0});
    old[511] = 0;
    // The 0xEE filler shows that the last byte, which the 511-byte source does not give, is
    // written as 0 and not left as it was.
    Bytes out(512, 0xEE);
    footer_for_writing(old.data(), 511, out.data());
    Footer parsed;
    EXPECT_EQ(parse_footer(out.data(), 512, &parsed), Check::ok);
    EXPECT_EQ(out[511], 0);
    // The comparison stops at 64 because the checksum field begins there.
    EXPECT_EQ(std::memcmp(out.data(), old.data(), 64), 0);
}

TEST(VhdFormat, AFixedDiskFitsBeforeItsFooter) {
    Footer footer;
    footer.disk_type = fixed_disk;
    footer.current_size = 4096;
    // The second argument is where the footer begins: 4096 bytes of data may end exactly there,
    // not one byte past it. A dynamic disk gets bad_size too, even with 8192 bytes of room.
    EXPECT_EQ(check_fixed(footer, 4096), Check::ok);
    EXPECT_EQ(check_fixed(footer, 4095), Check::bad_size);
    footer.disk_type = dynamic_disk;
    EXPECT_EQ(check_fixed(footer, 8192), Check::bad_size);
}

Bytes header_of(std::uint64_t table, std::uint32_t entries, std::uint32_t block) {
    Bytes h(1024, 0);
    std::memcpy(h.data(), "cxsparse", 8);
    store_be64(h.data() + 8, ~std::uint64_t{0});
    store_be64(h.data() + 16, table);
    store_be32(h.data() + 24, 0x00010000);
    store_be32(h.data() + 28, entries);
    store_be32(h.data() + 32, block);
    for (int i = 0; i < 16; ++i) h[40 + i] = static_cast<std::uint8_t>(0x50 + i);
    // Locators begin at 576 and take 24 bytes each, so this fills the second one, locators[1], and
    // the first stays zero. Within a locator the length is at 8 and the offset at 16.
    store_be32(h.data() + 576 + 24, relative_locator_code);
    store_be32(h.data() + 576 + 24 + 8, 22);
    store_be64(h.data() + 576 + 24 + 16, 4096);
    seal(h, 36);
    return h;
}

TEST(VhdFormat, HeadersAreParsedWithTheirChecksumAndLocators) {
    Bytes h = header_of(1536, 8, 1 << 21);
    Header parsed;
    ASSERT_EQ(parse_header(h.data(), &parsed), Check::ok);
    EXPECT_EQ(parsed.table_offset, 1536u);
    EXPECT_EQ(parsed.max_table_entries, 8u);
    EXPECT_EQ(parsed.block_size, 1u << 21);
    EXPECT_EQ(parsed.parent_id[0], 0x50);
    EXPECT_EQ(parsed.locators[1].code, relative_locator_code);
    EXPECT_EQ(parsed.locators[1].length, 22u);
    EXPECT_EQ(parsed.locators[1].offset, 4096u);
    // One flipped bit among the locators shows that they are under the checksum. The record is not
    // sealed again, so after the next change it has both faults, and no_cookie must be the one
    // reported.
    h[700] ^= 1;
    EXPECT_EQ(parse_header(h.data(), &parsed), Check::bad_checksum);
    h[0] = 'X';
    EXPECT_EQ(parse_header(h.data(), &parsed), Check::no_cookie);
}

// A bitmap has one bit for each 512-byte sector of its block, rounded up to whole sectors: a block
// of one sector still takes 512 bytes, and 8 MiB, 16,384 sectors, takes 2,048. Entries round up
// too, so 512 bytes past one block need a second entry.
TEST(VhdFormat, BitmapsAreSectorsAndTheTableHasAnEntryABlock) {
    EXPECT_EQ(bitmap_bytes(1 << 21), 512u);  // 4,096 sectors, 512 bytes of bits
    EXPECT_EQ(bitmap_bytes(512), 512u);
    EXPECT_EQ(bitmap_bytes(1 << 23), 2048u);
    EXPECT_EQ(table_entries_used(0, 1 << 21), 0u);
    EXPECT_EQ(table_entries_used(1 << 21, 1 << 21), 1u);
    EXPECT_EQ(table_entries_used((1 << 21) + 512, 1 << 21), 2u);
}

// A dynamic disk of 8 MiB as qemu-img lays it out: the footer's copy, the
// header at 512, the table at 1536, the footer at 1 MiB.
struct Layout {
    Footer footer;
    Header header;
    std::uint64_t footer_at = 1 << 20;
    // The numbers agree with one another: 8 MiB in blocks of 2 MiB needs just 4 entries, the
    // 1024-byte header ends at 1536 where the table begins, and the table's 16 bytes, filled up to
    // a sector, end at 2048.
    Layout() {
        footer.disk_type = dynamic_disk;
        footer.current_size = 8 << 20;
        footer.data_offset = 512;
        header.table_offset = 1536;
        header.max_table_entries = 4;
        header.block_size = 1 << 21;
    }
};

TEST(VhdFormat, ADynamicDiskKeepsItsRecordsInsideTheFileAndApart) {
    struct Case {
        const char *name;
        std::function<void(Layout &)> change;
        Check expected;
    };
    // 1536 is a multiple of 512 but not a power of two, and 3 entries of 2 MiB cover 6 of the 8
    // MiB. A header 512 bytes before the footer would run into it, being 1024 long. A table at
    // 1600 is clear of the header but not on a sector. 2^32 - 1 entries take almost 16 GiB, far
    // past the footer at 1 MiB.
    const Case cases[] = {
        {"as made", [](Layout &) {}, Check::ok},
        {"a fixed disk", [](Layout &l) { l.footer.disk_type = fixed_disk; }, Check::bad_type},
        {"blocks of 0", [](Layout &l) { l.header.block_size = 0; }, Check::bad_block_size},
        {"blocks of 511", [](Layout &l) { l.header.block_size = 511; }, Check::bad_block_size},
        {"blocks of 3 sectors", [](Layout &l) { l.header.block_size = 1536; }, Check::bad_block_size},
        {"blocks of 512 MiB", [](Layout &l) { l.header.block_size = 1u << 29; }, Check::bad_block_size},
        {"blocks of 512",
         [](Layout &l) {
             l.header.block_size = 512;
             l.header.max_table_entries = 16384;
             l.footer_at = 1 << 22;
         },
         Check::ok},
        {"a table too short", [](Layout &l) { l.header.max_table_entries = 3; }, Check::bad_table},
        {"a table too large to keep",
         [](Layout &l) {
             // 4 GiB in blocks of 512 needs all 2^23 entries, and their 32 MiB of table end well
             // before a footer at 64 MiB, so the table's size is the only thing left to refuse.
             l.header.block_size = 512;
             l.footer.current_size = std::uint64_t{512} << 23;
             l.header.max_table_entries = 1u << 23;
             l.footer_at = std::uint64_t{1} << 26;
         },
         Check::bad_table},
        {"no header offset", [](Layout &l) { l.footer.data_offset = ~std::uint64_t{0}; }, Check::bad_offset},
        {"the header over the footer's copy", [](Layout &l) { l.footer.data_offset = 0; }, Check::bad_offset},
        {"the header past the footer", [](Layout &l) { l.footer.data_offset = l.footer_at - 512; },
         Check::bad_offset},
        {"the table over the header", [](Layout &l) { l.header.table_offset = 1024; }, Check::bad_offset},
        {"the table off a sector", [](Layout &l) { l.header.table_offset = 1600; }, Check::bad_offset},
        {"the table past the footer", [](Layout &l) { l.header.table_offset = l.footer_at; },
         Check::bad_offset},
        {"a table of 2^32 - 1 entries", [](Layout &l) { l.header.max_table_entries = 0xFFFFFFFF; },
         Check::bad_offset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        c.change(layout);
        EXPECT_EQ(check_dynamic(layout.footer, layout.header, layout.footer_at), c.expected);
    }
}

TEST(VhdFormat, TableEntriesNameBlocksInsideTheFileAndApart) {
    const std::uint32_t first = 2048 / 512;  // right after the table
    // A block takes one sector of bitmap and 2 MiB of data, 4097 sectors together. Entries count
    // sectors from the start of the file, so the block after the first one begins at 4 + 4097 =
    // 4101.
    const std::uint32_t span = (512 + (1 << 21)) / 512;
    struct Case {
        const char *name;
        std::vector<std::uint32_t> entries;
        std::uint64_t footer_at;
        Check expected;
        std::uint64_t end;  // blocks_end, when ok
    };
    // This is room for exactly three blocks: one at first + 2 * span would end at the footer, and
    // one sector later it runs past it.
    const std::uint64_t room = 2048 + 3 * std::uint64_t{span} * 512;
    // Sector 0 holds the footer's copy, 1 and 2 the header and 3 the table, so 4 is the lowest a
    // block may name here. In the overlap case the second block begins in the last sector of the
    // first. Entries may come in any order, and the end is that of the block highest in the file.
    const Case cases[] = {
        {"none allocated", {unused_block, unused_block, unused_block, unused_block}, 2048, Check::ok, 2048},
        {"one after the table",
         {first, unused_block, unused_block, unused_block},
         room,
         Check::ok,
         2048 + std::uint64_t{span} * 512},
        {"two side by side out of order",
         {first + span, first, unused_block, unused_block},
         room,
         Check::ok,
         2048 + 2 * std::uint64_t{span} * 512},
        {"one that runs past the footer",
         {first + 2 * span + 1, unused_block, unused_block, unused_block},
         room,
         Check::bad_block,
         0},
        {"one far past the file",
         {0xFFFFFFFE, unused_block, unused_block, unused_block},
         room,
         Check::bad_block,
         0},
        {"one over the footer's copy",
         {0, unused_block, unused_block, unused_block},
         room,
         Check::bad_block,
         0},
        {"one over the header", {2, unused_block, unused_block, unused_block}, room, Check::bad_block, 0},
        {"one over the table", {3, unused_block, unused_block, unused_block}, room, Check::bad_block, 0},
        {"two that overlap",
         {first, first + span - 1, unused_block, unused_block},
         room,
         Check::bad_block,
         0},
        {"two the same", {first, unused_block, unused_block, first}, room, Check::bad_block, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        Bytes table(16);
        for (std::size_t i = 0; i < 4; ++i) store_be32(table.data() + 4 * i, c.entries[i]);
        std::uint64_t end = 0;
        ASSERT_EQ(check_table(table.data(), 4, layout.footer, layout.header, c.footer_at, &end), c.expected);
        if (c.expected == Check::ok) {
            EXPECT_EQ(end, c.end);
        }
    }
}

TEST(VhdFormat, ARelativeLocatorGivesAPathBelowOrBesideTheChild) {
    struct Case {
        const char *name;
        std::u16string stored;
        const char *path;  // nullptr: refused
    };
    // U+1F600 is the pair D83D DE00 in UTF-16 and must come out as one four-byte UTF-8 sequence;
    // half a pair is refused. The NUL case gives its length, 9, because the string would otherwise
    // end at the NUL.
    const Case cases[] = {
        {"beside", u".\\base.vhd", "base.vhd"},
        {"without the dot", u"base.vhd", "base.vhd"},
        {"below", u".\\disks\\base.vhd", "disks/base.vhd"},
        {"above", u"..\\base.vhd", "../base.vhd"},
        {"not ASCII", u".\\Bas\u00e9 \u20ac.vhd", "Bas\xc3\xa9 \xe2\x82\xac.vhd"},
        {"a surrogate pair", u"\U0001F600.vhd", "\xf0\x9f\x98\x80.vhd"},
        {"empty", u"", nullptr},
        {"only the dot", u".\\", nullptr},
        {"absolute", u"\\disks\\base.vhd", nullptr},
        {"on a drive", u"C:\\base.vhd", nullptr},
        {"a NUL inside", std::u16string(u"base\0.vhd", 9), nullptr},
        {"an empty name", u"disks\\\\base.vhd", nullptr},
        {"a folder", u"disks\\", nullptr},
        {"a lone high surrogate", u"\xD800.vhd", nullptr},
        {"a lone low surrogate", u"\xDC00.vhd", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        for (const char16_t unit : c.stored) {
            // Units are stored low byte first, as UTF-16 little-endian, whatever the byte order of
            // the machine that runs the test.
            data.push_back(static_cast<std::uint8_t>(unit));
            data.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        std::string path = "unchanged";
        const Check check = relative_parent_path(data.data(), data.size(), &path);
        if (c.path == nullptr) {
            EXPECT_EQ(check, Check::bad_locator) << path;
            EXPECT_EQ(path, "unchanged");
        } else {
            EXPECT_EQ(check, Check::ok);
            EXPECT_EQ(path, c.path);
        }
    }
    // Three bytes are one and a half UTF-16 units.
    const std::uint8_t odd[3] = {'a', 0, 'b'};
    std::string path;
    EXPECT_EQ(relative_parent_path(odd, sizeof odd, &path), Check::bad_locator);
}

}  // namespace
}  // namespace zivo::vhd

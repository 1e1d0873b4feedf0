/*
 * Checks how a found directory record becomes a listed entry: its split name, attribute marks,
 * slack, efficiency, date and time texts, sort keys and colours, and its share in the running
 * totals. Builders pack a FindRecord, derive_entry appends it to the global entry_table and adds
 * to the global sums, and make_entry_texts then fills in the figures as text. This state is shared
 * between tests, so the fixture puts it back before each one, and loops that need fresh sums reset
 * it again. Clusters, today's date and settings are read along the way, so a test must set them
 * before it builds and derives a record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "catalog/catalog.h"
#include "control/settings.h"
#include "screen/entry_texts.h"
#include "zivo.h"

namespace zivo {
namespace {

// Packs seven bits of year since 1980, four of month and five of day, so 1980 to 2107 is the
// usable range. 15 April 1993 gives 13 << 9 | 4 << 5 | 15 = 6799. Nothing is masked: a value out
// of range spills into the neighbouring field.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Seconds are held in steps of two, so an odd second loses one: 59 is stored as 29 and would read
// back as 58.
constexpr std::uint16_t dos_time(int hour, int minute, int second = 0) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// A record as a FAT volume of cluster_bytes units finds it: the size taken
// up to whole clusters.
FindRecord record_of(const char *name, std::uint8_t attribute, std::uint64_t size = 0,
                     std::uint16_t time = dos_time(10, 0), std::uint16_t date = dos_date(1993, 4, 15)) {
    FindRecord record{};
    record.attribute = attribute;
    record.time = time;
    record.date = date;
    record.size = size;
    // Rounds up by adding one byte less than a cluster before the division: with 2048, size 1
    // gives 2048, 2049 gives 4096 and 0 stays 0. Directories carry no space of their own here, and
    // a zero cluster size is caught before it could divide. cluster_bytes is read at this moment,
    // so a test that changes it must do so before building the record.
    record.allocated = (attribute & attr_directory) != 0 || cluster_bytes == 0
                           ? 0
                           : (size + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
    record.links = 1;
    // A name longer than the field is cut and still ends in a null.
    std::snprintf(record.name, sizeof record.name, "%s", name);
    return record;
}

// A file as a Linux file system finds it: the space its blocks take, and
// the inode that its names share.
FindRecord host_file(const char *name, std::uint64_t size, std::uint64_t allocated, std::uint32_t links = 1,
                     std::uint64_t inode = 0) {
    // Only the archive bit, default time and default date are wanted from here; the
    // cluster-rounded space is replaced by the caller's figure below.
    FindRecord record = record_of(name, attr_archive, size);
    record.allocated = allocated;
    record.links = links;
    // The volume is the same for all records built here, so two of them share storage exactly when
    // their inodes match. A test that wants another file system changes the volume afterwards.
    record.storage = StorageKey{7, inode};
    return record;
}

constexpr std::uint8_t file_attr = attr_archive;
constexpr std::uint8_t dir_attr = attr_directory;

// Holds the shared starting state and the helper that derives one entry and hands back its table
// slot.
class DeriveTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // Static and separate from SetUp so that loops can call it between cases. It also undoes
    // settings and cluster_bytes, so anything a case needs must be set after it, and it clears the
    // slot that an earlier derive returned by reference.
    static void reset() {
        std::memset(entry_table, 0, sizeof entry_table);
        reset_totals();
        cluster_bytes = 2048;
        // A day far from the builders' default of 15 April 1993, so nothing counts as new or is
        // highlighted unless a test moves today.
        today_day = 1;
        today_month = 6;
        today_year = 2050;
        settings = Settings{};
    }

    // The entry derived, with its texts made as drawing makes them.
    static const FileEntry &derive(const FindRecord &record) {
        derive_entry(record);
        make_entry_texts(entry_table[entry_count - 1]);
        // The new entry is the last one, which holds only if derive_entry appended something. A
        // "." record is skipped, so on an empty table this would index -1; such a record must go
        // to derive_entry directly.
        return entry_table[entry_count - 1];
    }
};

TEST_F(DeriveTest, NamesSplitAtTheDotIntoBlankFilledParts) {
    // A name with a dot is blank-filled to eight characters and its extension to three, even when
    // nothing follows the dot, as in "END.". A name without one stays as found, so "README" keeps
    // six characters. ".." is the exception: its dots do not split it.
    struct Case {
        const char *found;
        std::uint8_t attribute;
        const char *name;
        const char *ext;
    };
    // Run in one sequence: a long name before a short one shows whether the
    // build buffers start blank for every entry.
    const Case cases[] = {
        {"ABCDEFGH.XYZ", file_attr, "ABCDEFGH", "XYZ"},
        {"AB.TXT", file_attr, "AB      ", "TXT"},
        {"A.C", file_attr, "A       ", "C  "},
        {"README", file_attr, "README", "   "},
        {"..", dir_attr, "..", "   "},
        {"OLD.DIR", dir_attr, "OLD     ", "DIR"},
        {"SUB", dir_attr, "SUB", "   "},
        {"END.", file_attr, "END     ", "   "},
    };
    for (const Case &c : cases) {
        const FileEntry &entry = derive(record_of(c.found, c.attribute));
        EXPECT_STREQ(entry.name, c.name) << c.found;
        EXPECT_STREQ(entry.ext, c.ext) << c.found;
    }
    // There is no reset in the loop, so each case must have added one entry.
    EXPECT_EQ(entry_count, static_cast<std::int16_t>(std::size(cases)));
}

TEST_F(DeriveTest, AttributesGiveFlagAndDirectoryMark) {
    // System outranks hidden and hidden outranks read-only in the flag. The archive bit drops out
    // of dos_attr, so a plain file gives 0. Normalising also takes read-only and hidden from a
    // directory, 17 and 18 both becoming 16, but leaves files' bits alone. A system directory
    // keeps 20, shows '$' and gets no directory mark.
    struct Case {
        const char *what;
        std::uint8_t attribute;
        char flag;
        char dir_mark;
        std::int16_t dos_attr;
        std::int16_t normalised;
    };
    const Case cases[] = {
        {"plain file", attr_archive, ' ', ' ', 0, 0},
        {"no bits at all", 0, ' ', ' ', 0, 0},
        {"read-only file", attr_archive | attr_read_only, '+', ' ', 1, 1},
        {"hidden file", attr_archive | attr_hidden, '*', ' ', 2, 2},
        {"hidden read-only file", attr_hidden | attr_read_only, '*', ' ', 3, 3},
        {"system file", attr_system, '$', ' ', 4, 4},
        {"hidden system file", attr_hidden | attr_system, '$', ' ', 6, 6},
        {"read-only system file", attr_read_only | attr_system, '$', ' ', 5, 5},
        {"directory", attr_directory, ' ', 'x', 16, 16},
        {"directory with archive", attr_directory | attr_archive, ' ', 'x', 16, 16},
        {"read-only directory", attr_directory | attr_read_only, ' ', 'x', 17, 16},
        {"hidden directory", attr_directory | attr_hidden, ' ', 'x', 18, 16},
        {"system directory", attr_directory | attr_system, '$', ' ', 20, 20},
    };
    for (const Case &c : cases) {
        reset();
        const FileEntry &entry = derive(record_of("X.DAT", c.attribute));
        // Taken from the expected mark and not from the attribute bit, because a system directory
        // is expected to be sized and counted like a file.
        const bool directory = c.dir_mark == 'x';
        EXPECT_EQ(entry.flag_char, c.flag) << c.what;
        EXPECT_EQ(entry.dir_mark, c.dir_mark) << c.what;
        EXPECT_EQ(entry.dos_attr, c.dos_attr) << c.what;
        EXPECT_EQ(normalised_attribute(record_of("X.DAT", c.attribute)), c.normalised) << c.what;
        EXPECT_EQ(dir_count, directory ? 1 : 0) << c.what;
        const char *size_text = directory ? "...dir..." : "       0";
        EXPECT_STREQ(entry.size_text, size_text) << c.what;
        EXPECT_STREQ(entry.waste_text, size_text) << c.what;
        EXPECT_STREQ(entry.total_text, size_text) << c.what;
        EXPECT_EQ(entry.efficiency, 0.0f) << c.what;
        // The record of a directory has no allocated space, so these 2048 bytes are one cluster
        // charged by the derivation, all of it as waste.
        EXPECT_EQ(waste_bytes, directory ? 2048u : 0u) << c.what;
        EXPECT_EQ(used_bytes, directory ? 2048u : 0u) << c.what;
    }
}

TEST_F(DeriveTest, SlackAndEfficiencyInAllocationUnits) {
    // Texts change unit when the number would grow too wide, and the division drops the remainder:
    // 10240000000 bytes would be 10000000K, so it becomes 9765M from 9765.625. Each column picks
    // its own unit, so 999999999 stays in bytes while its total, 1000001536, shows as 976564K. An
    // efficiency between 99.9 and 100 is held at 99.9, as for 2000000 of 2000896 (99.955), so 100
    // means an exact fit.
    struct Case {
        std::uint64_t size;
        std::uint64_t slack;
        const char *size_text;
        const char *waste_text;
        const char *total_text;
        float efficiency;
    };
    const Case cases[] = {
        {0, 0, "       0", "       0", "       0", 0.0f},
        {1, 2047, "       1", "    2047", "    2048", 0.048828125f},
        {2048, 0, "    2048", "       0", "    2048", 100.0f},
        {4096, 0, "    4096", "       0", "    4096", 100.0f},
        {100000, 352, "  100000", "     352", "  100352", static_cast<float>(100000.0 / 100352.0 * 100.0)},
        {2000000, 896, " 2000000", "     896", " 2000896", 99.9f},
        {2049, 2047, "    2049", "    2047", "    4096", static_cast<float>(2049.0 / 4096.0 * 100.0)},
        // Amounts of 1,000,000,000 bytes and more in KiB, then MiB, in nine characters.
        {999999999, 1537, "999999999", "    1537", " 976564K", 99.9f},
        {5368709120, 0, "5242880K", "       0", "5242880K", 100.0f},
        {10239997952, 0, "9999998K", "       0", "9999998K", 100.0f},
        {10240000000, 0, "   9765M", "       0", "   9765M", 100.0f},
        {1ull << 40, 0, "1048576M", "       0", "1048576M", 100.0f},
        {1ull << 50, 0, "1048576G", "       0", "1048576G", 100.0f},
    };
    for (const Case &c : cases) {
        reset();
        const FileEntry &entry = derive(record_of("F.DAT", file_attr, c.size));
        EXPECT_STREQ(entry.size_text, c.size_text) << c.size;
        EXPECT_STREQ(entry.waste_text, c.waste_text) << c.size;
        EXPECT_STREQ(entry.total_text, c.total_text) << c.size;
        EXPECT_FLOAT_EQ(entry.efficiency, c.efficiency) << c.size;
        EXPECT_EQ(total_bytes, c.size);
        EXPECT_EQ(waste_bytes, c.slack);
        EXPECT_EQ(used_bytes, c.size + c.slack);
    }
}

TEST_F(DeriveTest, EfficiencyJustBelowTheCapIsKept) {
    // Must come before the records are built, since record_of rounds with it: 998 then takes 1000
    // bytes and 1999 takes 2000.
    cluster_bytes = 1000;
    EXPECT_FLOAT_EQ(derive(record_of("F.DAT", file_attr, 998)).efficiency, 99.8f);
    EXPECT_FLOAT_EQ(derive(record_of("G.DAT", file_attr, 1999)).efficiency, 99.9f);  // 99.95 lowered
}

// On a Linux file system the space is what its blocks take, which may be
// less than the size or far more than one unit of slack.
TEST_F(DeriveTest, SpaceIsWhatTheFileSystemAllocates) {
    // Bytes in no space at all hold infinity, which sorts above any finite ratio. An empty file
    // without space holds 0 instead, as the slack cases show.
    constexpr float no_space = std::numeric_limits<float>::infinity();
    // Waste stops at zero when the size exceeds the space, where an unsigned subtraction would
    // wrap. Ratios near 100 are pushed away from it on both sides, 100.04 to 100.1 and 99.96 to
    // 99.9, so neither looks like an exact fit. The held ratio is unbounded and only the shown one
    // stops at 999.9: the sparse file holds 26214400.
    struct Case {
        const char *what;
        std::uint64_t size, allocated;
        const char *waste_text, *total_text;
        float efficiency;  // as held, the sort's key
        float shown;
        std::uint64_t waste;
    };
    const Case cases[] = {
        {"kept in the inode", 100, 512, "     412", "     512", 100.0f / 512 * 100, 19.53125f, 412},
        {"kept in no block at all", 100, 0, "       0", "       0", no_space, 999.9f, 0},
        {"sparse", 1073741824, 4096, "       0", "    4096", 26214400.0f, 999.9f, 0},
        {"compressed to a fifth", 10485760, 2097152, "       0", " 2097152", 500.0f, 500.0f, 0},
        {"a hair over its space", 100040, 100000, "       0", "  100000", 100.1f, 100.1f, 0},
        {"a hair under its space", 99960, 100000, "      40", "  100000", 99.9f, 99.9f, 40},
        {"space reserved ahead", 3000, 1052672, " 1049672", " 1052672", 3000.0f / 1052672 * 100,
         3000.0f / 1052672 * 100, 1049672},
        {"empty with blocks", 0, 4096, "    4096", "    4096", 0.0f, 0.0f, 4096},
        {"an exact fit", 8192, 8192, "       0", "    8192", 100.0f, 100.0f, 0},
        {"waste beyond a thousand million", 1, 2147483648, "2097151K", "2097152K", 1.0f / 2147483648 * 100,
         1.0f / 2147483648 * 100, 2147483647},
    };
    for (const Case &c : cases) {
        reset();
        const FileEntry &entry = derive(host_file("F.DAT", c.size, c.allocated));
        EXPECT_STREQ(entry.waste_text, c.waste_text) << c.what;
        EXPECT_STREQ(entry.total_text, c.total_text) << c.what;
        EXPECT_FLOAT_EQ(entry.efficiency, c.efficiency) << c.what;
        EXPECT_FLOAT_EQ(shown_efficiency(entry), c.shown) << c.what;
        EXPECT_EQ(total_bytes, c.size) << c.what;
        EXPECT_EQ(waste_bytes, c.waste) << c.what;
        // Used space is the allocation itself, not size plus waste. The two agree only while the
        // file fits its space: the sparse case has 1073741824 bytes, no waste and 4096 used.
        EXPECT_EQ(used_bytes, c.allocated) << c.what;
    }
}

// A file with several names adds its bytes once, under the first name;
// every name is listed with its own figures and counts as a file.
TEST_F(DeriveTest, HardLinksAddTheirBytesOnce) {
    // Today is set to the records' default date so that the counts of new files take part in the
    // check.
    today_day = 15;
    today_month = 4;
    today_year = 1993;
    derive_entry(host_file("A.TXT", 3000, 4096, 2, 11));
    derive_entry(host_file("B.TXT", 100, 4096, 1, 12));
    derive_entry(host_file("C.TXT", 3000, 4096, 2, 11));
    derive_entry(host_file("D.TXT", 3000, 4096, 2, 13));  // another file of that size, also linked
    FindRecord elsewhere = host_file("E.TXT", 3000, 4096, 2, 11);
    elsewhere.storage.volume = 8;  // the same inode number on another file system
    derive_entry(elsewhere);
    EXPECT_EQ(entry_count, 5);
    // derive_entry was called directly, so the texts of this entry have not been made yet. This is
    // the second name of inode 11: it adds nothing to the sums but still shows its full figures.
    make_entry_texts(entry_table[2]);
    EXPECT_STREQ(entry_table[2].total_text, "    4096");
    EXPECT_STREQ(entry_table[2].waste_text, "    1096");
    // A, D and E bring 3000 bytes each and B brings 100; C repeats A's volume and inode. The sums
    // balance: 9100 bytes and 7284 of waste make 16384 used.
    EXPECT_EQ(total_bytes, 3u * 3000u + 100u);
    EXPECT_EQ(used_bytes, 4u * 4096u);
    EXPECT_EQ(waste_bytes, 3u * 1096u + 3996u);
    EXPECT_EQ(new_count, 5) << "every name is a file";
    EXPECT_EQ(new_bytes, total_bytes);
    // These figures come from the sizes, not from the 4096 allocated: in steps of 512, 3000 rounds
    // up to 3072 and 100 to 512. The repeated name is left out here too.
    EXPECT_EQ(unit_used_bytes[0], 3u * 3072u + 512u);
    // Clearing the sums must also forget which storage was already counted. Otherwise this name
    // would be taken for a repeat of inode 11 and the total would stay 0.
    reset_totals();
    derive_entry(host_file("C.TXT", 3000, 4096, 2, 11));
    EXPECT_EQ(total_bytes, 3000u) << "a new scan counts afresh";
}

TEST_F(DeriveTest, TimeTextFollowsTheClockOfTheDateStyle) {
    // Odd styles use the twelve-hour clock with a or p, even ones the full day with a blank in
    // that place, so both are six characters wide. Midnight stays 00 and is not turned into 12,
    // noon stays 12, and 13 becomes 01. The key is always hour and minute of the full day, so
    // sorting does not depend on the style.
    struct Case {
        int hour, minute, second;
        const char *twelve_hour;
        const char *day_clock;
        const char *key;
    };
    const Case cases[] = {
        {0, 30, 0, "00:30a", "00:30 ", "0030"},   {0, 0, 0, "00:00a", "00:00 ", "0000"},
        {11, 59, 58, "11:59a", "11:59 ", "1159"}, {12, 5, 0, "12:05p", "12:05 ", "1205"},
        {13, 45, 30, "01:45p", "13:45 ", "1345"}, {23, 59, 58, "11:59p", "23:59 ", "2359"},
    };
    for (std::int16_t style = 1; style <= 6; ++style) {
        settings.date_style = style;
        for (const Case &c : cases) {
            const FileEntry &entry =
                derive(record_of("T.TXT", file_attr, 0, dos_time(c.hour, c.minute, c.second)));
            EXPECT_STREQ(entry.time_text, style % 2 == 1 ? c.twelve_hour : c.day_clock)
                << "style " << style << " at " << c.key;
            EXPECT_STREQ(entry.time_key, c.key) << "style " << style;
        }
        // Last in the pass, because it also puts date_style back; the next pass sets its own style
        // before deriving.
        reset();
    }
}

TEST_F(DeriveTest, DateTextFollowsTheDateStyle) {
    // The texts keep the year's last two digits, so 2100 shows as 00, while the key has all four
    // and puts year before month before day, so comparing keys as text gives date order. 2107 is
    // the last year the packed date can hold.
    struct Case {
        int year, month, day;
        const char *day_first;    // styles 1 and 2
        const char *month_first;  // styles 3 and 4
        const char *year_first;   // every other style
        const char *key;
    };
    const Case cases[] = {
        {1993, 4, 15, "15.04.93", "04-15-93", "93-04-15", "19930415"},
        {1980, 1, 1, "01.01.80", "01-01-80", "80-01-01", "19800101"},
        {1999, 12, 31, "31.12.99", "12-31-99", "99-12-31", "19991231"},
        {2005, 1, 2, "02.01.05", "01-02-05", "05-01-02", "20050102"},
        {2100, 3, 4, "04.03.00", "03-04-00", "00-03-04", "21000304"},
        {2107, 12, 31, "31.12.07", "12-31-07", "07-12-31", "21071231"},
    };
    // 0 and 7 lie outside the six styles and must fall to the year-first form.
    const std::int16_t styles[] = {1, 2, 3, 4, 5, 6, 0, 7};
    for (const std::int16_t style : styles) {
        settings.date_style = style;
        for (const Case &c : cases) {
            const FileEntry &entry =
                derive(record_of("D.TXT", file_attr, 0, dos_time(9, 0), dos_date(c.year, c.month, c.day)));
            const char *expected = style == 1 || style == 2   ? c.day_first
                                   : style == 3 || style == 4 ? c.month_first
                                                              : c.year_first;
            EXPECT_STREQ(entry.date_text, expected) << "style " << style << " on " << c.key;
            EXPECT_STREQ(entry.date_key, c.key) << "style " << style;
        }
        reset();
    }
}

TEST_F(DeriveTest, EntriesOfTodayAreHighlightedAndFilesCountedAsNew) {
    settings.normal_attr = 0x17;
    settings.highlight_attr = 0x1E;
    today_day = 15;
    today_month = 4;
    today_year = 1993;
    // Day, month and year are each wrong once, so a comparison that left one out would fail. A
    // directory of today is highlighted but not counted; a system directory counts as a file,
    // raising the count from 2 to 3 with no bytes. An empty file counts as well.
    struct Case {
        const char *name;
        std::uint8_t attribute;
        std::uint64_t size;
        std::uint16_t date;
        std::uint8_t attr;
        std::int16_t new_count;
        std::uint64_t new_bytes;
    };
    // new_count and new_bytes as they stand after each entry.
    const Case cases[] = {
        {"TODAY.TXT", file_attr, 300, dos_date(1993, 4, 15), 0x1E, 1, 300},
        {"SUB", dir_attr, 0, dos_date(1993, 4, 15), 0x1E, 1, 300},
        {"EMPTY.TXT", file_attr, 0, dos_date(1993, 4, 15), 0x1E, 2, 300},
        {"SYSDIR", dir_attr | attr_system, 0, dos_date(1993, 4, 15), 0x1E, 3, 300},
        {"DAYOFF.TXT", file_attr, 7, dos_date(1993, 4, 14), 0x17, 3, 300},
        {"MONTH.TXT", file_attr, 7, dos_date(1993, 5, 15), 0x17, 3, 300},
        {"YEAR.TXT", file_attr, 7, dos_date(1994, 4, 15), 0x17, 3, 300},
        {"HIDDEN.TXT", attr_hidden, 50, dos_date(1993, 4, 15), 0x1E, 4, 350},
    };
    // Deliberately without a reset, as the expected counts run on from case to case.
    for (const Case &c : cases) {
        const FileEntry &entry = derive(record_of(c.name, c.attribute, c.size, dos_time(8, 0), c.date));
        EXPECT_EQ(entry.scan_attr, c.attr) << c.name;
        EXPECT_EQ(entry.display_attr, c.attr) << c.name;
        EXPECT_EQ(new_count, c.new_count) << c.name;
        EXPECT_EQ(new_bytes, c.new_bytes) << c.name;
    }
}

TEST_F(DeriveTest, DotIsSkippedWholeAndTheRestAddUp) {
    // The fixture left the slot zeroed, where a stray write of zeros would go unseen. With this
    // pattern, the comparison below shows a write of nearly any value.
    std::memset(&entry_table[0], 0x5A, sizeof entry_table[0]);
    FileEntry untouched;
    std::memcpy(&untouched, &entry_table[0], sizeof untouched);
    today_day = 15;
    today_month = 4;
    today_year = 1993;
    // Called directly because the derive helper expects an entry to have been added.
    derive_entry(record_of(".", dir_attr, 0));
    EXPECT_EQ(entry_count, 0);
    EXPECT_EQ(std::memcmp(&entry_table[0], &untouched, sizeof untouched), 0);
    EXPECT_EQ(total_bytes + waste_bytes + used_bytes + new_bytes, 0u);
    EXPECT_EQ(dir_count + new_count, 0);

    derive_entry(record_of("..", dir_attr));
    derive_entry(record_of("A.TXT", file_attr, 1));
    derive_entry(record_of("B.TXT", file_attr, 5000));
    derive_entry(record_of("SUB", dir_attr | attr_hidden));
    derive_entry(record_of("C.TXT", file_attr, 4096));
    EXPECT_EQ(entry_count, 5);
    EXPECT_STREQ(entry_table[0].name, "..");
    EXPECT_STREQ(entry_table[1].name, "A       ");
    // ".." counts as a directory just like SUB, and being hidden does not take SUB out of the
    // count.
    EXPECT_EQ(dir_count, 2);
    EXPECT_EQ(total_bytes, 1u + 5000u + 4096u);
    // A wastes 2047 of 2048, B 1144 of 6144 and C nothing; each of the two directories adds a
    // whole cluster. With 9097 bytes of size that makes 16384 used.
    EXPECT_EQ(waste_bytes, 2047u + 1144u + 2u * 2048u);
    EXPECT_EQ(used_bytes, total_bytes + waste_bytes);
    // The directories carry today's date too but are left out, so only the three files count, and
    // their bytes equal the total.
    EXPECT_EQ(new_count, 3);
    EXPECT_EQ(new_bytes, total_bytes);
}

}  // namespace
}  // namespace zivo

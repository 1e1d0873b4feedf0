/*
 * Checks the texts that build_summary() makes from the scan's totals, and the digit grouping they
 * use. A test sets the global counts and byte figures by hand, calls build_summary() and compares
 * the finished lines. The fixture points listed_drive at a drive that is not mapped, because the
 * call also reads the disk figures and would otherwise overwrite those the test has set. The last
 * test maps a real drive to check this renewal and its place in the order of steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "fixture.h"
#include "platform/drives.h"
#include "zivo.h"

namespace zivo {
namespace {

// Only the last two groups of three are set off; whatever stands before them stays in one piece,
// so 1234567890 becomes 1234,567,890. The last case is the largest 64-bit value. The result is
// left in grouped_text, which the next call replaces.
TEST(GroupThousands, CommasEveryThreeDigitsBelowTheMillions) {
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1001, "1,001"},
        {45678, "45,678"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {1000001, "1,000,001"},
        {1234567890, "1234,567,890"},
        {2147483647, "2147,483,647"},
        {4294967296, "4294,967,296"},
        {5368709120, "5368,709,120"},
        {18446744073709551615ull, "18446744073709,551,615"},
    };
    for (const auto &[value, text] : cases) {
        group_thousands(value);
        EXPECT_STREQ(grouped_text, text) << value;
    }
}

// The disk figures are read for listed_drive; an unmapped drive leaves the
// figures that a test sets.
constexpr std::int16_t unmapped_drive = 26;

// The lines start out as "stale", so a line that build_summary() does not write cannot pass for a
// result.
class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::start_drives_in("C=" + tree.path(), tree.path());
        entry_count = dir_count = new_count = 0;
        total_bytes = waste_bytes = used_bytes = new_bytes = 0;
        dir_efficiency = 0;
        mb_free = 0.0;
        listed_drive = unmapped_drive;
        cluster_bytes = 2048;
        free_bytes = 12345678;
        std::strcpy(files_line, "stale");
        std::strcpy(space_line, "stale");
        std::strcpy(free_line, "stale");
    }
    test::TempDir tree;
};

// entry_count includes the directories, so the files are the difference: 12 entries with 3
// directories make 9 files. The part about new files depends on their bytes, not on their number.
TEST_F(SummaryTest, FilesLineCountsFilesNewFilesAndDirectories) {
    struct Case {
        std::int16_t entries, dirs, new_files;
        std::uint64_t total, fresh;
        const char *line;
    };
    const Case cases[] = {
        {12, 3, 2, 45678, 1234, "9 file(s): 45,678 bytes (2 new: 1,234 bytes)  3 directories"},
        {4, 1, 0, 100, 0, "3 file(s): 100 bytes  1 directory"},
        {3, 0, 0, 0, 0, "3 file(s): 0 bytes"},
        {3, 0, 2, 0, 0, "3 file(s): 0 bytes"},  // new but empty: nothing to say
        {1, 1, 0, 0, 0, "0 file(s): 0 bytes  1 directory"},
        {2, 2, 0, 0, 0, "0 file(s): 0 bytes  2 directories"},
        {0, 0, 0, 0, 0, "0 file(s): 0 bytes"},
        {675, 0, 675, 5368709120, 5368709120,
         "675 file(s): 5368,709,120 bytes (675 new: 5368,709,120 bytes)"},
    };
    for (const Case &c : cases) {
        entry_count = c.entries;
        dir_count = c.dirs;
        new_count = c.new_files;
        total_bytes = c.total;
        new_bytes = c.fresh;
        used_bytes = c.total;
        build_summary();
        EXPECT_STREQ(files_line, c.line);
    }
}

// The percentage is cut off, not rounded: 45678 of 51200 bytes is 89.2 and gives 89, and 50000000
// of 51200000 is 97.66 and gives 97.
TEST_F(SummaryTest, SpaceLineGivesUsedDeadAndWholePercentEfficiency) {
    struct Case {
        std::uint64_t total, waste;
        const char *line;
        std::uint64_t efficiency;
    };
    const Case cases[] = {
        {45678, 5522, "Space used: 51,200 bytes [5,522 bytes dead]  Efficiency 89%", 89},
        {50000000, 1200000, "Space used: 51,200,000 bytes [1,200,000 bytes dead]  Efficiency 97%", 97},
        {8192, 0, "Space used: 8,192 bytes [0 bytes dead]  Efficiency 100%", 100},
        {0, 4096, "Space used: 4,096 bytes [4,096 bytes dead]  Efficiency 0%", 0},
        {5368709120, 0, "Space used: 5368,709,120 bytes [0 bytes dead]  Efficiency 100%", 100},
        // total x 100 passes 64 bits here.
        {1ull << 60, 1ull << 59,
         "Space used: 1729382256910,270,464 bytes [576460752303,423,488 bytes dead]  Efficiency 66%", 66},
    };
    for (const Case &c : cases) {
        total_bytes = c.total;
        waste_bytes = c.waste;
        used_bytes = c.total + c.waste;
        build_summary();
        EXPECT_STREQ(space_line, c.line);
        EXPECT_EQ(dir_efficiency, c.efficiency) << c.line;
    }
}

// Sparse and compressed files hold more than the space they take: the
// efficiency goes past 100, to three digits at most.
TEST_F(SummaryTest, FilesHoldingMoreThanTheirSpaceGiveEfficiencyUpTo999) {
    struct Case {
        std::uint64_t total, used;
        const char *line;
    };
    // 5000 x 100 / 4096 is 122.07 and gives 122. 40950 bytes come to 999.8, just under the limit,
    // and the last case would be 26214400 without it.
    const Case cases[] = {
        {5000, 4096, "Space used: 4,096 bytes [0 bytes dead]  Efficiency 122%"},
        {40950, 4096, "Space used: 4,096 bytes [0 bytes dead]  Efficiency 999%"},
        {1073741824, 4096, "Space used: 4,096 bytes [0 bytes dead]  Efficiency 999%"},
    };
    for (const Case &c : cases) {
        total_bytes = c.total;
        used_bytes = c.used;
        build_summary();
        EXPECT_STREQ(space_line, c.line);
    }
}

// The page of other allocation units: a figure in bytes with commas where
// it fits in eight characters, else in KiB, then MiB, as the list writes them.
TEST_F(SummaryTest, UnitLinesGiveUsedAndLostInNineColumnsEach) {
    // The values sit on the edges of the columns. 999,999 has seven characters, but 1,000,000 has
    // nine and becomes 976K. 10239999999 bytes are still 9999999K, eight characters, while one
    // byte more makes 10000000K, which is too long and turns into 9765M. Fractions are cut off.
    const std::uint64_t used[unit_count] = {0, 999999, 1000000, 10239999999, 10240000000, 1ull << 40, 512, 65536};
    const std::uint64_t lost[unit_count] = {0, 1, 12345, 99999999, 0, 0, 511, 65535};
    for (int i = 0; i < unit_count; ++i) {
        unit_used_bytes[i] = used[i];
        unit_lost_bytes[i] = lost[i];
    }
    build_summary();
    EXPECT_STREQ(unit_line, "Unit:       512       1K       2K       4K       8K      16K      32K      64K");
    EXPECT_STREQ(unit_used_line, "Used:         0  999,999     976K 9999999K    9765M 1048576M      512   65,536");
    EXPECT_STREQ(unit_lost_line, "Lost:         0        1   12,345   97656K        0        0      511   65,535");
    // Six characters of heading and eight columns of nine make 78, which fits a row of 80.
    EXPECT_EQ(std::strlen(unit_used_line), 78u);
}

// With no space used there is no ratio to take, so dir_efficiency keeps its old value; whoever
// needs a zero must set it before the call.
TEST_F(SummaryTest, NothingUsedLeavesTheSpaceLineEmpty) {
    entry_count = 3;
    dir_efficiency = 42;
    build_summary();
    EXPECT_STREQ(space_line, "");
    EXPECT_STREQ(files_line, "3 file(s): 0 bytes");
    EXPECT_EQ(dir_efficiency, 42u);
}

// The change comes just above 1000000000: that value is still written in bytes, and one byte more
// gives 1000000001 / 1048576 = 953.7 Mb.
TEST_F(SummaryTest, FreeLineInBytesUpToOneBillionThenInMegabytes) {
    struct Case {
        std::uint32_t cluster;
        std::uint64_t free;
        const char *line;
    };
    const Case cases[] = {
        {2048, 12345678, "Minimum file space: 2,048 bytes      12,345,678 bytes free."},
        {2048, 0, "Minimum file space: 2,048 bytes      0 bytes free."},
        {512, 999999999, "Minimum file space: 512 bytes      999,999,999 bytes free."},
        {32768, 1000000000, "Minimum file space: 32,768 bytes      1000,000,000 bytes free."},
        {2048, 1000000001, "Minimum file space: 2,048 bytes           953.7 Mb free."},
        {2048, 1500000000, "Minimum file space: 2,048 bytes          1430.5 Mb free."},
        {4096, 4294967296, "Minimum file space: 4,096 bytes          4096.0 Mb free."},
        {4096, 5000000000000, "Minimum file space: 4,096 bytes        4768371.6 Mb free."},
    };
    for (const Case &c : cases) {
        cluster_bytes = c.cluster;
        free_bytes = c.free;
        mb_free = 0.0;
        build_summary();
        EXPECT_STREQ(free_line, c.line);
        // The cluster text has plain digits, while the same number in the free line has commas.
        EXPECT_STREQ(cluster_text, std::to_string(c.cluster).c_str());
        // Both figures are unchanged after the call because the drive is not mapped.
        EXPECT_EQ(cluster_bytes, c.cluster);
        EXPECT_EQ(free_bytes, c.free);
        // mb_free is checked just for the values that are written in megabytes.
        if (c.free > 1000000000) {
            EXPECT_DOUBLE_EQ(mb_free, static_cast<double>(c.free) / 1048576.0) << c.line;
        }
    }
}

// The order of steps shows in the results: the texts still carry the 7 set here, while the globals
// hold the drive's own figures after the call.
TEST_F(SummaryTest, DiskFiguresAreRenewedAfterTheClusterTextIsWritten) {
    DiskFree figures{};
    ASSERT_TRUE(dos_disk_free(3, &figures));
    // If the drive really had units of 7 bytes, old and new figures could not be told apart.
    ASSERT_NE(figures.cluster_bytes, 7u);
    listed_drive = 3;
    cluster_bytes = 7;
    free_bytes = 0;
    build_summary();
    EXPECT_STREQ(cluster_text, "7");
    EXPECT_EQ(std::string(free_line).rfind("Minimum file space: 7 bytes      ", 0), 0u) << free_line;
    EXPECT_EQ(cluster_bytes, figures.cluster_bytes);
    // The free space is compared with zero alone, since other programs can change it between two
    // readings.
    EXPECT_NE(free_bytes, 0u);
}

}  // namespace
}  // namespace zivo

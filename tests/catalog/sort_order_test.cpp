// Every sort code against a plain exchange sort of whole records, on random
// tables in which most keys are shared: equal keys must end exactly where
// the exchanges leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "zivo.h"

namespace zivo {
namespace {

// The key of a record for a text code, its texts joined.
std::string text_key(std::int16_t code, const FileEntry &e) {
    // A code and its reverse share one key, as 3 and 13 do; the direction is decided in
    // exchanges().
    switch (code % 10) {
        case 1:
            // The prefix puts directories before files whatever their names are: string comparison
            // takes characters as unsigned, so '.' (0x2E) comes before 0xFE.
            return std::string(e.dir_mark == 'x' ? "........" : "\xFE\xFE\xFE\xFE\xFE\xFE\xFE\xFE") + e.name +
                   e.ext;
        case 2:
            // Nine blanks come before every size in the pool, even "       0", which differs from
            // them at its eighth character.
            if (std::strcmp(e.size_text, "...dir...") == 0) return "         ";
            return space_mode == 0                      ? e.size_text
                   : space_mode == 1 || space_mode == 4 ? e.waste_text
                                                        : e.total_text;
        // Each extension in the pool is exactly three characters long, blanks included, so the
        // names behind them start at the same place.
        case 3:
            return std::string(e.ext) + e.name;
        default:
            // The two texts are compared as one run, so a short date lets the time move up:
            // "1993041" with "1200" gives "19930411200", which is less than "19930415" with "120".
            return std::string(e.date_key) + e.time_key;
    }
}

// Whether records i and j change places: text keys ascend under codes 1-3
// and descend under 11-13, the age comes newest first under 4; attribute and
// efficiency put the largest first under 5 and 6.
bool exchanges(std::int16_t code, const FileEntry &i, const FileEntry &j) {
    // The comparisons are strict in both directions, so records with equal attributes do not
    // change places.
    if (code % 10 == 5) return code == 5 ? j.dos_attr > i.dos_attr : j.dos_attr < i.dos_attr;
    // A NaN makes either comparison false, so it is not exchanged with anything. The final order
    // then depends on the path of the loops, and sort_entries() has to arrive at the same one. 0.0
    // and -0.0 count as equal.
    if (code % 10 == 6) return code == 6 ? j.efficiency > i.efficiency : j.efficiency < i.efficiency;
    const int compared = text_key(code, i).compare(text_key(code, j));
    // Code 14 joins the ascending ones because the age runs the other way round: 4 puts the newest
    // first, so 14 puts the oldest first.
    const bool ascending = code == 1 || code == 2 || code == 3 || code == 14;
    return ascending ? compared > 0 : compared < 0;
}

// Works on its own copy, so the caller's table stays in its first order for the next code.
std::vector<FileEntry> reference_sort(std::int16_t code, std::vector<FileEntry> table) {
    // Other codes, such as 9 and 42, must leave the table untouched.
    const bool sorts = (code >= 1 && code <= 6) || (code >= 11 && code <= 16);
    if (!sorts) return table;
    // The bound is written i + 1 < size because size() - 1 would wrap on an empty table. A full
    // table of 675 records costs 675 x 674 / 2 = 227475 comparisons.
    for (std::size_t i = 0; i + 1 < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (exchanges(code, table[i], table[j])) std::swap(table[i], table[j]);
    return table;
}

// A table of count records drawn from small pools, so that every key
// repeats; each record is told apart by its identity. Some texts fill their
// fields and differ only in their last character.
std::vector<FileEntry> random_table(std::mt19937 &random, int count) {
    // "AB" and "AB      " differ only in their filling, "\x80Z" sorts wrongly if characters are
    // compared as signed, and the two long names differ in their eighth character.
    static const char *const names[] = {"A", "AB", "AB      ", "..", "\x80Z", "ZZ", "LONGNAMA", "LONGNAMB"};
    static const char *const exts[] = {"   ", "TXT", "TXU", "C  ", "\xE9\x41 "};
    static const char *const sizes[] = {"       0",  "    4096", "      12", "100000000",
                                        "100000001", "99999999", "1"};
    static const char *const dates[] = {"19930415", "20261222", "1993041", "19930415120000",
                                        "19930415120001"};
    static const char *const times[] = {"1200", "0800", "120", "120000", "120001"};
    static const std::int16_t attributes[] = {0, 1, 2, 4, 16, 18, 32};
    static const float efficiencies[] = {0.0f, -0.0f, 50.0f, 99.9f, 100.0f};
    // Each pick advances the caller's generator, so adding, removing or moving a draw changes all
    // the records that follow.
    auto pick = [&](const auto &pool) { return pool[random() % std::size(pool)]; };

    std::vector<FileEntry> table;
    for (int n = 0; n < count; ++n) {
        // Zeroing the record matters to same_record(), which compares whole arrays, including the
        // bytes behind the end of a text.
        FileEntry e{};
        std::strcpy(e.name, pick(names));
        std::strcpy(e.ext, pick(exts));
        const bool directory = random() % 4 == 0;
        // Some records with an ordinary size also get the directory mark. Code 1 must go by the
        // mark and code 2 by the size text, so the two may not be taken for the same thing.
        e.dir_mark = directory || random() % 16 == 0 ? 'x' : ' ';
        std::strcpy(e.size_text, directory ? "...dir..." : pick(sizes));
        std::strcpy(e.waste_text, directory ? "...dir..." : pick(sizes));
        std::strcpy(e.total_text, directory ? "...dir..." : pick(sizes));
        std::strcpy(e.date_key, pick(dates));
        std::strcpy(e.time_key, pick(times));
        e.texts_made = 1;
        e.dos_attr = pick(attributes);
        e.efficiency = random() % 16 == 0 ? std::nanf("") : pick(efficiencies);
        // The running number is unique within the table, which makes it possible to see where each
        // of several equal keys went.
        e.identity.host.inode = static_cast<std::uint64_t>(n);
        std::snprintf(e.identity.host_name, sizeof e.identity.host_name, "host %d", n);
        table.push_back(e);
    }
    return table;
}

// The efficiency is compared by its bits: == would call a NaN different from itself and would not
// tell 0.0 from -0.0.
bool same_record(const FileEntry &a, const FileEntry &b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 && std::memcmp(a.ext, b.ext, sizeof a.ext) == 0 &&
           std::memcmp(a.size_text, b.size_text, sizeof a.size_text) == 0 &&
           std::memcmp(a.total_text, b.total_text, sizeof a.total_text) == 0 &&
           std::memcmp(a.waste_text, b.waste_text, sizeof a.waste_text) == 0 &&
           std::memcmp(a.date_key, b.date_key, sizeof a.date_key) == 0 &&
           std::memcmp(a.time_key, b.time_key, sizeof a.time_key) == 0 && a.dir_mark == b.dir_mark &&
           a.dos_attr == b.dos_attr && std::memcmp(&a.efficiency, &b.efficiency, sizeof a.efficiency) == 0 &&
           a.identity.host.inode == b.identity.host.inode &&
           std::strcmp(a.identity.host_name, b.identity.host_name) == 0;
}

// The table must fit into entry_table. A failed ASSERT_TRUE leaves just this function, so the
// calling loops go on with their next case.
void expect_reference_order(std::int16_t code, const std::vector<FileEntry> &table) {
    const std::vector<FileEntry> expected = reference_sort(code, table);
    entry_count = static_cast<std::int16_t>(table.size());
    std::copy(table.begin(), table.end(), entry_table);
    settings.sort_mode = code;
    sort_entries();
    for (std::size_t k = 0; k < table.size(); ++k)
        ASSERT_TRUE(same_record(entry_table[k], expected[k]))
            << "code " << code << ", space mode " << space_mode << ", position " << k << " of "
            << table.size() << ": record " << entry_table[k].identity.host.inode << ", expected "
            << expected[k].identity.host.inode;
}

// Codes 9 and 42 stand for no sort and check that the table is left as it was.
const std::int16_t codes[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 9, 42};

class SortOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        space_mode = 0;
    }
    void TearDown() override {
        settings = Settings{};
        space_mode = 0;
    }
};

// Tables have 0 to 40 records, so the empty table and the single record can occur too. The seed is
// fixed, which makes a failure repeatable.
TEST_F(SortOrderTest, SmallTablesEndAsTheExchangeSortLeavesThem) {
    std::mt19937 random(2026);
    for (int round = 0; round < 60; ++round) {
        const std::vector<FileEntry> table = random_table(random, static_cast<int>(random() % 41));
        for (std::int16_t code : codes) {
            for (int mode : {0, 1, 2, 4}) {
                space_mode = static_cast<std::int16_t>(mode);
                expect_reference_order(code, table);
                // Code 42 also ends in 2, so it runs through the four modes like 2 and 12, though
                // it sorts nothing.
                if (code % 10 != 2) break;  // only the size key reads the space mode
            }
        }
    }
}

// Fills every slot of the table; the space mode stays at 0, as SetUp leaves it.
TEST_F(SortOrderTest, AFullTableEndsAsTheExchangeSortLeavesIt) {
    std::mt19937 random(675);
    const std::vector<FileEntry> table = random_table(random, table_slots);
    for (std::int16_t code : codes) expect_reference_order(code, table);
}

}  // namespace
}  // namespace zivo

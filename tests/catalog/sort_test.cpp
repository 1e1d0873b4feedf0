/*
 * Checks the order of entries under the sort codes on small tables written out by hand. entry()
 * builds a record, sorted() loads the records into entry_table, sets settings.sort_mode and runs
 * sort_entries(), and names() turns the result back into plain DOS names for comparison. Codes 1
 * to 6 choose the key, and ten more reverses the order. The size sorts also depend on space_mode,
 * which a test changes between calls and SetUp puts back. The last test looks at the cursor state
 * that a sort resets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "zivo.h"

namespace zivo {
namespace {

// An entry as the scan leaves it, with just the fields the sorts read.
FileEntry entry(const std::string &dos_name, bool directory, const char *size, const char *waste = "       0",
                const char *total = "       0", const char *date = "19930415", const char *time = "1200",
                std::int16_t attribute = 0, float efficiency = 0.0f) {
    FileEntry e{};
    // The search starts at the second character, so a leading dot does not split the name. In ".."
    // the second character is itself a dot, which is why that name has its own check.
    const std::size_t dot = dos_name.find('.', 1);
    if (dos_name == ".." || dot == std::string::npos) {
        // Without an extension the name is not filled with blanks, in keeping with the names that
        // the scan tests look up.
        std::snprintf(e.name, sizeof e.name, "%s", dos_name.c_str());
        std::strcpy(e.ext, "   ");
    } else {
        // The name is filled to eight characters and the extension to three: "AB.TXT" becomes "AB
        // " and "TXT". The name sort sees these blanks.
        std::snprintf(e.name, sizeof e.name, "%-8s", dos_name.substr(0, dot).c_str());
        std::snprintf(e.ext, sizeof e.ext, "%-3s", dos_name.substr(dot + 1).c_str());
    }
    e.dir_mark = directory ? 'x' : ' ';
    // A directory shows the same mark in its three size columns, so the size texts passed for it
    // are ignored.
    std::strcpy(e.size_text, directory ? "...dir..." : size);
    std::strcpy(e.waste_text, directory ? "...dir..." : waste);
    std::strcpy(e.total_text, directory ? "...dir..." : total);
    std::strcpy(e.date_key, date);
    std::strcpy(e.time_key, time);
    e.texts_made = 1;
    e.dos_attr = attribute;
    e.efficiency = efficiency;
    return e;
}

// The entries must fit into entry_table; slots past the new count keep their old contents.
void load(const std::vector<FileEntry> &entries) {
    entry_count = static_cast<std::int16_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entry_table[i] = entries[i];
}

std::vector<std::string> names() {
    std::vector<std::string> result;
    for (int i = 0; i < entry_count; ++i) {
        std::string name(entry_table[i].name);
        // In a text of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // text is erased. That is how an extension of three blanks becomes empty and the name
        // comes out without a dot.
        name.erase(name.find_last_not_of(' ') + 1);
        std::string ext(entry_table[i].ext);
        ext.erase(ext.find_last_not_of(' ') + 1);
        result.push_back(ext.empty() ? name : name + "." + ext);
    }
    return result;
}

// Loads a fresh copy on each call, so one list of entries can be sorted under several codes
// without the earlier order showing through.
std::vector<std::string> sorted(std::int16_t mode, const std::vector<FileEntry> &entries) {
    load(entries);
    settings.sort_mode = mode;
    sort_entries();
    return names();
}

using Names = std::vector<std::string>;

class SortTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        space_mode = 0;
        active_mode = 0;
    }
    void TearDown() override { settings = Settings{}; }
};

TEST_F(SortTest, NamesPutDirectoriesFirstAndReverseAll) {
    const std::vector<FileEntry> entries = {entry("B.TXT", false, "       1"),
                                            entry("A.TXT", false, "       2"), entry("ZZ", true, "")};
    EXPECT_EQ(sorted(1, entries), (Names{"ZZ", "A.TXT", "B.TXT"}));
    // The reverse covers the grouping as well: the directory goes from first to last.
    EXPECT_EQ(sorted(11, entries), (Names{"B.TXT", "A.TXT", "ZZ"}));

    // Names within the directories follow their character codes: '!' is 0x21, '-' is 0x2D, '.' is
    // 0x2E, and letters come later. The parent entry therefore gets no special place at the top.
    const std::vector<FileEntry> dirs = {entry("SUB", true, ""), entry("..", true, ""),
                                         entry("-DASH", true, ""), entry("!BANG", true, ""),
                                         entry("A", false, "       1")};
    EXPECT_EQ(sorted(1, dirs), (Names{"!BANG", "-DASH", "..", "SUB", "A"}));
    // The blank filling takes part: "AB      " + "TXT" against "ABC" unfilled.
    EXPECT_EQ(sorted(1, {entry("ABC", false, "1"), entry("AB.TXT", false, "1")}), (Names{"AB.TXT", "ABC"}));
}

// Sizes are compared as texts. Up to eight digits the leading blanks make that the same as
// comparing numbers, because a blank is less than a digit; directories come before all sizes.
TEST_F(SortTest, SizesFollowTheSpaceMode) {
    const std::vector<FileEntry> entries = {
        entry("BIG.DAT", false, "    5000", "      72", "    5120"),
        entry("SMALL.DAT", false, "      10", "    2038", "    2048"),
        entry("DIR", true, ""),
        entry("MID.DAT", false, "    1000", "    1048", "    2048"),
    };
    EXPECT_EQ(sorted(2, entries), (Names{"DIR", "SMALL.DAT", "MID.DAT", "BIG.DAT"}));
    EXPECT_EQ(sorted(12, entries), (Names{"BIG.DAT", "MID.DAT", "SMALL.DAT", "DIR"}));
    // Modes 1 and 4 sort by the waste: 72, 1048 and 2038 bytes turn the order of the files round.
    space_mode = 1;
    EXPECT_EQ(sorted(2, entries), (Names{"DIR", "BIG.DAT", "MID.DAT", "SMALL.DAT"}));
    space_mode = 4;
    EXPECT_EQ(sorted(2, entries), (Names{"DIR", "BIG.DAT", "MID.DAT", "SMALL.DAT"}));
    // By total space SMALL.DAT and MID.DAT tie at 2048 bytes. The exchanges bring SMALL.DAT to the
    // second place, and the tie then leaves it there.
    space_mode = 2;
    EXPECT_EQ(sorted(2, entries), (Names{"DIR", "SMALL.DAT", "MID.DAT", "BIG.DAT"}));
    space_mode = 0;
    // Nine digits have no leading blank and compare by their first digit.
    EXPECT_EQ(sorted(2, {entry("HUGE", false, "100000000"), entry("LARGE", false, "99999999")}),
              (Names{"HUGE", "LARGE"}));
}

TEST_F(SortTest, ExtensionsAgeAttributesAndEfficiency) {
    // README has a blank extension and so comes first; A.C and B.C share theirs and are ordered by
    // name.
    EXPECT_EQ(sorted(3, {entry("B.C", false, "1"), entry("A.H", false, "1"), entry("A.C", false, "1"),
                         entry("README", false, "1")}),
              (Names{"README", "A.C", "B.C", "A.H"}));
    EXPECT_EQ(sorted(13, {entry("B.C", false, "1"), entry("A.H", false, "1"), entry("A.C", false, "1")}),
              (Names{"A.H", "B.C", "A.C"}));

    // The date outweighs the time: NEW is from 08:00 but of a later day, while NOON and OLD are a
    // minute apart on the same day.
    const std::vector<FileEntry> dated = {
        entry("OLD", false, "1", "0", "0", "19930415", "1200"),
        entry("NEW", false, "1", "0", "0", "20260101", "0800"),
        entry("NOON", false, "1", "0", "0", "19930415", "1201"),
    };
    EXPECT_EQ(sorted(4, dated), (Names{"NEW", "NOON", "OLD"}));
    EXPECT_EQ(sorted(14, dated), (Names{"OLD", "NOON", "NEW"}));

    // The attribute is compared as a whole number, so the hidden directory with 16 + 2 = 18 stands
    // above the plain one with 16.
    const std::vector<FileEntry> attributes = {
        entry("PLAIN", false, "1", "0", "0", "1", "1", 0),  entry("RO", false, "1", "0", "0", "1", "1", 1),
        entry("SYS", false, "1", "0", "0", "1", "1", 4),    entry("DIR", true, "", "", "", "1", "1", 16),
        entry("HIDDEN", false, "1", "0", "0", "1", "1", 2), entry("HDIR", true, "", "", "", "1", "1", 18),
    };
    EXPECT_EQ(sorted(5, attributes), (Names{"HDIR", "DIR", "SYS", "HIDDEN", "RO", "PLAIN"}));
    EXPECT_EQ(sorted(15, attributes), (Names{"PLAIN", "RO", "HIDDEN", "SYS", "DIR", "HDIR"}));

    const std::vector<FileEntry> efficiencies = {
        entry("HALF", false, "1", "0", "0", "1", "1", 0, 50.0f),
        entry("EMPTY", false, "1", "0", "0", "1", "1", 0, 0.0f),
        entry("FIT", false, "1", "0", "0", "1", "1", 0, 100.0f),
        entry("NEAR", false, "1", "0", "0", "1", "1", 0, 99.9f),
    };
    EXPECT_EQ(sorted(6, efficiencies), (Names{"FIT", "NEAR", "HALF", "EMPTY"}));
    EXPECT_EQ(sorted(16, efficiencies), (Names{"EMPTY", "HALF", "NEAR", "FIT"}));

    // Sparse and compressed files by their true value, past the 999.9 shown;
    // data kept in no space at all has none and comes last either way.
    constexpr float no_space = std::numeric_limits<float>::infinity();
    // 26214400% is what 1 GiB in 4096 bytes gives: 262144 times the space, times 100. The two
    // infinite entries must keep their table order in both directions. A plain comparison would
    // put them first under code 6, so they need a rule of their own; the random tables of the
    // exchange test hold no infinity.
    const std::vector<FileEntry> beyond_their_space = {
        entry("INLINE", false, "1", "0", "0", "1", "1", 0, no_space),
        entry("FIT", false, "1", "0", "0", "1", "1", 0, 100.0f),
        entry("SPARSE", false, "1", "0", "0", "1", "1", 0, 26214400.0f),
        entry("EMPTY", false, "1", "0", "0", "1", "1", 0, 0.0f),
        entry("PACKED", false, "1", "0", "0", "1", "1", 0, 1500.0f),
        entry("LITTLE", false, "1", "0", "0", "1", "1", 0, no_space),
    };
    EXPECT_EQ(sorted(6, beyond_their_space), (Names{"SPARSE", "PACKED", "FIT", "EMPTY", "INLINE", "LITTLE"}));
    EXPECT_EQ(sorted(16, beyond_their_space), (Names{"EMPTY", "FIT", "PACKED", "SPARSE", "INLINE", "LITTLE"}));
}

TEST_F(SortTest, EqualKeysEndWhereTheExchangeLoopLeavesThem) {
    // Four files of the same minute: the exchange sort is not stable, and
    // putting the newer C first moves A behind B.
    const std::vector<FileEntry> entries = {
        entry("A", false, "1", "0", "0", "19930415", "1200"),
        entry("B", false, "1", "0", "0", "19930415", "1200"),
        entry("C", false, "1", "0", "0", "19930415", "1300"),
        entry("D", false, "1", "0", "0", "19930415", "1200"),
    };
    // A stable sort would give C, A, B, D. Here C changes places with A, which lands in the third
    // place behind B, and the equal keys that remain are not moved again.
    EXPECT_EQ(sorted(4, entries), (Names{"C", "B", "A", "D"}));
}

TEST_F(SortTest, EverySortSwitchesTheCursorOff) {
    for (int mode : {1, 2, 3, 4, 5, 6, 11, 16, 9, 42}) {
        // All three values start away from zero, so a sort that fails to clear one of them is
        // noticed.
        active_mode = 1;
        active_index = 7;
        forward_moves = 3;
        load({entry("A", false, "1")});
        settings.sort_mode = static_cast<std::int16_t>(mode);
        sort_entries();
        // The reset belongs to the sort routines: a code that selects none leaves the cursor as it
        // was.
        if (mode == 9 || mode == 42) {
            EXPECT_EQ(active_mode, 1) << mode;  // no sort, no routine
        } else {
            EXPECT_EQ(active_mode, 0) << mode;
            EXPECT_EQ(active_index, 0) << mode;
            EXPECT_EQ(forward_moves, 0) << mode;
        }
    }
    // Calls the routine directly, with a code that is not its own and an empty table, to show that
    // the reset depends on neither the code nor there being something to sort.
    settings.sort_mode = 3;
    active_mode = 1;
    load({});
    sort_by_name();  // called with another code: no exchange, but the cursor goes off
    EXPECT_EQ(active_mode, 0);
}

}  // namespace
}  // namespace zivo

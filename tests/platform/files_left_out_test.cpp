// Names that no tail is left for: the search passes over them and says so.
// The highest tail is lowered to ~9, so that a dozen names of one basis run
// out of tails as ten million would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/host/aliases.h"
#include "platform/host/host_paths.h"

namespace zivo::files_test {
namespace {

class LeftOutTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        host::set_highest_tail(9);
    }
    void TearDown() override { host::set_highest_tail(max_short_name_tail); }

    // "report 1.txt" to "report 12.txt", served in byte order: 1, 10, 11,
    // 12, 2, ... 6 take ~1 to ~9, and 7, 8 and 9 get no alias.
    void make_reports(const std::string &dir) {
        for (int i = 1; i <= 12; ++i)
            test::make_file(tree / (dir + "report " + std::to_string(i) + ".txt"), i);
    }
};

TEST_F(LeftOutTest, ASearchPassesOverNamesWithoutAnAliasAndSaysSo) {
    make_reports("");
    test::make_file(tree / "other.txt", 1);
    const std::vector<FindRecord> found = find_all("C:\\*.*");
    EXPECT_TRUE(dos_search_left_out()) << "told after the search has ended";
    std::vector<std::string> names = names_of(found);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"OTHER.TXT", "SUB"};
    for (int tail = 1; tail <= 9; ++tail) expected.push_back("REPORT~" + std::to_string(tail) + ".TXT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // report 6.txt has the last tail; report 7.txt none.
    EXPECT_EQ(by_name(found)["REPORT~9.TXT"].size, 6u);

    // Looked up by its host name, a name without an alias is not found either.
    FindRecord record;
    EXPECT_FALSE(dos_find_first("C:\\report 7.txt", all_but_volumes, &record));
    EXPECT_TRUE(dos_search_left_out());
    EXPECT_TRUE(dos_find_first("C:\\report 6.txt", all_but_volumes, &record));
    EXPECT_STREQ(record.name, "REPORT~9.TXT");
    EXPECT_FALSE(dos_search_left_out());
}

TEST_F(LeftOutTest, EachSearchTellsOfItsOwnFolder) {
    make_reports("sub/");
    test::make_file(tree / "sub/plain.txt", 1);
    find_all("C:\\SUB\\*.*");
    EXPECT_TRUE(dos_search_left_out());
    find_all("C:\\*.*");
    EXPECT_FALSE(dos_search_left_out()) << "the root's names all have aliases";
    // A pattern that could not match them still passed over them.
    find_all("C:\\SUB\\PLAIN.*");
    EXPECT_TRUE(dos_search_left_out());
}

}  // namespace
}  // namespace zivo::files_test

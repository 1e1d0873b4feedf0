/*
 * Checks how the settings file is parsed and how it is found. The parser is fed text through
 * streams and judged by the number of values read and the resulting settings, while the loader
 * runs against real files in a temporary current directory. Both rest on one rule: a value that
 * was not read keeps its default. The loader fills a global, which the fixture resets around each
 * test.
 */
#include "control/settings.h"
#include "zivo.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace zivo {
namespace {

using Values = std::array<std::int16_t, settings_count>;

// Puts the fields in the order in which the file gives them, so an expected array reads like the
// file's text.
Values values_of(const Settings &s) {
    return {s.normal_attr,    s.highlight_attr, s.frame_attr,  s.date_style,
            s.force_25_lines, s.sort_mode,      s.delete_attr, s.cursor_attr};
}

const Values defaults = {7, 14, 15, 3, 1, 9, 1, 112};

TEST(ReadSettings, ReadsAsTheScanFormatDoes) {
    struct Case {
        const char *name;
        std::string content;
        int read;
        Values values;
    };
    // Reading stops at the first text that is no integer and keeps what came before: "12abc 13"
    // gives 12 and never reaches 13. Values are cut to 16 bits, so 70000 becomes 70000 - 65536 =
    // 4464 and -32769 becomes 32767. The very long number ends as -1, the low 16 bits of the
    // largest 64-bit integer.
    const Case cases[] = {
        {"empty", "", 0, defaults},
        {"only white space", " \n\t\r\n", 0, defaults},
        {"three values", "7 14 15", 3, {7, 14, 15, 3, 1, 9, 1, 112}},
        {"all eight, one per line", "1\n2\n3\n4\n5\n6\n7\n8\n", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"any white space between", "1\t2   3\r\n\r\n4\f5\v6 7\n 8", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"text after the eighth is ignored", "1 2 3 4 5 6 7 8 9 junk", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"signs", "+5 -3 +0 -0", 4, {5, -3, 0, 0, 1, 9, 1, 112}},
        {"stops at text", "31 x 9", 1, {31, 14, 15, 3, 1, 9, 1, 112}},
        {"stops inside a word", "12abc 13", 1, {12, 14, 15, 3, 1, 9, 1, 112}},
        {"a sign alone is no integer", "- 5", 0, defaults},
        {"a decimal point ends the value", "1.5 2", 1, {1, 14, 15, 3, 1, 9, 1, 112}},
        {"values beyond 16 bits wrap",
         "70000 -32769 65535 32768",
         4,
         {4464, 32767, -1, -32768, 1, 9, 1, 112}},
        {"a very long number", "99999999999999999999", 1, {-1, 14, 15, 3, 1, 9, 1, 112}},
    };
    for (const Case &c : cases) {
        std::FILE *file = ::fmemopen(const_cast<char *>(c.content.data()), c.content.size(), "r");
        // An empty text has no bytes to open in memory, and fmemopen may refuse a length of zero,
        // so /dev/null supplies the immediate end of file.
        if (c.content.empty()) file = std::fopen("/dev/null", "r");
        ASSERT_NE(file, nullptr) << c.name;
        // A new object for each case, so that its defaults show through where the text gives no
        // value.
        Settings read;
        EXPECT_EQ(read_settings(file, &read), c.read) << c.name;
        EXPECT_EQ(values_of(read), c.values) << c.name;
        std::fclose(file);
    }
}

class LoadSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = Settings{};
        // The tree becomes the current directory, which is why the tests can load by bare name.
        test::start_drives_in("C=" + tree.path(), tree.path());
    }
    void TearDown() override { settings = Settings{}; }
    test::TempDir tree;
};

TEST_F(LoadSettingsTest, ReadsTheFileInTheCurrentDirectory) {
    // The text ends as DOS files may, with CR LF and a Ctrl-Z; neither disturbs the eight values.
    test::make_file_with(tree / "zivo9cfg.sav", "30 31 32 104\r\n0 2 79 47\r\n\x1a");
    load_settings("zivo9cfg.sav");
    EXPECT_EQ(values_of(settings), (Values{30, 31, 32, 104, 0, 2, 79, 47}));
}

// The start folder may be huge and is often not the one listed: its file
// is looked up by the name as it stands and in capitals only, never by
// reading the folder for other spellings.
TEST_F(LoadSettingsTest, TheStartFolderFileGoesByItsNameOrItsCapitals) {
    struct Case {
        std::vector<std::pair<const char *, const char *>> files;  // name, content
        std::int16_t normal;
    };
    // The name as given wins over the capitals when both exist. In the last case the capitals file
    // is found but empty, and that ends the search: the defaults stay and the mixed-case file is
    // not tried.
    const Case cases[] = {
        {{{"zivo9cfg.sav", "30"}}, 30},
        {{{"ZIVO9CFG.SAV", "31"}}, 31},
        {{{"ZIVO9CFG.SAV", "31"}, {"zivo9cfg.sav", "30"}}, 30},
        {{{"Zivo9Cfg.Sav", "32"}}, defaults[0]},
        {{{"ZIVO9CFG.SAV", ""}, {"Zivo9Cfg.Sav", "32"}}, defaults[0]},
    };
    for (const Case &c : cases) {
        for (const auto &[name, content] : c.files) test::make_file_with(tree / name, content);
        settings = Settings{};
        load_settings("zivo9cfg.sav");
        EXPECT_EQ(settings.normal_attr, c.normal) << c.files.front().first;
        // Removed before the next case, which would otherwise find this spelling too.
        for (const auto &[name, content] : c.files) ::unlink((tree / name).c_str());
    }
}

TEST_F(LoadSettingsTest, FilesThatCannotBeReadLeaveTheDefaults) {
    load_settings("zivo9cfg.sav");  // missing
    EXPECT_EQ(values_of(settings), defaults);
    test::make_file(tree / "zivo9cfg.sav", 0);
    load_settings("zivo9cfg.sav");
    EXPECT_EQ(values_of(settings), defaults);
    ::unlink((tree / "zivo9cfg.sav").c_str());
    test::make_dir(tree / "zivo9cfg.sav");
    load_settings("zivo9cfg.sav");
    EXPECT_EQ(values_of(settings), defaults);
    ::rmdir((tree / "zivo9cfg.sav").c_str());
    // Opening a pipe for reading normally blocks until something opens it for writing, so a loader
    // that waited would hang the test here.
    test::make_fifo(tree / "zivo9cfg.sav");
    load_settings("zivo9cfg.sav");  // and does not wait for a writer
    EXPECT_EQ(values_of(settings), defaults);
}

TEST_F(LoadSettingsTest, UnreadableFileLeavesTheDefaults) {
    // Root is not bound by permission bits, so mode 0 would not make the file unreadable.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::make_file_with(tree / "zivo9cfg.sav", "1 2 3");
    ::chmod((tree / "zivo9cfg.sav").c_str(), 0);
    load_settings("zivo9cfg.sav");
    EXPECT_EQ(values_of(settings), defaults);
}

}  // namespace
}  // namespace zivo

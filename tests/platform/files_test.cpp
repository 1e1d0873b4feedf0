#include "platform/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/drives.h"

namespace zivo {
namespace {

using test::TempDir;

constexpr std::uint8_t all_but_volumes = attr_read_only | attr_hidden | attr_system | attr_directory;

std::vector<FindRecord> find_all(const std::string &pattern, std::uint8_t mask = all_but_volumes) {
    std::vector<FindRecord> found;
    FindRecord record{};
    for (bool more = dos_find_first(pattern.c_str(), mask, &record); more; more = dos_find_next(&record))
        found.push_back(record);
    return found;
}

std::vector<std::string> names_of(const std::vector<FindRecord> &records) {
    std::vector<std::string> names;
    for (const FindRecord &record : records) names.emplace_back(record.name);
    return names;
}

std::map<std::string, FindRecord> by_name(const std::vector<FindRecord> &records) {
    std::map<std::string, FindRecord> map;
    for (const FindRecord &record : records) map[record.name] = record;
    return map;
}

constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::start_drives_in("C=" + tree.path(), tree.path());
    }
    TempDir tree;
};

TEST_F(FilesTest, SubdirectoryYieldsDotEntriesFirstAndRootNone) {
    test::make_file(tree / "sub/b.txt");
    test::make_file(tree / "sub/a.txt");
    test::make_file(tree / "top.txt");
    test::set_mtime(tree / "sub", 2001, 2, 3, 4, 5, 6);
    test::set_mtime(tree.path(), 2002, 3, 4, 5, 6, 8);

    const auto sub = find_all("C:\\SUB\\*.*");
    ASSERT_EQ(sub.size(), 4u);
    EXPECT_STREQ(sub[0].name, ".");
    EXPECT_STREQ(sub[1].name, "..");
    EXPECT_EQ(sub[0].attribute, attr_directory);
    EXPECT_EQ(sub[1].attribute, attr_directory);
    EXPECT_EQ(sub[0].date, dos_date(2001, 2, 3));  // the directory itself
    EXPECT_EQ(sub[0].time, dos_time(4, 5, 6));
    EXPECT_EQ(sub[1].date, dos_date(2002, 3, 4));  // its parent
    EXPECT_EQ(sub[1].time, dos_time(5, 6, 8));

    const auto root = names_of(find_all("C:\\*.*"));
    EXPECT_EQ(root.size(), 2u);
    for (const std::string &name : root) EXPECT_TRUE(name == "SUB" || name == "TOP.TXT") << name;

    EXPECT_EQ(names_of(find_all("C:\\SUB\\*.TXT")).size(), 2u);  // the pattern filters the dot entries
    EXPECT_EQ(names_of(find_all("C:\\SUB\\..")), std::vector<std::string>{".."});
    EXPECT_TRUE(find_all("C:\\..").empty());
}

TEST_F(FilesTest, AttributesFollowTheHostEntry) {
    test::make_file(tree / "plain.txt", 10);
    test::make_file(tree / "locked.txt", 10, 0444);
    test::make_file(tree / ".bashrc", 3);
    test::make_fifo(tree / "pipe");
    test::make_socket(tree / "sock");
    test::make_dir(tree / ".hidden_dir");
    test::make_dir(tree / "ro_dir", 0555);
    test::make_symlink("sub", tree / "dirlink");
    test::make_symlink("plain.txt", tree / "filelink");
    test::make_symlink("nowhere", tree / "dangling");

    const auto found = by_name(find_all("*.*"));
    const std::pair<const char *, int> expected[] = {
        {"PLAIN.TXT", attr_archive},
        {"LOCKED.TXT", attr_archive | attr_read_only},
        {"BASHRC~1", attr_archive | attr_hidden},
        {"PIPE", attr_system},
        {"SOCK", attr_system},
        {"HIDDEN~1", attr_directory | attr_hidden},
        {"RO_DIR", attr_directory | attr_read_only},
        {"SUB", attr_directory},
        {"DIRLINK", attr_directory},
        {"FILELINK", attr_archive},
        {"DANGLING", attr_archive},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (const auto &[name, attribute] : expected) {
        ASSERT_EQ(found.count(name), 1u) << name;
        EXPECT_EQ(found.at(name).attribute, attribute) << name;
    }
    EXPECT_EQ(found.at("FILELINK").size, 10u);
    EXPECT_EQ(found.at("DANGLING").size, 0u);
    EXPECT_EQ(found.at("SUB").size, 0u);
    EXPECT_EQ(found.at("PIPE").size, 0u);
}

TEST_F(FilesTest, MaskHidesHiddenSystemAndDirectoryEntries) {
    test::make_file(tree / "sub/plain");
    test::make_file(tree / "sub/locked", 0, 0444);
    test::make_file(tree / "sub/.hidden");
    test::make_fifo(tree / "sub/pipe");
    test::make_dir(tree / "sub/dir");

    EXPECT_EQ(find_all("SUB\\*.*", 0).size(), 2u);  // plain and read-only files are always found
    EXPECT_EQ(find_all("SUB\\*.*", attr_hidden).size(), 3u);
    EXPECT_EQ(find_all("SUB\\*.*", attr_system).size(), 3u);
    EXPECT_EQ(find_all("SUB\\*.*", attr_directory).size(), 5u);  // ".", ".." and DIR
    EXPECT_EQ(find_all("SUB\\*.*", all_but_volumes).size(), 7u);
    for (const FindRecord &record : find_all("SUB\\*.*", 0xff)) EXPECT_EQ(record.attribute & attr_volume, 0);
}

TEST_F(FilesTest, SizesAndTimesAsDosGivesThem) {
    test::make_file(tree / "huge.bin", 5ull << 30);
    test::make_file(tree / "old.txt", 1);
    test::make_file(tree / "stamped.txt", 1);
    test::make_file(tree / "future.txt", 1);
    test::set_mtime(tree / "old.txt", 1970, 1, 2, 3, 4, 5);
    test::set_mtime(tree / "stamped.txt", 1993, 4, 15, 10, 35, 21);
    test::set_mtime(tree / "future.txt", 2200, 1, 1);

    const auto found = by_name(find_all("*.*"));
    EXPECT_EQ(found.at("HUGE.BIN").size, 5ull << 30);
    EXPECT_EQ(found.at("OLD.TXT").date, dos_date(1980, 1, 1));
    EXPECT_EQ(found.at("OLD.TXT").time, 0);
    EXPECT_EQ(found.at("STAMPED.TXT").date, dos_date(1993, 4, 15));
    EXPECT_EQ(found.at("STAMPED.TXT").time, dos_time(10, 35, 20));
    EXPECT_EQ(found.at("FUTURE.TXT").date, dos_date(2107, 12, 31));
    EXPECT_EQ(found.at("FUTURE.TXT").time, dos_time(23, 59, 58));
}

TEST_F(FilesTest, PatternsMatchAliasesAndExactHostNames) {
    test::make_file(tree / "My Notes.txt");
    test::make_file(tree / "readme.txt");
    test::make_file(tree / "README.TXT");
    test::make_file(tree / "main.cpp");

    EXPECT_EQ(names_of(find_all("My Notes.txt")), std::vector<std::string>{"MYNOTE~1.TXT"});
    EXPECT_EQ(names_of(find_all("mynote~1.txt")), std::vector<std::string>{"MYNOTE~1.TXT"});
    EXPECT_EQ(names_of(find_all("readme.txt")), std::vector<std::string>{"README~1.TXT"});
    EXPECT_EQ(names_of(find_all("README.TXT")), std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(find_all("*.TXT").size(), 3u);
    EXPECT_EQ(names_of(find_all("*.c*")), std::vector<std::string>{"MAIN.CPP"});
    EXPECT_TRUE(find_all("nosuch.txt").empty());
    EXPECT_TRUE(find_all("\\nosuch\\*.*").empty());
    EXPECT_TRUE(find_all("D:\\*.*").empty());
}

TEST_F(FilesTest, EveryAliasLeadsBackToItsHostFile) {
    const std::string names[] = {"My Long Document.txt",
                                 "archive.tar.gz",
                                 "README.TXT",
                                 "readme.txt",
                                 "esc\x1b"
                                 "name",
                                 "new\nline",
                                 "bad\xff"
                                 "utf8",
                                 "caf\xc3\xa9.txt",
                                 "a&b$(c)'d`e;f g"};
    for (const std::string &name : names) test::make_file(tree / ("sub/" + name));
    const auto found = find_all("SUB\\*.*");
    ASSERT_EQ(found.size(), std::size(names) + 2);
    std::vector<std::string> hosts;
    for (const FindRecord &record : found) {
        if (record.name[0] == '.') continue;
        for (const char *c = record.name; *c != '\0'; ++c)
            EXPECT_TRUE(static_cast<unsigned char>(*c) > ' ' && *c != '\x7f') << record.name;
        char host[PATH_MAX];
        ASSERT_TRUE(dos_host_path((std::string("C:\\SUB\\") + record.name).c_str(), host, sizeof host));
        hosts.emplace_back(host);
        EXPECT_TRUE(test::exists(host)) << record.name;
    }
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(std::unique(hosts.begin(), hosts.end()), hosts.end());
    EXPECT_EQ(names_of(find_all("SUB\\*.*")), names_of(found));  // the same aliases every time
}

TEST_F(FilesTest, ReadOnlyToggleChangesHostPermissions) {
    test::make_file(tree / "a.txt", 0, 0640);
    std::uint16_t attributes = 0;
    ASSERT_TRUE(dos_get_attributes("A.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive);

    ASSERT_TRUE(dos_set_attributes("A.TXT", attr_read_only));
    EXPECT_EQ(test::mode_of(tree / "a.txt"), 0440u);
    ASSERT_TRUE(dos_get_attributes("A.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive | attr_read_only);

    ASSERT_TRUE(dos_set_attributes("A.TXT", 0));
    EXPECT_EQ(test::mode_of(tree / "a.txt"), 0640u);
    std::FILE *file = std::fopen((tree / "a.txt").c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) std::fclose(file);
}

TEST_F(FilesTest, AttributesThatTheHostCannotHoldAreRefused) {
    test::make_file(tree / ".hidden");
    std::uint16_t attributes = 0;
    EXPECT_FALSE(dos_set_attributes("SUB", attr_directory | attr_read_only));
    EXPECT_FALSE(dos_set_attributes("HIDDEN~1", attr_read_only));  // would clear the hidden bit
    EXPECT_TRUE(dos_set_attributes("HIDDEN~1", attr_hidden | attr_read_only));
    ASSERT_TRUE(dos_get_attributes("HIDDEN~1", &attributes));
    EXPECT_EQ(attributes, attr_archive | attr_hidden | attr_read_only);
    EXPECT_FALSE(dos_set_attributes("nosuch", 0));
    EXPECT_FALSE(dos_get_attributes("nosuch", &attributes));
    ASSERT_TRUE(dos_get_attributes("SUB", &attributes));
    EXPECT_EQ(attributes, attr_directory);
}

TEST_F(FilesTest, DeleteRefusesWhatDosRefuses) {
    test::make_file(tree / "plain.txt");
    test::make_file(tree / "locked.txt", 0, 0444);
    test::make_file(tree / "target.txt");
    test::make_symlink("target.txt", tree / "link.txt");
    test::make_symlink("nowhere", tree / "dangling");

    EXPECT_FALSE(dos_delete_file("LOCKED.TXT"));
    EXPECT_TRUE(test::exists(tree / "locked.txt"));
    EXPECT_FALSE(dos_delete_file("SUB"));
    EXPECT_FALSE(dos_delete_file("*.TXT"));
    EXPECT_FALSE(dos_delete_file("nosuch.txt"));
    EXPECT_TRUE(test::exists(tree / "plain.txt"));

    EXPECT_TRUE(dos_delete_file("PLAIN.TXT"));
    EXPECT_FALSE(test::exists(tree / "plain.txt"));
    EXPECT_TRUE(dos_delete_file("LINK.TXT"));
    EXPECT_FALSE(test::exists(tree / "link.txt"));
    EXPECT_TRUE(test::exists(tree / "target.txt"));
    EXPECT_TRUE(dos_delete_file("DANGLING"));
    EXPECT_FALSE(test::exists(tree / "dangling"));
}

TEST_F(FilesTest, LengthOnlyOfRegularFiles) {
    test::make_file(tree / "ten.bin", 10);
    test::make_fifo(tree / "pipe");
    std::uint64_t length = 99;
    ASSERT_TRUE(dos_file_length("TEN.BIN", &length));
    EXPECT_EQ(length, 10u);
    EXPECT_FALSE(dos_file_length("SUB", &length));
    EXPECT_FALSE(dos_file_length("PIPE", &length));  // and does not wait for a writer
    EXPECT_FALSE(dos_file_length("nosuch", &length));
}

TEST_F(FilesTest, TextFilesTranslateLineEnds) {
    std::FILE *out = dos_open_text("SUB\\Report.txt", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("one\ntwo\n\nend", out);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(test::read_file(tree / "sub/Report.txt"), "one\r\ntwo\r\n\r\nend");

    test::make_file_with(tree / "in.txt",
                         "1 2\r\n3\r4\r\n\r\x1a"
                         "5 6");
    std::FILE *in = dos_open_text("IN.TXT", "r");
    ASSERT_NE(in, nullptr);
    std::string text;
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    EXPECT_EQ(text, "1 2\n3\r4\n\r");
}

TEST_F(FilesTest, TextFilesRefuseWhatCannotBeOpened) {
    test::make_file_with(tree / "locked.txt", "keep");
    ::chmod((tree / "locked.txt").c_str(), 0444);
    EXPECT_EQ(dos_open_text("SUB", "r"), nullptr);
    EXPECT_EQ(dos_open_text("SUB", "w"), nullptr);
    EXPECT_EQ(dos_open_text("LOCKED.TXT", "w"), nullptr);
    EXPECT_EQ(test::read_file(tree / "locked.txt"), "keep");
    EXPECT_EQ(dos_open_text("*.TXT", "w"), nullptr);
    EXPECT_EQ(dos_open_text("nosuch.txt", "r"), nullptr);
    EXPECT_EQ(dos_open_text("\\nosuch\\new.txt", "w"), nullptr);
    EXPECT_EQ(dos_open_text("C:\\", "w"), nullptr);
}

TEST(TextFileErrors, WriteErrorsReachTheCaller) {
    test::start_drives_in("C=/", "/");
    std::FILE *out = dos_open_text("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("no room\n", out);
    EXPECT_NE(std::fclose(out), 0);
}

}  // namespace
}  // namespace zivo

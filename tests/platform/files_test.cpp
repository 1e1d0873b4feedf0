#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "platform/drives.h"
#include "platform/host/host_paths.h"

namespace zivo {
namespace {

using test::all_but_volumes;
using test::find_all;
using test::host_cwd;
using test::lstat_of;
using test::names_of;
using test::TempDir;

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

std::string host_of(const std::string &path) {
    char out[PATH_MAX];
    return dos_host_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

// Writes the text to a new stream of dos_open_text; the result of fclose,
// or -2 when the open failed.
int write_text(const char *path, const char *mode, const std::string &text) {
    std::FILE *out = dos_open_text(path, mode);
    if (out == nullptr) return -2;
    std::fputs(text.c_str(), out);
    return std::fclose(out);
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

TEST_F(FilesTest, RecordsKeepTheHostNameOfTheirEntry) {
    test::make_file(tree / "sub/My Long Document.txt");
    test::make_file(tree / "sub/plain.txt");
    test::make_symlink("nowhere", tree / "sub/Dangling Link");
    std::map<std::string, std::string> hosts;
    for (const FindRecord &record : find_all("C:\\SUB\\*.*")) hosts[record.name] = record.identity.host_name;
    EXPECT_EQ(hosts, (std::map<std::string, std::string>{{".", "."},
                                                         {"..", ".."},
                                                         {"MYLONG~1.TXT", "My Long Document.txt"},
                                                         {"PLAIN.TXT", "plain.txt"},
                                                         {"DANGLI~1", "Dangling Link"}}));
    const auto exact = find_all("C:\\SUB\\mylong~1.txt");
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_STREQ(exact[0].identity.host_name, "My Long Document.txt");
}

// The zone of the local clock, set for a test and given back after it.
class LocalZone {
public:
    explicit LocalZone(const char *zone) {
        const char *saved = std::getenv("TZ");
        had_ = saved != nullptr;
        if (had_) saved_ = saved;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

// Times on both sides of the clock's changes, in the directory's order: each
// as the local clock gives it.
TEST_F(FilesTest, TimesFollowTheLocalClockAcrossItsChanges) {
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2021-03-28 and 2021-10-31 at 01:00 UTC the clock goes on and back an hour.
    const std::time_t changes[] = {1616893200, 1635642000};
    const long offsets[] = {-86401, -86400, -7200, -3601, -3600, -1,    0,
                            1,      1799,   3600,  7200,  86399, 86400, 86401};
    std::map<std::string, std::time_t> times;
    for (std::time_t change : changes) {
        for (long offset : offsets) {
            const std::string name = "t" + std::to_string(times.size());
            test::make_file(tree / ("sub/" + name));
            const timespec stamps[2] = {{0, UTIME_OMIT}, {change + offset, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (tree / ("sub/" + name)).c_str(), stamps, 0), 0);
            times["T" + name.substr(1)] = change + offset;
        }
    }
    const auto found = by_name(find_all("SUB\\*.*"));
    for (const auto &[name, when] : times) {
        std::tm local{};
        ASSERT_NE(::localtime_r(&when, &local), nullptr);
        EXPECT_EQ(found.at(name).date, dos_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))
            << name;
        EXPECT_EQ(found.at(name).time, dos_time(local.tm_hour, local.tm_min, local.tm_sec)) << name;
    }
}

TEST_F(FilesTest, ASearchGoesOnWhateverIsReadMeanwhile) {
    for (int i = 0; i < 30; ++i) test::make_file(tree / ("sub/Long Name " + std::to_string(i) + ".txt"));
    for (int i = 0; i < 6; ++i) test::make_dir(tree / ("other" + std::to_string(i)));
    const std::vector<std::string> all = names_of(find_all("SUB\\*.*"));
    ASSERT_EQ(all.size(), 32u);
    std::vector<std::string> seen;
    FindRecord record{};
    for (bool more = dos_find_first("SUB\\*.*", all_but_volumes, &record); more;
         more = dos_find_next(&record)) {
        seen.emplace_back(record.name);
        // Between two entries: the kept listings forgotten, other directories read.
        host::forget_listings();
        std::uint64_t length = 0;
        EXPECT_FALSE(
            dos_file_length(("OTHER" + std::to_string(seen.size() % 6) + "\\nosuch.txt").c_str(), &length));
    }
    EXPECT_EQ(seen, all);
}

// C:\DIR held "Program Data.txt" as PROGRA~1.TXT and the directory "Long Dir
// B" as LONGDI~1 when it was listed. Then "Program A.txt" and "Long Dir A"
// came, which take those aliases now (aliases go in byte order of host names).
class BindingTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        test::make_dir(tree / "dir");
        test::make_file_with(data_path, "data");
        ::chmod(data_path.c_str(), 0640);
        test::make_dir(tree / "dir/Long Dir B");
        test::make_file_with(tree / "dir/Long Dir B/inside.txt", "b");
        const auto listed = by_name(find_all("C:\\DIR\\*.*"));
        ASSERT_EQ(listed.count("PROGRA~1.TXT"), 1u);
        ASSERT_EQ(listed.count("LONGDI~1"), 1u);
        data = listed.at("PROGRA~1.TXT").identity;
        long_dir_b = listed.at("LONGDI~1").identity;
        test::make_file_with(thief_path, "thief");
        ::chmod(thief_path.c_str(), 0444);
        test::make_dir(tree / "dir/Long Dir A");
        test::make_file(tree / "dir/Long Dir A/other.txt");
        // A change within the resolution of the directory's time would not be seen.
        host::forget_listings();
        ASSERT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path);
        ASSERT_EQ(host_of("C:\\DIR\\LONGDI~1"), tree / "dir/Long Dir A");
    }
    const std::string data_path = tree / "dir/Program Data.txt";
    const std::string thief_path = tree / "dir/Program A.txt";
    FileIdentity data{};
    FileIdentity long_dir_b{};
};

TEST_F(BindingTest, BoundFileIsReachedWhateverItsAliasIsNow) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), data_path);
    EXPECT_EQ(host_of("c:\\dir\\progra~1.txt"), data_path);
    EXPECT_EQ(host_of(tree / "dir/PROGRA~1.TXT"), data_path);
    const auto found = find_all("C:\\DIR\\PROGRA~1.TXT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].identity.host.inode, data.host.inode);

    std::uint16_t attributes = 0;
    ASSERT_TRUE(dos_get_attributes("C:\\DIR\\PROGRA~1.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive);
    ASSERT_TRUE(dos_set_attributes("C:\\DIR\\PROGRA~1.TXT", attr_read_only));
    EXPECT_EQ(test::mode_of(data_path), 0440u);
    EXPECT_EQ(test::mode_of(thief_path), 0444u);

    std::FILE *in = dos_open_text("C:\\DIR\\PROGRA~1.TXT", "r");
    ASSERT_NE(in, nullptr);
    char text[16] = "";
    EXPECT_NE(std::fgets(text, sizeof text, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(text, "data");

    ASSERT_TRUE(dos_set_attributes("C:\\DIR\\PROGRA~1.TXT", 0));
    EXPECT_TRUE(dos_delete_file_if_same("C:\\DIR\\PROGRA~1.TXT", data));
    EXPECT_FALSE(test::exists(data_path));
    EXPECT_EQ(test::read_file(thief_path), "thief");
}

TEST_F(BindingTest, BoundDirectoryLeadsEveryPathThroughIt) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\LONGDI~1", long_dir_b));
    EXPECT_EQ(names_of(find_all("C:\\DIR\\LONGDI~1\\*.*")),
              (std::vector<std::string>{".", "..", "INSIDE.TXT"}));
    EXPECT_EQ(host_of("C:\\DIR\\LONGDI~1\\INSIDE.TXT"), tree / "dir/Long Dir B/inside.txt");
    char full[PATH_MAX];
    ASSERT_TRUE(dos_full_path("C:\\DIR\\LONGDI~1\\INSIDE.TXT", full, sizeof full));
    EXPECT_STREQ(full, "C:\\DIR\\LONGDI~2\\INSIDE.TXT");  // the directory's alias now
    ASSERT_TRUE(dos_change_directory("C:\\DIR\\LONGDI~1"));
    EXPECT_EQ(host_cwd(), tree / "dir/Long Dir B");
    char directory[PATH_MAX];
    ASSERT_TRUE(dos_get_directory(0, directory, sizeof directory));
    EXPECT_STREQ(directory, "DIR\\LONGDI~2");
}

TEST_F(BindingTest, ANewListingOfItsDirectoryOrTheNextBindingEndsIt) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    find_all("C:\\*.*");
    find_all("C:\\DIR\\LONGDI~1\\*.*");
    find_all("C:\\DIR\\PROGRA~1.TXT");
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), data_path);  // other directories, or one name
    find_all("C:\\DIR\\*.TXT");
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path);

    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\LONGDI~1", long_dir_b));
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path);
    EXPECT_EQ(host_of("C:\\DIR\\LONGDI~1"), tree / "dir/Long Dir B");
}

TEST_F(BindingTest, BindingFailsOnceTheFileIsReplacedOrGone) {
    struct Case {
        const char *name;
        void (*change)(const std::string &path);
    };
    const Case cases[] = {
        {"replaced by a rename",
         [](const std::string &path) {
             test::make_file_with(path + ".new", "new");
             ::rename((path + ".new").c_str(), path.c_str());
         }},
        {"deleted", [](const std::string &path) { ::unlink(path.c_str()); }},
        // The new file may well get the old one's inode number.
        {"deleted and made again",
         [](const std::string &path) {
             ::unlink(path.c_str());
             test::make_file_with(path, "data");
         }},
    };
    for (const Case &c : cases) {
        ::unlink(data_path.c_str());
        test::make_file_with(data_path, "data");
        FindRecord found{};
        ASSERT_TRUE(dos_find_first("C:\\DIR\\Program Data.txt", 0, &found));
        if (std::string(c.name) == "deleted and made again" && found.identity.host.born_ns == 0)
            GTEST_SKIP() << "the file system keeps no birth times";
        ASSERT_TRUE(dos_bind_entry("C:\\DIR\\LONGDI~1", long_dir_b));
        c.change(data_path);
        EXPECT_FALSE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", found.identity)) << c.name;
        EXPECT_EQ(dos_extended_error(), error_file_not_found) << c.name;
        EXPECT_EQ(host_of("C:\\DIR\\LONGDI~1"), tree / "dir/Long Dir A") << c.name;  // no binding left
        EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path) << c.name;
    }
    FileIdentity nameless = long_dir_b;
    nameless.host_name[0] = '\0';
    EXPECT_FALSE(dos_bind_entry("C:\\DIR\\LONGDI~1", nameless));
}

TEST_F(FilesTest, DotEntriesBindToTheirOwnDirectories) {
    const auto found = find_all("C:\\SUB\\*.*");
    ASSERT_GE(found.size(), 2u);
    EXPECT_TRUE(dos_bind_entry("C:\\SUB\\.", found[0].identity));
    EXPECT_TRUE(dos_bind_entry("C:\\SUB\\..", found[1].identity));
    EXPECT_FALSE(dos_bind_entry("C:\\SUB\\..", found[0].identity));
}

TEST_F(FilesTest, NotTheOwnerIsAccessDenied) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root to add a second user";
    test::make_file(tree / "root.txt", 0, 0644);
    ::chmod(tree.path().c_str(), 0755);
    const int result = test::as_user(
        uid, gid, [] { return dos_set_attributes("ROOT.TXT", attr_read_only) ? 1 : dos_extended_error(); });
    EXPECT_EQ(result, error_access_denied);
    EXPECT_EQ(test::mode_of(tree / "root.txt"), 0644u);
}

// A link reaches only a file of the link's owner, or of whoever follows it.
TEST_F(FilesTest, LinkOfAnotherUserChangesNoFileOfSomeoneElse) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root to add a second user";
    TempDir outside;
    test::make_file(outside / "victim", 0, 0644);
    test::make_file(outside / "mine", 0, 0644);
    ::chmod(outside.path().c_str(), 0755);
    ::chmod(tree.path().c_str(), 0777);
    const std::string victim = outside / "victim";
    const std::string theirs = tree / "theirs.txt";
    ASSERT_EQ(test::as_user(uid, gid,
                            [&] {
                                test::make_file(theirs, 0, 0644);
                                return ::symlink(victim.c_str(), (tree / "planted").c_str()) == 0 &&
                                               ::symlink(theirs.c_str(), (tree / "theirlink").c_str()) == 0
                                           ? 0
                                           : 1;
                            }),
              0);
    test::make_symlink(outside / "mine", tree / "mylink");

    EXPECT_FALSE(dos_set_attributes("PLANTED", attr_read_only));
    EXPECT_EQ(dos_extended_error(), error_access_denied);
    EXPECT_EQ(test::mode_of(victim), 0644u);
    EXPECT_TRUE(dos_set_attributes("THEIRLINK", attr_read_only));
    EXPECT_EQ(test::mode_of(theirs), 0444u);
    EXPECT_TRUE(dos_set_attributes("MYLINK", attr_read_only));
    EXPECT_EQ(test::mode_of(outside / "mine"), 0444u);
}

// Nothing can be changed on a read-only file system; nothing can be made there either.
TEST_F(FilesTest, ReadOnlyFileSystemIsWriteProtected) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::make_file_with(disk / "a.txt", "keep");
    ::chmod((disk / "a.txt").c_str(), 0644);
    ASSERT_TRUE(disk.make_read_only());
    test::start_drives_in("C=" + disk.path(), disk.path());

    EXPECT_FALSE(dos_set_attributes("A.TXT", attr_read_only));
    EXPECT_EQ(dos_extended_error(), error_write_protect);
    EXPECT_EQ(test::mode_of(disk / "a.txt"), 0644u);
    EXPECT_FALSE(dos_delete_file("A.TXT"));
    EXPECT_EQ(dos_extended_error(), error_write_protect);
    for (const char *mode : {"w", "x"}) {
        EXPECT_EQ(dos_open_text(mode[0] == 'w' ? "A.TXT" : "NEW.TXT", mode), nullptr) << mode;
        EXPECT_EQ(dos_extended_error(), error_cannot_make) << mode;
    }
    EXPECT_EQ(test::read_file(disk / "a.txt"), "keep");
}

TEST_F(FilesTest, DeleteIfSameLetsTheFileChangeButNotBeReplaced) {
    test::make_file_with(tree / "a.txt", "one");
    test::make_file_with(tree / "b.txt", "one");
    const auto found = by_name(find_all("*.TXT"));
    test::make_file_with(tree / "a.txt", "written since");  // the same file, rewritten
    test::make_file_with(tree / "new", "other");
    ASSERT_EQ(::rename((tree / "new").c_str(), (tree / "b.txt").c_str()), 0);

    EXPECT_FALSE(dos_delete_file_if_unchanged("A.TXT", found.at("A.TXT").identity));
    EXPECT_TRUE(test::exists(tree / "a.txt"));
    EXPECT_TRUE(dos_delete_file_if_same("A.TXT", found.at("A.TXT").identity));
    EXPECT_FALSE(test::exists(tree / "a.txt"));
    EXPECT_FALSE(dos_delete_file_if_same("B.TXT", found.at("B.TXT").identity));
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
    EXPECT_EQ(test::read_file(tree / "b.txt"), "other");

    // Deleted and made again, perhaps with the same inode number.
    test::make_file_with(tree / "c.txt", "one");
    FindRecord c{};
    ASSERT_TRUE(dos_find_first("C.TXT", 0, &c));
    if (c.identity.host.born_ns == 0) GTEST_SKIP() << "the file system keeps no birth times";
    ::unlink((tree / "c.txt").c_str());
    test::make_file_with(tree / "c.txt", "one");
    EXPECT_FALSE(dos_delete_file_if_same("C.TXT", c.identity));
    EXPECT_TRUE(test::exists(tree / "c.txt"));
}

// A writer waits in open until someone opens the FIFO for reading.
TEST_F(FilesTest, LengthNeverOpensAFifo) {
    test::make_fifo(tree / "pipe");
    const std::string pipe = tree / "pipe";
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) ::_exit(::open(pipe.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t length = 0;
    EXPECT_FALSE(dos_file_length("PIPE", &length));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ::waitpid(writer, &status, 0);
    ::close(reader);
}

TEST_F(FilesTest, WriteReplacesTheFileOnlyOnceItIsWhole) {
    const std::string report = tree / "report.txt";
    test::make_file_with(report, "old text");
    ::chmod(report.c_str(), 0604);
    const ino_t old_inode = lstat_of(report).st_ino;
    std::FILE *out = dos_open_text("REPORT.TXT", "w");
    ASSERT_NE(out, nullptr);
    std::fputs("new\n", out);
    std::fflush(out);
    EXPECT_EQ(test::read_file(report), "old text");
    FileIdentity written{};
    ASSERT_TRUE(dos_text_identity(out, &written));
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_EQ(test::read_file(report), "new\r\n");
    EXPECT_EQ(test::mode_of(report), 0604u);
    const struct stat st = lstat_of(report);
    EXPECT_NE(st.st_ino, old_inode);
    EXPECT_EQ(written.host.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(written.host.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_STREQ(written.host_name, "report.txt");
    EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"report.txt", "sub"}));
    EXPECT_FALSE(dos_text_identity(stdout, &written));
}

TEST_F(FilesTest, NewTextFilesTakeTheUmask) {
    const mode_t old_umask = ::umask(027);
    EXPECT_EQ(write_text("NEW.TXT", "w", "a\n"), 0);
    ::umask(077);
    EXPECT_EQ(write_text("X.TXT", "x", "b\n"), 0);
    ::umask(old_umask);
    EXPECT_EQ(test::mode_of(tree / "NEW.TXT"), 0640u);
    EXPECT_EQ(test::mode_of(tree / "X.TXT"), 0600u);
    EXPECT_EQ(test::read_file(tree / "X.TXT"), "b\r\n");
}

TEST_F(FilesTest, ReplacedTextFileKeepsItsOwner) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root to add a second user";
    test::make_file_with(tree / "theirs.txt", "old");
    ASSERT_EQ(::chown((tree / "theirs.txt").c_str(), uid, gid), 0);
    EXPECT_EQ(write_text("THEIRS.TXT", "w", "new\n"), 0);
    EXPECT_EQ(lstat_of(tree / "theirs.txt").st_uid, uid);
    EXPECT_EQ(lstat_of(tree / "theirs.txt").st_gid, gid);
}

// New content takes no privileges from the file it replaces (root's writes
// do not clear set-ID bits, as other users' do).
TEST_F(FilesTest, ReplacementNeverTakesSetIdBits) {
    const std::string tool = tree / "tool";
    test::make_file_with(tool, "old");
    ::chmod(tool.c_str(), 06755);
    EXPECT_EQ(write_text("TOOL", "w", "new\n"), 0);
    EXPECT_EQ(test::read_file(tool), "new\r\n");
    EXPECT_EQ(test::mode_of(tool), 0755u);
}

// The directory is held from the open: swapped for a link meanwhile, it
// still gets the files, and the link's target gets nothing.
TEST_F(FilesTest, WriteLandsInTheDirectoryItWasOpenedIn) {
    TempDir outside;
    test::make_file_with(tree / "sub/old.txt", "old");
    std::FILE *fresh = dos_open_text("SUB\\NEW.TXT", "w");
    std::FILE *replacing = dos_open_text("SUB\\OLD.TXT", "w");
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(replacing, nullptr);
    std::fputs("whole\n", fresh);
    std::fputs("whole\n", replacing);
    ASSERT_EQ(::rename((tree / "sub").c_str(), (tree / "moved").c_str()), 0);
    test::make_symlink(outside.path(), tree / "sub");
    EXPECT_EQ(std::fclose(fresh), 0);
    EXPECT_EQ(std::fclose(replacing), 0);
    EXPECT_EQ(test::names_in(tree / "moved"), (std::vector<std::string>{"NEW.TXT", "old.txt"}));
    EXPECT_EQ(test::read_file(tree / "moved/NEW.TXT"), "whole\r\n");
    EXPECT_EQ(test::read_file(tree / "moved/old.txt"), "whole\r\n");
    EXPECT_TRUE(test::names_in(outside.path()).empty());
}

// Writes stop at 4 KiB in a child; no name gets a partial file.
TEST_F(FilesTest, FailedWriteLeavesEveryNameAsItWas) {
    test::make_file_with(tree / "report.txt", "old text");
    struct Case {
        const char *path;
        const char *mode;
    };
    for (const Case &c : {Case{"REPORT.TXT", "w"}, Case{"NEW.TXT", "w"}, Case{"NEW.TXT", "x"}}) {
        const int result = test::in_child([&c] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (write_text(c.path, c.mode, std::string(10000, 'x')) != EOF) return 1;
            return static_cast<int>(dos_extended_error());
        });
        EXPECT_EQ(result, error_disk_full) << c.path << " " << c.mode;
        EXPECT_EQ(test::read_file(tree / "report.txt"), "old text") << c.path << " " << c.mode;
        EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"report.txt", "sub"}))
            << c.path << " " << c.mode;
    }
}

TEST_F(FilesTest, FullDiskLeavesTheOldFile) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::make_file_with(disk / "report.txt", "old text");
    test::start_drives_in("C=" + disk.path(), disk.path());
    EXPECT_EQ(write_text("REPORT.TXT", "w", std::string(200000, 'x')), EOF);
    EXPECT_EQ(dos_extended_error(), error_disk_full);
    EXPECT_EQ(test::read_file(disk / "report.txt"), "old text");
    EXPECT_EQ(test::names_in(disk.path()), std::vector<std::string>{"report.txt"});
}

TEST_F(FilesTest, WriteReplacesAPlantedLinkNotItsTarget) {
    TempDir outside;
    test::make_file_with(outside / "victim", "victim");
    for (const std::string &target : {outside / "victim", outside / "nowhere"}) {
        test::make_symlink(target, tree / "report.txt");
        EXPECT_EQ(write_text("REPORT.TXT", "w", "new\n"), 0) << target;
        EXPECT_TRUE(S_ISREG(lstat_of(tree / "report.txt").st_mode)) << target;
        EXPECT_EQ(test::read_file(tree / "report.txt"), "new\r\n") << target;
        EXPECT_EQ(test::names_in(outside.path()), std::vector<std::string>{"victim"}) << target;
        EXPECT_EQ(test::read_file(outside / "victim"), "victim") << target;
        ::unlink((tree / "report.txt").c_str());
    }
}

TEST_F(FilesTest, CreateOnlyRefusesEveryTakenName) {
    test::make_file_with(tree / "file.txt", "keep");
    test::make_symlink("file.txt", tree / "link.txt");
    test::make_symlink("nowhere", tree / "dangling.txt");
    for (const char *name : {"FILE.TXT", "LINK.TXT", "DANGLING.TXT", "SUB"}) {
        EXPECT_EQ(dos_open_text(name, "x"), nullptr) << name;
        EXPECT_EQ(dos_extended_error(), error_file_exists) << name;
    }
    EXPECT_EQ(test::read_file(tree / "file.txt"), "keep");
    EXPECT_EQ(test::names_in(tree.path()),
              (std::vector<std::string>{"dangling.txt", "file.txt", "link.txt", "sub"}));
}

// A name that was free at the open and is taken before the close keeps what took it.
TEST_F(FilesTest, NameTakenMeanwhileIsNeverClobbered) {
    for (const char *mode : {"w", "x"}) {
        std::FILE *out = dos_open_text("NEW.TXT", mode);
        ASSERT_NE(out, nullptr) << mode;
        std::fputs("mine\n", out);
        test::make_file_with(tree / "NEW.TXT", "theirs");
        EXPECT_EQ(std::fclose(out), EOF) << mode;
        EXPECT_EQ(dos_extended_error(), error_file_exists) << mode;
        EXPECT_EQ(test::read_file(tree / "NEW.TXT"), "theirs") << mode;
        EXPECT_EQ(test::names_in(tree.path()), (std::vector<std::string>{"NEW.TXT", "sub"})) << mode;
        ::unlink((tree / "NEW.TXT").c_str());
    }
}

// The devices are nodes of the fixture's own (a null device and a full one),
// so that a fault here never touches /dev.
TEST_F(FilesTest, TextFileRefusalsSayWhy) {
    test::make_fifo(tree / "pipe");
    test::make_file_with(tree / "locked.txt", "keep");
    ::chmod((tree / "locked.txt").c_str(), 0444);
    const bool devices = ::mknod((tree / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                         ::mknod((tree / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    struct Case {
        const char *path;
        const char *mode;
        std::int16_t error;
    };
    std::vector<Case> cases = {
        {"PIPE", "w", error_not_a_file},
        {"PIPE", "x", error_file_exists},
        {"SUB", "w", error_access_denied},
        {"LOCKED.TXT", "w", error_access_denied},
        {"\\NOSUCH\\NEW.TXT", "w", error_path_not_found},
        {"\\NOSUCH\\NEW.TXT", "x", error_path_not_found},
    };
    if (devices) {
        cases.push_back({"NULL", "w", error_not_a_file});
        cases.push_back({"FULL", "w", error_not_a_file});
        cases.push_back({"NULL", "x", error_file_exists});
    }
    for (const Case &c : cases) {
        EXPECT_EQ(dos_open_text(c.path, c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(dos_extended_error(), c.error) << c.path << " " << c.mode;
    }
    EXPECT_TRUE(S_ISFIFO(lstat_of(tree / "pipe").st_mode));
    std::vector<std::string> names{"locked.txt", "pipe", "sub"};
    if (devices) {
        EXPECT_TRUE(S_ISCHR(lstat_of(tree / "null").st_mode));
        EXPECT_TRUE(S_ISCHR(lstat_of(tree / "full").st_mode));
        names = {"full", "locked.txt", "null", "pipe", "sub"};
    }
    EXPECT_EQ(test::names_in(tree.path()), names);
    if (!devices) GTEST_SKIP() << "device nodes need root; the FIFO cases ran";
}

// What body gives, run as the user in a child; "<not run>" when it could not be.
std::string text_as_user(uid_t uid, gid_t gid, const std::function<std::string()> &body) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "<not run>";
    const int status = test::as_user(uid, gid, [&] {
        ::close(pipe_ends[0]);
        const std::string text = body();
        return ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    return status == 0 ? text : "<not run>";
}

// A search as text, one line for each entry found (name, attribute, size,
// date and time) sorted, and the error code that ended it.
std::string search_text(const std::string &pattern, std::uint8_t mask = all_but_volumes) {
    std::vector<std::string> lines;
    FindRecord record{};
    for (bool more = dos_find_first(pattern.c_str(), mask, &record); more; more = dos_find_next(&record))
        lines.push_back(std::string(record.name) + " " + std::to_string(record.attribute) + " " +
                        std::to_string(record.size) + " " + std::to_string(record.date) + " " +
                        std::to_string(record.time));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text + "error " + std::to_string(dos_extended_error());
}

// Names can be read from a folder without x, but nothing about them: each
// entry shows empty and dated 1-1-80, a directory where the folder says so,
// hidden by its leading dot. Root would look past the permissions.
TEST_F(FilesTest, AFolderThatCannotBeSearchedStillListsItsNames) {
    uid_t uid;
    gid_t gid;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root and a second user";
    test::make_dir(tree / "locked");
    test::make_file_with(tree / "locked/plain.txt", "12345");
    test::set_mtime(tree / "locked/plain.txt", 2001, 2, 3, 4, 5, 6);
    test::make_dir(tree / "locked/Sub Dir");
    test::make_file(tree / "locked/.hidden");
    test::make_symlink("plain.txt", tree / "locked/link");
    test::set_mtime(tree / "locked", 2002, 3, 4, 5, 6, 8);
    test::set_mtime(tree.path(), 2003, 4, 5, 6, 7, 10);
    ASSERT_EQ(::chmod((tree / "locked").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    const std::string dot = std::to_string(dos_date(2002, 3, 4)) + " " + std::to_string(dos_time(5, 6, 8));
    const std::string dot_dot =
        std::to_string(dos_date(2003, 4, 5)) + " " + std::to_string(dos_time(6, 7, 10));
    const std::string unknown = " 0 33 0\n";  // empty, 1-1-80 00:00
    EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\LOCKED\\*.*"); }),
              ". 17 0 " + dot + "\n.. 16 0 " + dot_dot + "\nHIDDEN~1 2" + unknown + "LINK 0" + unknown +
                  "PLAIN.TXT 0" + unknown + "SUBDIR~1 16" + unknown + "error 18");
    EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\LOCKED\\*.*", 0); }),
              "LINK 0" + unknown + "PLAIN.TXT 0" + unknown + "error 18");
    EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\LOCKED\\plain.txt"); }),
              "PLAIN.TXT 0" + unknown + "error 18");
}

// The program tells an empty folder from one it cannot list by the error
// code that ends the first search.
TEST_F(FilesTest, ASearchThatFindsNothingSaysWhy) {
    test::make_file(tree / "sub/a.txt");
    test::make_dir(tree / "gone");
    test::make_dir(tree / "closed");
    struct Case {
        const char *pattern;
        std::int16_t error;
    };
    const Case cases[] = {
        {"C:\\SUB\\*.XYZ", error_no_more_files},
        {"C:\\SUB\\NOSUCH.TXT", error_no_more_files},
        {"C:\\..", error_no_more_files},
        {"C:\\GONE\\*.*", error_path_not_found},
        {"C:\\NOSUCH\\*.*", error_path_not_found},
        {"*.*", error_path_not_found},  // the current directory, once it is gone
    };
    ASSERT_TRUE(dos_change_directory("C:\\GONE"));
    ASSERT_EQ(::rmdir((tree / "gone").c_str()), 0);
    for (const Case &c : cases)
        EXPECT_EQ(search_text(c.pattern), "error " + std::to_string(c.error)) << c.pattern;

    uid_t uid;
    gid_t gid;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "a folder that cannot be read needs a second user";
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    for (const mode_t mode : {0000, 0111, 0333}) {
        ASSERT_EQ(::chmod((tree / "closed").c_str(), mode), 0);
        EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\CLOSED\\*.*"); }),
                  "error " + std::to_string(error_access_denied))
            << std::oct << mode;
    }
}

std::string read_all(std::FILE *in) {
    std::string text;
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    return text;
}

TEST_F(FilesTest, SettingsComeFromTheUserConfigFolder) {
    test::KeptEnvironment kept_environment{"XDG_CONFIG_HOME", "HOME"};
    TempDir config;
    TempDir home;
    test::make_dir(config / "zivo");
    test::make_dir(home / ".config");
    test::make_dir(home / ".config/zivo");
    test::make_file_with(config / "zivo/zivo9cfg.sav", "1 2\r\n3\x1a 4");
    test::make_file_with(home / ".config/zivo/zivo9cfg.sav", "5 6\r\n");
    test::make_file(home / ".config/zivo/empty.sav");
    test::make_dir(home / ".config/zivo/folder.sav");
    test::make_fifo(home / ".config/zivo/fifo.sav");
    test::make_file_with(tree / "zivo9cfg.sav", "7");  // the working directory is never asked
    ::setenv("HOME", home.path().c_str(), 1);
    struct Case {
        const char *name;
        std::optional<std::string> xdg;
        const char *file;
        const char *text;  // nullptr: none is opened
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME, in text mode", config.path(), "zivo9cfg.sav", "1 2\n3"},
        {"no XDG_CONFIG_HOME: HOME", std::nullopt, "zivo9cfg.sav", "5 6\n"},
        {"an empty one: HOME", "", "zivo9cfg.sav", "5 6\n"},
        {"a relative one: HOME", "zivo", "zivo9cfg.sav", "5 6\n"},
        {"missing there, found nowhere else", config.path(), "empty.sav", nullptr},
        {"empty", std::nullopt, "empty.sav", nullptr},
        {"a folder", std::nullopt, "folder.sav", nullptr},
        {"a FIFO, never waited for", std::nullopt, "fifo.sav", nullptr},
        {"missing", std::nullopt, "nosuch.sav", nullptr},
        {"no name of another folder", std::nullopt, "../zivo/zivo9cfg.sav", nullptr},
    };
    for (const Case &c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::FILE *in = dos_open_config(c.file);
        EXPECT_EQ(in != nullptr, c.text != nullptr) << c.name;
        if (in != nullptr) {
            EXPECT_EQ(read_all(in), c.text != nullptr ? c.text : "") << c.name;
        }
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(dos_open_config("zivo9cfg.sav"), nullptr);
}

// In a UTF-8 locale a text file holds each code page 437 character as its
// UTF-8 form; elsewhere the bytes as they are. Reading never changes them.
TEST_F(FilesTest, TextFilesAreWrittenInTheUsersCharacterSet) {
    test::KeptEnvironment kept_locale{"LC_ALL"};
    // caf(e acute), a line, a box corner, the pound sign; then a tab and a form feed.
    const std::string text = "caf\x82 \xC4\xDA\x9C\t\f~\n";
    const std::string utf8 = "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x8C\xC2\xA3\t\f~\r\n";
    const std::string bytes = "caf\x82 \xC4\xDA\x9C\t\f~\r\n";
    struct Case {
        const char *locale;
        const char *mode;
        const std::string &expected;
    };
    const Case cases[] = {
        {"C.UTF-8", "w", utf8},
        {"C.UTF-8", "x", utf8},
        {"C", "w", bytes},
        {"POSIX", "x", bytes},
    };
    for (const Case &c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        ::unlink((tree / "OUT.TXT").c_str());
        EXPECT_EQ(write_text("OUT.TXT", c.mode, text), 0) << c.locale << " " << c.mode;
        EXPECT_EQ(test::read_file(tree / "OUT.TXT"), c.expected) << c.locale << " " << c.mode;
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::FILE *in = dos_open_text("OUT.TXT", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), "caf\x82 \xC4\xDA\x9C\t\f~\n");
    test::make_file_with(tree / "UTF8.TXT", utf8);
    in = dos_open_text("UTF8.TXT", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x8C\xC2\xA3\t\f~\n");
}

}  // namespace
}  // namespace zivo

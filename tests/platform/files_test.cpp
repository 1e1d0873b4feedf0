/*
 * Checks searches, attributes, lengths and error codes of the DOS file services against a real
 * host folder served as drive C. A typical test makes host entries, sets their times or modes,
 * calls the services, then compares the records or the permission bits left on the host. Folder
 * times are set after the entries are made, since a new entry moves its folder's time on. The last
 * error is shared state, so it is read straight after the call it belongs to. Cases about
 * ownership run the services as a second user in a child and hand back a number or, through a
 * pipe, a text; without such a user they are skipped.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include <string>
#include <thread>
#include <vector>

#include "files_fixture.h"
#include "platform/host/host_paths.h"

namespace zivo::files_test {
namespace {

// Packs a date into 16 bits: years since 1980 from bit 9, the month from bit 5, the day below.
// 1980-1-1 gives 0 | 32 | 1 = 33, and 2001-2-3 gives 10752 | 64 | 3 = 10819. Seven bits are left
// for the year, so 1980 to 2107 is the range that fits; the arguments are not checked.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Packs a time into 16 bits with the seconds halved, as five bits cannot hold 59. An odd second is
// lost: 10:35:21 and 10:35:20 both give 20480 | 1120 | 10 = 21610.
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST_F(FilesTest, SubdirectoryYieldsDotEntriesFirstAndRootNone) {
    test::make_file(tree / "sub/b.txt");
    test::make_file(tree / "sub/a.txt");
    test::make_file(tree / "top.txt");
    // Set after the files are made, because creating a.txt and b.txt changes the time of sub. The
    // two folders get different dates, so that a mix-up of "." and ".." would show.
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
    // The order of the root's names is left open; the count of two together with this check rules
    // out dot entries.
    for (const std::string &name : root) EXPECT_TRUE(name == "SUB" || name == "TOP.TXT") << name;

    EXPECT_EQ(names_of(find_all("C:\\SUB\\*.TXT")).size(), 2u);  // the pattern filters the dot entries
    EXPECT_EQ(names_of(find_all("C:\\SUB\\..")), std::vector<std::string>{".."});
    EXPECT_TRUE(find_all("C:\\..").empty());
}

// Makes one host entry for each kind of file, then compares the whole listing with a table of DOS
// names and attributes. Links are judged by what they lead to, while a dangling one still shows up
// as an empty plain file.
TEST_F(FilesTest, AttributesFollowTheHostEntry) {
    test::make_file(tree / "plain.txt", 10);
    test::make_file(tree / "locked.txt", 10, 0444);
    test::make_file(tree / ".bashrc", 3);
    test::make_fifo(tree / "pipe");
    test::make_socket(tree / "sock");
    test::make_dir(tree / ".hidden_dir");
    // No write bit in the mode is what gives a folder the read-only attribute, just as 0444 does
    // for a file.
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
    // The map holds one record for each name, so two entries that shared an alias would make it
    // smaller than the table and fail here.
    ASSERT_EQ(found.size(), std::size(expected));
    for (const auto &[name, attribute] : expected) {
        ASSERT_EQ(found.count(name), 1u) << name;
        EXPECT_EQ(found.at(name).attribute, attribute) << name;
    }
    // The size is that of plain.txt. The link itself would measure 9, the length of the path it
    // holds.
    EXPECT_EQ(found.at("FILELINK").size, 10u);
    EXPECT_EQ(found.at("DANGLING").size, 0u);
    EXPECT_EQ(found.at("SUB").size, 0u);
    EXPECT_EQ(found.at("PIPE").size, 0u);
}

// The folder yields seven entries: two plain ones, one hidden, one FIFO, DIR and the two dot
// entries. Each mask bit adds its own kind to the two plain ones, so hidden gives 2 + 1, system 2
// + 1 and directory 2 + 3.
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
    // Even with the volume bit in the mask, no record may come back as a volume label.
    for (const FindRecord &record : find_all("SUB\\*.*", 0xff)) EXPECT_EQ(record.attribute & attr_volume, 0);
}

TEST_F(FilesTest, SizesAndTimesAsDosGivesThem) {
    // 5 GiB is 5368709120, more than 32 bits can hold, so a size cut to 32 bits would come out as
    // 1 GiB. The file is sparse and needs hardly any disk space.
    test::make_sparse_file(tree / "huge.bin", 5ull << 30);
    test::make_file(tree / "old.txt", 1);
    test::make_file(tree / "stamped.txt", 1);
    test::make_file(tree / "future.txt", 1);
    // Dates outside the DOS range are moved to its nearest end: 1970 becomes 1980-1-1 at 00:00:00,
    // and 2200 becomes 2107-12-31 at 23:59:58, the last even second.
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
    // Two names that differ in case alone, which needs a host file system that tells case apart.
    // The one that already is a DOS name keeps it, and the other gets a tail.
    test::make_file(tree / "readme.txt");
    test::make_file(tree / "README.TXT");
    test::make_file(tree / "main.cpp");

    EXPECT_EQ(names_of(find_all("My Notes.txt")), std::vector<std::string>{"MYNOTE~1.TXT"});
    EXPECT_EQ(names_of(find_all("mynote~1.txt")), std::vector<std::string>{"MYNOTE~1.TXT"});
    // The exact host name wins over the DOS reading of the pattern. If case were ignored first,
    // this search would give README.TXT.
    EXPECT_EQ(names_of(find_all("readme.txt")), std::vector<std::string>{"README~1.TXT"});
    EXPECT_EQ(names_of(find_all("README.TXT")), std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(find_all("*.TXT").size(), 3u);
    // Wildcards ignore case: "*.c*" is compared with the alias MAIN.CPP.
    EXPECT_EQ(names_of(find_all("*.c*")), std::vector<std::string>{"MAIN.CPP"});
    EXPECT_TRUE(find_all("nosuch.txt").empty());
    EXPECT_TRUE(find_all("\\nosuch\\*.*").empty());
    EXPECT_TRUE(find_all("D:\\*.*").empty());
}

TEST_F(FilesTest, EveryAliasLeadsBackToItsHostFile) {
    // Names that are hard to turn into aliases: too long, two dots, differing in case alone,
    // control characters, bytes that are not valid UTF-8, an accented letter, and punctuation that
    // a shell would act on.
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
    // The two extra records are "." and "..", which the loop below passes over.
    ASSERT_EQ(found.size(), std::size(names) + 2);
    std::vector<std::string> hosts;
    for (const FindRecord &record : found) {
        if (record.name[0] == '.') continue;
        // The cast matters where char is signed: a byte above 0x7f would be negative there and
        // fail the comparison with a space, though such bytes are allowed in an alias.
        for (const char *c = record.name; *c != '\0'; ++c)
            EXPECT_TRUE(static_cast<unsigned char>(*c) > ' ' && *c != '\x7f') << record.name;
        char host[PATH_MAX];
        ASSERT_TRUE(dos_host_path((std::string("C:\\SUB\\") + record.name).c_str(), host, sizeof host));
        hosts.emplace_back(host);
        EXPECT_TRUE(test::exists(host)) << record.name;
    }
    // Sorting brings equal paths together, which std::unique needs to find them. A duplicate would
    // mean that two aliases lead to one file and another file cannot be reached.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(std::unique(hosts.begin(), hosts.end()), hosts.end());
    EXPECT_EQ(names_of(find_all("SUB\\*.*")), names_of(found));  // the same aliases every time
}

TEST_F(FilesTest, ReadOnlyToggleChangesHostPermissions) {
    test::make_file(tree / "a.txt", 0, 0640);
    std::uint16_t attributes = 0;
    ASSERT_TRUE(dos_get_attributes("A.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive);

    // The archive bit is not passed, yet the call succeeds and the file still reads back as
    // archive. Setting read-only takes the write bit away: 0640 becomes 0440.
    ASSERT_TRUE(dos_set_attributes("A.TXT", attr_read_only));
    EXPECT_EQ(test::mode_of(tree / "a.txt"), 0440u);
    ASSERT_TRUE(dos_get_attributes("A.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive | attr_read_only);

    ASSERT_TRUE(dos_set_attributes("A.TXT", 0));
    // Only the owner gets the write bit back. Restoring it for the group as well would give 0660
    // and open the file to more users than before.
    EXPECT_EQ(test::mode_of(tree / "a.txt"), 0640u);
    // Opening for writing shows that the change has real effect for an ordinary user. Root can
    // open a file of mode 0440 too, so under root the mode check above is the one that counts.
    std::FILE *file = std::fopen((tree / "a.txt").c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) std::fclose(file);
}

TEST_F(FilesTest, AttributesThatTheHostCannotHoldAreRefused) {
    test::make_file(tree / ".hidden");
    std::uint16_t attributes = 0;
    // The directory bit is refused even for an entry that is a directory, and SUB reads back below
    // as a plain directory without the read-only bit.
    EXPECT_FALSE(dos_set_attributes("SUB", attr_directory | attr_read_only));
    EXPECT_FALSE(dos_set_attributes("HIDDEN~1", attr_read_only));  // would clear the hidden bit
    // Hidden comes from the leading dot of the host name, so the request is accepted when it
    // repeats that bit and changes nothing but read-only.
    EXPECT_TRUE(dos_set_attributes("HIDDEN~1", attr_hidden | attr_read_only));
    ASSERT_TRUE(dos_get_attributes("HIDDEN~1", &attributes));
    EXPECT_EQ(attributes, attr_archive | attr_hidden | attr_read_only);
    EXPECT_FALSE(dos_set_attributes("nosuch", 0));
    EXPECT_FALSE(dos_get_attributes("nosuch", &attributes));
    ASSERT_TRUE(dos_get_attributes("SUB", &attributes));
    EXPECT_EQ(attributes, attr_directory);
}

TEST_F(FilesTest, LengthOnlyOfRegularFiles) {
    test::make_file(tree / "ten.bin", 10);
    test::make_fifo(tree / "pipe");
    // Starts at a value that is not the answer, so that the 10 below must have been written by the
    // call.
    std::uint64_t length = 99;
    ASSERT_TRUE(dos_file_length("TEN.BIN", &length));
    EXPECT_EQ(length, 10u);
    EXPECT_FALSE(dos_file_length("SUB", &length));
    EXPECT_FALSE(dos_file_length("PIPE", &length));  // and does not wait for a writer
    EXPECT_FALSE(dos_file_length("nosuch", &length));
}

TEST_F(FilesTest, RecordsKeepTheHostNameOfTheirEntry) {
    test::make_file(tree / "sub/My Long Document.txt");
    test::make_file(tree / "sub/plain.txt");
    test::make_symlink("nowhere", tree / "sub/Dangling Link");
    std::map<std::string, std::string> hosts;
    for (const FindRecord &record : find_all("C:\\SUB\\*.*")) hosts[record.name] = record.identity.host_name;
    // Comparing whole maps also catches extra entries. The dangling link keeps its own name here,
    // not that of its target.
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
    // Copies the old value before setenv, since the pointer from getenv may no longer hold it
    // afterwards. tzset then makes the C library take up the new zone, which localtime_r by itself
    // need not do.
    explicit LocalZone(const char *zone) {
        const char *saved = std::getenv("TZ");
        had_ = saved != nullptr;
        if (had_) saved_ = saved;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts back the old TZ, or removes the variable if there was none. It runs on an early return
    // from a failed ASSERT as well, so the zone does not leak into later tests.
    ~LocalZone() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to an empty string; saved_ is empty in both cases.
    bool had_ = false;
    std::string saved_;
};

// Times on both sides of the clock's changes, in the directory's order: each
// as the local clock gives it.
TEST_F(FilesTest, TimesFollowTheLocalClockAcrossItsChanges) {
    // The rules are written out in the string, so no zone database is needed: one hour ahead of
    // UTC in winter, two in summer, changing on the last Sundays of March and October.
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2021-03-28 and 2021-10-31 at 01:00 UTC the clock goes on and back an hour.
    const std::time_t changes[] = {1616893200, 1635642000};
    // Seconds around each change, up to a day and a second away. In March, -1 is 01:59:59 and 0 is
    // 03:00:00 local; in October, -1 is 02:59:59 and 0 is 02:00:00. An hour's shift carried over
    // from a neighbouring entry would show.
    const long offsets[] = {-86401, -86400, -7200, -3601, -3600, -1,    0,
                            1,      1799,   3600,  7200,  86399, 86400, 86401};
    std::map<std::string, std::time_t> times;
    for (std::time_t change : changes) {
        for (long offset : offsets) {
            // The map grows by one each time round, so its size numbers the files from t0 to t27
            // across both changes.
            const std::string name = "t" + std::to_string(times.size());
            test::make_file(tree / ("sub/" + name));
            // The first stamp, the access time, is left as it is; the second sets the modification
            // time that the search reports.
            const timespec stamps[2] = {{0, UTIME_OMIT}, {change + offset, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (tree / ("sub/" + name)).c_str(), stamps, 0), 0);
            times["T" + name.substr(1)] = change + offset;
        }
    }
    const auto found = by_name(find_all("SUB\\*.*"));
    for (const auto &[name, when] : times) {
        // The C library's conversion is the reference. tm_year counts from 1900 and tm_mon from 0,
        // hence the additions below.
        std::tm local{};
        ASSERT_NE(::localtime_r(&when, &local), nullptr);
        EXPECT_EQ(found.at(name).date, dos_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))
            << name;
        EXPECT_EQ(found.at(name).time, dos_time(local.tm_hour, local.tm_min, local.tm_sec)) << name;
    }
}

// Lists a folder undisturbed, then again with other work between the steps, and expects the same
// aliases in the same order. The thirty long names share one basis, so their tails would shift if
// the listing were numbered differently halfway.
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
        // The count picks OTHER1 to OTHER5, then OTHER0, and so on, so successive steps look into
        // different folders. The lookups fail, and neither that nor the error they leave may end
        // the search.
        std::uint64_t length = 0;
        EXPECT_FALSE(
            dos_file_length(("OTHER" + std::to_string(seen.size() % 6) + "\\nosuch.txt").c_str(), &length));
    }
    EXPECT_EQ(seen, all);
}

TEST_F(FilesTest, NotTheOwnerIsAccessDenied) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "needs root to add a second user";
    test::make_file(tree / "root.txt", 0, 0644);
    ::chmod(tree.path().c_str(), 0755);
    // The error code is set in the child, out of the parent's sight, so it is handed back as the
    // result; 1 stands for an unexpected success.
    const int result = test::as_user(
        uid, gid, [] { return dos_set_attributes("ROOT.TXT", attr_read_only) ? 1 : dos_extended_error(); });
    EXPECT_EQ(result, error_access_denied);
    EXPECT_EQ(test::mode_of(tree / "root.txt"), 0644u);
}

// A link reaches only a file of the link's owner, or of whoever follows it.
TEST_F(FilesTest, LinkOfAnotherUserChangesNoFileOfSomeoneElse) {
    // Three links are followed by the user running the test, who is root here. PLANTED belongs to
    // the second user and leads to root's file, so it is refused although root could change that
    // file. THEIRLINK and its target are both the second user's, MYLINK and its target both
    // root's, and these go through.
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
                                // Made by the second user, so that the file and both links belong
                                // to that user; the 0777 on the folder above is what lets them be
                                // created.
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
    // The file must be written and given its mode before this, as nothing can be changed
    // afterwards. Drive C is then moved from the fixture's folder to this disk.
    ASSERT_TRUE(disk.make_read_only());
    test::start_drives_in("C=" + disk.path(), disk.path());

    EXPECT_FALSE(dos_set_attributes("A.TXT", attr_read_only));
    EXPECT_EQ(dos_extended_error(), error_write_protect);
    EXPECT_EQ(test::mode_of(disk / "a.txt"), 0644u);
    EXPECT_FALSE(dos_delete_file("A.TXT"));
    EXPECT_EQ(dos_extended_error(), error_write_protect);
    // "w" goes to the existing file and "x" to a new name. Both end in error_cannot_make, unlike
    // the write-protect error that changing attributes and deleting give.
    for (const char *mode : {"w", "x"}) {
        EXPECT_EQ(dos_open_text(mode[0] == 'w' ? "A.TXT" : "NEW.TXT", mode), nullptr) << mode;
        EXPECT_EQ(dos_extended_error(), error_cannot_make) << mode;
    }
    // Opening with "w" normally empties a file, so the text proves that the refusal came before
    // any harm.
    EXPECT_EQ(test::read_file(disk / "a.txt"), "keep");
}

// A writer waits in open until someone opens the FIFO for reading.
TEST_F(FilesTest, LengthNeverOpensAFifo) {
    test::make_fifo(tree / "pipe");
    const std::string pipe = tree / "pipe";
    std::fflush(nullptr);
    // The child serves as a detector: its open returns as soon as anyone opens the FIFO for
    // reading, and it then exits.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) ::_exit(::open(pipe.c_str(), O_WRONLY) >= 0 ? 0 : 1);
    // Gives the child time to reach its open. The second pause gives it time to exit, had the
    // length call let it through.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t length = 0;
    EXPECT_FALSE(dos_file_length("PIPE", &length));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    // With WNOHANG, 0 means that the child is still running, hence still waiting in open.
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
    // Lets the writer go, so that the waitpid that follows can end. Without O_NONBLOCK this open
    // could hang if the writer had already gone. The reader is closed after the child has ended.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ::waitpid(writer, &status, 0);
    ::close(reader);
}

// What body gives, run as the user in a child; "<not run>" when it could not be.
std::string text_as_user(uid_t uid, gid_t gid, const std::function<std::string()> &body) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "<not run>";
    const int status = test::as_user(uid, gid, [&] {
        ::close(pipe_ends[0]);
        const std::string text = body();
        // The text is read once the child has finished, so it has to fit into the pipe's buffer; a
        // longer one would leave the child stuck in write. A short write counts as a failure.
        return ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    });
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    // Reads until 0, the end of the data. That comes because the parent has closed its own write
    // end; with it open, the last read would wait forever.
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
    // Sorted because the host gives entries in no fixed order, which lets callers compare with a
    // fixed text.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    // Taken before any other DOS call can replace it. A search that ran to its end gives 18, no
    // more files; one that failed at the start gives the reason.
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
    // The folder and its parent are dated after their entries exist. The chmod calls below do not
    // disturb this, as they leave modification times alone.
    test::set_mtime(tree / "locked", 2002, 3, 4, 5, 6, 8);
    test::set_mtime(tree.path(), 2003, 4, 5, 6, 7, 10);
    ASSERT_EQ(::chmod((tree / "locked").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    const std::string dot = std::to_string(dos_date(2002, 3, 4)) + " " + std::to_string(dos_time(5, 6, 8));
    const std::string dot_dot =
        std::to_string(dos_date(2003, 4, 5)) + " " + std::to_string(dos_time(6, 7, 10));
    // 33 is the packed date of 1980-1-1: year 0, month 1 << 5, day 1.
    const std::string unknown = " 0 33 0\n";  // empty, 1-1-80 00:00
    // "." has 17, directory 16 plus read-only 1, because mode 0444 has no write bit; ".." has 16.
    // Both keep their real dates. The files lack the archive bit they would have in a readable
    // folder, and the link shows as a plain file.
    EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\LOCKED\\*.*"); }),
              ". 17 0 " + dot + "\n.. 16 0 " + dot_dot + "\nHIDDEN~1 2" + unknown + "LINK 0" + unknown +
                  "PLAIN.TXT 0" + unknown + "SUBDIR~1 16" + unknown + "error 18");
    // Mask 0 still filters by the little that is known: the hidden name and the directories drop
    // out.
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
    // The current directory has to be entered before it is removed; that makes the bare "*.*" in
    // the table point at a folder that is gone.
    ASSERT_TRUE(dos_change_directory("C:\\GONE"));
    ASSERT_EQ(::rmdir((tree / "gone").c_str()), 0);
    for (const Case &c : cases)
        EXPECT_EQ(search_text(c.pattern), "error " + std::to_string(c.error)) << c.pattern;

    uid_t uid;
    gid_t gid;
    // The cases above have been checked by now, so skipping here leaves out just the permission
    // part.
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "a folder that cannot be read needs a second user";
    // Opens the way to CLOSED for the second user, so that the denial comes from that folder and
    // not from its parent.
    ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
    // None of these modes has a read bit: nothing at all, search alone, and write with search.
    // Being able to enter or change a folder does not make it listable.
    for (const mode_t mode : {0000, 0111, 0333}) {
        ASSERT_EQ(::chmod((tree / "closed").c_str(), mode), 0);
        EXPECT_EQ(text_as_user(uid, gid, [] { return search_text("C:\\CLOSED\\*.*"); }),
                  "error " + std::to_string(error_access_denied))
            << std::oct << mode;
    }
}

}  // namespace
}  // namespace zivo::files_test

#include "platform/drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fixture.h"

namespace zivo {
namespace {

using test::TempDir;

std::string host_cwd() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string full_path(const std::string &path) {
    char out[256];
    return dos_full_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

std::string current_directory(std::int16_t drive = 0) {
    char out[256];
    return dos_get_directory(drive, out, sizeof out) ? out : "<fails>";
}

// A small tree on drive C with the current directory C:\WORK.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "usr");
        test::make_dir(tree / "usr/bin");
        test::make_dir(tree / "work");
        test::make_dir(tree / "work/sub");
        test::make_dir(tree / "My Long Folder");
        test::make_file(tree / "readme.txt");
        test::start_drives_in("C=" + tree.path(), tree / "work");
    }
    TempDir tree;
};

TEST_F(DrivesTest, FullPathResolvesEveryFormOfPath) {
    struct Case {
        const char *name;
        std::string path;
        const char *expected;
    };
    const Case cases[] = {
        {"drive alone gives its current directory", "C:", "C:\\WORK"},
        {"root in lower case", "c:\\", "C:\\"},
        {"forward slashes and mixed case", "C:/usr/BIN", "C:\\USR\\BIN"},
        {"relative with parent", "..\\x", "C:\\x"},
        {"parent never climbs above the root", "..\\..\\..\\x", "C:\\x"},
        {"parents resolved to the root", "sub\\..\\..", "C:\\"},
        {"dot in the middle and at the end", "\\WORK\\.\\sub\\.", "C:\\WORK\\SUB"},
        {"bare name in the current directory", "*.*", "C:\\WORK\\*.*"},
        {"long host name becomes its alias", "\\My Long Folder\\*.*", "C:\\MYLONG~1\\*.*"},
        {"alias in any case", "\\mylong~1\\*.TXT", "C:\\MYLONG~1\\*.TXT"},
        {"host name in another case", "\\WORK\\SUB\\a.b", "C:\\WORK\\SUB\\a.b"},
        {"last component stays as given", "\\readme.txt", "C:\\readme.txt"},
        {"typed host path", tree / "usr/bin/", "C:\\USR\\BIN"},
        {"typed host path with a pattern", tree / "work/*.TXT", "C:\\WORK\\*.TXT"},
        {"typed host path with dots", tree / "work/../usr/x", "C:\\USR\\x"},
        {"typed host path with a DOS tail", tree / "work\\*.*", "C:\\WORK\\*.*"},
        {"host-looking path outside every drive is a DOS path", "/usr/bin/x", "C:\\USR\\BIN\\x"},
        {"missing directory", "\\nosuch\\x", "<fails>"},
        {"a file is not a directory", "\\readme.txt\\x", "<fails>"},
        {"unmapped drive", "D:\\x", "<fails>"},
    };
    for (const Case &c : cases) EXPECT_EQ(full_path(c.path), c.expected) << c.name;
}

TEST_F(DrivesTest, FullPathNeverCutsOrOverflowsItsBuffer) {
    char out[16];
    std::memset(out, '#', sizeof out);
    ASSERT_TRUE(dos_full_path("C:/usr/BIN", out, 11));  // "C:\USR\BIN" and its NUL
    EXPECT_STREQ(out, "C:\\USR\\BIN");
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(dos_full_path("C:/usr/BIN", out, 10));
    for (char c : out) EXPECT_EQ(c, '#');

    // A path that resolves but is too long for the program's 108-byte buffers.
    std::string deep = tree / "work";
    std::string dos = "C:\\WORK";
    for (int i = 0; i < 16; ++i) {
        deep += "/level" + std::to_string(i);
        dos += "\\LEVEL" + std::to_string(i);
        test::make_dir(deep);
    }
    char big[108];
    EXPECT_FALSE(dos_full_path(dos.c_str(), big, sizeof big));
    EXPECT_EQ(full_path(dos), dos);
}

TEST_F(DrivesTest, StartsInTheWorkingDirectoryAndOtherDrivesInTheirRoots) {
    TempDir other;
    test::make_dir(other / "data");
    test::start_drives_in("C=" + tree.path() + ";d=" + other.path(), tree / "work/sub");
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(current_directory(), "WORK\\SUB");
    EXPECT_EQ(current_directory(4), "");
    EXPECT_TRUE(dos_drive_exists(4));
    EXPECT_FALSE(dos_drive_exists(5));
    EXPECT_FALSE(dos_drive_exists(1));
    EXPECT_EQ(current_directory(5), "<fails>");
}

TEST_F(DrivesTest, LongestDriveRootWins) {
    test::start_drives_in("C=" + tree.path() + ";W=" + (tree / "work"), tree / "work/sub");
    EXPECT_EQ(dos_current_drive(), 23);
    EXPECT_EQ(current_directory(), "SUB");
    test::start_drives_in("W=" + (tree / "work") + ";C=" + tree.path(), tree / "work");
    EXPECT_EQ(dos_current_drive(), 23);
    EXPECT_EQ(current_directory(), "");
}

TEST_F(DrivesTest, CurrentDirectoryIsShownAsAliases) {
    test::start_drives_in("C=" + tree.path(), tree / "My Long Folder");
    EXPECT_EQ(current_directory(), "MYLONG~1");
    EXPECT_EQ(full_path("."), "C:\\MYLONG~1");
}

TEST_F(DrivesTest, UnsetMapIsTheHostRoot) {
    test::start_drives_in("", tree / "work");
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(full_path("/etc/"), "C:\\ETC");
    char host[PATH_MAX];
    ASSERT_TRUE(dos_host_path("\\ETC\\PASSWD", host, sizeof host));
    EXPECT_STREQ(host, "/etc/passwd");
}

TEST_F(DrivesTest, BadMapsAndOutsideDirectoriesAreRefused) {
    TempDir outside;
    const std::string refused[] = {
        "C",
        "C=",
        "1=/",
        "C=relative/dir",
        "C=" + (tree / "nosuch"),
        "C=" + (tree / "readme.txt"),
        "C=" + tree.path() + ";c=" + tree.path(),
    };
    for (const std::string &map : refused) {
        char message[512] = "";
        EXPECT_FALSE(start_drives(map.c_str(), message, sizeof message)) << map;
        EXPECT_NE(message[0], '\0') << map;
    }
    ASSERT_EQ(::chdir(outside.path().c_str()), 0);
    char message[512] = "";
    EXPECT_FALSE(start_drives(("C=" + tree.path()).c_str(), message, sizeof message));
    EXPECT_NE(std::strstr(message, outside.path().c_str()), nullptr) << message;
}

TEST_F(DrivesTest, ChangeDirectoryMovesTheDriveAndTheHostWorkingDirectory) {
    ASSERT_TRUE(dos_change_directory("sub"));
    EXPECT_EQ(current_directory(), "WORK\\SUB");
    EXPECT_EQ(host_cwd(), tree / "work/sub");
    ASSERT_TRUE(dos_change_directory("..\\.."));
    EXPECT_EQ(current_directory(), "");
    EXPECT_EQ(host_cwd(), tree.path());
    ASSERT_TRUE(dos_change_directory("C:\\MYLONG~1"));
    EXPECT_EQ(host_cwd(), tree / "My Long Folder");
    ASSERT_TRUE(dos_change_directory("\\"));
    ASSERT_TRUE(dos_change_directory(".."));  // ".." of a root is the root
    EXPECT_EQ(current_directory(), "");
    EXPECT_FALSE(dos_change_directory("readme.txt"));
    EXPECT_FALSE(dos_change_directory("nosuch"));
    EXPECT_FALSE(dos_change_directory("D:\\"));
    EXPECT_EQ(host_cwd(), tree.path());
}

TEST_F(DrivesTest, EachDriveKeepsItsOwnDirectory) {
    TempDir other;
    test::make_dir(other / "data");
    test::start_drives_in("C=" + tree.path() + ";D=" + other.path(), tree / "work");
    ASSERT_TRUE(dos_change_directory("D:\\DATA"));
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(host_cwd(), tree / "work");
    EXPECT_EQ(current_directory(4), "DATA");
    EXPECT_EQ(full_path("D:x"), "D:\\DATA\\x");

    ASSERT_TRUE(dos_select_drive(4));
    EXPECT_EQ(dos_current_drive(), 4);
    EXPECT_EQ(host_cwd(), other / "data");
    EXPECT_EQ(full_path("x"), "D:\\DATA\\x");
    EXPECT_FALSE(dos_select_drive(5));
    EXPECT_EQ(dos_current_drive(), 4);
    ASSERT_TRUE(dos_select_drive(3));
    EXPECT_EQ(host_cwd(), tree / "work");
}

TEST_F(DrivesTest, HostPathOfLongNamesAndAliases) {
    test::make_file(tree / "My Long Folder/Some Notes.txt");
    char host[PATH_MAX];
    ASSERT_TRUE(dos_host_path("\\MYLONG~1\\SOMENO~1.TXT", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "My Long Folder/Some Notes.txt");
    ASSERT_TRUE(dos_host_path("\\README.TXT", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "readme.txt");
    ASSERT_TRUE(dos_host_path("new.txt", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "work/new.txt");
    EXPECT_FALSE(dos_host_path("D:\\x", host, sizeof host));
}

TEST_F(DrivesTest, DiskFreeReportsTheHostFileSystem) {
    DiskFree free{};
    ASSERT_TRUE(dos_disk_free(0, &free));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(tree.path().c_str(), &fs), 0);
    EXPECT_EQ(free.cluster_bytes, fs.f_frsize);
    EXPECT_GT(free.free_bytes, 0u);
    EXPECT_EQ(free.free_bytes % fs.f_frsize, 0u);
    EXPECT_FALSE(dos_disk_free(4, &free));
}

}  // namespace
}  // namespace zivo

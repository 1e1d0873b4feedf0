/*
 * Runs the DOS drive layer against real temporary folders and compares what it reports with what
 * the host shows, for path resolution, aliases, current directories, the drive map, free space and
 * very deep trees. The dos_ calls take no drive object: they work on the map and current
 * directories that the last start_drives_in, from the fixture or the test itself, has set up. That
 * state includes the host working directory, so a test that changes drive or directory checks both
 * sides. Refused calls are followed in several tests by a check that nothing moved or was written.
 */
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alias_table.h"
#include "dos_fixture.h"
#include "fixture.h"
#include "platform/files.h"

namespace zivo {
namespace {

using test::current_directory;
using test::host_cwd;
using test::TempDir;

// Turns a refusal into the text "<fails>", so that a table can list failures beside results. The
// 256 bytes are more than the 108-byte buffer tried below, which lets a test tell a path that is
// too long from one that does not resolve.
std::string full_path(const std::string &path) {
    char out[256];
    return dos_full_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

// A small tree on drive C with the current directory C:\WORK.
class DrivesTest : public ::testing::Test {
protected:
    // gtest calls this before each TEST_F on a new fixture object, so a test may change the tree
    // or the drives without touching the next one. Starting in work makes relative paths resolve
    // against C:\WORK.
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

// Directories on the way must exist and come out as upper-case aliases; the last component is kept
// as typed and need not exist. So "\readme.txt" stays in lower case and "..\x" succeeds without an
// x, but "\nosuch\x" fails.
TEST_F(DrivesTest, FullPathResolvesEveryFormOfPath) {
    struct Case {
        const char *name;
        // A std::string, because the typed host paths are put together at run time from the
        // temporary tree's own path.
        std::string path;
        const char *expected;
    };
    // Relative cases count from C:\WORK: "..\x" gives C:\x, and further ".." at the root are
    // dropped. A path that begins with the drive's host folder is translated to that drive.
    // "/usr/bin/x" lies outside the tree, so its slashes are DOS separators and it lands in the
    // tree's own usr/bin.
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
    // Larger than either size passed below, so the bytes past the stated end can be looked at too.
    char out[16];
    std::memset(out, '#', sizeof out);
    ASSERT_TRUE(dos_full_path("C:/usr/BIN", out, 11));  // "C:\USR\BIN" and its NUL
    EXPECT_STREQ(out, "C:\\USR\\BIN");
    std::memset(out, '#', sizeof out);
    // One byte less than the ten characters and the NUL need. The loop then shows that not even
    // the start of the path was written.
    EXPECT_FALSE(dos_full_path("C:/usr/BIN", out, 10));
    for (char c : out) EXPECT_EQ(c, '#');

    // A path that resolves but is too long for the program's 108-byte buffers.
    std::string deep = tree / "work";
    // The DOS spelling grows beside the host one, already in upper case, so that it must come back
    // unchanged. Seven characters, ten levels of seven and six of eight make 125: over 108, under
    // 256.
    std::string dos = "C:\\WORK";
    for (int i = 0; i < 16; ++i) {
        deep += "/level" + std::to_string(i);
        dos += "\\LEVEL" + std::to_string(i);
        test::make_dir(deep);
    }
    char big[108];
    EXPECT_FALSE(dos_full_path(dos.c_str(), big, sizeof big));
    // The same path resolves in the larger buffer, so the refusal above came from the size alone.
    EXPECT_EQ(full_path(dos), dos);
}

TEST_F(DrivesTest, StartsInTheWorkingDirectoryAndOtherDrivesInTheirRoots) {
    TempDir other;
    test::make_dir(other / "data");
    // The lower-case "d" must map the same drive as "D" would.
    test::start_drives_in("C=" + tree.path() + ";d=" + other.path(), tree / "work/sub");
    // Drives are numbered from A = 1, which makes C 3, D 4 and, further down, W 23.
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(current_directory(), "WORK\\SUB");
    // An empty text is the root, since the directory is given without drive or leading backslash.
    // An unmapped drive gives "<fails>" instead, as drive 5 does below.
    EXPECT_EQ(current_directory(4), "");
    EXPECT_TRUE(dos_drive_exists(4));
    EXPECT_FALSE(dos_drive_exists(5));
    EXPECT_FALSE(dos_drive_exists(1));
    EXPECT_EQ(current_directory(5), "<fails>");
}

TEST_F(DrivesTest, LongestDriveRootWins) {
    // The start directory lies in both drives, as C:\WORK\SUB and as W:\SUB. W has the longer root
    // and must be chosen.
    test::start_drives_in("C=" + tree.path() + ";W=" + (tree / "work"), tree / "work/sub");
    EXPECT_EQ(dos_current_drive(), 23);
    EXPECT_EQ(current_directory(), "SUB");
    // The entries are swapped, so that a search that took the first or the last match would fail
    // one of the two halves. The start is now W's root itself, which must count as inside W.
    test::start_drives_in("W=" + (tree / "work") + ";C=" + tree.path(), tree / "work");
    EXPECT_EQ(dos_current_drive(), 23);
    EXPECT_EQ(current_directory(), "");
}

TEST_F(DrivesTest, CurrentDirectoryIsShownAsAliases) {
    // The host name has spaces and is too long for eight letters, so the current directory has to
    // be translated back to the alias at the start.
    test::start_drives_in("C=" + tree.path(), tree / "My Long Folder");
    EXPECT_EQ(current_directory(), "MYLONG~1");
    EXPECT_EQ(full_path("."), "C:\\MYLONG~1");
}

TEST_F(DrivesTest, UnsetMapIsTheHostRoot) {
    // With an empty map C stands for "/", so the temporary folder is still inside a drive and the
    // start succeeds.
    test::start_drives_in("", tree / "work");
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(full_path("/etc/"), "C:\\ETC");
    char host[PATH_MAX];
    // The way back to the host finds the real spelling whatever the case typed: \ETC\PASSWD
    // becomes /etc/passwd.
    ASSERT_TRUE(dos_host_path("\\ETC\\PASSWD", host, sizeof host));
    EXPECT_STREQ(host, "/etc/passwd");
}

TEST_F(DrivesTest, BadMapsAndOutsideDirectoriesAreRefused) {
    TempDir outside;
    // In the last map the missing folder of D is no reason to refuse, as a missing folder is
    // accepted elsewhere in these tests. What is wrong there is the letter given twice, once in
    // each case.
    const std::string refused[] = {
        "C",
        "C=",
        "1=/",
        "C=relative/dir",
        "C=" + tree.path() + ";D=relative/dir",
        "C=" + tree.path() + ";c=" + tree.path(),
        "C=" + tree.path() + ";D=" + (tree / "nosuch") + ";d=" + (tree / "usr"),
    };
    for (const std::string &map : refused) {
        // Emptied for each map, so that a message left from the map before cannot pass the check.
        char message[512] = "";
        EXPECT_FALSE(start_drives(map.c_str(), message, sizeof message)) << map;
        EXPECT_NE(message[0], '\0') << map;
    }
    char message[512] = "";
    EXPECT_FALSE(start_drives(("C=" + tree.path() + ";D=rel").c_str(), message, sizeof message));
    // The valid C entry comes first, so the message has to name the entry at fault and not just
    // the map.
    EXPECT_NE(std::strstr(message, "rel is not an absolute path"), nullptr) << message;
    // start_drives takes the current drive from the process's working directory. Moved to a folder
    // outside C, it must refuse a map that is valid in itself, and name that folder.
    ASSERT_EQ(::chdir(outside.path().c_str()), 0);
    EXPECT_FALSE(start_drives(("C=" + tree.path()).c_str(), message, sizeof message));
    EXPECT_NE(std::strstr(message, outside.path().c_str()), nullptr) << message;
}

TEST_F(DrivesTest, ChangeDirectoryMovesTheDriveAndTheHostWorkingDirectory) {
    ASSERT_TRUE(dos_change_directory("sub"));
    EXPECT_EQ(current_directory(), "WORK\\SUB");
    EXPECT_EQ(host_cwd(), tree / "work/sub");
    // Two parents lead from C:\WORK\SUB to the root, and the host directory must be the drive's
    // folder, not one above it.
    ASSERT_TRUE(dos_change_directory("..\\.."));
    EXPECT_EQ(current_directory(), "");
    EXPECT_EQ(host_cwd(), tree.path());
    // The alias is accepted as a name, and the host moves to the folder with its real long name.
    ASSERT_TRUE(dos_change_directory("C:\\MYLONG~1"));
    EXPECT_EQ(host_cwd(), tree / "My Long Folder");
    ASSERT_TRUE(dos_change_directory("\\"));
    ASSERT_TRUE(dos_change_directory(".."));  // ".." of a root is the root
    EXPECT_EQ(current_directory(), "");
    // A file, a missing name and an unmapped drive are each refused. The last check shows that the
    // host directory stayed at the root through all three.
    EXPECT_FALSE(dos_change_directory("readme.txt"));
    EXPECT_FALSE(dos_change_directory("nosuch"));
    EXPECT_FALSE(dos_change_directory("D:\\"));
    EXPECT_EQ(host_cwd(), tree.path());
}

TEST_F(DrivesTest, EachDriveKeepsItsOwnDirectory) {
    TempDir other;
    test::make_dir(other / "data");
    test::start_drives_in("C=" + tree.path() + ";D=" + other.path(), tree / "work");
    // A path with a drive letter sets that drive's directory but does not select the drive, so
    // neither the current drive nor the host directory moves.
    ASSERT_TRUE(dos_change_directory("D:\\DATA"));
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(host_cwd(), tree / "work");
    EXPECT_EQ(current_directory(4), "DATA");
    // Without a backslash after the colon the name counts from D's own directory, although C is
    // current.
    EXPECT_EQ(full_path("D:x"), "D:\\DATA\\x");

    // Selecting a drive takes the host to the directory remembered for it, here data, and bare
    // names follow.
    ASSERT_TRUE(dos_select_drive(4));
    EXPECT_EQ(dos_current_drive(), 4);
    EXPECT_EQ(host_cwd(), other / "data");
    EXPECT_EQ(full_path("x"), "D:\\DATA\\x");
    // A refused selection leaves drive 4 current. Going back to 3 then finds C still in WORK.
    EXPECT_FALSE(dos_select_drive(5));
    EXPECT_EQ(dos_current_drive(), 4);
    ASSERT_TRUE(dos_select_drive(3));
    EXPECT_EQ(host_cwd(), tree / "work");
}

TEST_F(DrivesTest, AFolderIsNamedAfreshOnceItsDirectoryChanged) {
    test::make_dir(tree / "my folder");
    EXPECT_EQ(full_path("\\my folder\\x.txt"), "C:\\MYFOLD~1\\x.txt");
    // "my fold" and "my folder" share the stem MYFOLD, and the shorter name sorts first, so the
    // older folder is pushed from ~1 to ~2.
    test::make_dir(tree / "my fold");          // first in byte order, it takes ~1
    // Both lookups may fall within one tick of the file system's clock. A date far off makes the
    // folder's time differ from the one at the first lookup for certain.
    test::set_mtime(tree.path(), 2001, 2, 3);  // a change that the directory's time tells
    EXPECT_EQ(full_path("\\my folder\\x.txt"), "C:\\MYFOLD~2\\x.txt");
}

// A parent this large is not read to name a folder that keeps its own form
// when none of its case twins is there; it is read when one is, or when the
// folder needs a tail. Every way gives the name the whole directory gives.
TEST(LargeParent, FoldersAreNamedAsTheWholeDirectoryNamesThem) {
    TempDir tree;
    const std::string parent = tree / "parent";
    test::make_dir(parent);
    for (int i = 0; i < 4000; ++i) test::make_file(parent + "/sibling file " + std::to_string(i) + ".dat");
    // "small" keeps its own form, "Case" and "case" are twins that differ in case only, and the
    // two names with spaces need tails.
    const char *const folders[] = {"small", "Case", "case", "the small folder", "THE SMALL FOLDER2"};
    for (const char *folder : folders) test::make_dir(parent + "/" + folder);
    // The aliases worked out from the full list of names are the reference for each folder below.
    std::map<std::string, std::string> whole = test::alias_map(test::names_in(parent));
    // Upper case sorts first, so "Case" keeps CASE and "THE SMALL FOLDER2" takes ~1. These checks
    // make sure that the reference does contain the collisions the test is about.
    ASSERT_EQ(whole["case"], "CASE~1");
    ASSERT_EQ(whole["the small folder"], "THESMA~2");
    for (const char *folder : folders) {
        SCOPED_TRACE(folder);
        // Starting inside the folder makes the drive layer name it from its host path, with no
        // typed alias to help.
        test::start_drives_in("C=" + tree.path(), parent + "/" + folder);
        EXPECT_EQ(current_directory(), "PARENT\\" + whole[folder]);
    }
}

TEST_F(DrivesTest, HostPathOfLongNamesAndAliases) {
    test::make_file(tree / "My Long Folder/Some Notes.txt");
    char host[PATH_MAX];
    ASSERT_TRUE(dos_host_path("\\MYLONG~1\\SOMENO~1.TXT", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "My Long Folder/Some Notes.txt");
    ASSERT_TRUE(dos_host_path("\\README.TXT", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "readme.txt");
    // A last name that does not exist is kept as typed and placed in the current directory, which
    // is what creating a file needs.
    ASSERT_TRUE(dos_host_path("new.txt", host, sizeof host));
    EXPECT_EQ(std::string(host), tree / "work/new.txt");
    EXPECT_FALSE(dos_host_path("D:\\x", host, sizeof host));
}

TEST_F(DrivesTest, DiskFreeReportsTheHostFileSystem) {
    DiskFree free{};
    // Drive 0 is the current drive, here C, so the tree's own file system is the reference.
    ASSERT_TRUE(dos_disk_free(0, &free));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(tree.path().c_str(), &fs), 0);
    EXPECT_EQ(free.cluster_bytes, fs.f_frsize);
    // The amount is not compared with statvfs, as other programs may take or free space between
    // the two calls. It must only be above zero and a whole number of clusters.
    EXPECT_GT(free.free_bytes, 0u);
    EXPECT_EQ(free.free_bytes % fs.f_frsize, 0u);
    EXPECT_FALSE(dos_disk_free(4, &free));
}

// A drive whose folder is missing (a disk not put in, a share not mounted)
// is mapped but not ready: every service that would touch it says so.
TEST_F(DrivesTest, ADriveWhoseFolderIsMissingIsNotReady) {
    const std::string usb = tree / "usb";
    // The map is accepted although D's folder is missing and E names a file. The slash after usb
    // checks that a root may end in one.
    test::start_drives_in("C=" + tree.path() + ";D=" + usb + "/;E=" + (tree / "readme.txt"), tree / "work");
    EXPECT_TRUE(dos_drive_exists(4));
    EXPECT_FALSE(dos_drive_ready(4));
    EXPECT_FALSE(dos_drive_ready(5));  // a file is no folder
    EXPECT_TRUE(dos_drive_ready(3));
    EXPECT_TRUE(dos_drive_ready(0));
    EXPECT_FALSE(dos_drive_ready(6));
    EXPECT_EQ(current_directory(4), "");

    // The widest set of attributes, so that a find cannot come back empty because an entry was
    // hidden or a directory.
    constexpr std::uint8_t every = attr_read_only | attr_hidden | attr_system | attr_directory;
    FindRecord record{};
    std::uint16_t attributes = 0;
    std::uint64_t length = 0;
    DiskFree free{};
    char out[dos_max_path];
    // This host path lies below the folders of both C and D. The longer root makes it D's, so it
    // must fail as not ready, not as a missing folder of C.
    const std::string typed = usb + "/A.TXT";
    struct Case {
        const char *name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"find", [&] { return dos_find_first("D:\\*.*", every, &record); }},
        {"find by host path", [&] { return dos_find_first(typed.c_str(), every, &record); }},
        {"find on a file", [&] { return dos_find_first("E:\\*.*", every, &record); }},
        {"attributes", [&] { return dos_get_attributes("D:\\A.TXT", &attributes); }},
        {"set attributes", [&] { return dos_set_attributes("D:\\A.TXT", attr_read_only); }},
        {"delete", [&] { return dos_delete_file("D:A.TXT"); }},
        {"length", [&] { return dos_file_length("D:\\A.TXT", &length); }},
        {"open to read", [&] { return dos_open_text("D:\\A.TXT", "r") != nullptr; }},
        {"open to write", [&] { return dos_open_text("D:\\A.TXT", "w") != nullptr; }},
        {"full path", [&] { return dos_full_path("D:\\A.TXT", out, sizeof out); }},
        {"host path", [&] { return dos_host_path("D:A.TXT", out, sizeof out); }},
        {"cd", [&] { return dos_change_directory("D:\\"); }},
        {"disk free", [&] { return dos_disk_free(4, &free); }},
        {"select drive", [&] { return dos_select_drive(4); }},
    };
    for (const Case &c : cases) {
        // Nearly every case follows one that ended in error_not_ready. Without a different error
        // in between, a service that failed but set no error would pass.
        EXPECT_FALSE(dos_find_first("C:\\WORK\\*.NONE", every, &record));  // another error first
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(dos_extended_error(), error_not_ready) << c.name;
    }
    // The refused cd and drive selection moved nothing, and opening for writing did not create the
    // missing folder.
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(host_cwd(), tree / "work");
    EXPECT_FALSE(test::exists(usb));

    // The folder comes, and goes again.
    test::make_dir(usb);
    // The drives are not started again: readiness has to be looked up at the time of each call,
    // not remembered from the start.
    test::make_file(usb + "/a.txt", 7);
    EXPECT_TRUE(dos_drive_ready(4));
    ASSERT_TRUE(dos_find_first("D:\\*.*", every, &record));
    EXPECT_STREQ(record.name, "A.TXT");
    EXPECT_EQ(record.size, 7u);
    EXPECT_EQ(full_path(typed), "D:\\A.TXT");
    ASSERT_TRUE(dos_select_drive(4));
    EXPECT_EQ(host_cwd(), usb);
    // Leaves the folder before it is removed, so that the process does not stand in a directory
    // that is gone.
    ASSERT_TRUE(dos_select_drive(3));
    ::unlink((usb + "/a.txt").c_str());
    ::rmdir(usb.c_str());
    EXPECT_FALSE(dos_drive_ready(4));
    EXPECT_FALSE(dos_find_first("D:\\*.*", every, &record));
    EXPECT_EQ(dos_extended_error(), error_not_ready);
}

// Eight-letter directory names, one inside the other, whose DOS path below
// the root is at least length characters.
std::vector<std::string> chain_of(std::size_t length) {
    std::vector<std::string> names;
    // A name of eight letters and its backslash take nine characters, and the count is rounded up:
    // 150 gives 17 names, 152 characters once joined without a leading backslash.
    for (std::size_t dos_length = 0; dos_length < length; dos_length += 9) {
        char name[16];
        std::snprintf(name, sizeof name, "d%07zu", names.size());
        names.emplace_back(name);
    }
    return names;
}

// The result has no leading backslash, so it compares directly with dos_get_directory; callers put
// "\" or "C:\" in front for a path.
std::string dos_form(const std::vector<std::string> &names) {
    std::string dos;
    for (const std::string &name : names) {
        if (!dos.empty()) dos += '\\';
        // std::toupper is undefined for negative values, which a plain char may hold, hence the
        // cast.
        for (char c : name) dos += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return dos;
}

// Folders of any depth work as the shallow ones do, past PATH_MAX on the
// host too: the drive's root makes the deepest host path longer than the
// DOS one.
TEST(DeepFolders, EveryServiceReachesTheBottomOfALongChain) {
    // The last length gives 453 names and 4076 DOS characters. With the root's 45-letter name and
    // the slashes around it the host path reaches 4123, past a PATH_MAX of 4096, before the
    // temporary folder's own path is added.
    for (const std::size_t length : {150u, 1000u, 4070u}) {
        TempDir top;
        const std::string root = top / "a drive root with a long host name of its own";
        test::make_dir(root);
        const std::vector<std::string> names = chain_of(length);
        const std::string bottom = test::make_dir_chain(root, names);
        test::start_drives_in("C=" + root, root);
        const std::string dos = dos_form(names);
        ASSERT_GE(dos.size(), length);
        // Guards the point of the longest case; the two shorter ones are not meant to pass the
        // limit.
        if (length > 4000) {
            ASSERT_GT(bottom.size(), std::size_t{PATH_MAX});
        }
        const std::string where = std::to_string(dos.size()) + " characters";

        ASSERT_TRUE(dos_change_directory(("\\" + dos).c_str())) << where;
        char text[dos_max_path];
        ASSERT_TRUE(dos_get_directory(0, text, sizeof text)) << where;
        EXPECT_EQ(text, dos) << where;
        std::FILE *note = dos_open_text("Note.txt", "w");
        ASSERT_NE(note, nullptr) << where;
        std::fputs("deep\n", note);
        // The text may still be in the stream's buffer until it is closed, so the file is read
        // only afterwards.
        ASSERT_EQ(std::fclose(note), 0) << where;
        // Text mode stores the newline as CR LF, which makes the five characters written six
        // bytes; the length check below counts on that.
        EXPECT_EQ(test::read_file(bottom + "/Note.txt"), "deep\r\n") << where;
        EXPECT_EQ(::access("Note.txt", F_OK), 0) << where;  // the host working directory followed

        ASSERT_TRUE(dos_full_path("NOTE.TXT", text, sizeof text)) << where;
        EXPECT_EQ(text, "C:\\" + dos + "\\NOTE.TXT") << where;
        // Sized from the real path, since a PATH_MAX buffer would be too small for the longest
        // chain.
        std::vector<char> host(bottom.size() + 64);
        ASSERT_TRUE(dos_host_path(("C:\\" + dos + "\\NOTE.TXT").c_str(), host.data(), host.size())) << where;
        EXPECT_EQ(host.data(), bottom + "/Note.txt") << where;

        FindRecord record{};
        std::vector<std::string> found;
        for (bool more = dos_find_first(("C:\\" + dos + "\\*.*").c_str(), attr_directory, &record); more;
             more = dos_find_next(&record))
            found.emplace_back(record.name);
        EXPECT_EQ(found, (std::vector<std::string>{".", "..", "NOTE.TXT"})) << where;
        std::uint64_t size = 0;
        ASSERT_TRUE(dos_file_length("NOTE.TXT", &size)) << where;
        EXPECT_EQ(size, 6u) << where;
        DiskFree free{};
        EXPECT_TRUE(dos_disk_free(0, &free)) << where;
        // C is already current, so this makes the drive layer enter its remembered deep directory
        // once more. The delete by bare name then shows that it arrived there.
        ASSERT_TRUE(dos_select_drive(3)) << where;
        ASSERT_TRUE(dos_delete_file("NOTE.TXT")) << where;
        EXPECT_FALSE(test::exists(bottom + "/Note.txt")) << where;
    }
}

// A DOS path that does not fit the program's buffers is refused whole, never cut.
TEST(DeepFolders, APathTooLongForTheProgramIsRefusedWhole) {
    TempDir top;
    // "C:\" and 454 names: 4088 characters; one name more does not fit.
    std::vector<std::string> names = chain_of(454 * 9);
    ASSERT_EQ(names.size(), 454u);
    names.push_back("toolong1");
    // The whole chain exists, the last folder included, so the refusals below can only come from
    // the length.
    test::make_dir_chain(top.path(), names);
    test::start_drives_in("C=" + top.path(), top.path());
    const std::string fits = "C:\\" + dos_form({names.begin(), names.end() - 1});
    const std::string too_long = "C:\\" + dos_form(names);
    // These two checks pin the limit between the 4088 characters that fit and the 4097 with one
    // name more.
    ASSERT_LT(fits.size(), dos_max_path);
    ASSERT_GE(too_long.size(), dos_max_path);

    std::vector<char> out(dos_max_path, '#');
    ASSERT_TRUE(dos_full_path(fits.c_str(), out.data(), out.size()));
    EXPECT_EQ(out.data(), fits);
    std::fill(out.begin(), out.end(), '#');
    EXPECT_FALSE(dos_full_path(too_long.c_str(), out.data(), out.size()));
    EXPECT_EQ(std::count(out.begin(), out.end(), '#'), static_cast<long>(out.size()));
    EXPECT_FALSE(dos_change_directory(too_long.c_str()));
    ASSERT_TRUE(dos_change_directory(fits.c_str()));
    // The argument is short and the folder exists, but the directory it leads to would be too
    // long. The length that counts is that of the resolved path.
    EXPECT_FALSE(dos_change_directory("TOOLONG1"));
    ASSERT_TRUE(dos_get_directory(0, out.data(), out.size()));
    EXPECT_EQ("C:\\" + std::string(out.data()), fits);
}

}  // namespace
}  // namespace zivo

// Deletion on host drives, and the bindings that keep a listed entry reached
// whatever its alias is now, until its file is replaced or gone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/host/host_paths.h"

namespace zivo::files_test {
namespace {

// Checks which host file a DOS path reaches by making the calls a DOS program would make and then
// looking at the host tree behind drive C:. A listing yields identities, dos_bind_entry ties a DOS
// path to one of them, and later calls on that path must reach the same file even when its alias
// has passed to another. This helper shows where a path leads at the moment, with a text no host
// path equals when it leads nowhere. The binding outlasts the call that made it, so the order of
// listings and bindings within a test is part of what is tested.
std::string host_of(const std::string &path) {
    char out[PATH_MAX];
    return dos_host_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

TEST_F(FilesTest, DeleteRefusesWhatDosRefuses) {
    test::make_file(tree / "plain.txt");
    // Mode 0444 has no write bit, which DOS sees as the read-only attribute.
    test::make_file(tree / "locked.txt", 0, 0444);
    test::make_file(tree / "target.txt");
    test::make_symlink("target.txt", tree / "link.txt");
    test::make_symlink("nowhere", tree / "dangling");

    EXPECT_FALSE(dos_delete_file("LOCKED.TXT"));
    EXPECT_TRUE(test::exists(tree / "locked.txt"));
    EXPECT_FALSE(dos_delete_file("SUB"));
    // A pattern is refused outright and not expanded: plain.txt matches it and must still be there
    // below.
    EXPECT_FALSE(dos_delete_file("*.TXT"));
    EXPECT_FALSE(dos_delete_file("nosuch.txt"));
    EXPECT_TRUE(test::exists(tree / "plain.txt"));

    EXPECT_TRUE(dos_delete_file("PLAIN.TXT"));
    EXPECT_FALSE(test::exists(tree / "plain.txt"));
    // Deleting a link removes the link itself and leaves its target alone.
    EXPECT_TRUE(dos_delete_file("LINK.TXT"));
    EXPECT_FALSE(test::exists(tree / "link.txt"));
    EXPECT_TRUE(test::exists(tree / "target.txt"));
    // The target doesn't exist, so deletion can't depend on following the link.
    EXPECT_TRUE(dos_delete_file("DANGLING"));
    EXPECT_FALSE(test::exists(tree / "dangling"));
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
        // The identities must be taken before the second pair of names appears, while the aliases
        // still stand for the first pair.
        const auto listed = by_name(find_all("C:\\DIR\\*.*"));
        ASSERT_EQ(listed.count("PROGRA~1.TXT"), 1u);
        ASSERT_EQ(listed.count("LONGDI~1"), 1u);
        data = listed.at("PROGRA~1.TXT").identity;
        long_dir_b = listed.at("LONGDI~1").identity;
        // "Program A.txt" sorts before "Program Data.txt", A being 0x41 and D 0x44, so it takes
        // PROGRA~1.TXT and the older file moves on to the next number.
        test::make_file_with(thief_path, "thief");
        ::chmod(thief_path.c_str(), 0444);
        test::make_dir(tree / "dir/Long Dir A");
        test::make_file(tree / "dir/Long Dir A/other.txt");
        // A change within the resolution of the directory's time would not be seen.
        host::forget_listings();
        // Without a binding the aliases must lead to the newcomers; otherwise the tests below
        // would pass even if binding did nothing.
        ASSERT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path);
        ASSERT_EQ(host_of("C:\\DIR\\LONGDI~1"), tree / "dir/Long Dir A");
    }
    // Set while the fixture is constructed, after its base and before SetUp, so these are just
    // paths; SetUp makes the files.
    const std::string data_path = tree / "dir/Program Data.txt";
    const std::string thief_path = tree / "dir/Program A.txt";
    FileIdentity data{};
    FileIdentity long_dir_b{};
};

TEST_F(BindingTest, BoundFileIsReachedWhateverItsAliasIsNow) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), data_path);
    EXPECT_EQ(host_of("c:\\dir\\progra~1.txt"), data_path);
    // A host path whose last part is the alias goes through the binding as well.
    EXPECT_EQ(host_of(tree / "dir/PROGRA~1.TXT"), data_path);
    const auto found = find_all("C:\\DIR\\PROGRA~1.TXT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].identity.host.inode, data.host.inode);

    std::uint16_t attributes = 0;
    ASSERT_TRUE(dos_get_attributes("C:\\DIR\\PROGRA~1.TXT", &attributes));
    // The other file has mode 0444 and would show the read-only attribute too, so archive alone
    // means the bound file was asked.
    EXPECT_EQ(attributes, attr_archive);
    ASSERT_TRUE(dos_set_attributes("C:\\DIR\\PROGRA~1.TXT", attr_read_only));
    // 0640 without its write bit is 0440; the group and other bits stay as they were.
    EXPECT_EQ(test::mode_of(data_path), 0440u);
    EXPECT_EQ(test::mode_of(thief_path), 0444u);

    std::FILE *in = dos_open_text("C:\\DIR\\PROGRA~1.TXT", "r");
    ASSERT_NE(in, nullptr);
    char text[16] = "";
    EXPECT_NE(std::fgets(text, sizeof text, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(text, "data");

    // The read-only attribute set above comes off before the deletion, as DOS refuses to delete a
    // read-only file.
    ASSERT_TRUE(dos_set_attributes("C:\\DIR\\PROGRA~1.TXT", 0));
    // The identity dates from the listing; the attribute changes since then don't make it another
    // file.
    EXPECT_TRUE(dos_delete_file_if_same("C:\\DIR\\PROGRA~1.TXT", data));
    EXPECT_FALSE(test::exists(data_path));
    EXPECT_EQ(test::read_file(thief_path), "thief");
}

TEST_F(BindingTest, BoundDirectoryLeadsEveryPathThroughIt) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\LONGDI~1", long_dir_b));
    // The binding also holds in the middle of a path: the directory that has the alias now would
    // list OTHER.TXT instead.
    EXPECT_EQ(names_of(find_all("C:\\DIR\\LONGDI~1\\*.*")),
              (std::vector<std::string>{".", "..", "INSIDE.TXT"}));
    EXPECT_EQ(host_of("C:\\DIR\\LONGDI~1\\INSIDE.TXT"), tree / "dir/Long Dir B/inside.txt");
    char full[PATH_MAX];
    // The full path is spelled with the alias of the moment, so it leads to the same file without
    // the binding: "Long Dir A" has LONGDI~1 and "Long Dir B" LONGDI~2.
    ASSERT_TRUE(dos_full_path("C:\\DIR\\LONGDI~1\\INSIDE.TXT", full, sizeof full));
    EXPECT_STREQ(full, "C:\\DIR\\LONGDI~2\\INSIDE.TXT");  // the directory's alias now
    ASSERT_TRUE(dos_change_directory("C:\\DIR\\LONGDI~1"));
    // The bound directory is entered on the host too, and DOS then reports it by its present
    // alias.
    EXPECT_EQ(host_cwd(), tree / "dir/Long Dir B");
    char directory[PATH_MAX];
    ASSERT_TRUE(dos_get_directory(0, directory, sizeof directory));
    EXPECT_STREQ(directory, "DIR\\LONGDI~2");
}

TEST_F(BindingTest, ANewListingOfItsDirectoryOrTheNextBindingEndsIt) {
    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    find_all("C:\\*.*");
    // This lists a directory inside C:\DIR, not C:\DIR itself, so the binding stays.
    find_all("C:\\DIR\\LONGDI~1\\*.*");
    find_all("C:\\DIR\\PROGRA~1.TXT");
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), data_path);  // other directories, or one name
    // A pattern in the bound entry's own directory counts as a new listing even though it asks for
    // some of the names, and from here the alias means what it means now.
    find_all("C:\\DIR\\*.TXT");
    EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path);

    ASSERT_TRUE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", data));
    // One binding is kept at a time, so this one displaces the file's, although both entries are
    // in the same directory.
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
             // The name and contents are the same as before and the inode number may be too, which
             // leaves the birth time to tell the two files apart.
             test::make_file_with(path, "data");
         }},
    };
    for (const Case &c : cases) {
        ::unlink(data_path.c_str());
        // The case before replaced or removed the file, so it is made afresh here and its identity
        // taken anew.
        test::make_file_with(data_path, "data");
        FindRecord found{};
        // The long name finds the file whatever its alias; PROGRA~1.TXT would give the identity of
        // the other file.
        ASSERT_TRUE(dos_find_first("C:\\DIR\\Program Data.txt", 0, &found));
        // Without birth times a file made again can't be told from the old one. The skip leaves
        // the whole test, including the check after the loop.
        if (std::string(c.name) == "deleted and made again" && found.identity.host.born_ns == 0)
            GTEST_SKIP() << "the file system keeps no birth times";
        // A binding is in place before the failing call, so that the checks below can show the
        // failure clears it too.
        ASSERT_TRUE(dos_bind_entry("C:\\DIR\\LONGDI~1", long_dir_b));
        c.change(data_path);
        EXPECT_FALSE(dos_bind_entry("C:\\DIR\\PROGRA~1.TXT", found.identity)) << c.name;
        EXPECT_EQ(dos_extended_error(), error_file_not_found) << c.name;
        EXPECT_EQ(host_of("C:\\DIR\\LONGDI~1"), tree / "dir/Long Dir A") << c.name;  // no binding left
        EXPECT_EQ(host_of("C:\\DIR\\PROGRA~1.TXT"), thief_path) << c.name;
    }
    // The identity is otherwise that of an existing directory, so the empty host name alone makes
    // the binding fail.
    FileIdentity nameless = long_dir_b;
    nameless.host_name[0] = '\0';
    EXPECT_FALSE(dos_bind_entry("C:\\DIR\\LONGDI~1", nameless));
}

TEST_F(FilesTest, DotEntriesBindToTheirOwnDirectories) {
    const auto found = find_all("C:\\SUB\\*.*");
    // Guards the two indexes below, which rely on the listing giving "." first and ".." second.
    ASSERT_GE(found.size(), 2u);
    EXPECT_TRUE(dos_bind_entry("C:\\SUB\\.", found[0].identity));
    EXPECT_TRUE(dos_bind_entry("C:\\SUB\\..", found[1].identity));
    // The identity of "." is SUB itself, which is not what ".." names, so the two can't be
    // exchanged.
    EXPECT_FALSE(dos_bind_entry("C:\\SUB\\..", found[0].identity));
}

TEST_F(FilesTest, DeleteIfSameLetsTheFileChangeButNotBeReplaced) {
    test::make_file_with(tree / "a.txt", "one");
    test::make_file_with(tree / "b.txt", "one");
    // Both identities are taken before a.txt is rewritten and b.txt replaced.
    const auto found = by_name(find_all("*.TXT"));
    test::make_file_with(tree / "a.txt", "written since");  // the same file, rewritten
    test::make_file_with(tree / "new", "other");
    ASSERT_EQ(::rename((tree / "new").c_str(), (tree / "b.txt").c_str()), 0);

    // The two deletions differ here: the size has gone from 3 bytes to 13, which the stricter one
    // refuses, while the other asks just whether it is still the same file.
    EXPECT_FALSE(dos_delete_file_if_unchanged("A.TXT", found.at("A.TXT").identity));
    EXPECT_TRUE(test::exists(tree / "a.txt"));
    EXPECT_TRUE(dos_delete_file_if_same("A.TXT", found.at("A.TXT").identity));
    EXPECT_FALSE(test::exists(tree / "a.txt"));
    EXPECT_FALSE(dos_delete_file_if_same("B.TXT", found.at("B.TXT").identity));
    // A replaced file is reported as not found, as if it had been deleted, and the file now under
    // its name is kept.
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
    EXPECT_EQ(test::read_file(tree / "b.txt"), "other");

    // Deleted and made again, perhaps with the same inode number.
    test::make_file_with(tree / "c.txt", "one");
    FindRecord c{};
    ASSERT_TRUE(dos_find_first("C.TXT", 0, &c));
    // The inode number may be used again, so without a birth time nothing would separate the new
    // file from the old.
    if (c.identity.host.born_ns == 0) GTEST_SKIP() << "the file system keeps no birth times";
    ::unlink((tree / "c.txt").c_str());
    test::make_file_with(tree / "c.txt", "one");
    EXPECT_FALSE(dos_delete_file_if_same("C.TXT", c.identity));
    EXPECT_TRUE(test::exists(tree / "c.txt"));
}

}  // namespace
}  // namespace zivo::files_test

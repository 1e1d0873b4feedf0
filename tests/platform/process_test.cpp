#include "platform/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/drives.h"

namespace zivo {
namespace {

using test::TempDir;

// The shell function cds into what ZIVO_CWD_FILE holds; zivo was in tree/dir.
class HandBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) start_cwd = cwd;
        test::make_dir(tree / "dir");
        test::start_drives_in("C=" + tree.path(), tree / "dir");
    }
    void TearDown() override {
        ::unsetenv("ZIVO_CWD_FILE");
        ::chdir(start_cwd.c_str());
    }
    void hand_back_to(const std::string &file) {
        ::setenv("ZIVO_CWD_FILE", file.c_str(), 1);
        dos_hand_back_directory();
    }
    std::string start_cwd;
    TempDir tree;
    TempDir shell;  // where the shell function keeps its file
};

TEST_F(HandBackTest, WritesARegularFileWhole) {
    const std::string file = shell / "cwd";
    hand_back_to(file);
    EXPECT_EQ(test::read_file(file), tree / "dir" + "\n");
    EXPECT_EQ(test::mode_of(file), 0600u);
    test::make_file_with(file, std::string(PATH_MAX, 'x'));  // longer than the path
    hand_back_to(file);
    EXPECT_EQ(test::read_file(file), tree / "dir" + "\n");
}

// The shell gets the whole host path of a folder however deep, past PATH_MAX.
TEST_F(HandBackTest, WritesTheWholePathOfADeepFolder) {
    const std::string root = tree / "a drive root with a long host name of its own";
    test::make_dir(root);
    test::start_drives_in("C=" + root, root);
    std::vector<std::string> names;
    std::string dos;
    for (int i = 0; dos.size() + 9 < 4050; ++i) {
        names.push_back("folder" + std::to_string(10 + i));
        dos += "\\" + names.back();
    }
    const std::string deep = test::make_dir_chain(root, names);
    ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
    ASSERT_TRUE(dos_change_directory(dos.c_str()));
    const std::string file = shell / "cwd";
    hand_back_to(file);
    EXPECT_EQ(test::read_file(file), deep + "\n");
}

TEST_F(HandBackTest, NeverWritesThroughALinkOrIntoAFifo) {
    test::make_file_with(shell / "victim", "victim");
    test::make_symlink(shell / "victim", shell / "link");
    test::make_symlink(shell / "nowhere", shell / "dangling");
    test::make_fifo(shell / "pipe");
    for (const char *name : {"link", "dangling", "pipe"}) hand_back_to(shell / name);  // none waits
    EXPECT_EQ(test::read_file(shell / "victim"), "victim");
    EXPECT_EQ(test::names_in(shell.path()), (std::vector<std::string>{"dangling", "link", "pipe", "victim"}));
}

// Writes stop after 5 bytes in a child: a part of the path would send the shell elsewhere.
TEST_F(HandBackTest, FailedWriteLeavesTheFileEmpty) {
    const std::string file = shell / "cwd";
    test::make_file_with(file, "/somewhere/else\n");
    const int result = test::in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{5, 5};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        hand_back_to(file);
        return 0;
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(test::read_file(file), "");
}

}  // namespace
}  // namespace zivo

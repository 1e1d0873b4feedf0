#include "platform/interpreter.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "keys.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host/host_paths.h"
#include "platform/terminal/terminal.h"

namespace zivo {
namespace {

using test::current_directory;
using test::host_cwd;
using test::key_capital_y;
using test::key_n;
using test::key_space;
using test::key_y;
using test::lstat_of;
using test::none_copied;
using test::one_copied;
using test::press_any_key;
using test::script_keys;
using test::TempDir;
using Lines = std::vector<std::string>;

std::vector<std::string> split(const std::string &line, std::size_t max_words = 16) {
    char storage[256];
    const char *words[16];
    const std::size_t count = split_command_line(line.c_str(), storage, sizeof storage, words, max_words);
    return std::vector<std::string>(words, words + count);
}

// The 8.3 name of the one file in a DOS directory.
std::string only_file_in(const std::string &dos_directory) {
    FindRecord record{};
    if (!dos_find_first((dos_directory + "\\*.*").c_str(), 0, &record)) return "<none>";
    const std::string name = record.name;
    return dos_find_next(&record) ? "<more than one>" : name;
}

struct timespec modified(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim : timespec{};
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A stand-in program: a shell script that writes its argument count and then
// each argument on a line of name.rec next to it, then exits with status.
void make_recorder(const std::string &directory, const std::string &name, int status = 0) {
    const std::string record = directory + "/" + name + ".rec";
    test::make_script(directory + "/" + name, "printf '%s\\n' \"$#\" > '" + record +
                                                  "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                  record + "'; done\nexit " + std::to_string(status));
}

// What the stand-in of that name recorded: its argument count, then its arguments.
Lines recorded(const std::string &directory, const std::string &name) {
    if (!test::exists(directory + "/" + name + ".rec")) return {};
    std::istringstream text(test::read_file(directory + "/" + name + ".rec"));
    Lines lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

TEST(SplitCommandLine, GivesTheWordsEachCommandTakes) {
    struct Case {
        const char *name;
        const char *line;
        Lines words;
    };
    const Case cases[] = {
        {"empty line", "", {}},
        {"blanks only", " \t  ", {}},
        {"program words split at every run of blanks", "  prog  a   b c  ", {"prog", "a", "b", "c"}},
        {"tabs separate words", "\tprog\ta\t\tb\t", {"prog", "a", "b"}},
        {"cd takes the rest as one word", "cd   My Long Folder  ", {"cd", "My Long Folder"}},
        {"chdir in capitals likewise", "CHDIR \\a b\\c\t", {"CHDIR", "\\a b\\c"}},
        {"bare cd", "cd   ", {"cd"}},
        {"tepo keeps inner blanks", "tepo C:\\My  File.txt ", {"tepo", "C:\\My  File.txt"}},
        {"list behind tabs", "\tList\tC:\\X Y\t", {"List", "C:\\X Y"}},
        {"copy: a source word and the rest as target",
         "copy  a.txt   D:\\new dir\\  ",
         {"copy", "a.txt", "D:\\new dir\\"}},
        {"copy without a target", "COPY a.txt   ", {"COPY", "a.txt"}},
        {"copy alone", "copy", {"copy"}},
        {"a longer name is an ordinary program", "copyall a b", {"copyall", "a", "b"}},
        {"cd only as a whole word", "cdrom a b", {"cdrom", "a", "b"}},
    };
    for (const Case &c : cases) EXPECT_EQ(split(c.line), c.words) << c.name;
}

TEST(SplitCommandLine, StopsAtMaxWords) {
    struct Case {
        const char *line;
        std::size_t max_words;
        Lines words;
    };
    const Case cases[] = {
        {"prog a b c d", 3, {"prog", "a", "b"}},
        {"prog a b", 3, {"prog", "a", "b"}},
        {"copy a b c", 2, {"copy", "a"}},
        {"cd x y", 1, {"cd"}},
        {"prog a", 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.line, c.max_words), c.words) << c.line << " / " << c.max_words;
}

// Storage of the exact size on the heap, so that a write past it is caught.
TEST(SplitCommandLine, CutsWordsToTheStorageAndNeverWritesPastIt) {
    struct Case {
        const char *line;
        std::size_t storage_size;
        Lines words;
    };
    const Case cases[] = {
        {"prog abc de", 12, {"prog", "abc", "de"}},
        {"prog abcdef ghi", 8, {"prog", "ab"}},
        {"prog abc", 5, {"prog"}},
        {"prog", 3, {"pr"}},
        {"cd long directory name", 10, {"cd", "long d"}},
        {"copy source target", 9, {"copy", "sou"}},
        {"prog", 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<char> storage(c.storage_size);
        const char *words[8];
        const std::size_t count = split_command_line(c.line, storage.data(), storage.size(), words, 8);
        Lines got;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_GE(words[i], storage.data()) << c.line;
            ASSERT_LT(words[i] + std::strlen(words[i]), storage.data() + storage.size()) << c.line;
            got.emplace_back(words[i]);
        }
        EXPECT_EQ(got, c.words) << c.line << " in " << c.storage_size;
    }
}

// Drive C holds the tree with C:\WORK current, drive D another directory with
// D:\IN current. COMSPEC and PAGER are unset and PATH is bin, then /bin and
// /usr/bin, so that only the built-in interpreter and our stand-ins run.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal_use_headless(25, 80);
        old_umask = ::umask(022);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", (bin.path() + ":/bin:/usr/bin").c_str(), 1);
        test::make_dir(tree / "work");
        test::make_dir(tree / "work/sub");
        test::make_dir(tree / "work/My Long Folder");
        test::make_file(tree / "notes.txt");
        test::make_dir(other / "in");
        test::start_drives_in("C=" + tree.path() + ";D=" + other.path(), tree / "work");
        ASSERT_TRUE(dos_change_directory("D:\\IN"));
    }
    void TearDown() override {
        ::umask(old_umask);
        ::chdir(start_cwd.c_str());
    }

    struct Outcome {
        int status;
        std::string output;
    };
    static Outcome run(const std::string &line) {
        testing::internal::CaptureStdout();
        const int status = run_command(line.c_str());
        return {status, testing::internal::GetCapturedStdout()};
    }

    test::KeptEnvironment kept_environment{"PATH", "PAGER", "COMSPEC"};
    std::string start_cwd = host_cwd();
    mode_t old_umask = 022;
    TempDir tree;
    TempDir other;
    TempDir bin;
};

TEST_F(InterpreterTest, EmptyLineDoesNothing) {
    script_keys({key_space});
    const Outcome outcome = run("   ");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(terminal_keys_left(), 1u);
}

TEST_F(InterpreterTest, CdChangesTheDirectoryOfItsDriveAndTheHostDirectory) {
    struct Case {
        const char *line;
        const char *directory;
        std::string host;
    };
    const Case cases[] = {
        {"cd My Long Folder", "WORK\\MYLONG~1", tree / "work/My Long Folder"},
        {"cd   mylong~1  ", "WORK\\MYLONG~1", tree / "work/My Long Folder"},
        {"CD sub", "WORK\\SUB", tree / "work/sub"},
        {"chdir C:\\WORK\\SUB\\", "WORK\\SUB", tree / "work/sub"},
        {"cd ..", "", tree.path()},
        {"ChDir \\", "", tree.path()},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(dos_change_directory("C:\\WORK"));
        script_keys({key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 0) << c.line;
        EXPECT_EQ(outcome.output, "") << c.line;
        EXPECT_EQ(current_directory(), c.directory) << c.line;
        EXPECT_EQ(host_cwd(), c.host) << c.line;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterTest, BareCdPrintsTheCurrentDirectory) {
    EXPECT_EQ(run("cd").output, "C:\\WORK\n");
    ASSERT_TRUE(dos_change_directory("\\"));
    const Outcome outcome = run("cd  ");
    EXPECT_EQ(outcome.output, "C:\\\n");
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(InterpreterTest, CdOnAnotherDriveLeavesTheCurrentDriveAlone) {
    test::make_dir(other / "in/Deep Dir");
    EXPECT_EQ(run("cd D:\\IN\\Deep Dir").status, 0);
    EXPECT_EQ(current_directory(4), "IN\\DEEPDI~1");
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(current_directory(), "WORK");
    EXPECT_EQ(host_cwd(), tree / "work");
    EXPECT_EQ(run("cd").output, "C:\\WORK\n");
}

TEST_F(InterpreterTest, CdThatFailsSaysSoAndWaitsForAKey) {
    for (const char *line : {"cd \\nosuch", "cd \\notes.txt", "cd E:\\", "cd sub\\..\\nosuch"}) {
        script_keys({key_space, key_space});
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, 1) << line;
        EXPECT_EQ(outcome.output, std::string("Invalid directory\n") + press_any_key) << line;
        EXPECT_EQ(terminal_keys_left(), 1u) << line;
        EXPECT_EQ(current_directory(), "WORK") << line;
        EXPECT_EQ(host_cwd(), tree / "work") << line;
        terminal_use_headless(25, 80);
    }
}

class InterpreterCopyTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        test::make_file_with(tree / "work/report.txt", "report text\n");
        ::chmod((tree / "work/report.txt").c_str(), 0666);
        test::set_mtime(tree / "work/report.txt", 2001, 2, 3, 4, 5, 6);
        test::make_file_with(tree / "work/sub/inner.txt", "inner\n");
        ::chmod((tree / "work/sub/inner.txt").c_str(), 0640);
        test::set_mtime(tree / "work/sub/inner.txt", 1999, 12, 31, 23, 59, 58);
        test::make_dir(tree / "long");
        test::make_file_with(tree / "long/Long Report Name.text", "long\n");
        ::chmod((tree / "long/Long Report Name.text").c_str(), 0755);
        test::set_mtime(tree / "long/Long Report Name.text", 2010, 6, 7, 8, 9, 10);
    }
};

TEST_F(InterpreterCopyTest, CopiesOneFileKeepingItsModeAndTime) {
    const std::string long_alias = "C:\\LONG\\" + only_file_in("C:\\LONG");
    struct Case {
        const char *name;
        std::string line;
        std::string source;
        std::string target;
    };
    const Case cases[] = {
        {"drive alone: its current directory", "copy report.txt D:", tree / "work/report.txt",
         other / "in/report.txt"},
        {"drive root", "copy report.txt d:\\", tree / "work/report.txt", other / "report.txt"},
        {"directory", "copy report.txt sub", tree / "work/report.txt", tree / "work/sub/report.txt"},
        {"directory with a backslash", "copy C:\\WORK\\REPORT.TXT \\long\\", tree / "work/report.txt",
         tree / "long/report.txt"},
        {"new name", "copy report.txt sub\\renamed.doc", tree / "work/report.txt",
         tree / "work/sub/renamed.doc"},
        {"new name with a blank", "copy report.txt D:\\IN\\new name.txt", tree / "work/report.txt",
         other / "in/new name.txt"},
        {"empty target: the current directory", "copy sub\\inner.txt", tree / "work/sub/inner.txt",
         tree / "work/inner.txt"},
        {"trailing blanks are no target", "copy sub\\inner.txt   ", tree / "work/sub/inner.txt",
         tree / "work/inner.txt"},
        {"long source by its alias keeps its host name", "copy " + long_alias + " D:",
         tree / "long/Long Report Name.text", other / "in/Long Report Name.text"},
    };
    for (const Case &c : cases) {
        script_keys({key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.output, one_copied) << c.name;
        ASSERT_TRUE(test::exists(c.target)) << c.name;
        EXPECT_EQ(test::read_file(c.target), test::read_file(c.source)) << c.name;
        EXPECT_EQ(test::mode_of(c.target), test::mode_of(c.source)) << c.name;
        EXPECT_TRUE(same_time(modified(c.target), modified(c.source))) << c.name;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.name;
        for (const std::string &name : test::names_in(c.target.substr(0, c.target.rfind('/'))))
            EXPECT_NE(name.rfind(".zivo-", 0), 0u) << c.name << ": " << name;
        ::unlink(c.target.c_str());
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterCopyTest, AsksBeforeReplacingAnExistingFile) {
    const std::string refused = none_copied + std::string(press_any_key);
    struct Case {
        const char *name;
        std::vector<std::uint16_t> script;
        mode_t mode;
        const char *echo;
        bool replaced;
        std::string after;
    };
    const Case cases[] = {
        {"no", {key_n, key_space}, 0600, "n", false, refused},
        {"yes", {key_y}, 0600, "y", true, one_copied},
        {"yes in capitals", {key_capital_y}, 0600, "Y", true, one_copied},
        {"Esc echoes nothing", {}, 0600, "", false, refused},
        {"read-only target",
         {key_y, key_space},
         0444,
         "y",
         false,
         "Access denied - D:\\IN\\REPORT.TXT\n" + refused},
    };
    const std::string target = other / "in/report.txt";
    for (const Case &c : cases) {
        test::make_file_with(target, "older\n");
        ::chmod(target.c_str(), c.mode);
        test::set_mtime(target, 2020, 1, 1);
        terminal_script_keys(c.script.data(), c.script.size());
        const Outcome outcome = run("copy report.txt D:\\IN\\REPORT.TXT");
        EXPECT_EQ(outcome.output, "Overwrite " + target + " (Yes/No)? " + c.echo + "\n" + c.after) << c.name;
        EXPECT_EQ(outcome.status, c.replaced ? 0 : 1) << c.name;
        EXPECT_EQ(test::read_file(target), c.replaced ? "report text\n" : "older\n") << c.name;
        EXPECT_EQ(test::mode_of(target), c.mode) << c.name;  // a replaced file keeps its own bits
        if (c.replaced) {
            EXPECT_TRUE(same_time(modified(target), modified(tree / "work/report.txt"))) << c.name;
        }
        EXPECT_EQ(terminal_keys_left(), 0u) << c.name;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterCopyTest, RefusesWhatCannotBeCopied) {
    test::make_dir(other / "in/report.txt");
    struct Case {
        const char *line;
        std::string message;
    };
    const Case cases[] = {
        {"copy report.txt", "File cannot be copied onto itself"},
        {"copy report.txt .", "File cannot be copied onto itself"},
        {"copy report.txt \\WORK\\Report.TXT", "File cannot be copied onto itself"},
        {"copy sub\\..\\report.txt C:\\work", "File cannot be copied onto itself"},
        {"copy nosuch.txt D:", "File not found - nosuch.txt"},
        {"copy \\nosuch\\a.txt D:", "File not found - \\nosuch\\a.txt"},
        {"copy sub D:\\", "File not found - sub"},
        {"copy report.txt \\nosuch\\copy.txt", "Invalid path - \\nosuch\\copy.txt"},
        {"copy report.txt E:", "Invalid drive specification"},
        {"copy report.txt D:", "Access denied - D:"},
        {"copy", "Required parameter missing"},
    };
    for (const Case &c : cases) {
        script_keys({key_space, key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 1) << c.line;
        EXPECT_EQ(outcome.output, c.message + "\n" + none_copied + press_any_key) << c.line;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        EXPECT_EQ(test::read_file(tree / "work/report.txt"), "report text\n") << c.line;
        terminal_use_headless(25, 80);
    }
    EXPECT_FALSE(test::exists(tree / "nosuch"));
    EXPECT_FALSE(test::exists(other / "sub"));
    EXPECT_FALSE(test::exists(other / "report.txt"));
}

// A viewer that exists, and a file whose host name would do harm in a shell.
class InterpreterViewTest : public InterpreterTest {
protected:
    static constexpr const char *odd_name = "it's a;touch PWNED & $(touch PWNED) `touch PWNED`.txt";

    void SetUp() override {
        InterpreterTest::SetUp();
        test::make_dir(tree / "work/odd");
        test::make_file_with(tree / "work/odd" + "/" + odd_name, "odd\n");
        test::make_file_with(tree / "work/Plain Long Name.txt", "plain\n");
    }

    bool pwned() const {
        for (const std::string &directory : {tree.path(), tree / "work", tree / "work/odd", bin.path()})
            if (test::exists(directory + "/PWNED")) return true;
        return false;
    }
};

TEST_F(InterpreterViewTest, TepoAndListGiveTheirProgramExactlyTheHostPath) {
    const std::string odd_alias = only_file_in("C:\\WORK\\ODD");
    ASSERT_NE(odd_alias.find('~'), std::string::npos) << odd_alias;
    const std::string odd_host = tree / "work/odd" + "/" + odd_name;
    make_recorder(bin.path(), "tepo");
    make_recorder(bin.path(), "list");
    make_recorder(bin.path(), "pager");
    ::setenv("PAGER", "pager", 1);
    struct Case {
        std::string line;
        const char *program;
        std::string host;
    };
    const Case cases[] = {
        {"tepo C:\\WORK\\ODD\\" + odd_alias, "tepo", odd_host},
        {"list odd\\" + odd_alias + "  ", "list", odd_host},
        {"tepo C:\\WORK\\Plain Long Name.txt", "tepo", tree / "work/Plain Long Name.txt"},
        {"list \\WORK\\PLAINL~1.TXT", "list", tree / "work/Plain Long Name.txt"},
    };
    for (const Case &c : cases) {
        ::unlink((bin / (std::string(c.program) + ".rec")).c_str());
        script_keys({key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 0) << c.line;
        EXPECT_EQ(outcome.output, "") << c.line;
        EXPECT_EQ(recorded(bin.path(), c.program), (Lines{"1", c.host})) << c.line;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        terminal_use_headless(25, 80);
    }
    EXPECT_TRUE(recorded(bin.path(), "pager").empty());
    EXPECT_FALSE(pwned());
}

// PATH is only the stand-ins' directory here, so that no installed viewer or
// pager is found.
TEST_F(InterpreterViewTest, WithoutTheViewerThePagerShowsTheFile) {
    const std::string host = tree / "work/odd" + "/" + odd_name;
    const std::string line = "tepo C:\\WORK\\ODD\\" + only_file_in("C:\\WORK\\ODD");
    struct Case {
        const char *name;
        const char *pager;
        std::vector<const char *> installed;
        const char *runs;
        Lines arguments;
    };
    const Case cases[] = {
        {"PAGER with an argument", "pager -x", {"pager", "less", "more"}, "pager", {"2", "-x", host}},
        {"PAGER split at runs of blanks",
         " \tpager  -x\t-y ",
         {"pager", "less"},
         "pager",
         {"3", "-x", "-y", host}},
        {"no PAGER: less", nullptr, {"pager", "less", "more"}, "less", {"1", host}},
        {"empty PAGER: less", "", {"less", "more"}, "less", {"1", host}},
        {"PAGER not installed: less", "nosuch -x", {"less", "more"}, "less", {"1", host}},
        {"no less: more", nullptr, {"more"}, "more", {"1", host}},
    };
    for (const Case &c : cases) {
        TempDir path;
        for (const char *program : c.installed) make_recorder(path.path(), program);
        ::setenv("PATH", path.path().c_str(), 1);
        if (c.pager != nullptr)
            ::setenv("PAGER", c.pager, 1);
        else
            ::unsetenv("PAGER");
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.output, "") << c.name;
        for (const char *program : c.installed)
            EXPECT_EQ(recorded(path.path(), program), program == std::string(c.runs) ? c.arguments : Lines{})
                << c.name << ": " << program;
    }
    EXPECT_FALSE(pwned());
}

TEST_F(InterpreterViewTest, NoViewerAndNoPagerIsABadCommand) {
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("PAGER", "nosuch", 1);
    for (const char *line : {"list \\notes.txt", "tepo"}) {
        script_keys({key_space, key_space});
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, -1) << line;
        EXPECT_EQ(outcome.output, std::string("Bad command or file name\n") + press_any_key) << line;
        EXPECT_EQ(terminal_keys_left(), 1u) << line;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterTest, ProgramGetsItsDosPathsAsHostPaths) {
    test::make_file(tree / "work/sub/inner.txt");
    make_recorder(bin.path(), "prog");
    const Outcome outcome = run("prog  C:\\WORK\\SUB\\INNER.TXT\tsub\\inner.txt  D: -x plain x:y C:/x /tmp");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(recorded(bin.path(), "prog"),
              (Lines{"8", tree / "work/sub/inner.txt", tree / "work/sub/inner.txt", other / "in", "-x",
                     "plain", "x:y", tree / "x", "/tmp"}));
}

TEST_F(InterpreterTest, ProgramIsNeverRunThroughAShell) {
    make_recorder(bin.path(), "prog");
    const Outcome outcome = run("prog a;touch PWNED $(touch PWNED) `touch` 'q' \"r\" & >out");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(recorded(bin.path(), "prog"),
              (Lines{"9", "a;touch", "PWNED", "$(touch", "PWNED)", "`touch`", "'q'", "\"r\"", "&", ">out"}));
    EXPECT_FALSE(test::exists(tree / "work/PWNED"));
    EXPECT_FALSE(test::exists(tree / "work/out"));
}

TEST_F(InterpreterTest, BatchFileComesFromPath) {
    make_recorder(bin.path(), "tool.bat");
    EXPECT_EQ(run("tool.bat one").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tool.bat"), (Lines{"1", "one"}));
    // sh needs no execute permission, along PATH as in the current directory.
    ::unlink((bin / "tool.bat.rec").c_str());
    ::chmod((bin / "tool.bat").c_str(), 0644);
    EXPECT_EQ(run("tool.bat two").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tool.bat"), (Lines{"1", "two"}));
}

TEST_F(InterpreterTest, WhatCannotBeFoundIsABadCommand) {
    test::make_file(bin / "plain", 10, 0644);
    test::make_dir(tree / "work/dir.bat");
    for (const char *line :
         {"nosuch", "nosuch.bat", "dir.bat", "plain", "C:\\NOTES.TXT", "\\nosuch\\x.bat"}) {
        script_keys({key_space, key_space});
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, -1) << line;
        EXPECT_EQ(outcome.output, std::string("Bad command or file name\n") + press_any_key) << line;
        EXPECT_EQ(terminal_keys_left(), 1u) << line;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterTest, FailedProgramWaitsForAKey) {
    struct Case {
        const char *body;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"echo shown; exit 1", 1},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case &c : cases) {
        test::make_script(bin / "prog", c.body);
        script_keys({key_space, key_space});
        const Outcome outcome = run("prog");
        EXPECT_EQ(outcome.status, c.status) << c.body;
        const bool waited = c.status != 0;
        EXPECT_EQ(outcome.output.find("Press any key to continue . . .") != std::string::npos, waited)
            << c.body;
        EXPECT_EQ(terminal_keys_left(), waited ? 1u : 2u) << c.body;
        if (c.status == 1) {
            EXPECT_EQ(outcome.output, std::string("shown\n") + press_any_key);
        }
        terminal_use_headless(25, 80);
    }
}

// The line "cd \" shows who ran it: only the built-in interpreter changes C's directory.
TEST_F(InterpreterTest, ComspecThenCommandComThenTheBuiltInInterpreter) {
    TempDir shells;
    make_recorder(shells.path(), "shell");
    make_recorder(shells.path(), "failing", 4);
    test::make_file(shells / "not-executable", 10, 0644);
    struct Case {
        const char *name;
        std::optional<std::string> comspec;
        bool command_com;
        const char *runs;
        int status;
    };
    const Case cases[] = {
        {"COMSPEC as a path", shells / "shell", true, "shell", 0},
        {"COMSPEC as a name along PATH", "shell", true, "shell", 0},
        {"COMSPEC's status is the result", shells / "failing", true, "failing", 4},
        {"COMSPEC missing", shells / "nosuch", true, "command.com", 0},
        {"COMSPEC not executable", shells / "not-executable", true, "command.com", 0},
        {"COMSPEC empty", "", true, "command.com", 0},
        {"no COMSPEC", std::nullopt, true, "command.com", 0},
        {"nothing: built in", shells / "nosuch", false, nullptr, 0},
    };
    for (const Case &c : cases) {
        TempDir path;
        if (c.command_com) make_recorder(path.path(), "command.com");
        ::setenv("PATH", (path.path() + ":" + shells.path()).c_str(), 1);
        if (c.comspec)
            ::setenv("COMSPEC", c.comspec->c_str(), 1);
        else
            ::unsetenv("COMSPEC");
        for (const char *name : {"shell", "failing"})
            ::unlink((shells / (std::string(name) + ".rec")).c_str());
        ASSERT_TRUE(dos_change_directory("C:\\WORK"));
        script_keys({key_space});
        const Outcome outcome = run("cd \\");
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(terminal_keys_left(), c.status != 0 ? 0u : 1u) << c.name;
        const Lines handed_over{"2", "/c", "cd \\"};
        auto expected = [&](const char *program) {
            return c.runs != nullptr && std::string(c.runs) == program ? handed_over : Lines{};
        };
        for (const char *program : {"shell", "failing"})
            EXPECT_EQ(recorded(shells.path(), program), expected(program)) << c.name << ": " << program;
        EXPECT_EQ(recorded(path.path(), "command.com"), expected("command.com")) << c.name;
        EXPECT_EQ(current_directory(), c.runs == nullptr ? "" : "WORK") << c.name;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterCopyTest, CopyOverAPlantedLinkReplacesTheLink) {
    TempDir outside;
    test::make_file_with(outside / "victim", "victim");
    const std::string target = other / "in/report.txt";
    for (const std::string &link_to : {outside / "victim", outside / "nowhere"}) {
        test::make_symlink(link_to, target);
        script_keys({key_y});
        const Outcome outcome = run("copy report.txt D:\\IN\\REPORT.TXT");
        EXPECT_EQ(outcome.output, "Overwrite " + target + " (Yes/No)? y\n" + one_copied) << link_to;
        EXPECT_EQ(outcome.status, 0) << link_to;
        EXPECT_TRUE(S_ISREG(lstat_of(target).st_mode)) << link_to;
        EXPECT_EQ(test::read_file(target), "report text\n") << link_to;
        EXPECT_EQ(test::mode_of(target), 0666u) << link_to;  // the source's, as a new file
        EXPECT_EQ(test::read_file(outside / "victim"), "victim") << link_to;
        EXPECT_EQ(test::names_in(outside.path()), Lines{"victim"}) << link_to;
        EXPECT_EQ(test::names_in(other / "in"), Lines{"report.txt"}) << link_to;
        ::unlink(target.c_str());
        terminal_use_headless(25, 80);
    }
}

// The null device is a node of the fixture's own, so that a fault here never touches /dev.
TEST_F(InterpreterCopyTest, RefusesToCopyOntoADeviceOrFifo) {
    test::make_fifo(other / "in/pipe");
    const bool device = ::mknod((other / "in/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    std::vector<std::string> targets = {"D:\\IN\\PIPE", "D:pipe", other / "in/pipe"};
    if (device) targets.insert(targets.end(), {"D:\\IN\\NULL", other / "in/null"});
    for (const std::string &target : targets) {
        script_keys({key_space, key_space});
        const Outcome outcome = run("copy report.txt " + target);
        EXPECT_EQ(outcome.status, 1) << target;
        EXPECT_EQ(outcome.output, "Access denied - " + target + "\n" + none_copied + press_any_key) << target;
        EXPECT_EQ(terminal_keys_left(), 1u) << target;
        terminal_use_headless(25, 80);
    }
    EXPECT_TRUE(S_ISFIFO(lstat_of(other / "in/pipe").st_mode));
    if (device) {
        EXPECT_TRUE(S_ISCHR(lstat_of(other / "in/null").st_mode));
    }
    EXPECT_EQ(test::names_in(other / "in"), (device ? Lines{"null", "pipe"} : Lines{"pipe"}));
    if (!device) GTEST_SKIP() << "a device node needs root; the FIFO cases ran";
}

TEST_F(InterpreterCopyTest, FullDiskKeepsTheOldTargetAndLeavesNoPart) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::make_file_with(tree / "work/big.bin", std::string(200000, 'b'));
    test::make_file_with(disk / "big.bin", "old bytes");
    test::start_drives_in("C=" + tree.path() + ";D=" + disk.path(), tree / "work");
    const std::string failed = std::string("Insufficient disk space\n") + none_copied + press_any_key;
    script_keys({key_y, key_space});
    Outcome outcome = run("copy big.bin D:\\");
    EXPECT_EQ(outcome.output, "Overwrite " + disk / "big.bin" + " (Yes/No)? y\n" + failed);
    EXPECT_EQ(test::read_file(disk / "big.bin"), "old bytes");
    EXPECT_EQ(test::names_in(disk.path()), Lines{"big.bin"});
    terminal_use_headless(25, 80);
    script_keys({key_space});
    outcome = run("copy big.bin D:\\new.bin");
    EXPECT_EQ(outcome.output, failed);
    EXPECT_EQ(test::names_in(disk.path()), Lines{"big.bin"});
}

// C:\WORK listed "Program Data.txt" as PROGRA~1.TXT and "Long Dir B" as
// LONGDI~1; "Program A.txt" and "Long Dir A" have taken those aliases since.
TEST_F(InterpreterTest, CommandsReachTheBoundEntry) {
    test::make_file_with(tree / "work/Program Data.txt", "data");
    test::make_dir(tree / "work/Long Dir B");
    FindRecord data{};
    FindRecord long_dir_b{};
    ASSERT_TRUE(dos_find_first("C:\\WORK\\PROGRA~1.TXT", 0, &data));
    ASSERT_TRUE(dos_find_first("C:\\WORK\\LONGDI~1", attr_directory, &long_dir_b));
    test::make_file_with(tree / "work/Program A.txt", "thief");
    test::make_dir(tree / "work/Long Dir A");
    host::forget_listings();
    make_recorder(bin.path(), "tepo");

    ASSERT_TRUE(dos_bind_entry("C:\\WORK\\PROGRA~1.TXT", data.identity));
    EXPECT_EQ(run("tepo C:\\WORK\\PROGRA~1.TXT").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tepo"), (Lines{"1", tree / "work/Program Data.txt"}));
    script_keys({key_space});
    EXPECT_EQ(run("copy C:\\WORK\\PROGRA~1.TXT D:").output, one_copied);
    EXPECT_EQ(test::read_file(other / "in/Program Data.txt"), "data");

    ASSERT_TRUE(dos_bind_entry("C:\\WORK\\LONGDI~1", long_dir_b.identity));
    EXPECT_EQ(run("cd C:\\WORK\\LONGDI~1").status, 0);
    EXPECT_EQ(host_cwd(), tree / "work/Long Dir B");
}

// The working directory follows the folder browsed: an empty or relative
// element of PATH, or a relative program path, would run what lies there.
TEST_F(InterpreterTest, NothingRunsFromTheWorkingDirectoryUnlessPathNamesIt) {
    test::make_file(tree / "notes.txt");
    for (const std::string &directory : {tree / "work", tree / "work/sub", bin.path()})
        for (const char *name : {"tepo", "x.bat", "prog", "pager", "shell"}) make_recorder(directory, name);
    ::setenv("PATH", (":.:sub::" + bin.path() + ":").c_str(), 1);
    EXPECT_EQ(run("tepo C:\\NOTES.TXT").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tepo"), (Lines{"1", tree / "notes.txt"}));
    EXPECT_EQ(run("x.bat one").status, 0);
    EXPECT_EQ(recorded(bin.path(), "x.bat"), (Lines{"1", "one"}));
    // A relative PAGER or COMSPEC: the one on PATH, or the built-in interpreter.
    ::unlink((bin / "tepo").c_str());
    ::setenv("PAGER", "./pager", 1);
    make_recorder(bin.path(), "less");
    EXPECT_EQ(run("tepo C:\\NOTES.TXT").status, 0);
    EXPECT_EQ(recorded(bin.path(), "less"), (Lines{"1", tree / "notes.txt"}));
    ::setenv("COMSPEC", "./shell", 1);
    EXPECT_EQ(run("cd sub").status, 0);
    EXPECT_EQ(current_directory(), "WORK\\SUB");
    ASSERT_TRUE(dos_change_directory("C:\\WORK"));
    ::unsetenv("COMSPEC");
    for (const char *line :
         {"sub/prog", "./prog", "sub\\prog", ".\\prog", "C:prog", "./x.bat", "sub\\x.bat"}) {
        script_keys({key_space});
        EXPECT_EQ(run(line).status, -1) << line;
        terminal_use_headless(25, 80);
    }
    ::setenv("PATH", ":.:sub", 1);
    for (const char *line : {"prog", "x.bat"}) {
        script_keys({key_space});
        EXPECT_EQ(run(line).status, -1) << line;
        terminal_use_headless(25, 80);
    }
    for (const std::string &directory : {tree / "work", tree / "work/sub"})
        for (const char *name : {"tepo", "x.bat", "prog", "pager", "shell"})
            EXPECT_TRUE(recorded(directory, name).empty()) << directory << ": " << name;
    // An absolute path runs as it is.
    EXPECT_EQ(run("C:\\WORK\\SUB\\PROG").status, 0);
    EXPECT_EQ(recorded(tree / "work/sub", "prog"), Lines{"0"});
}

// zivouser.bat comes from the config folder, then from PATH; sh runs it (it
// needs no execute bit) in the working directory, with DOS paths as host paths.
TEST_F(InterpreterTest, UserBatchFileComesFromTheConfigFolderThenPath) {
    test::KeptEnvironment kept_homes{"XDG_CONFIG_HOME", "HOME"};
    TempDir config;
    TempDir empty_config;
    TempDir home;
    TempDir empty_path;
    const std::string folders[] = {config / "zivo", home / ".config/zivo", bin.path(), tree / "work",
                                   tree / "work/rel/zivo"};
    test::make_dir(home / ".config");
    test::make_dir(tree / "work/rel");
    for (const std::string &folder : folders) {
        if (!test::exists(folder)) test::make_dir(folder);
        test::make_file_with(folder + "/zivouser.bat",
                             "printf '%s\\n' \"$PWD\" \"$@\" > '" + folder + "/ran'\n");
    }
    struct Case {
        const char *name;
        std::optional<std::string> xdg;
        std::string path;
        std::string runs;  // empty: nothing
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME first", config.path(), bin.path(), config / "zivo"},
        {"then PATH, not HOME", empty_config.path(), bin.path(), bin.path()},
        {"no XDG_CONFIG_HOME: HOME", std::nullopt, bin.path(), home / ".config/zivo"},
        {"an empty one: HOME", "", bin.path(), home / ".config/zivo"},
        {"a relative one: HOME", "rel", bin.path(), home / ".config/zivo"},
        {"never the working directory", empty_config.path(), empty_path.path(), ""},
    };
    ::setenv("HOME", home.path().c_str(), 1);
    for (const Case &c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("PATH", c.path.c_str(), 1);
        for (const char *line : {"zivouser.bat C:\\NOTES.TXT", "ZIVOUSER.BAT C:\\NOTES.TXT"}) {
            for (const std::string &folder : folders) ::unlink((folder + "/ran").c_str());
            script_keys({key_space});
            const Outcome outcome = run(line);
            EXPECT_EQ(outcome.status, c.runs.empty() ? -1 : 0) << c.name << ": " << line;
            for (const std::string &folder : folders)
                EXPECT_EQ(test::read_file(folder + "/ran"),
                          folder == c.runs ? tree / "work" + "\n" + tree / "notes.txt" + "\n" : "")
                    << c.name << ": " << line << " in " << folder;
            terminal_use_headless(25, 80);
        }
    }
}

// A drive whose folder is missing says so, as DOS does, and nothing is made
// anywhere meanwhile.
TEST_F(InterpreterCopyTest, ADriveThatIsNotReadySaysSo) {
    const std::string usb = other / "usb";
    test::start_drives_in("C=" + tree.path() + ";D=" + other.path() + ";E=" + usb, tree / "work");
    const std::string not_ready = "Not ready reading drive E\n";
    struct Case {
        const char *line;
        std::string output;
    };
    const Case cases[] = {
        {"copy report.txt E:", not_ready + none_copied},
        {"copy report.txt e:\\new.txt", not_ready + none_copied},
        {"copy E:\\REPORT.TXT D:", not_ready + none_copied},
        {"cd E:\\", not_ready},
        {"tepo E:\\REPORT.TXT", not_ready},
    };
    make_recorder(bin.path(), "tepo");
    for (const Case &c : cases) {
        script_keys({key_space, key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 1) << c.line;
        EXPECT_EQ(outcome.output, c.output + press_any_key) << c.line;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        terminal_use_headless(25, 80);
    }
    EXPECT_TRUE(recorded(bin.path(), "tepo").empty());
    EXPECT_FALSE(test::exists(usb));
    EXPECT_EQ(test::names_in(other.path()), (Lines{"in"}));
    EXPECT_EQ(current_directory(), "WORK");
}

// A command line of the longest DOS path and a reply: copy, cd and programs
// get every path whole, and a path on the way never runs into the next.
TEST_F(InterpreterCopyTest, LongestPathsReachTheirCommandsWhole) {
    std::vector<std::string> names;
    std::string dos = "C:\\WORK";
    while (dos.size() + 9 + 13 < dos_max_path - 1) {
        names.push_back("LEVEL" + std::to_string(100 + names.size()));
        dos += "\\" + names.back();
    }
    const std::string bottom = test::make_dir_chain(tree / "work", names);
    test::make_file_with(bottom + "/Source.txt", "from the bottom\n");
    const std::string source = dos + "\\SOURCE.TXT";
    ASSERT_GE(source.size(), dos_max_path - 22);
    const std::string reply = "D:\\IN\\" + std::string(69, 'r') + ".txt";  // 79 characters
    ASSERT_EQ(reply.size(), 79u);

    script_keys({key_space});
    Outcome outcome = run("copy " + source + " " + reply);
    EXPECT_EQ(outcome.output, one_copied);
    EXPECT_EQ(test::read_file(other / "in" + "/" + std::string(69, 'r') + ".txt"), "from the bottom\n");
    script_keys({key_space});
    outcome = run("copy " + reply + "  " + dos + "\\copied.txt");
    EXPECT_EQ(outcome.output, one_copied);
    EXPECT_EQ(test::read_file(bottom + "/copied.txt"), "from the bottom\n");

    make_recorder(bin.path(), "prog");
    EXPECT_EQ(run("prog " + source + " " + reply).status, 0);
    EXPECT_EQ(recorded(bin.path(), "prog"),
              (Lines{"2", bottom + "/Source.txt", other / "in" + "/" + std::string(69, 'r') + ".txt"}));

    script_keys({key_space});
    EXPECT_EQ(run("cd " + dos).status, 0);
    EXPECT_EQ(run("cd").output, dos + "\n");
    EXPECT_EQ(test::read_file("Source.txt"), "from the bottom\n");  // the host directory followed
}

}  // namespace
}  // namespace zivo

#include "platform/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "platform/host/host_paths.h"

namespace zivo::interpreter_test {
namespace {

// Copies the words into strings before storage, which they point into, goes out of scope.
// max_words must not exceed 16, the size of the words array, because the splitter is told only
// max_words and not the real size.
std::vector<std::string> split(const std::string &line, std::size_t max_words = 16) {
    char storage[256];
    const char *words[16];
    const std::size_t count = split_command_line(line.c_str(), storage, sizeof storage, words, max_words);
    return std::vector<std::string>(words, words + count);
}

// The number of words depends on the command. cd, chdir, tepo and list take the rest of the line
// as one word, copy takes one source word and then the rest, and other names split at blanks.
// Inner blanks of such a rest stay as typed while blanks at both its ends go, so "tepo C:\My
// File.txt " keeps its two spaces.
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

// Words beyond the limit are dropped, not joined to the last one: "copy a b c" with a limit of 2
// gives "copy" and "a". The command word counts too, so a limit of 1 leaves "cd" alone and 0 gives
// nothing.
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
    // Each word costs its length plus a terminator. "prog abc de" needs 5 + 4 + 3 = 12 bytes and
    // just fits; with 8, "prog" takes 5 and the 3 left hold "ab". With 5 nothing is left after
    // "prog", so the next word is left out instead of coming back empty.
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
            // The word's start plus its length is the place of its terminator, so the strict
            // comparison requires the terminator itself to lie inside the storage.
            ASSERT_LT(words[i] + std::strlen(words[i]), storage.data() + storage.size()) << c.line;
            got.emplace_back(words[i]);
        }
        EXPECT_EQ(got, c.words) << c.line << " in " << c.storage_size;
    }
}

// The scripted key must still be there afterwards, which shows that a blank line neither waits at
// a prompt nor counts as a bad command.
TEST_F(InterpreterTest, EmptyLineDoesNothing) {
    script_keys({key_space});
    const Outcome outcome = run("   ");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(terminal_keys_left(), 1u);
}

TEST_F(InterpreterTest, CdChangesTheDirectoryOfItsDriveAndTheHostDirectory) {
    // The directory is expected without drive letter or leading backslash, so the root of C is the
    // empty string. The host column is the folder the process itself must have moved to.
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
        // Relative lines such as "cd sub" and "cd .." are meant from C:\WORK, and the case before
        // has moved away from it.
        ASSERT_TRUE(dos_change_directory("C:\\WORK"));
        script_keys({key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 0) << c.line;
        EXPECT_EQ(outcome.output, "") << c.line;
        EXPECT_EQ(current_directory(), c.directory) << c.line;
        EXPECT_EQ(host_cwd(), c.host) << c.line;
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        // The successful case leaves its key unread, so the terminal is set up again before the
        // next case scripts and counts its own.
        terminal_use_headless(25, 80);
    }
}

// At the root the printed path keeps its backslash, "C:\", while below it there is none at the
// end, as in "C:\WORK".
TEST_F(InterpreterTest, BareCdPrintsTheCurrentDirectory) {
    EXPECT_EQ(run("cd").output, "C:\\WORK\n");
    ASSERT_TRUE(dos_change_directory("\\"));
    const Outcome outcome = run("cd  ");
    EXPECT_EQ(outcome.output, "C:\\\n");
    EXPECT_EQ(outcome.status, 0);
}

// Drives are numbered from 1 for A, so 4 asks for D and 3 is C. Changing D's directory must move
// neither the current drive nor the host's working directory, as the last bare cd confirms.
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
    // The ways to fail are a missing directory, a file in place of a directory, a drive that was
    // not set up, and a path that goes down and up again before it fails. After the last one the
    // current directory must not be left partly changed.
    for (const char *line : {"cd \\nosuch", "cd \\notes.txt", "cd E:\\", "cd sub\\..\\nosuch"}) {
        // Two keys are scripted and one must remain: the prompt takes exactly one key, and a
        // second wait would show up as a count of 0.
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

// A viewer that exists, and a file whose host name would do harm in a shell.
class InterpreterViewTest : public InterpreterTest {
protected:
    // The quote would end a quoted string, and the semicolon, ampersand, $( ) and backticks would
    // start commands if the path were pasted into a shell line. Such a command would leave a file
    // PWNED behind, which pwned looks for.
    static constexpr const char *odd_name = "it's a;touch PWNED & $(touch PWNED) `touch PWNED`.txt";

    // The base part comes first because it makes the work folder and starts the drives. The odd
    // file is the sole entry of its own folder, so that only_file_in can find its alias there.
    void SetUp() override {
        InterpreterTest::SetUp();
        test::make_dir(tree / "work/odd");
        test::make_file_with(tree / "work/odd" + "/" + odd_name, "odd\n");
        test::make_file_with(tree / "work/Plain Long Name.txt", "plain\n");
    }

    // Looks in the working directory of the runs, tree/work, and also in the drive's root, the
    // file's folder and the programs' folder, in case a command ran from one of those.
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
    // PAGER names a program that could run, so its empty record at the end shows that the pager is
    // left alone while the viewer itself is found.
    make_recorder(bin.path(), "pager");
    ::setenv("PAGER", "pager", 1);
    struct Case {
        std::string line;
        const char *program;
        std::string host;
    };
    // The same two files are reached by full path, by a path relative to C:\WORK, by a path from
    // the root, by alias and by long name. The long name works unquoted because the rest of the
    // line is one word.
    const Case cases[] = {
        {"tepo C:\\WORK\\ODD\\" + odd_alias, "tepo", odd_host},
        {"list odd\\" + odd_alias + "  ", "list", odd_host},
        {"tepo C:\\WORK\\Plain Long Name.txt", "tepo", tree / "work/Plain Long Name.txt"},
        {"list \\WORK\\PLAINL~1.TXT", "list", tree / "work/Plain Long Name.txt"},
    };
    // The old record is deleted first, or a program that did not start could pass on what an
    // earlier case wrote.
    for (const Case &c : cases) {
        ::unlink((bin / (std::string(c.program) + ".rec")).c_str());
        script_keys({key_space});
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.status, 0) << c.line;
        EXPECT_EQ(outcome.output, "") << c.line;
        // The leading "1" is the argument count: the host path arrives as a single argument in
        // spite of its blanks and quote.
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
    // PAGER is split at blanks and the host path is added as the last argument, so "pager -x"
    // records 2 arguments. If its program is not found, its options go with it: "nosuch -x" falls
    // back to less with the path alone. Then less is tried before more.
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
        // The other installed programs must have no record, which shows that one program was
        // started and that the search ended there.
        for (const char *program : c.installed)
            EXPECT_EQ(recorded(path.path(), program), program == std::string(c.runs) ? c.arguments : Lines{})
                << c.name << ": " << program;
    }
    EXPECT_FALSE(pwned());
}

// PATH is cut down to the empty bin folder, since a real less or more in /usr/bin would otherwise
// show the file. A bare "tepo" with no file ends in the same message, and -1 tells this apart from
// a status returned by a program.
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
    // Words that begin with a drive letter, or lead to something by a DOS path, become host paths:
    // "D:" turns into D's current directory, and "C:/x" is translated although no such file
    // exists. "-x", "plain", "x:y" and "/tmp" go through unchanged, which makes 8 arguments.
    const Outcome outcome = run("prog  C:\\WORK\\SUB\\INNER.TXT\tsub\\inner.txt  D: -x plain x:y C:/x /tmp");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(recorded(bin.path(), "prog"),
              (Lines{"8", tree / "work/sub/inner.txt", tree / "work/sub/inner.txt", other / "in", "-x",
                     "plain", "x:y", tree / "x", "/tmp"}));
}

TEST_F(InterpreterTest, ProgramIsNeverRunThroughAShell) {
    make_recorder(bin.path(), "prog");
    // Quotes, redirection and command signs are ordinary characters here and blanks alone separate
    // words, hence 9 arguments. A shell would have put PWNED and out in the working directory,
    // which is where they are looked for.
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
    // The earlier record was deleted and the argument is a different one, so "two" can only come
    // from this second run.
    EXPECT_EQ(run("tool.bat two").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tool.bat"), (Lines{"1", "two"}));
}

TEST_F(InterpreterTest, WhatCannotBeFoundIsABadCommand) {
    // The file "plain" lies on PATH but has no execute permission, and dir.bat has a batch file's
    // name but is a directory. Both must count as not found, like the names that do not exist.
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
    // A shell that kills itself with SIGTERM has no exit code of its own, so the status is 128
    // plus the signal number, 128 + 15 = 143. Any status but 0 leads to the key prompt, which
    // leaves one of the two keys.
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
        // The program's own output must come out before the prompt, so that the user can read it
        // while the interpreter waits.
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
    // A COMSPEC that is unset, empty, missing or not executable is passed over in favour of
    // command.com. Once a shell has started its status is final: "failing" returns 4 and
    // command.com is not tried after it.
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
        // The shells folder is shared by the cases, so its records must go. The one of command.com
        // needs no such step, as its folder is new each time.
        for (const char *name : {"shell", "failing"})
            ::unlink((shells / (std::string(name) + ".rec")).c_str());
        ASSERT_TRUE(dos_change_directory("C:\\WORK"));
        script_keys({key_space});
        const Outcome outcome = run("cd \\");
        EXPECT_EQ(outcome.status, c.status) << c.name;
        // Status 4 from the shell leads to the prompt just as a failed program does, and the one
        // scripted key is used up.
        EXPECT_EQ(terminal_keys_left(), c.status != 0 ? 0u : 1u) << c.name;
        // The shell gets two arguments, "/c" and the whole line unsplit, so "cd \" stays one
        // argument with its blank.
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

// C:\WORK listed "Program Data.txt" as PROGRA~1.TXT and "Long Dir B" as
// LONGDI~1; "Program A.txt" and "Long Dir A" have taken those aliases since.
TEST_F(InterpreterTest, CommandsReachTheBoundEntry) {
    test::make_file_with(tree / "work/Program Data.txt", "data");
    test::make_dir(tree / "work/Long Dir B");
    // The identities are taken while the aliases still belong to these two entries. Once the new
    // names are there, looking up the same aliases would give the other entries.
    FindRecord data{};
    FindRecord long_dir_b{};
    ASSERT_TRUE(dos_find_first("C:\\WORK\\PROGRA~1.TXT", 0, &data));
    ASSERT_TRUE(dos_find_first("C:\\WORK\\LONGDI~1", attr_directory, &long_dir_b));
    test::make_file_with(tree / "work/Program A.txt", "thief");
    test::make_dir(tree / "work/Long Dir A");
    // Dropping the listings lets the aliases be given out anew, so that C:\WORK\PROGRA~1.TXT on
    // its own no longer leads to "Program Data.txt".
    host::forget_listings();
    make_recorder(bin.path(), "tepo");

    // Binding ties the alias path to the identity found earlier. tepo, copy and cd must then
    // follow the identity and not the alias's new owner.
    ASSERT_TRUE(dos_bind_entry("C:\\WORK\\PROGRA~1.TXT", data.identity));
    EXPECT_EQ(run("tepo C:\\WORK\\PROGRA~1.TXT").status, 0);
    EXPECT_EQ(recorded(bin.path(), "tepo"), (Lines{"1", tree / "work/Program Data.txt"}));
    script_keys({key_space});
    EXPECT_EQ(run("copy C:\\WORK\\PROGRA~1.TXT D:").output, one_copied);
    // The content tells the two files apart, "data" against "thief". The copy also lands in D's
    // current directory under the long name, not under the alias.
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
    // This PATH has empty elements at its start, middle and end, besides "." and "sub". They are
    // skipped, and the search goes on to bin, the one absolute element.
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
    // With the relative COMSPEC refused and no command.com in bin, the built-in interpreter is
    // what remains, and the changed directory proves that it ran the line.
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
    // Now PATH has no absolute element left, so even a plain name that lies in the working
    // directory is not found.
    for (const char *line : {"prog", "x.bat"}) {
        script_keys({key_space});
        EXPECT_EQ(run(line).status, -1) << line;
        terminal_use_headless(25, 80);
    }
    // This check has to come before the last run, which writes a record in work/sub itself.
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
    // The fixture restores PATH, PAGER and COMSPEC but not these two, which would otherwise stay
    // changed for later tests.
    test::KeptEnvironment kept_homes{"XDG_CONFIG_HOME", "HOME"};
    TempDir config;
    TempDir empty_config;
    TempDir home;
    TempDir empty_path;
    // The last two folders are traps: work is the working directory, and work/rel/zivo is where
    // the relative value "rel" would lead from there. No case expects either of them to run.
    const std::string folders[] = {config / "zivo", home / ".config/zivo", bin.path(), tree / "work",
                                   tree / "work/rel/zivo"};
    test::make_dir(home / ".config");
    test::make_dir(tree / "work/rel");
    for (const std::string &folder : folders) {
        if (!test::exists(folder)) test::make_dir(folder);
        // The batch file writes its working directory and its arguments to a file "ran" in its own
        // folder, so one record shows which copy ran, where, and with what.
        test::make_file_with(folder + "/zivouser.bat",
                             "printf '%s\\n' \"$PWD\" \"$@\" > '" + folder + "/ran'\n");
    }
    struct Case {
        const char *name;
        std::optional<std::string> xdg;
        std::string path;
        std::string runs;  // empty: nothing
    };
    // An absolute XDG_CONFIG_HOME decides the config folder even if it holds no batch file; the
    // search then goes to PATH, although HOME has a copy. HOME counts only when the variable is
    // unset, empty or relative.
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
        // The file on disk has a lower-case name, so the second spelling shows that the command is
        // recognised in capitals too.
        for (const char *line : {"zivouser.bat C:\\NOTES.TXT", "ZIVOUSER.BAT C:\\NOTES.TXT"}) {
            for (const std::string &folder : folders) ::unlink((folder + "/ran").c_str());
            script_keys({key_space});
            const Outcome outcome = run(line);
            EXPECT_EQ(outcome.status, c.runs.empty() ? -1 : 0) << c.name << ": " << line;
            // Folders other than the expected one must read as empty. The expected record has two
            // lines, the host path of C:\WORK and that of C:\NOTES.TXT. When runs is empty no
            // folder matches, and none may hold a record.
            for (const std::string &folder : folders)
                EXPECT_EQ(test::read_file(folder + "/ran"),
                          folder == c.runs ? tree / "work" + "\n" + tree / "notes.txt" + "\n" : "")
                    << c.name << ": " << line << " in " << folder;
            terminal_use_headless(25, 80);
        }
    }
}

}  // namespace
}  // namespace zivo::interpreter_test

// The built-in copy: one file to a drive, a folder or a new name, keeping its
// mode and time; the question before a file is replaced, and what it refuses.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "platform/console.h"
#include "platform/video.h"

namespace zivo::interpreter_test {
namespace {

// A failed stat gives a zero time, so two missing files would compare equal; the tests read or
// look for the target before they compare times. stat follows links.
struct timespec modified(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim : timespec{};
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The three source files have different modes and times, so a copy that fell back on a fixed mode
// or the current time would not match. The modes are set with chmod because the umask may trim the
// bits a file is created with.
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
    // The alias is taken from the folder's own listing, so the test does not depend on how aliases
    // are formed.
    const std::string long_alias = "C:\\LONG\\" + only_file_in("C:\\LONG");
    struct Case {
        const char *name;
        std::string line;
        std::string source;
        std::string target;
    };
    // Relative names start from C:\WORK, and D: alone means D:\IN, the current directory of that
    // drive. A target may contain a blank: what follows the source is one name, with blanks at its
    // end dropped.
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
        // The scripted key must still be there, since a copy that succeeds does not wait for one.
        EXPECT_EQ(terminal_keys_left(), 1u) << c.name;
        // rfind with position 0 tests for a prefix: no name starting with .zivo- may remain beside
        // the target once the copy is done.
        for (const std::string &name : test::names_in(c.target.substr(0, c.target.rfind('/'))))
            EXPECT_NE(name.rfind(".zivo-", 0), 0u) << c.name << ": " << name;
        ::unlink(c.target.c_str());
        // Each case gets a new headless screen, because this one still has a key unread; the
        // unlink before it lets two cases share a target without a question.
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
    // A refusal needs a second key for the wait, a replacement does not. The Esc case scripts no
    // key and relies on what the terminal returns when its script is empty. The 0444 target is
    // refused after the yes; under root the kernel would allow the write, so the mode itself has
    // to be looked at.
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
        // The date differs from the source's 2001, so equal times afterwards prove that the copy
        // set them.
        test::set_mtime(target, 2020, 1, 1);
        terminal_script_keys(c.script.data(), c.script.size());
        const Outcome outcome = run("copy report.txt D:\\IN\\REPORT.TXT");
        EXPECT_EQ(outcome.output,
                  std::string("Overwrite D:\\IN\\REPORT.TXT (Yes/No)? ") + c.echo + "\n" + c.after)
            << c.name;
        EXPECT_EQ(outcome.status, c.replaced ? 0 : 1) << c.name;
        EXPECT_EQ(test::read_file(target), c.replaced ? "report text\n" : "older\n") << c.name;
        EXPECT_EQ(test::mode_of(target), c.mode) << c.name;  // a replaced file keeps its own bits
        if (c.replaced) {
            // The time follows the source although the mode does not: replacing takes over content
            // and time and leaves the target's permissions.
            EXPECT_TRUE(same_time(modified(target), modified(tree / "work/report.txt"))) << c.name;
        }
        // No key left means that each scripted one was read, either by the question or by the wait
        // after a refusal.
        EXPECT_EQ(terminal_keys_left(), 0u) << c.name;
        terminal_use_headless(25, 80);
    }
}

TEST_F(InterpreterCopyTest, RefusesWhatCannotBeCopied) {
    // A folder under the name the copy would get makes "copy report.txt D:" fail; without it that
    // line would succeed.
    test::make_dir(other / "in/report.txt");
    struct Case {
        const char *line;
        std::string message;
    };
    // The first four lines reach the source by an empty target, a dot, another case and a path
    // through "..", so the files must be compared and not their spelling. The messages repeat a
    // name as it was typed, and a folder as source counts as a file not found.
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
        // One of two keys is left, so there was exactly one wait and no question.
        EXPECT_EQ(terminal_keys_left(), 1u) << c.line;
        // This matters most for a copy onto itself, where opening the target for writing would
        // empty the source.
        EXPECT_EQ(test::read_file(tree / "work/report.txt"), "report text\n") << c.line;
        terminal_use_headless(25, 80);
    }
    // A refused copy must not create the missing folder on the way, nor leave anything in the root
    // of D:.
    EXPECT_FALSE(test::exists(tree / "nosuch"));
    EXPECT_FALSE(test::exists(other / "sub"));
    EXPECT_FALSE(test::exists(other / "report.txt"));
}
TEST_F(InterpreterCopyTest, CopyOverAPlantedLinkReplacesTheLink) {
    TempDir outside;
    test::make_file_with(outside / "victim", "victim");
    const std::string target = other / "in/report.txt";
    // One link leads to a file and the other to nothing. Both bring up the question, so a dangling
    // link must count as an existing target too.
    for (const std::string &link_to : {outside / "victim", outside / "nowhere"}) {
        test::make_symlink(link_to, target);
        script_keys({key_y});
        const Outcome outcome = run("copy report.txt D:\\IN\\REPORT.TXT");
        EXPECT_EQ(outcome.output, std::string("Overwrite D:\\IN\\REPORT.TXT (Yes/No)? y\n") + one_copied)
            << link_to;
        EXPECT_EQ(outcome.status, 0) << link_to;
        // lstat looks at the name itself, so this fails if the copy was written through the link
        // and the link is still there.
        EXPECT_TRUE(S_ISREG(lstat_of(target).st_mode)) << link_to;
        EXPECT_EQ(test::read_file(target), "report text\n") << link_to;
        EXPECT_EQ(test::mode_of(target), 0666u) << link_to;  // the source's, as a new file
        EXPECT_EQ(test::read_file(outside / "victim"), "victim") << link_to;
        // Nothing named nowhere may appear: writing through the dangling link would have created
        // it.
        EXPECT_EQ(test::names_in(outside.path()), Lines{"victim"}) << link_to;
        EXPECT_EQ(test::names_in(other / "in"), Lines{"report.txt"}) << link_to;
        ::unlink(target.c_str());
        terminal_use_headless(25, 80);
    }
}

// The null device is a node of the fixture's own, so that a fault here never touches /dev.
TEST_F(InterpreterCopyTest, RefusesToCopyOntoADeviceOrFifo) {
    test::make_fifo(other / "in/pipe");
    // Making a device node needs privilege; where mknod fails, the device cases are left out and
    // the FIFO ones still run.
    const bool device = ::mknod((other / "in/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // The same FIFO is given by a full DOS path, through the current directory of D: and by its
    // host path; the message must repeat each one as typed.
    std::vector<std::string> targets = {"D:\\IN\\PIPE", "D:pipe", other / "in/pipe"};
    if (device) targets.insert(targets.end(), {"D:\\IN\\NULL", other / "in/null"});
    for (const std::string &target : targets) {
        script_keys({key_space, key_space});
        const Outcome outcome = run("copy report.txt " + target);
        // The type has to be checked before the target is opened, as an ordinary open for writing
        // blocks on a FIFO that has no reader. No question is asked either, which the one key left
        // confirms.
        EXPECT_EQ(outcome.status, 1) << target;
        EXPECT_EQ(outcome.output, "Access denied - " + target + "\n" + none_copied + press_any_key) << target;
        EXPECT_EQ(terminal_keys_left(), 1u) << target;
        terminal_use_headless(25, 80);
    }
    EXPECT_TRUE(S_ISFIFO(lstat_of(other / "in/pipe").st_mode));
    if (device) {
        EXPECT_TRUE(S_ISCHR(lstat_of(other / "in/null").st_mode));
    }
    // The listing also shows that no partly written file stays beside the nodes.
    EXPECT_EQ(test::names_in(other / "in"), (device ? Lines{"null", "pipe"} : Lines{"pipe"}));
    // The skip comes last so that the FIFO checks above have already run when it is reported.
    if (!device) GTEST_SKIP() << "a device node needs root; the FIFO cases ran";
}

TEST_F(InterpreterCopyTest, FullDiskKeepsTheOldTargetAndLeavesNoPart) {
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    // The file must be larger than the small disk can take, or both copies would succeed.
    test::make_file_with(tree / "work/big.bin", std::string(200000, 'b'));
    test::make_file_with(disk / "big.bin", "old bytes");
    // The drives are started anew with D: on the small disk; C: keeps its tree, and work is the
    // current directory again.
    test::start_drives_in("C=" + tree.path() + ";D=" + disk.path(), tree / "work");
    const std::string failed = std::string("Insufficient disk space\n") + none_copied + press_any_key;
    script_keys({key_y, key_space});
    Outcome outcome = run("copy big.bin D:\\");
    EXPECT_EQ(outcome.output, "Overwrite D:\\BIG.BIN (Yes/No)? y\n" + failed);
    // The old bytes can only survive if the new content is complete before it takes the target's
    // place; emptying the target first would lose them.
    EXPECT_EQ(test::read_file(disk / "big.bin"), "old bytes");
    EXPECT_EQ(test::names_in(disk.path()), Lines{"big.bin"});
    terminal_use_headless(25, 80);
    // Without a target of that name no question comes, so one key for the wait is enough.
    script_keys({key_space});
    outcome = run("copy big.bin D:\\new.bin");
    EXPECT_EQ(outcome.output, failed);
    // The part written before the disk filled up has to be removed, under its final name or any
    // other.
    EXPECT_EQ(test::names_in(disk.path()), Lines{"big.bin"});
}
// A drive whose folder is missing says so, as DOS does, and nothing is made
// anywhere meanwhile.
TEST_F(InterpreterCopyTest, ADriveThatIsNotReadySaysSo) {
    const std::string usb = other / "usb";
    // E: is a known drive whose folder was never made. That differs from a letter without a drive,
    // which gives "Invalid drive specification" instead.
    test::start_drives_in("C=" + tree.path() + ";D=" + other.path() + ";E=" + usb, tree / "work");
    const std::string not_ready = "Not ready reading drive E\n";
    struct Case {
        const char *line;
        std::string output;
    };
    // The copies add their count of 0, while cd and a program give the message alone. The drive is
    // checked on the source side as well as on the target side.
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
    // The program was never started: an argument on a drive that is not ready stops the command
    // before it runs.
    EXPECT_TRUE(recorded(bin.path(), "tepo").empty());
    EXPECT_FALSE(test::exists(usb));
    EXPECT_EQ(test::names_in(other.path()), (Lines{"in"}));
    // The failed cd must leave the current directory as it was.
    EXPECT_EQ(current_directory(), "WORK");
}

// A command line of the longest DOS path and a reply: copy, cd and programs
// get every path whole, and a path on the way never runs into the next.
TEST_F(InterpreterCopyTest, LongestPathsReachTheirCommandsWhole) {
    std::vector<std::string> names;
    std::string dos = "C:\\WORK";
    // A further level adds 9 characters, a backslash and LEVEL100, and 13 leave room for a
    // backslash and a full 8.3 name. The loop ends when both no longer fit, so the path comes
    // close to the limit and the file name at its end still stays below it.
    while (dos.size() + 9 + 13 < dos_max_path - 1) {
        names.push_back("LEVEL" + std::to_string(100 + names.size()));
        dos += "\\" + names.back();
    }
    const std::string bottom = test::make_dir_chain(tree / "work", names);
    test::make_file_with(bottom + "/Source.txt", "from the bottom\n");
    const std::string source = dos + "\\SOURCE.TXT";
    // Guards the loop's arithmetic: a short path would let the test pass without trying the limit.
    ASSERT_GE(source.size(), dos_max_path - 22);
    // 6 characters of drive and folder, 69 letters and 4 of extension make 79.
    const std::string reply = "D:\\IN\\" + std::string(69, 'r') + ".txt";  // 79 characters
    ASSERT_EQ(reply.size(), 79u);

    script_keys({key_space});
    Outcome outcome = run("copy " + source + " " + reply);
    EXPECT_EQ(outcome.output, one_copied);
    EXPECT_EQ(test::read_file(other / "in" + "/" + std::string(69, 'r') + ".txt"), "from the bottom\n");
    script_keys({key_space});
    // The roles are swapped, so the long reply is now the source and the deep path the target,
    // with two blanks between them that must belong to neither.
    outcome = run("copy " + reply + "  " + dos + "\\copied.txt");
    EXPECT_EQ(outcome.output, one_copied);
    EXPECT_EQ(test::read_file(bottom + "/copied.txt"), "from the bottom\n");

    make_recorder(bin.path(), "prog");
    EXPECT_EQ(run("prog " + source + " " + reply).status, 0);
    // The first recorded line is the number of arguments. Each path arrives as a host path with
    // the spelling on disk, Source.txt, although the line had it in capitals; the second file
    // exists because of the first copy.
    EXPECT_EQ(recorded(bin.path(), "prog"),
              (Lines{"2", bottom + "/Source.txt", other / "in" + "/" + std::string(69, 'r') + ".txt"}));

    script_keys({key_space});
    EXPECT_EQ(run("cd " + dos).status, 0);
    // cd without an argument prints the directory, so the path must come back at its full length
    // too.
    EXPECT_EQ(run("cd").output, dos + "\n");
    EXPECT_EQ(test::read_file("Source.txt"), "from the bottom\n");  // the host directory followed
}

// A file replaced in a folder is named as the folder's listing shows it.
TEST_F(InterpreterCopyTest, QuestionNamesALongTargetByItsAlias) {
    test::make_file_with(other / "in/Long Report Name.text", "older\n");
    const std::string alias = only_file_in("D:\\IN");
    // Makes sure that the listing gives an alias here, or the check of the question below would
    // prove nothing.
    ASSERT_NE(alias, "Long Report Name.text");
    script_keys({key_n, key_space});
    // The line gives the source's alias, but the copy takes its long host name and so meets the
    // long-named file in D:\IN.
    const Outcome outcome = run("copy C:\\LONG\\" + only_file_in("C:\\LONG") + " D:");
    EXPECT_EQ(outcome.output, "Overwrite D:\\IN\\" + alias + " (Yes/No)? n\n" + none_copied + press_any_key);
    EXPECT_EQ(test::read_file(other / "in/Long Report Name.text"), "older\n");
}

// On the program's screen the texts stand in a box there, in the colours it
// was given, and nothing goes to standard output.
class InterpreterBoxTest : public InterpreterCopyTest {
protected:
    // Four different attributes, so the colour of a cell tells whether frame, filling, text or the
    // program's own screen is there.
    static constexpr std::uint8_t fill = 0x17, text = 0x1E, frame = 0x3F, under = 0x47;

    void SetUp() override {
        InterpreterCopyTest::SetUp();
        set_command_box_style(fill, text, frame, 0);
        std::uint16_t *cells = video_memory(colour_segment);
        // A cell holds its attribute in the high byte and its character in the low one. Filling
        // the whole screen with the same dot makes any cell the box touches stand out.
        for (int i = 0; i < video_rows() * video_columns; ++i) cells[i] = under << 8 | '.';
        terminal_present();  // the screen is up
    }
    void TearDown() override {
        // The style outlives a test, so it is set to other values here before the base class takes
        // its part down.
        set_command_box_style(7, 14, 15, 0);
        InterpreterCopyTest::TearDown();
    }

    static std::uint16_t cell(int row, int column) {
        // Row and column count from 0 and are not checked: with 80 columns, row 13 and column 5
        // give index 1045.
        return video_memory(colour_segment)[row * video_columns + column];
    }
    // The text inside the box on the row, trailing blanks gone.
    static std::string inside(int row) {
        std::string line;
        for (int column = 7; column < 74; ++column) line += static_cast<char>(cell(row, column) & 0xFF);
        // For a row of blanks find_last_not_of returns npos, and adding 1 wraps it to 0, so the
        // result is empty. Columns 7 to 73 make 67 characters of text.
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }

    // The box from its top, over the program's "Copy to where?" box, to
    // bottom: its frame whole, its inside filled, the text in its colour, the
    // cells around it as they were.
    static constexpr int top = 13;
    static void expect_box(int bottom, const Lines &rows) {
        // The rows between top and bottom must match the texts one for one: 13 and 16 leave two.
        // The assertion also keeps rows[...] below within its bounds.
        ASSERT_EQ(static_cast<int>(rows.size()), bottom - top - 1);
        EXPECT_EQ(cell(top, 5), frame << 8 | 218);
        EXPECT_EQ(cell(top, 75), frame << 8 | 191);
        EXPECT_EQ(cell(bottom, 5), frame << 8 | 192);
        EXPECT_EQ(cell(bottom, 75), frame << 8 | 217);
        for (int column = 6; column < 75; ++column) {
            EXPECT_EQ(cell(top, column), frame << 8 | 196) << column;
            EXPECT_EQ(cell(bottom, column), frame << 8 | 196) << column;
        }
        for (int row = top + 1; row < bottom; ++row) {
            EXPECT_EQ(cell(row, 5), frame << 8 | 179) << row;
            EXPECT_EQ(cell(row, 75), frame << 8 | 179) << row;
            // Columns 6 and 74 are a blank margin in the filling colour; a text that ran over its
            // 67 columns would land in column 74.
            EXPECT_EQ(cell(row, 6), fill << 8 | ' ') << row;
            EXPECT_EQ(inside(row), rows[row - top - 1]) << row;
            EXPECT_EQ(cell(row, 7) >> 8, text) << row;
            EXPECT_EQ(cell(row, 74), fill << 8 | ' ') << row;
        }
        // Both neighbouring rows are checked over their full width, so a shadow or a box one row
        // too tall would fail.
        for (int column = 0; column < video_columns; ++column) {
            EXPECT_EQ(cell(top - 1, column), under << 8 | '.') << column;
            EXPECT_EQ(cell(bottom + 1, column), under << 8 | '.') << column;
        }
        EXPECT_EQ(cell(top + 1, 4), under << 8 | '.');
        EXPECT_EQ(cell(top + 1, 76), under << 8 | '.');
    }
};

TEST_F(InterpreterBoxTest, QuestionAndItsOutcomeStandInTheBox) {
    test::make_file_with(other / "in/report.txt", "older\n");
    script_keys({key_y});
    const Outcome outcome = run("copy report.txt D:\\IN");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    // Two rows from 14 on put the bottom at 16. The question and its echoed answer share a row,
    // and the line feed after the count adds no empty row.
    expect_box(16, {"Overwrite D:\\IN\\REPORT.TXT (Yes/No)? y", "        1 file(s) copied"});
    EXPECT_EQ(test::read_file(other / "in/report.txt"), "report text\n");
}

TEST_F(InterpreterBoxTest, LongMessageIsBrokenAtABlankAndTheWaitFollows) {
    const std::string folder(50, 'f');
    // The message is 15 characters of "Invalid path - " and a target of 60, which is 75 and too
    // wide for 67 columns. It has to break at the last blank, leaving the path whole on a row of
    // its own.
    const std::string target = "\\" + folder + "\\copy.txt";
    script_keys({key_space, key_space});
    const Outcome outcome = run("copy report.txt " + target);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(terminal_keys_left(), 1u) << "one key for the wait";
    // The broken message takes two rows, the count and the wait one each; 13 plus 4 rows plus 1
    // gives the bottom at 18.
    expect_box(18, {"Invalid path -", target, "        0 file(s) copied", "Press any key to continue . . ."});
}

// Another program has the terminal: the wait after it follows its output
// there, and the screen gets no box.
TEST_F(InterpreterBoxTest, WaitAfterAnotherProgramStaysOnTheTerminal) {
    make_recorder(bin.path(), "fails", 3);
    script_keys({key_space});
    const Outcome outcome = run("fails");
    // The program's own exit code comes back unchanged, not the 1 that a failed built-in command
    // gives.
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.output, press_any_key);
    // These two cells would hold the frame's corner and the first letter of the text if a box had
    // been drawn.
    EXPECT_EQ(cell(top, 5), under << 8 | '.');
    EXPECT_EQ(cell(top + 1, 7), under << 8 | '.');
}

}  // namespace
}  // namespace zivo::interpreter_test

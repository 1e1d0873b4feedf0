/*
 * Checks the report writer by scripting keystrokes, calling write_report or the P and U keys, and
 * comparing the bytes that reach a temporary folder or a fake print queue. The base fixture puts
 * drive C on a temporary tree and sets the program's global counters and closing texts by hand, so
 * expected output can be written out literally. The derived fixture runs the real start-up over a
 * small tree instead, for tests where the screen, the current directory or the user's batch file
 * matter. Keys must be scripted before the call that reads them, and a count of leftover keys
 * shows whether a message box waited.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "keys.h"
#include "platform/scan_codes.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test::scan_keys;
using test::key_n;
using test::key_return;
using test::key_x;
using test::key_y;
using test::script_keys;
using test::script_typing;

constexpr std::uint8_t directory_attr = 16;

// The field positions checked in the byte-for-byte test count from 0 and include the margin of
// four spaces, so FILE stands at 4 and DATE at 66.
const std::string heading_words = "    FILE                SIZE     TOTAL     WASTE  EFF %  TIME     DATE";
// The closing lines of the listing below; the printed report adds those of
// the other allocation units, the batch file's copy does not.
const std::string batch_closing = "\r\n      3 files\r\n      6144 bytes USED\r\n      Free 42 MB\r\n";
// Split at CR LF this makes seven lines, the first of them empty. With the five heading lines, a
// file report of n entries therefore has 5 + n + 7 lines, for instance 15 for three entries.
const std::string closing = batch_closing + "      Unit: 512\r\n      Used: 2,048\r\n      Lost: 814\r\n";

// The end column is not included: 75 to 76 yields one character and 74 to 76 yields two.
std::string cells_text(int row, int from, int to) { return test::row_text(row, from, to); }

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// The lines of a DOS text, each of which must end with CR LF.
std::vector<std::string> dos_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // A rest without CR LF fails the test and is left out of the result. Printer output ends
        // with a form feed, so it can't be passed here as a whole.
        if (end == std::string::npos) {
            ADD_FAILURE() << "text does not end with CR LF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // Skipping both bytes keeps empty lines as empty strings: "a\r\n\r\n" gives "a" and "".
        start = end + 2;
    }
    return lines;
}

// Changes the letters A to Z alone, whatever the locale, so every other byte must match exactly in
// a comparison.
std::string lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Collects the full paths at every depth. Sets taken before and after a call show whether a file
// was created, removed or left behind, but not whether its content changed.
std::set<std::string> names_in(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &item : std::filesystem::recursive_directory_iterator(directory))
        names.insert(item.path().string());
    return names;
}

// Drive C on a temporary tree, started in its root, and a table filled with
// add(); fake print queues go to a directory of their own put first on PATH.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *path = std::getenv("PATH");
        // Without a PATH the fallback still lets the shell scripts of the tests find cat, cp and
        // touch.
        saved_path = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (queues.path() + ":" + saved_path).c_str(), 1);
        ::unsetenv("COMSPEC");
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The program's own folder below the config folder is where the U key tests put
        // zivouser.bat.
        test::make_dir(config / "zivo");
        reset_state();
        // Style 1 prints day.month.year, which the expected headings and entry lines rely on.
        settings.date_style = 1;
        terminal_use_headless(25, 80);
        test::start_drives_in("C=" + tree.path(), tree.path());

        // These globals outlive a test, so the table and its totals are emptied before add() fills
        // them again.
        entry_count = 0;
        total_bytes = waste_bytes = used_bytes = new_bytes = 0;
        dir_count = new_count = marked_count = 0;
        // Must agree with the 2048 that add() rounds to, or the total and waste columns would
        // contradict each other.
        cluster_bytes = 2048;
        std::strcpy(cluster_text, "2048");
        today_day = 21;
        today_month = 3;
        today_year = 1993;
        // The path and the closing texts are fixed and don't follow from the entries added: a
        // report of 120 entries still closes with "3 files". That is what lets one constant serve
        // as the expected ending in all the tests on the base fixture.
        std::strcpy(listed_path, "C:\\WORK\\*.*");
        std::strcpy(files_line, "3 files");
        std::strcpy(space_line, "6144 bytes USED");
        std::strcpy(free_line, "Free 42 MB");
        std::strcpy(unit_line, "Unit: 512");
        std::strcpy(unit_used_line, "Used: 2,048");
        std::strcpy(unit_lost_line, "Lost: 814");
    }

    // The environment belongs to the whole process, so a changed PATH would reach later tests
    // after its folder is gone. The other two variables are removed, not put back to an earlier
    // value.
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("COMSPEC");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    static void add(const char *name, std::uint8_t attribute, std::uint64_t size, int year = 1993,
                    int month = 3, int day = 12, int hour = 10, int minute = 35) {
        FindRecord record{};
        record.attribute = attribute;
        // DOS time format with the seconds left at 0: 10:35 gives 10 * 2048 + 35 * 32 = 21600.
        record.time = static_cast<std::uint16_t>(hour << 11 | minute << 5);
        // DOS date format, with years counted from 1980: 12 March 1993 gives 13 * 512 + 3 * 32 +
        // 12 = 6764. Earlier years can't be stored.
        record.date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
        record.size = size;
        // Rounds up to whole units: 1234 gives 2048, 4096 stays 4096 and 0 stays 0.
        record.allocated = (size + 2047) / 2048 * 2048;  // on a drive of 2,048-byte units
        record.links = 1;
        std::strcpy(record.name, name);
        derive_entry(record);
    }

    static void add_files(int count) {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03d.DAT", i);
            // Numbered names and sizes that grow by 997 make each line different, so a lost,
            // repeated or misplaced entry shows up in a comparison.
            add(name, 0, static_cast<std::uint64_t>(i * 997));
        }
    }

    // Types the text and Enter at the prompt, then the extra keys.
    static void script(const std::string &typed, std::vector<std::uint16_t> extra = {}) {
        script_typing(typed);
        extra.insert(extra.begin(), key_return);
        script_keys(extra);
    }

    // Writes the report to the typed name; true when a problem box waited
    // for a key. The key scripted for it is taken back when no box did.
    static bool report_to(const std::string &typed) {
        // Suits only names that raise no overwrite question, since that question would consume the
        // key as its answer. Tests that replace a file script their own yes or no.
        script(typed, {key_x});
        write_report(0);
        if (terminal_keys_left() == 0) return true;
        // A key left in the queue would otherwise be read by the next report of the same test.
        read_key();
        return false;
    }

    void install_queue(const char *name, int status = 0) const {
        // In the script $0 is its own path, so lpr stores what it receives as lpr.job beside
        // itself. A status other than 0 plays a queue that fails after reading all its input.
        test::make_script(queues / name, "cat > \"$0.job\"\nexit " + std::to_string(status));
    }

    std::string job(const char *queue = "lpr") const {
        return test::read_file(queues / (std::string(queue) + ".job"));
    }

    // Reads the message row between the side borders, the right one being at column 75. It works
    // after the box has closed because write_report leaves the text on the screen.
    static std::string box_text() { return trimmed(cells_text(13, 6, 75)); }

    std::string saved_path;
    test::TempDir tree;
    test::TempDir queues;
    test::TempDir config;  // the user's config folder
};

// Five lines, so the first entry of a report is at index 5. The path, the date and its style are
// those set in SetUp.
const std::string heading_of_1993 =
    "    ZIVO 9.2 Listing of C:\\WORK\\*.*\r\n"
    "    File type flags:  + read only   * hidden   $ system\r\n"
    "    Printout created on 21.03.93\r\n"
    "\r\n" +
    heading_words + "\r\n";

// The three entries cover the special columns. 1234 bytes in one unit of 2048 waste 814 and give
// 1234 / 2048 = 60.3 percent; a file that fills its units gives 100.0; a directory shows a word
// for its size and counts one unit as waste. 17:05 must print as 05:05p.
TEST_F(ReportTest, FileReportIsTheExternalFormatByteForByte) {
    add("..", directory_attr, 0);
    add("AB.TXT", 0, 1234);
    add("README", attr_read_only, 4096, 1992, 11, 2, 17, 5);
    EXPECT_FALSE(report_to("out.txt")) << "a written report shows no box";

    const std::string report = test::read_file(tree / "out.txt");
    EXPECT_EQ(report, heading_of_1993 +
                          "    ..             ...dir...      2048      2048  0.0    10:35a   12.03.93\r\n"
                          "    AB       TXT        1234      2048       814  60.3   10:35a   12.03.93\r\n"
                          "    README      +       4096      4096         0  100.0  05:05p   02.11.92\r\n" +
                          closing);

    const std::vector<std::string> lines = dos_lines(report);
    ASSERT_EQ(lines.size(), 15u);
    struct Field {
        std::size_t line, position;
        const char *text;
    };
    // States the columns one by one as well, so a shifted field is reported by its own text rather
    // than as one long mismatch. Position 16 holds the type flag, a space for a plain file and +
    // for a read-only one.
    for (const Field &f :
         {Field{4, 4, "FILE"},       Field{4, 24, "SIZE"}, Field{4, 33, "TOTAL"}, Field{4, 43, "WASTE"},
          Field{4, 50, "EFF %"},     Field{4, 57, "TIME"}, Field{4, 66, "DATE"},  Field{5, 4, ".."},
          Field{5, 19, "...dir..."}, Field{5, 34, "2048"}, Field{5, 44, "2048"},  Field{5, 50, "0.0"},
          Field{6, 4, "AB"},         Field{6, 13, "TXT"},  Field{6, 16, " "},     Field{6, 24, "1234"},
          Field{6, 34, "2048"},      Field{6, 45, "814"},  Field{6, 50, "60.3"},  Field{6, 57, "10:35a"},
          Field{6, 66, "12.03.93"},  Field{7, 16, "+"}}) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(lines[f.line].substr(f.position, std::strlen(f.text)), f.text);
    }
    EXPECT_EQ(lines[5].size(), 74u);
    EXPECT_EQ(lines[6].size(), 74u);
}

TEST_F(ReportTest, LowerCaseTurnsOnlyTheEntryLinesToLowerCase) {
    add("..", directory_attr, 0);
    add("AB.TXT", 0, 1234);
    add("MIXED.C", attr_hidden, 10);
    EXPECT_FALSE(report_to("upper.txt"));
    lower_case = 1;
    EXPECT_FALSE(report_to("lower.txt"));

    const std::vector<std::string> upper = dos_lines(test::read_file(tree / "upper.txt"));
    const std::vector<std::string> lower = dos_lines(test::read_file(tree / "lower.txt"));
    ASSERT_EQ(upper.size(), 15u);
    ASSERT_EQ(lower.size(), upper.size());
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const bool entry_line = i >= 5 && i < 8;
        EXPECT_EQ(lower[i], entry_line ? lowered(upper[i]) : upper[i]) << i;
    }
    EXPECT_EQ(lower[6], "    ab       txt        1234      2048       814  60.3   10:35a   12.03.93");
    // The name takes nine positions and the extension three, which puts the flag at position 16
    // right behind them.
    EXPECT_EQ(lower[7].substr(4, 12), "mixed    c  ");
    EXPECT_EQ(lower[7][16], '*');
    EXPECT_EQ(lower[5].substr(19, 9), "...dir...");
}

TEST_F(ReportTest, DateLineFollowsTheDateStyle) {
    struct Case {
        std::int16_t style;
        int day, month, year;
        const char *date;
    };
    // Styles 1 and 2 give day.month.year, 3 and 4 give month-day-year, and the values 0, 5 and 6
    // give year-month-day. Day and month have two digits, but the year is the last two digits
    // without a leading zero, so 2005 prints as 5 and 2000 as 0.
    for (const Case &c :
         {Case{1, 21, 3, 2005, "21.03.5"}, Case{2, 5, 1, 1993, "05.01.93"}, Case{1, 1, 1, 2000, "01.01.0"},
          Case{3, 21, 3, 1993, "03-21-93"}, Case{4, 21, 3, 1993, "03-21-93"},
          Case{4, 9, 12, 1999, "12-09-99"}, Case{5, 21, 3, 1993, "93-03-21"},
          Case{0, 21, 3, 1993, "93-03-21"}, Case{6, 2, 8, 2005, "5-08-02"}}) {
        SCOPED_TRACE(std::to_string(c.style) + " " + c.date);
        settings.date_style = c.style;
        today_day = static_cast<std::int16_t>(c.day);
        today_month = static_cast<std::int16_t>(c.month);
        today_year = static_cast<std::int16_t>(c.year);
        std::filesystem::remove(tree / "date.txt");  // a report asks before it replaces a file
        EXPECT_FALSE(report_to("date.txt"));
        const std::vector<std::string> lines = dos_lines(test::read_file(tree / "date.txt"));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], std::string("    Printout created on ") + c.date);
    }
}

TEST_F(ReportTest, PrinterPagesHoldFiftyTwoThenFiftyThreeEntries) {
    install_queue("lpr");
    add_files(120);
    EXPECT_FALSE(report_to("all.txt"));
    const std::string file_report = test::read_file(tree / "all.txt");
    EXPECT_EQ(file_report.find('\f'), std::string::npos);
    const std::vector<std::string> lines = dos_lines(file_report);
    ASSERT_EQ(lines.size(), 5u + 120u + 7u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), heading_words), 1);

    // The file report supplies the expected heading and entry lines, so the printer job may differ
    // from it only in page breaks and repeated headings.
    std::string heading;
    for (int i = 0; i < 5; ++i) heading += lines[i] + "\r\n";
    // Both ends are included and count entries from 0; adding 5 skips the heading lines.
    auto entries = [&lines](int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) text += lines[5 + i] + "\r\n";
        return text;
    };
    EXPECT_FALSE(report_to("prn"));
    EXPECT_EQ(print_to_printer, 0);
    // The 120 entries split into 52, 53 and 15. Each page repeats the heading, and a form feed
    // ends each page, the last one too.
    EXPECT_EQ(job(), heading + entries(0, 51) + "\f" + heading + entries(52, 104) + "\f" + heading +
                         entries(105, 119) + closing + "\f");
    EXPECT_FALSE(test::exists(tree / "prn"));
}

TEST_F(ReportTest, SecondEmptyLineBeforeTheClosingOnlyWhenThePrinterPageIsNearlyFull) {
    install_queue("lpr");
    struct Case {
        int entries;
        bool extra_line;
    };
    // Pages fill up at 52 entries and then at 105. The extra line is due when the last page has
    // room for at most one more entry: 51 and 52 on the first page, 104 and 105 on the second.
    // With 53 or 106 a new page has just begun, so it is absent again.
    for (const Case &c : {Case{50, false}, Case{51, true}, Case{52, true}, Case{53, false}, Case{103, false},
                          Case{104, true}, Case{105, true}, Case{106, false}}) {
        SCOPED_TRACE(c.entries);
        // Setting the count back is enough to make add_files fill the table from the start.
        entry_count = 0;
        add_files(c.entries);
        EXPECT_FALSE(report_to("prn"));
        const std::string printed = job();
        const std::string tail = (c.extra_line ? "\r\n" : "") + closing + "\f";
        ASSERT_GT(printed.size(), tail.size());
        EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
        char last[32];
        std::snprintf(last, sizeof last, "F%03d     DAT", c.entries - 1);
        // Points at the CR of the line before the tail. The search for the previous CR LF starts
        // one byte earlier, so it finds the start of that line. Finding the last entry there
        // proves that no surplus empty line precedes the tail, which comparing the tail alone
        // would not show.
        const std::size_t line_end = printed.size() - tail.size() - 2;
        EXPECT_EQ(printed.substr(printed.rfind("\r\n", line_end - 1) + 2, 16), std::string("    ") + last);
    }
}

TEST_F(ReportTest, FileReportOfFiftyTwoEntriesHasOneHeadingAndNoFormFeed) {
    // Exactly one full printer page, where the printed form gets its second empty line. The file
    // form must still have the plain 5 + 52 + 7 lines.
    add_files(52);
    EXPECT_FALSE(report_to("f52.txt"));
    const std::string report = test::read_file(tree / "f52.txt");
    EXPECT_EQ(report.find('\f'), std::string::npos);
    ASSERT_EQ(report.substr(0, heading_of_1993.size()), heading_of_1993);
    const std::vector<std::string> lines = dos_lines(report);
    ASSERT_EQ(lines.size(), 5u + 52u + 7u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), heading_words), 1);
    EXPECT_EQ(lines[56].substr(4, 12), "F051     DAT");
    EXPECT_EQ(report.substr(report.size() - closing.size()), closing);
}

TEST_F(ReportTest, OnlyPrnInAnyCaseGoesToThePrinter) {
    install_queue("lpr");
    add("AB.TXT", 0, 1234);
    struct Case {
        const char *typed;
        bool printer;
    };
    for (const Case &c : {Case{"prn", true}, Case{"PRN", true}, Case{"Prn", true}, Case{"prn.txt", false},
                          Case{"lpt1", false}, Case{"PRN:", false}, Case{"prnx", false}}) {
        SCOPED_TRACE(c.typed);
        // Clears the job of the previous case, so its presence afterwards can only come from this
        // one.
        std::filesystem::remove(queues / "lpr.job");
        EXPECT_FALSE(report_to(c.typed));
        EXPECT_EQ(test::exists(queues / "lpr.job"), c.printer);
        // Names that merely resemble the printer, even with a colon as in PRN:, must create an
        // ordinary file under the typed name.
        EXPECT_EQ(test::exists(tree / c.typed), !c.printer);
        const std::string written = c.printer ? job() : test::read_file(tree / c.typed);
        EXPECT_EQ(written.substr(0, heading_of_1993.size()), heading_of_1993);
        EXPECT_EQ(written.back(), c.printer ? '\f' : '\n');
        EXPECT_EQ(written.find('\f') != std::string::npos, c.printer);
    }
}

TEST_F(ReportTest, QueueIsLprAndElseLp) {
    add("AB.TXT", 0, 1234);
    install_queue("lp");
    EXPECT_FALSE(report_to("prn"));
    EXPECT_EQ(job("lp").substr(0, heading_of_1993.size()), heading_of_1993);
    // Removed so that the last check shows lp was not used again. Both queues are installed by
    // then, and lpr has to win.
    std::filesystem::remove(queues / "lp.job");

    install_queue("lpr");
    EXPECT_FALSE(report_to("prn"));
    EXPECT_TRUE(test::exists(queues / "lpr.job"));
    EXPECT_FALSE(test::exists(queues / "lp.job"));
}

TEST_F(ReportTest, NoPrintQueueTellsTheUserAndWritesNothing) {
    add("AB.TXT", 0, 1234);
    ::setenv("PATH", queues.path().c_str(), 1);
    // PATH now names only the empty queue folder, so a print program of the host can't be picked
    // up.
    const std::set<std::string> before = names_in(tree.path());
    EXPECT_TRUE(report_to("PRN"));
    EXPECT_EQ(box_text(), "No print queue (lpr or lp) found: nothing printed.");
    EXPECT_EQ(names_in(tree.path()), before);
    EXPECT_TRUE(names_in(queues.path()).empty());
    EXPECT_EQ(print_to_printer, 0);
}

TEST_F(ReportTest, TypedDriveOrDirectoryIsWhereTheReportGoes) {
    test::TempDir other;
    test::make_dir(tree / "a");
    test::make_dir(tree / "a/b");
    test::make_dir(tree / "a/b/sub");
    // The current directory is two levels deep on C, so relative, rooted and drive-relative names
    // each lead to a different folder.
    test::start_drives_in("C=" + tree.path() + ";D=" + other.path(), tree / "a/b");
    add("AB.TXT", 0, 1234);
    struct Case {
        const char *typed;
        std::string host;
    };
    // Existing folders match in any case while a new file keeps the typed one, so SUB leads to
    // sub. Four steps up from a depth of two stop at the root of the drive, giving UP.TXT in the
    // tree. C:.. without a backslash after the colon starts from the current directory of C and
    // gives a/NEXT.TXT.
    for (const Case &c : {Case{"D:\\OUT.TXT", other / "OUT.TXT"}, Case{"SUB\\R.TXT", tree / "a/b/sub/R.TXT"},
                          Case{"..\\..\\..\\..\\UP.TXT", tree / "UP.TXT"},
                          Case{"\\TOP.TXT", tree / "TOP.TXT"}, Case{"C:..\\NEXT.TXT", tree / "a/NEXT.TXT"}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_FALSE(report_to(c.typed));
        EXPECT_EQ(test::read_file(c.host).substr(0, heading_of_1993.size()), heading_of_1993);
    }
    EXPECT_FALSE(test::exists(tree / "a/b/OUT.TXT"));
    // One step too many would have put the file beside the temporary tree, outside the drive.
    EXPECT_FALSE(test::exists(std::filesystem::path(tree.path()).parent_path() / "UP.TXT"));
}

TEST_F(ReportTest, ReportThatCannotBeOpenedWritesNothingAndSaysSo) {
    add("AB.TXT", 0, 1234);
    test::make_dir(tree / "sub");
    test::make_file_with(tree / "ro.txt", "keep");
    ::chmod((tree / "ro.txt").c_str(), 0444);
    struct Case {
        const char *typed, *message;
    };
    // In order: no name, a directory, a read-only file reached in another case, a missing folder,
    // a wildcard, and a drive that is not set up. Each must end in one box that takes one key.
    for (const Case &c : {Case{"", "No file name given: nothing written."},
                          Case{"SUB", "Cannot write SUB: no report written."},
                          Case{"RO.TXT", "Cannot write RO.TXT: no report written."},
                          Case{"NODIR\\R.TXT", "Cannot write NODIR\\R.TXT: no report written."},
                          Case{"*.TXT", "Cannot write *.TXT: no report written."},
                          Case{"E:R.TXT", "Cannot write E:R.TXT: no report written."}}) {
        SCOPED_TRACE(c.typed);
        const std::set<std::string> before = names_in(tree.path());
        EXPECT_TRUE(report_to(c.typed));
        EXPECT_EQ(box_text(), c.message);
        EXPECT_EQ(names_in(tree.path()), before);
        EXPECT_EQ(print_to_printer, 0);
    }
    EXPECT_EQ(test::read_file(tree / "ro.txt"), "keep");
}

TEST_F(ReportTest, WriteErrorIsNeverShownAsSuccessAndKeepsTheOldFile) {
    add_files(30);
    test::make_file_with(tree / "old.txt", "old");
    const std::set<std::string> before = names_in(tree.path());
    {
        // The limit of 100 bytes stops the report of 30 entries early in its heading. The block
        // ends the limit before the later writes.
        test::FileSizeLimit limit(100);
        // The first key agrees to the overwrite and the second closes the box that reports the
        // failure.
        script("OLD.TXT", {key_y, key_x});
        write_report(0);
        EXPECT_EQ(terminal_keys_left(), 0u);
    }
    EXPECT_EQ(box_text(), "Writing OLD.TXT failed: nothing written.");
    EXPECT_EQ(test::read_file(tree / "old.txt"), "old");
    // Equal sets also show that no partly written file was left behind.
    EXPECT_EQ(names_in(tree.path()), before);

    // With D on the host's root, the typed name reaches the null device. It accepts any write, so
    // only a check of the file type can refuse it.
    test::start_drives_in("C=" + tree.path() + ";D=/", tree.path());
    EXPECT_TRUE(report_to("D:\\DEV\\NULL"));
    EXPECT_EQ(box_text(), "D:\\DEV\\NULL is not a regular file: nothing written.");

    // The fake queue reads the whole job and then exits with 1, so the failure is known only from
    // its exit status.
    install_queue("lpr", 1);
    EXPECT_TRUE(report_to("prn"));
    EXPECT_EQ(box_text(), "Writing to the printer failed: the report is not whole.");
    EXPECT_EQ(print_to_printer, 0);
}

TEST_F(ReportTest, AnExistingFileIsReplacedOnlyAfterAYes) {
    add_files(3);
    test::make_file_with(tree / "My Notes.txt", "keep");
    // After a no there is no further box, so a single key is enough.
    script("my notes.txt", {key_n});
    write_report(0);
    EXPECT_EQ(terminal_keys_left(), 0u);
    EXPECT_EQ(box_text(), "Overwrite " + (tree / "My Notes.txt") + " (Yes/No)?");
    EXPECT_EQ(test::read_file(tree / "My Notes.txt"), "keep");

    script("my notes.txt", {key_y});
    write_report(0);
    EXPECT_EQ(terminal_keys_left(), 0u);
    // Read back under the old spelling: the content is replaced but the file keeps its name on
    // disk, and no second file appears in capitals.
    EXPECT_EQ(dos_lines(test::read_file(tree / "My Notes.txt")).size(), 5u + 3u + 7u);
    EXPECT_FALSE(test::exists(tree / "MY NOTES.TXT"));
}

TEST_F(ReportTest, ProblemWithALongNameStaysInsideTheBoxAndShowsTheNamesEnd) {
    add_files(30);
    test::start_drives_in("C=" + tree.path() + ";D=/", tree.path());
    struct Case {
        std::string typed;
        const char *start, *end;
    };
    // The row has 69 columns inside the borders. The first message would need 13 + 61 + 20 = 94
    // and the second 46 + 40 = 86, so the name must lose its front part while its end and the
    // reason stay readable.
    for (const Case &c : {Case{"NOWHERE\\" + std::string(40, 'N') + "\\" + std::string(12, 'R'),
                               "Cannot write ...", "\\RRRRRRRRRRRR: no report written."},
                          Case{"D:\\DEV\\..\\DEV\\..\\DEV\\..\\DEV\\..\\DEV\\..\\DEV\\NULL", "...",
                               "\\NULL is not a regular file: nothing written."}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_TRUE(report_to(c.typed));
        const std::string message = box_text();
        EXPECT_EQ(message.substr(0, std::strlen(c.start)), c.start);
        ASSERT_GE(message.size(), std::strlen(c.end));
        EXPECT_EQ(message.substr(message.size() - std::strlen(c.end)), c.end);
        // The upper right corner, the side and the lower right corner of the frame in the DOS
        // character set; text that ran too far would have overwritten the side.
        EXPECT_EQ(cells_text(12, 75, 76), "\xBF");
        EXPECT_EQ(cells_text(13, 74, 76), " \xB3");
        EXPECT_EQ(cells_text(14, 75, 76), "\xD9");
    }
}

// A real listing of a small tree, made in-process as start-up makes it.
class ReportListingTest : public ReportTest {
protected:
    void SetUp() override {
        // The base comes first because it creates the drive and the environment that the files and
        // the listing need.
        ReportTest::SetUp();
        test::make_dir(tree / "data");
        dated_file("data/one.txt", 100);
        dated_file("data/two.dat", 5000);
        dated_file("top.txt", 3000);
    }

    // Lists the tree from cwd with the argument.
    void list(const std::string &cwd = "", const char *argument = nullptr) {
        // Start-up then replaces the listing texts fixed by the base fixture, so the tests below
        // compare with real values such as unit_line.
        test::start_drives_in("C=" + tree.path(), cwd.empty() ? tree.path() : tree / cwd);
        char program[] = "zivo";
        // The argument vector takes writable text, hence a copy of the constant argument. The
        // count passed below is 2 only when there is one.
        std::string copy = argument != nullptr ? argument : "";
        char *argv[] = {program, copy.data(), nullptr};
        start_up(argument != nullptr ? 2 : 1, argv);
    }

    void dated_file(const std::string &path, std::uint64_t size) const {
        test::make_file(tree / path, size);
        // A fixed time keeps the listed dates independent of when the test runs.
        test::set_mtime(tree / path, 2020, 5, 6, 7, 8);
    }

    void batch(const std::string &path, const std::string &body) const { test::make_script(path, body); }

    std::vector<std::uint16_t> screen() const {
        // Copies the rows above screen_last_row; the last row is left out of every screen
        // comparison.
        return {video_shown_cells(), video_shown_cells() + screen_last_row * video_columns};
    }
};

TEST_F(ReportListingTest, PKeyTakesTheBarOffAndRedrawsTheListOverTheBox) {
    list();
    const std::vector<std::uint16_t> before = screen();
    handle_key(right);
    // Makes sure the bar is on, since otherwise finding it off after the P key would prove
    // nothing.
    ASSERT_NE(active_mode, 0);
    script("list.txt");
    handle_key(scan_p);
    EXPECT_EQ(active_mode, 0);
    EXPECT_EQ(screen(), before);
    const std::vector<std::string> lines = dos_lines(test::read_file(tree / "list.txt"));
    ASSERT_EQ(lines.size(), 5u + static_cast<std::size_t>(entry_count) + 7u);
    EXPECT_EQ(lines[0], "    ZIVO 9.2 Listing of C:\\*.*");
}

TEST_F(ReportListingTest, UHandsTheListingToTheBatchFileInTheCurrentDirectory) {
    // Both names are relative, so the copy succeeds only if the script runs in the current
    // directory while the scratch file still exists there.
    batch(config / "zivo/zivouser.bat", "cp zivouser.fil saved.txt");
    // Lists DATA while the current directory stays the root, which keeps the two folders apart in
    // the checks below.
    list("", "DATA");
    ASSERT_STREQ(listed_path, "C:\\DATA\\*.*");
    script("p.txt");
    handle_key(scan_p);
    const std::vector<std::uint16_t> before = screen();
    // With the screen wiped, a match with the earlier cells means the list was really drawn again.
    clear_screen(screen_last_row, screen_columns);

    handle_key(scan_u);
    // The batch file reads the listing as ever: the printed report less the
    // lines of the other allocation units.
    const std::string saved = test::read_file(tree / "saved.txt");
    EXPECT_EQ(saved + "      " + unit_line + "\r\n      " + unit_used_line + "\r\n      " + unit_lost_line + "\r\n",
              test::read_file(tree / "p.txt"));
    // An empty unit_line could satisfy the comparison above on both sides, so its text is checked
    // too.
    EXPECT_EQ(std::string(unit_line).rfind("Unit: ", 0), 0u);
    EXPECT_EQ(saved.substr(0, 35), "    ZIVO 9.2 Listing of C:\\DATA\\*.*");
    EXPECT_EQ(saved.find('\f'), std::string::npos);
    // The scratch file must be gone both from the current directory and from the listed one.
    EXPECT_FALSE(test::exists(tree / "zivouser.fil"));
    EXPECT_FALSE(test::exists(tree / "data/zivouser.fil"));
    EXPECT_EQ(screen(), before);
    EXPECT_STREQ(report_name, "zivouser.fil");
}

TEST_F(ReportListingTest, UFindsTheBatchFileInTheConfigFolderThenAlongPathNeverInTheCurrentDirectory) {
    // Each of the three scripts writes its own word to the same file, which tells which one ran
    // last. Absolute paths make that work from any directory, and this script alone copies the
    // listing.
    batch(queues / "zivouser.bat",
          "echo path > '" + tree / "ran" + "'; cp zivouser.fil '" + tree / "copy" + "'");
    batch(config / "zivo/zivouser.bat", "echo config > '" + tree / "ran" + "'");
    batch(tree / "data/zivouser.bat", "echo here > '" + tree / "ran" + "'");
    list("data");
    handle_key(scan_u);
    EXPECT_EQ(test::read_file(tree / "ran"), "config\n");
    EXPECT_FALSE(test::exists(tree / "copy"));

    // With the config folder's script gone the search goes on to PATH. The script in the current
    // directory stays in place and must still be passed over.
    std::filesystem::remove(config / "zivo/zivouser.bat");
    handle_key(scan_u);
    EXPECT_EQ(test::read_file(tree / "ran"), "path\n");
    EXPECT_EQ(test::read_file(tree / "copy").substr(0, 35), "    ZIVO 9.2 Listing of C:\\DATA\\*.*");
    EXPECT_FALSE(test::exists(tree / "data/zivouser.fil"));
}

TEST_F(ReportListingTest, UWithoutABatchFileSaysSoAndWritesNoScratchFile) {
    list();
    const std::vector<std::uint16_t> before = screen();
    // The one key is for the box that says there is no batch file.
    const std::uint16_t any_key = key_x;
    terminal_script_keys(&any_key, 1);
    testing::internal::CaptureStdout();
    handle_key(scan_u);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "") << "the interpreter never ran";
    EXPECT_EQ(terminal_keys_left(), 0u) << "the box waited for a key";
    EXPECT_FALSE(test::exists(tree / "zivouser.fil"));
    EXPECT_EQ(screen(), before);
}

TEST_F(ReportListingTest, UDoesNotRunTheBatchFileWithoutAWholeListing) {
    batch(config / "zivo/zivouser.bat", "touch ran");
    list();
    struct Case {
        const char *message;
        bool full_disk;
    };
    for (const Case &c : {Case{"Cannot write zivouser.fil: no report written.", false},
                          Case{"Writing zivouser.fil failed: nothing written.", true}}) {
        SCOPED_TRACE(c.message);
        // Held by pointer so that the limit applies to one case only and outlasts the branch that
        // creates it.
        std::unique_ptr<test::FileSizeLimit> limit;
        if (c.full_disk) {
            limit = std::make_unique<test::FileSizeLimit>(100);
        } else {
            // A read-only file of the user's own already has the scratch name; it must be refused,
            // left as it is and not deleted afterwards.
            test::make_file_with(tree / "zivouser.fil", "mine");
            ::chmod((tree / "zivouser.fil").c_str(), 0444);
        }
        const std::uint16_t any_key = key_x;
        terminal_script_keys(&any_key, 1);
        // With 1 no name is asked for and the output goes to zivouser.fil, so the only key needed
        // is the one for the box.
        write_report(1);
        // Lifted before the checks, so that nothing written from here on is cut short.
        limit.reset();
        EXPECT_EQ(terminal_keys_left(), 0u);
        EXPECT_EQ(box_text(), c.message);
        EXPECT_FALSE(test::exists(tree / "ran"));
        if (!c.full_disk) {
            EXPECT_EQ(test::read_file(tree / "zivouser.fil"), "mine");
            ::chmod((tree / "zivouser.fil").c_str(), 0644);
            // Cleared away so that the check below holds for both cases and the second one starts
            // without the file.
            std::filesystem::remove(tree / "zivouser.fil");
        }
        EXPECT_FALSE(test::exists(tree / "zivouser.fil"));
    }
}

}  // namespace
}  // namespace zivo

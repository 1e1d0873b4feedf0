/*
 * Runs the program on a small tree with fixed sizes and dates and checks the printed report, the
 * user command and the messages shown when either cannot go ahead. The fixture also writes a
 * configuration file that settles the date format and sort order, so report lines can be predicted
 * to the byte. Values that depend on the machine, such as the cluster size and the summary line,
 * are read from the screen and worked into the expected text.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;

// Builds the report's date line in the configured day.month.year order. tm_mon counts from 0 and
// tm_year from 1900, so a year of 2024 is stored as 124 and printed as 24.
std::string today_line() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "    Printout created on %02d.%02d.%d\r\n", local.tm_mday,
                  local.tm_mon + 1, local.tm_year % 100);
    return text;
}

class ReportE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::make_file(tree / "ab.txt", 1234);
        // 8192 is a whole number of clusters for the usual sizes, which gives zero waste, and mode
        // 0444 produces the read-only '+' after BIN.
        test::make_file(tree / "exact.bin", 8192, 0444);
        test::set_mtime(tree / "sub", 1993, 3, 12, 10, 35);
        test::set_mtime(tree / "ab.txt", 1993, 3, 12, 10, 35);
        test::set_mtime(tree / "exact.bin", 2005, 3, 21, 13, 0);
        // Day.month.year, 12-hour clock, sorted by name.
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 1 1 1");
        test::set_mtime(tree / "zivo9cfg.sav", 2020, 1, 1, 0, 0);
    }

    std::unique_ptr<PtySession> start() {
        auto session = std::make_unique<PtySession>(
            std::vector<std::string>{zivo_binary}, 25, 80, "xterm-256color",
            std::vector<std::string>{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path(),
                                     "XDG_CONFIG_HOME=" + config.path(), "COMSPEC"},
            tree.path());
        EXPECT_TRUE(session->wait_for_text(" free."));
        return session;
    }

    TempDir tree;
    TempDir config;  // the user's config folder, where zivouser.bat lives
};

TEST_F(ReportE2eTest, ReportToAFileMatchesTheListing) {
    auto session = start();
    // Taken before the report is made, to be compared with the files line inside it.
    const std::string summary = session->row_text(21);
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print? (prn for printer)"));
    EXPECT_EQ(session->cell(13, 6).fg, 15);
    session->send("Listing.TXT\r");
    // The prompt's disappearance is the sign that the report has been written and can be read.
    ASSERT_TRUE(session->wait_until(
        [&](const PtySession &s) { return s.row_text(13).find("File to print") == std::string::npos; }));
    const std::string report = test::read_file(tree / "Listing.TXT");
    // Cuts the cluster size out of the bottom line: the word after "space: " with its commas
    // dropped, so "4,096" becomes 4096.
    std::string cluster = session->row_text(23);
    cluster = cluster.substr(cluster.find("space: ") + 7);
    cluster = cluster.substr(0, cluster.find(' '));
    cluster.erase(std::remove(cluster.begin(), cluster.end(), ','), cluster.end());
    const int unit = std::stoi(cluster);
    char sub_line[96], ab_line[96], exact_line[96];
    // A directory is expected to take one cluster and to count as all waste, hence the same number
    // twice and 0.0.
    std::snprintf(sub_line, sizeof sub_line,
                  "    SUB            ...dir... %9d %9d  0.0    10:35a   12.03.93\r\n", unit, unit);
    // Rounds up to whole clusters. With 4096, (1234 + 4095) / 4096 is 1, so the total is 4096, the
    // waste 2862 and the efficiency 30.1; with 512 it is 3 clusters, or 1536.
    const int ab_total = (1234 + unit - 1) / unit * unit;
    std::snprintf(ab_line, sizeof ab_line,
                  "    AB       TXT        1234 %9d %9d  %-5.1f  10:35a   12.03.93\r\n", ab_total,
                  ab_total - 1234, 1234.0 / ab_total * 100.0);
    std::snprintf(exact_line, sizeof exact_line,
                  "    EXACT    BIN+       8192      8192         0  100.0  01:00p   21.03.05\r\n");
    const std::string expected_start =
        "    ZIVO 9.2 Listing of C:\\*.*\r\n"
        "    File type flags:  + read only   * hidden   $ system\r\n" +
        today_line() +
        "\r\n"
        "    FILE                SIZE     TOTAL     WASTE  EFF %  TIME     DATE\r\n" +
        sub_line + ab_line + exact_line;
    ASSERT_EQ(report.substr(0, expected_start.size()), expected_start);
    const std::string rest = report.substr(expected_start.size());
    EXPECT_EQ(rest.find("    ZIVO9CFG SAV "), 0u) << rest;
    const std::size_t closing = rest.find("\r\n\r\n      ");
    ASSERT_NE(closing, std::string::npos);
    // The screen centres or pads this line differently from the report, so the outer spaces are
    // cut and the report's six-space indent is put in front.
    std::string files_line = summary;
    files_line.erase(0, files_line.find_first_not_of(' '));
    files_line.erase(files_line.find_last_not_of(' ') + 1);
    EXPECT_NE(rest.find("      " + files_line + "\r\n"), std::string::npos) << rest;
    // A report to a file carries no form feed.
    EXPECT_EQ(report.find('\f'), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
}

TEST_F(ReportE2eTest, UserCommandFindsTheListingAndTheScratchFileGoes) {
    test::make_dir(config / "zivo");
    // The batch file copies the scratch listing while it exists, which leaves something to read
    // after the program has deleted its own.
    test::make_file_with(config / "zivo/zivouser.bat", "cp zivouser.fil saved.fil\n");
    auto session = start();
    session->send("u");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "saved.fil"); }));
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(test::read_file(tree / "saved.fil").rfind("    ZIVO 9.2 Listing of C:\\*.*\r\n", 0), 0u);
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_FALSE(test::exists(tree / "zivouser.fil"));
}

TEST_F(ReportE2eTest, UserCommandWithoutABatchFileSaysWhereItLooked) {
    auto session = start();
    session->send("u");
    ASSERT_TRUE(box_says(*session, "zivouser.bat was not found in ")) << session->screen_text();
    EXPECT_NE(session->screen_text().find("or on PATH."), std::string::npos) << session->screen_text();
    EXPECT_NE(session->screen_text().find("/zivo"), std::string::npos) << "the config folder it looked in";
    session->send(" ");
    // Both conditions are needed: the heading must be back and the message gone, so that the
    // screen is known to be restored in full.
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return s.row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0) == 0 &&
               s.screen_text().find("was not found") == std::string::npos;
    })) << session->screen_text();
    EXPECT_FALSE(test::exists(tree / "zivouser.fil")) << "nothing written for a batch file that is not there";
    EXPECT_EQ(session->output().find("Bad command"), std::string::npos);
}

TEST_F(ReportE2eTest, ReportThatCannotBeWrittenSaysSo) {
    // A directory of that name makes opening the file fail even for root, whom permission bits
    // would not stop.
    test::make_dir(tree / "taken");
    auto session = start();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("taken\r");
    ASSERT_TRUE(session->wait_for_text("Cannot write taken: no report written."));
    session->send(" ");
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.row_text(13).find("Cannot write") == std::string::npos; }));
    // After the message is dismissed the program must still take keys and end with status 0.
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
}

}  // namespace
}  // namespace zivo

/*
 * Drives the program in a pseudo terminal, sending keys and comparing what the emulated screen,
 * the exit status and the cwd file show. A fixture builds the file tree, start() launches a
 * session and returns once the listing is up, and the tests then send a key and wait before they
 * look. The wait matters because the program redraws in its own time: the exact cell checks hold
 * only after a text that belongs to the new screen has appeared. Rows and columns count from 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;

std::vector<std::string> environment(const TempDir &tree, const std::string &cwd_file = "") {
    std::vector<std::string> env{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path()};
    // A bare name with no '=' takes the variable out of the child's environment, so a
    // ZIVO_CWD_FILE set where the tests run does not reach the program.
    env.push_back(cwd_file.empty() ? "ZIVO_CWD_FILE" : "ZIVO_CWD_FILE=" + cwd_file);
    return env;
}

// A tree of 100 files F000.DAT ... F099.DAT and a subdirectory SUB.
class LoopE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.dat", i);
            test::make_file(tree / name, static_cast<std::uint64_t>(i) * 100);
        }
        test::make_dir(tree / "sub");
        test::make_file(tree / "sub/inner.txt", 3);
    }

    std::unique_ptr<PtySession> start(const std::vector<std::string> &arguments = {},
                                      const std::string &cwd_file = "") {
        auto session = std::make_unique<PtySession>(zivo_command(arguments), 25, 80, "xterm-256color",
                                                    environment(tree, cwd_file), tree.path());
        // EXPECT, because the fatal ASSERT needs a function that returns void; a session without
        // its listing is still returned, with the test marked as failed.
        EXPECT_TRUE(session->wait_for_text(" free."));
        return session;
    }

    TempDir tree;
    // Outside the tree, so that the cwd file adds no entry to the listing.
    TempDir scratch;
};

// Rows 2 to 20 give 19 lines in each of two columns, so a page holds 38 of the 101 entries. SUB
// sorts first, which leaves F000 to F036 on page one and F037 to F074 on page two; End shows the
// last 38, F062 to F099. Reversing keeps the view at the end, which is then F036 down to F000 and
// SUB.
TEST_F(LoopE2eTest, PagingSortingAndReversing) {
    auto session = start();
    session->send("n");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "SUB     "; }));
    EXPECT_EQ(session->text_at(3, 0, 8), "F000    ");
    session->send_key(Key::PageDown);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "F037    "; }));
    EXPECT_EQ(session->text_at(20, 41, 8), "F074    ");
    session->send_key(Key::End);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "F062    "; }));
    EXPECT_EQ(session->text_at(20, 41, 8), "F099    ");
    session->send("r");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "F036    "; }));
    EXPECT_EQ(session->text_at(20, 41, 8), "SUB     ");
    session->send_key(Key::Home);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "F099    "; }));
    // Down scrolls by one entry, so the page runs from F098 to F061, again 38 entries.
    session->send_key(Key::Down);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(2, 0, 8) == "F098    "; }));
    EXPECT_EQ(session->text_at(20, 41, 8), "F061    ");
}

TEST_F(LoopE2eTest, TabHelpAndCase) {
    auto session = start();
    session->send_key(Key::Tab);
    ASSERT_TRUE(session->wait_for_text("File flags: +:read only  *:hidden  $:system"));
    session->send("\t");
    ASSERT_TRUE(session->wait_for_text("Unit:       512       1K"));
    session->send("\t\t\t");
    ASSERT_TRUE(session->wait_for_text("file(s)"));
    session->send_key(Key::F1);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 HELP! 1 of 2"));
    EXPECT_EQ(session->cell(3, 12).fg, 11);
    EXPECT_EQ(session->cell(2, 5).text, "┌");
    session->send_key(Key::PageDown);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 HELP! 2 of 2"));
    session->send_key(Key::Escape);  // ends the help, not the program
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 5).text != "┌"; }));
    EXPECT_EQ(session->row_text(3).find("HELP!"), std::string::npos);
    // Both keys go in one send, so C has to wait its turn behind N.
    session->send("NC");
    ASSERT_TRUE(session->wait_for_text("f000     dat"));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
}

TEST_F(LoopE2eTest, ExitsHandBackTheirDirectories) {
    const std::string cwd_file = scratch / "cwd";
    struct Case {
        std::vector<std::string> arguments;
        std::string key;
        std::string directory;
    };
    const Case cases[] = {
        {{"sub\\"}, "q", tree / "sub"},
        {{"sub\\"}, "\x1b", tree.path()},
        {{"C:\\"}, "q", tree.path()},
        {{"sub\\*.TXT"}, "Q", tree / "sub"},
    };
    for (const Case &c : cases) {
        // Two neighbouring cases expect the same path, so a file left by the run before could pass
        // for the new one. Removing a file that does not exist is no error.
        std::filesystem::remove(cwd_file);
        auto session = start(c.arguments, cwd_file);
        session->send(c.key);
        EXPECT_EQ(session->wait_exit(), 0) << c.arguments[0];
        EXPECT_EQ(test::read_file(cwd_file), c.directory + "\n") << c.arguments[0] << " " << c.key;
    }
}

TEST_F(LoopE2eTest, RemovedDirectoryStillEndsWithStatusZero) {
    const std::string cwd_file = scratch / "cwd";
    auto session = start({"sub\\"}, cwd_file);
    // start() has already seen SUB listed, so the directory disappears under a running program.
    std::filesystem::remove_all(tree / "sub");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::read_file(cwd_file), tree.path() + "\n");  // the shell stays where DOS still is
}

TEST_F(LoopE2eTest, ListingStaysAndThePromptLandsOnTheBottomRow) {
    // The program's path travels as $0, which spares it any quoting inside the script. The sleep
    // keeps the shell alive after PROMPT, so the terminal stays open while the rows are read.
    PtySession session({"/bin/sh", "-c", "\"$0\" sub/; printf PROMPT; sleep 5", zivo_binary}, 25, 80,
                       "xterm-256color", environment(tree), tree.path());
    ASSERT_TRUE(session.wait_for_text(" free."));
    session.send("q");
    ASSERT_TRUE(session.wait_for_text("PROMPT"));
    EXPECT_EQ(session.row_text(24).rfind("PROMPT", 0), 0u) << session.screen_text();
    EXPECT_EQ(session.row_text(0).rfind("ZIVO 9.2 C:\\SUB\\*.*", 0), 0u);
    EXPECT_NE(session.row_text(21).find("file(s)"), std::string::npos);
    EXPECT_NE(session.row_text(23).find(" free."), std::string::npos);
}

}  // namespace
}  // namespace zivo

namespace zivo {
namespace {

// Rows 2 to 45 hold entries, 44 in a column and 88 on a page. The 99 files and the configuration
// file make 100, so F000 to F087 fill page one and PageDown brings F088 to the top left.
TEST(LargerScreens, FiftyRowsWithDirectVideoFollowTheLastRow) {
    TempDir tree;
    for (int i = 0; i < 99; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.dat", i);
        test::make_file(tree / name, 10);
    }
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 101 0 1");  // direct video, more rows, by name
    PtySession session({zivo_binary}, 50, 80, "xterm-256color", environment(tree), tree.path());
    ASSERT_TRUE(session.wait_for_text(" free."));
    EXPECT_NE(session.row_text(46).find("100 file(s)"), std::string::npos) << session.screen_text();
    EXPECT_NE(session.row_text(48).find(" free."), std::string::npos);
    EXPECT_EQ(session.cell(45, 39).text, "│");
    EXPECT_NE(session.cell(46, 39).text, "│");             // the summary rows have no separator
    EXPECT_EQ(session.row_text(45).substr(0, 4), "F043");  // 44 entries down the left column
    // Read cell by cell because row_text is UTF-8: the separator at column 39 takes three bytes,
    // so byte offset 41 is not column 41.
    EXPECT_EQ(session.cell(45, 41).text + session.cell(45, 42).text + session.cell(45, 43).text +
                  session.cell(45, 44).text,
              "F087");  // and 88 on the screen
    session.send_key(Key::PageDown);
    ASSERT_TRUE(session.wait_until([](const PtySession &s) { return s.row_text(2).rfind("F088", 0) == 0; }));
    session.send("q");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.row_text(49), std::string(80, ' '));
}

}  // namespace
}  // namespace zivo

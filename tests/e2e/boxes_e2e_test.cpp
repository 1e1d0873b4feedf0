// The built-in interpreter's texts on the program's screen: the copy's
// question, its messages, "file(s) copied" and "Press any key" stand in a
// box of the program's own place, frame and colours.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// Runs zivo in an 80 by 25 pseudo-terminal, copies REPORT.TXT by keystroke and checks the drawn
// cells, the files on disk and the exit status. Each test calls start for a session, then copy_to,
// which keeps the colours of the program's own question box in the fixture. expect_whole_box
// compares later boxes with those colours, so it has to come after copy_to. Rows and columns count
// from 0, and box_top is the top frame row from which the checks reckon.
constexpr int box_top = 13;  // over the program's "Copy to where?" box

// Drive C on a tree of two files; no other interpreter along PATH.
class BoxesE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two texts differ, so the content of a target tells whether the copy took place.
        test::make_file_with(tree / "report.txt", "new text\n");
        test::make_file_with(tree / "other.txt", "old text\n");
    }

    std::unique_ptr<PtySession> start() {
        auto session = std::make_unique<PtySession>(
            zivo_command({}), 25, 80, "xterm-256color",
            std::vector<std::string>{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path(),
                                     "XDG_CONFIG_HOME=" + config.path(), "COMSPEC"},
            tree.path());
        // EXPECT_ and not ASSERT_, because ASSERT_ returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        return session;
    }

    static int bar_row(const PtySession &session) {
        // The bar is known by background colour 7 in column 0, so only a bar in the leftmost
        // column of the list is found; -1 means there is none.
        for (int row = 2; row <= 20; ++row)
            if (session.cell(row, 0).bg == 7) return row;
        return -1;
    }

    // The bar onto REPORT.TXT, then b and the target typed; the colours of
    // the program's own "Copy to where?" box are kept to compare with.
    void copy_to(PtySession &session, const std::string &where) {
        const int target = left_row_of(session, "REPORT   TXT");
        ASSERT_GT(target, 1) << session.screen_text();
        // With no bar shown bar_row gives -1, which is less than the target, so the first key is
        // Right; a bar past the target goes back with Left.
        for (int moves = 0; bar_row(session) != target; ++moves) {
            ASSERT_LT(moves, 10) << session.screen_text();
            const int bar = bar_row(session);
            session.send_key(bar < target ? Key::Right : Key::Left);
            // The bar must have left its row before the next key is chosen, or the loop would
            // decide on a stale screen and overshoot.
            session.wait_until([bar](const PtySession &s) { return bar_row(s) != bar; });
        }
        session.send("b");
        ASSERT_TRUE(session.wait_for_text("Copy to where?"));
        // Read before Enter is sent, while the program's own box is still up: the interpreter's
        // box covers the same place afterwards.
        program_frame = session.cell(13, 5);
        program_text = session.cell(14, 6);
        session.send(where + "\r");
    }

    // Every cell of the frame from box_top down to bottom, in the colours of
    // the program's boxes, and the text rows inside it.
    void expect_whole_box(const PtySession &session, int bottom) const {
        const std::string across = [] {
            // The line character takes three bytes in UTF-8, so strings are joined here. 69 of
            // them and two corners make 71 columns, 5 to 75.
            std::string line;
            for (int i = 0; i < 69; ++i) line += "─";
            return line;
        }();
        EXPECT_EQ(session.text_at(box_top, 5, 71), "┌" + across + "┐") << session.screen_text();
        EXPECT_EQ(session.text_at(bottom, 5, 71), "└" + across + "┘") << session.screen_text();
        for (int row = box_top + 1; row < bottom; ++row) {
            EXPECT_EQ(session.cell(row, 5).text, "│") << row << "\n" << session.screen_text();
            EXPECT_EQ(session.cell(row, 75).text, "│") << row << "\n" << session.screen_text();
            EXPECT_EQ(session.cell(row, 6).text, " ") << "a blank before the text, row " << row;
        }
        // Two opposite corners stand for the colours of the whole frame.
        for (const test::ScreenCell &cell : {session.cell(box_top, 5), session.cell(bottom, 75)}) {
            EXPECT_EQ(cell.fg, program_frame.fg);
            EXPECT_EQ(cell.bg, program_frame.bg);
        }
        EXPECT_EQ(session.cell(box_top + 1, 7).fg, program_text.fg);
        // A side or corner in column 5 just below the bottom row would be the rest of a taller
        // box.
        for (const char *frame : {"│", "└"})
            EXPECT_NE(session.cell(bottom + 1, 5).text, frame)
                << "the box ends at its bottom row, no frame left below it\n" << session.screen_text();
    }

    // The row's text inside the box, trailing blanks gone.
    static std::string inside(const PtySession &session, int row) {
        std::string text = session.text_at(row, 7, 67);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
        // empty. Leading blanks stay, as the "file(s) copied" rows expect.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    TempDir tree;
    TempDir config;
    test::ScreenCell program_frame;
    test::ScreenCell program_text;
};

TEST_F(BoxesE2eTest, OverwriteQuestionNamesTheDosTargetInAWholeBox) {
    auto session = start();
    struct Case {
        const char *answer;
        std::vector<std::string> rows;  // inside the box, once answered
        const char *left;
    };
    const Case cases[] = {
        {"n",
         {"Overwrite C:\\OTHER.TXT (Yes/No)? n", "        0 file(s) copied",
          "Press any key to continue . . ."},
         "old text\n"},
        {"y", {"Overwrite C:\\OTHER.TXT (Yes/No)? y", "        1 file(s) copied"}, "new text\n"},
    };
    // Both answers share one session, so each round has to end with the list back on the screen.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        copy_to(*session, "other.txt");
        ASSERT_TRUE(box_says(*session, "Overwrite C:\\OTHER.TXT (Yes/No)? ")) << session->screen_text();
        EXPECT_EQ(session->screen_text().find(tree.path()), std::string::npos) << "no host path";
        // One text row so far: frame on row 13, question on 14, bottom on 15.
        expect_whole_box(*session, box_top + 2);
        // The question may reach the screen before the cursor that waits after it.
        const int answer_column = 7 + static_cast<int>(std::string("Overwrite C:\\OTHER.TXT (Yes/No)? ").size());
        // The question has 33 characters from column 7 on, so the cursor belongs in column 40 of
        // row 14.
        EXPECT_TRUE(session->wait_until([&](const PtySession &s) {
            int row = 0, column = 0;
            s.cursor(&row, &column);
            return s.cursor_visible() && row == box_top + 1 && column == answer_column;
        })) << "the cursor waits after the question";
        session->send(c.answer);
        // Three rows after "n" put the bottom on row 17, two after "y" on row 16.
        const int bottom = box_top + 1 + static_cast<int>(c.rows.size());
        ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
            return inside(s, bottom - 1) == c.rows.back();
        })) << session->screen_text();
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(inside(*session, box_top + 1 + static_cast<int>(i)), c.rows[i]);
        expect_whole_box(*session, bottom);
        // Only the three-row box asks for a key; the one after "y" has to go without any.
        if (c.rows.size() == 3) session->send(" ");
        ASSERT_TRUE(box_gone(*session)) << session->screen_text();
        ASSERT_TRUE(session->wait_for_text(" free."));
        EXPECT_EQ(test::read_file(tree / "other.txt"), c.left);
        // Puts the old text back, so that no case depends on what the one before it wrote.
        test::make_file_with(tree / "other.txt", "old text\n");
    }
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
}

TEST_F(BoxesE2eTest, FailedCopySaysWhyAndWaitsInAWholeBox) {
    auto session = start();
    // Rows 12 and 18 are read before any box is drawn; the finished box takes rows 13 to 17
    // between them.
    const std::string above = session->row_text(box_top - 1);
    const std::string below = session->row_text(box_top + 5);
    copy_to(*session, "\\nosuch\\copy.txt");
    ASSERT_TRUE(box_says(*session, "Invalid path - \\nosuch\\copy.txt")) << session->screen_text();
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return inside(s, box_top + 3) == "Press any key to continue . . .";
    })) << session->screen_text();
    EXPECT_EQ(inside(*session, box_top + 2), "        0 file(s) copied");
    expect_whole_box(*session, box_top + 4);
    EXPECT_EQ(session->row_text(box_top - 1), above) << "the list above the box is left alone";
    EXPECT_EQ(session->row_text(box_top + 5), below) << "and below it";
    // No key has been sent yet; the pause gives a box that closes by itself the time to do so
    // before the check.
    ASSERT_TRUE(session->settle(300));
    EXPECT_TRUE(session->screen_text().find("Press any key") != std::string::npos) << "it waits for a key";
    session->send(" ");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return left_row_of(s, "REPORT   TXT") > 1; }));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // The failed copy must not create the missing folder.
    EXPECT_FALSE(test::exists(tree / "nosuch"));
}

TEST_F(BoxesE2eTest, SuccessfulCopySaysSoInABoxThatGoesByItself) {
    auto session = start();
    copy_to(*session, "copy.txt");
    ASSERT_TRUE(box_says(*session, "        1 file(s) copied")) << session->screen_text();
    expect_whole_box(*session, box_top + 2);
    // No key is sent before this, unlike after a failed copy.
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return left_row_of(s, "REPORT   TXT") > 1; }))
        << session->screen_text();
    EXPECT_EQ(test::read_file(tree / "copy.txt"), "new text\n");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
}

}  // namespace
}  // namespace zivo

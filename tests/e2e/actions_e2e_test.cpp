/*
 * Runs the real program in a pseudo-terminal, types keys at it and checks both the screen and the
 * files on disk. A test starts a session on a small tree, moves the bar to a file, sends an action
 * key and waits for its visible or stored effect. The program runs as a separate process, so
 * nothing may be read or typed on the assumption that the previous key has been handled: the tests
 * wait for a text, a cell or a file first. The exit status and the files left behind show what a
 * session finally did.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;

// A tree on drive C: SUB with one file, and the files A.TXT, B.TXT, C.TXT
// and one whose host name is full of shell metacharacters; zivo runs sorted
// by name (sixth setting 1), with a recording stand-in for the viewer on PATH.
class ActionsE2eTest : public ::testing::Test {
protected:
    // The settings file gives six values, so the mark and cursor colours keep their defaults.
    void SetUp() override {
        test::make_dir(tree / "sub");
        test::make_file(tree / "sub/inner.txt", 3);
        test::make_file_with(tree / "a.txt", "alpha");
        test::make_file_with(tree / "b.txt", "bravo");
        test::make_file_with(tree / "c.txt", "charlie");
        test::make_file_with(tree / "x&$(id)'`;y z.txt", "odd");
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
        for (const char *name : {"sub", "a.txt", "b.txt", "c.txt", "x&$(id)'`;y z.txt", "zivo9cfg.sav"})
            test::set_mtime(tree / name, 2020, 5, 6, 7, 8);
        // The script writes its argument count and then one argument per line into a file beside
        // itself, tools/tepo.args. A name split at its space would show up as a larger count.
        test::make_script(tools / "tepo", "printf '%s\\n' \"$#\" \"$@\" > \"$0.args\"");
    }

    // The session's current directory is the tree, and the file named by ZIVO_CWD_FILE lies in the
    // tools folder, so writing it adds no entry to the listing.
    std::unique_ptr<PtySession> start(const std::vector<std::string> &arguments = {}) {
        auto session = std::make_unique<PtySession>(
            zivo_command(arguments), 25, 80, "xterm-256color",
            std::vector<std::string>{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path(),
                                     "ZIVO_CWD_FILE=" + (tools / "cwd"), path_with(tools.path()), "COMSPEC"},
            tree.path());
        // The disk summary has been drawn once this text appears, so tests may look at the list
        // and send keys. It is an EXPECT because an ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(session->wait_for_text(" free."));
        return session;
    }

    TempDir tree;
    TempDir tools;
};

TEST_F(ActionsE2eTest, BarMovesInTheCursorColour) {
    auto session = start();
    ASSERT_EQ(session->text_at(2, 0, 8), "SUB     ");
    session->send_key(Key::Right);
    // The default cursor attribute is 112, or 0x70: background 7 and foreground 0, the reverse of
    // the normal attribute 7.
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 7; }));
    EXPECT_EQ(session->cell(2, 0).fg, 0);
    EXPECT_EQ(session->cell(2, 38).bg, 7);
    EXPECT_EQ(session->cell(2, 39).bg, 0);  // the bar covers the 39 characters of the line only
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(3, 0).bg == 7; }));
    EXPECT_EQ(session->cell(2, 0).bg, 0);
    EXPECT_EQ(session->cell(2, 0).fg, 7);
    session->send_key(Key::Left);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 7; }));
    EXPECT_EQ(session->cell(3, 0).bg, 0);
    session->send(" ");  // Space switches the bar off
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 0; }));
}

TEST_F(ActionsE2eTest, MarkAndDeleteWithF10) {
    auto session = start();
    const int b_row = left_row_of(*session, "B        TXT");
    ASSERT_GT(b_row, 2);
    // The cursor starts switched off and the first press puts the bar on row 2, so reaching row r
    // takes r - 1 presses; row 4 would need three. The other tests count their way to a file in
    // the same way.
    for (int i = 2; i <= b_row; ++i) session->send_key(Key::Right);
    session->send_key(Key::Delete);
    // The mark colour is attribute 1, blue in the PC's numbering; terminals number blue as 4.
    ASSERT_TRUE(session->wait_until([b_row](const PtySession &s) { return s.cell(b_row, 0).fg == 4; }))
        << session->screen_text();
    EXPECT_EQ(session->cell(b_row + 1, 0).bg, 7);  // the bar moved on
    // Marking alone deletes nothing. F10 removes the marked file and lists again, so the entry's
    // disappearance shows that the deletion is over and the disk can be checked.
    session->send_key(Key::F10);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return left_row_of(s, "B        TXT") < 0; }));
    EXPECT_FALSE(test::exists(tree / "b.txt"));
    EXPECT_TRUE(test::exists(tree / "a.txt"));
    EXPECT_TRUE(test::exists(tree / "c.txt"));
}

TEST_F(ActionsE2eTest, MarksAreAskedAboutAtTheExit) {
    // The order matters: "n" keeps a.txt, so the second session still has a file to mark, and "y"
    // then removes it.
    for (const char *answer : {"n", "y"}) {
        auto session = start();
        const int a_row = left_row_of(*session, "A        TXT");
        for (int i = 2; i <= a_row; ++i) session->send_key(Key::Right);
        session->send_key(Key::Delete);
        session->send_key(Key::Escape);
        ASSERT_TRUE(session->wait_for_text("Remove file(s) marked for deletion? y/n"));
        // The question stands in a frame whose top left corner is here. The line character arrives
        // as UTF-8, which is why the session sets a UTF-8 locale.
        EXPECT_EQ(session->cell(12, 15).text, "┌");
        session->send(answer);
        EXPECT_EQ(session->wait_exit(), 0);
        EXPECT_EQ(test::exists(tree / "a.txt"), answer[0] == 'n') << answer;
    }
}

TEST_F(ActionsE2eTest, ProtectToggleChangesTheHostFile) {
    auto session = start();
    const int c_row = left_row_of(*session, "C        TXT");
    for (int i = 2; i <= c_row; ++i) session->send_key(Key::Right);
    session->send("=");
    ASSERT_TRUE(session->wait_until(
        [c_row](const PtySession &s) { return s.text_at(c_row, 0, 13) == "C        TXT+"; }));
    // Protecting clears the write bits of owner, group and others alike. After the second toggle
    // the owner's bit alone is checked, so the test does not depend on what the other two become.
    EXPECT_EQ(test::mode_of(tree / "c.txt") & 0222, 0u);
    // The first toggle moved the bar on to the next entry, so it has to go back one before the
    // same file can be switched again.
    session->send_key(Key::Left);
    session->send("+");
    ASSERT_TRUE(session->wait_until(
        [c_row](const PtySession &s) { return s.text_at(c_row, 0, 13) == "C        TXT "; }));
    EXPECT_NE(test::mode_of(tree / "c.txt") & 0200, 0u);
}

TEST_F(ActionsE2eTest, EnterWalksIntoDirectoriesAndBack) {
    auto session = start();
    session->send_key(Key::Right);  // the bar on SUB
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\SUB\\*.*"));
    EXPECT_EQ(session->text_at(2, 0, 8), "..      ");
    EXPECT_EQ(session->cell(2, 0).bg, 0);  // the new listing starts with the cursor off
    // The first entry is now "..", so the same two keys lead back up to the root, and from there
    // into SUB once more.
    session->send_key(Key::Right);
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\*.*"));
    session->send_key(Key::Right);
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\SUB\\*.*"));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // On leaving, the program writes the folder it was last listing, as a host path with a
    // newline, so a caller can follow it there.
    EXPECT_EQ(test::read_file(tools / "cwd"), (tree / "sub") + "\n");
}

TEST_F(ActionsE2eTest, ViewerGetsExactlyTheActiveFile) {
    auto session = start();
    // The host name does not fit the DOS form of eight and three characters, so the list shows a
    // short alias ending in ~1.
    const int row = left_row_of(*session, "X&$(ID~1");
    ASSERT_GT(row, 2) << session->screen_text();
    for (int i = 2; i <= row; ++i) session->send_key(Key::Right);
    session->send("v");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tools / "tepo.args"); }));
    ASSERT_TRUE(session->wait_for_text(" free."));
    // One argument, holding the complete host name with its space, quotes and semicolon: the alias
    // was turned back and no shell took the name apart.
    EXPECT_EQ(test::read_file(tools / "tepo.args"), "1\n" + (tree / "x&$(id)'`;y z.txt") + "\n");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // The six are the folder, the three plain files, the oddly named one and the settings file. A
    // command run out of the name could have left a seventh.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path()), {}), 6);  // nothing else ran
}

TEST_F(ActionsE2eTest, CopyToADirectoryAndToANewName) {
    auto session = start();
    const int a_row = left_row_of(*session, "A        TXT");
    for (int i = 2; i <= a_row; ++i) session->send_key(Key::Right);
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    EXPECT_EQ(session->cell(14, 6).fg, 11);
    // The closing backslash marks the target as a folder, so the copy keeps its own name there.
    session->send("sub\\\r");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "sub/a.txt"); }));
    // The file can exist before the program has finished with the prompt. Waiting until the prompt
    // is gone keeps the next keys from being read as part of it, and stops the next wait from
    // matching the old text.
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.row_text(14).find("Copy to") == std::string::npos; }));
    EXPECT_EQ(test::read_file(tree / "sub/a.txt"), "alpha");
    // Copying moved the bar on as well, so this returns it to A.TXT.
    session->send_key(Key::Left);
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    // A target that names no folder becomes the new file's name, with its space and lower case
    // kept.
    session->send("new name.txt\r");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "new name.txt"); }));
    EXPECT_EQ(test::read_file(tree / "new name.txt"), "alpha");
}

// Each answer is sent after its question has appeared. Refusing leads to a message that waits for
// a key before the list returns, and the old content of b.txt must survive.
TEST_F(ActionsE2eTest, CopyAsksBeforeReplacingAFile) {
    auto session = start();
    const int a_row = left_row_of(*session, "A        TXT");
    for (int i = 2; i <= a_row; ++i) session->send_key(Key::Right);
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    session->send("b.txt\r");
    ASSERT_TRUE(session->wait_for_text("(Yes/No)?"));
    session->send("n");
    ASSERT_TRUE(session->wait_for_text("Press any key to continue"));
    session->send("x");
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(test::read_file(tree / "b.txt"), "bravo");
}

}  // namespace
}  // namespace zivo

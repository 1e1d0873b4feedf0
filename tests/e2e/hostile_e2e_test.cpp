/*
 * Puts the running program under awkward conditions: a terminal that shrinks, signals, names made
 * of odd bytes, and files that change after they were listed. Entries have to exist before
 * run_zivo is called, since it returns once the first listing has been awaited. Where an outside
 * tool matters, a script named tepo is placed in a second folder that is added to the search path.
 * The last test starts its own session, because there the program ends without a listing.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;

std::unique_ptr<PtySession> run_zivo(const TempDir &tree, const std::vector<std::string> &arguments = {},
                                     const std::string &extra_path = "") {
    std::vector<std::string> env{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path(), "COMSPEC"};
    if (!extra_path.empty()) env.push_back(path_with(extra_path));
    auto session =
        std::make_unique<PtySession>(zivo_command(arguments), 25, 80, "xterm-256color", env, tree.path());
    // The ASSERT macros need a function returning void, so a failed wait is only recorded here and
    // the caller still gets the session.
    EXPECT_TRUE(session->wait_for_text(" free."));
    return session;
}

TEST(HostileTerminal, ResizeSmallerAndBack) {
    TempDir tree;
    test::make_file(tree / "a.txt", 1);
    auto session = run_zivo(tree);
    // Both sides are below the minimum of 80 x 24, so the notice replaces the listing until the
    // size is restored.
    session->resize(20, 60);
    ASSERT_TRUE(session->wait_for_text("zivo needs a terminal of at least 80 x 24;"));
    session->send("n");  // keys while too small are dropped
    session->resize(25, 80);
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u);
    session->resize(40, 100);
    ASSERT_TRUE(session->settle());
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u);
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // Echo and line mode are what a shell expects; a program that left without restoring them
    // would leave typed text invisible.
    EXPECT_TRUE(session->echo_on());
    EXPECT_TRUE(session->canonical_on());
}

TEST(HostileTerminal, SignalsGiveTheTerminalBack) {
    TempDir tree;
    test::make_file(tree / "a.txt", 1);
    for (int signal_number : {SIGTERM, SIGHUP}) {
        // Each signal ends its session, so every round starts a new one.
        auto session = run_zivo(tree);
        ::kill(session->pid(), signal_number);
        // The expected status follows the shell convention: 128 + 15 = 143 for SIGTERM and 128 + 1
        // = 129 for SIGHUP.
        EXPECT_EQ(session->wait_exit(), 128 + signal_number);
        EXPECT_TRUE(session->echo_on()) << signal_number;
        EXPECT_TRUE(session->canonical_on()) << signal_number;
        EXPECT_TRUE(session->cursor_visible()) << signal_number;
    }
}

TEST(HostileNames, EveryByteValueShowsAsGlyphsAndReachesTheViewerWhole) {
    TempDir tree;
    TempDir tools;
    // The script records how many arguments it got, then the first one without a newline after it,
    // so the path can be compared byte for byte. The record lies beside the script, outside the
    // listed tree.
    test::make_script(tools / "tepo",
                      "printf '%s\\n' \"$#\" > \"$0.args\"; printf '%s' \"$1\" >> \"$0.args\"");
    // 255 names, each holding one byte value (but '/' and NUL, which no name can hold).
    std::vector<std::string> names;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == '/') continue;
        const std::string name = "n" + std::string(1, static_cast<char>(byte)) + "x";
        names.push_back(name);
        // The size equals the byte value, so sorting by size puts the names in a known order.
        test::make_file(tree / name, static_cast<std::uint64_t>(byte));
    }
    // This file is listed too and is 13 bytes long, so sizes 1 to 13 take up 14 entries. From
    // there each entry is one place further on than its size, and the 27th is the name holding
    // byte 26.
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 2");  // sorted by size: the byte value
    auto session = run_zivo(tree, {}, tools.path());
    for (int row = 0; row < 25; ++row)
        for (char c : session->row_text(row))
            ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "row " << row;
    // A bell leaves no trace on the screen, so the raw output is searched for one that a name
    // might have let through.
    EXPECT_EQ(session->output().find('\a'), std::string::npos);
    // Sizes are the byte values, so the 27th entry by size holds a control byte: the bar there, then v.
    for (int i = 0; i < 27; ++i) session->send_key(Key::Right);
    session->settle();
    session->send("v");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tools / "tepo.args"); }));
    const std::string args = test::read_file(tools / "tepo.args");
    // A count of 1 shows that the path reached the viewer as a single argument.
    EXPECT_EQ(args.substr(0, 2), "1\n");
    const std::string handed = args.substr(2);
    EXPECT_EQ(handed.rfind(tree.path() + "/n", 0), 0u);
    EXPECT_TRUE(test::exists(handed)) << handed;
    // The name is n, the byte and x, so the byte is the last but one.
    const unsigned char held = static_cast<unsigned char>(handed[handed.size() - 2]);
    EXPECT_LT(held, 0x20) << "the name holds byte " << int(held);
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    for (const std::string &name : names) EXPECT_TRUE(test::exists(tree / name));
}

TEST(HostileDirectory, ChangesUnderTheProgramTouchNothingElse) {
    TempDir tree;
    TempDir tools;
    test::make_script(tools / "tepo", "exit 2");
    test::make_dir(tree / "sub");
    test::make_file_with(tree / "a.txt", "a");
    test::make_file_with(tree / "b.txt", "b");
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
    auto session = run_zivo(tree, {}, tools.path());
    // Rows: SUB, A.TXT, B.TXT, ZIVO9CFG.SAV.
    session->send_key(Key::Right);
    session->send_key(Key::Right);
    session->send_key(Key::Delete);  // A marked, bar on B
    session->send_key(Key::Delete);  // B marked
    // Both marks must be set before the files change, or the program would see the new state
    // already while marking.
    session->settle();
    // One marked file lives on under another name, and the other name now belongs to a different
    // file. Neither may be deleted, so a mark has to stand for the file that was listed and not
    // just for its name.
    std::filesystem::rename(tree / "a.txt", tree / "renamed.txt");
    std::filesystem::remove(tree / "b.txt");
    test::make_file_with(tree / "b.txt", "a new b");  // another file under the old name
    session->send_key(Key::F10);
    // The new name appears only after the folder has been read again, so the deletion step is over
    // by now.
    ASSERT_TRUE(session->wait_for_text("RENAMED"));
    EXPECT_EQ(test::read_file(tree / "renamed.txt"), "a");
    EXPECT_EQ(test::read_file(tree / "b.txt"), "a new b");

    // b on a file that went away, and Enter into a directory removed
    // meanwhile: a box says the entry changed, nothing runs, and the listing stays.
    session->send_key(Key::Home);
    session->send("n");
    session->settle();
    session->send_key(Key::Right);
    session->send_key(Key::Right);  // the bar on B.TXT
    std::filesystem::remove(tree / "b.txt");
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("This entry has changed since it was listed; F10 lists again."));
    session->send(" ");
    // The same message is awaited again further down, so this box must be gone first or that wait
    // would succeed at once.
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.screen_text().find("has changed") == std::string::npos; }));
    // The copy must be refused before it asks for a target.
    EXPECT_EQ(session->screen_text().find("Copy to where?"), std::string::npos);
    EXPECT_FALSE(test::exists(tree / "sub/b.txt"));

    session->send_key(Key::Home);
    session->send(" ");
    session->send_key(Key::Right);  // the bar on SUB
    session->settle();
    std::filesystem::remove_all(tree / "sub");
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("This entry has changed since it was listed; F10 lists again."));
    session->send(" ");
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.screen_text().find("has changed") == std::string::npos; }));
    // The title still names the root, so the failed Enter did not change the folder.
    EXPECT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\*.*"));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(session->echo_on());
}

}  // namespace
}  // namespace zivo

namespace zivo {
namespace {

TEST(HostileDirectory, UnreadableDirectoryEndsAsNoFilesFound) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    TempDir tree;
    test::make_dir(tree / "locked");
    // The file has to be made before the mode becomes 0, which bars its creation. The mode is put
    // back at the end so that the folder's contents can be removed again.
    test::make_file(tree / "locked/inside.txt", 1);
    ::chmod((tree / "locked").c_str(), 0);
    // run_zivo would not do here, as it expects a listing. The folder is named on the command
    // line, and the program reports no files and leaves with status 0.
    PtySession session({zivo_binary, "locked\\"}, 25, 80, "xterm-256color",
                       {"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path()}, tree.path());
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_NE(session.screen_text().find("No files found."), std::string::npos);
    ::chmod((tree / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace zivo

/*
 * Drives the built program through a pseudo-terminal and checks what appears on the screen, how
 * the program exits and what it leaves on disk. A test first fills a temporary folder, because the
 * listing is read at start, then hands it to run_zivo, which presents it as drive C. The text "
 * free." marks a finished listing, so keys are sent only after it has shown up. Files that the
 * program writes on leaving, such as the one named by ZIVO_CWD_FILE, are read only after
 * wait_exit.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {


using namespace e2e;
// The build has to define this macro. It lets the report test copy the shipped batch file, so a
// change to that script is tested too.
const std::string source_dir = ZIVO_SOURCE_DIR;

// zivo on drive C of the tree, started in cwd, with the extra environment
// (a bare name removes a variable) and the prefix before the binary.
std::unique_ptr<PtySession> run_zivo(const TempDir &tree, const std::string &cwd,
                                     const std::vector<std::string> &arguments = {},
                                     const std::vector<std::string> &extra_env = {},
                                     const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> argv = prefix;
    const std::vector<std::string> command = zivo_command(arguments);
    argv.insert(argv.end(), command.begin(), command.end());
    // COMSPEC and XDG_CONFIG_HOME are removed so that the settings of whoever runs the tests
    // cannot change the outcome.
    std::vector<std::string> env{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path(), "COMSPEC",
                                 "XDG_CONFIG_HOME"};
    // The extra entries come last because some tests repeat a name set above: one passes its own
    // ZIVO_DRIVES, another its own XDG_CONFIG_HOME, and the later entry has to win.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<PtySession>(argv, 25, 80, "xterm-256color", env, cwd);
}

// A start folder whose DOS path has 183 characters: p, Enter and q all work
// there, the title bar keeps its hint, and the report heading the whole path.
TEST(DeepFolders, StartEnterReportAndLeaveAsAnywhere) {
    TempDir tree;
    TempDir home;
    std::string host = tree.path();
    std::string dos = "C:";
    // Every level adds nine characters, so dos ends at 2 + 20 * 9 = 182, and the backslash before
    // the file pattern makes 183.
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "dir%05d", i);
        host += std::string("/") + name;
        std::snprintf(name, sizeof name, "\\DIR%05d", i);
        dos += name;
        test::make_dir(host);
    }
    test::make_dir(host + "/sub");
    test::make_file(host + "/sub/inner.txt", 3);
    // HOME is not replaced in this run, so a settings file in the start folder is needed to
    // override any that the user has.
    test::make_file_with(host + "/zivo9cfg.sav", "7 14 15 3 1 1");
    ASSERT_GE(dos.size(), 150u);
    auto session = run_zivo(tree, host, {}, {"ZIVO_CWD_FILE=" + (home / "cwd")});
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    const std::string shown = dos + "\\*.*";
    // The path is cut from the left to fill the row exactly: 12 characters up to the dots, the
    // last 44 of the path and 24 for the hint make 80.
    EXPECT_EQ(session->row_text(0),
              "ZIVO 9.2 ..." + shown.substr(shown.size() - 44) + " F1: help DOS           ");

    session->send_key(Key::Right);  // ..
    session->send_key(Key::Right);  // SUB
    session->send_key(Key::Enter);
    const std::string sub = dos + "\\SUB\\*.*";
    // The title shows only the tail of a long path, so the last 40 characters are compared.
    ASSERT_TRUE(session->wait_until([&](const PtySession &s) {
        return s.row_text(0).find(sub.substr(sub.size() - 40)) != std::string::npos;
    })) << session->screen_text();
    EXPECT_EQ(session->text_at(2, 0, 8), "..      ");

    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("r.txt\r");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(host + "/sub/r.txt"); }));
    // rfind with position 0 matches only at the very start, so this heading must be the first
    // thing in the report, with the path uncut.
    EXPECT_EQ(test::read_file(host + "/sub/r.txt").rfind("    ZIVO 9.2 Listing of " + sub + "\r\n", 0), 0u);

    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // The folder handed back is the host path in its own case, not the DOS form, and it is the one
    // entered last rather than the start folder.
    EXPECT_EQ(test::read_file(home / "cwd"), host + "/sub\n");
}

TEST(NoAbruptExit, F10ThatEmptiesARootShowsAnEmptyTableAndEveryKeyWorks) {
    TempDir tree;
    // No settings file is written here: it would be listed as a second entry, and the root would
    // not end up empty.
    test::make_file(tree / "only.txt", 10);
    auto session = run_zivo(tree, tree.path());
    ASSERT_TRUE(session->wait_for_text(" free."));
    session->send_key(Key::Right);
    session->send_key(Key::Delete);
    session->send_key(Key::F10);
    ASSERT_TRUE(session->wait_for_text("0 file(s): 0 bytes")) << session->screen_text();
    EXPECT_FALSE(test::exists(tree / "only.txt"));
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u);
    const auto sent = [](Key key) { return test::xterm_sequence(key); };
    // q is left out because it would end the session. With no entry under the bar, keys such as
    // Enter, v and b have nothing to act on and must still leave the program running.
    const std::string every_key[] = {
        sent(Key::Right), sent(Key::Left),     sent(Key::Delete), std::string("="), sent(Key::Enter),
        std::string("v"), std::string("l"),    std::string("b"),  std::string("n"), std::string("s"),
        std::string("r"), std::string("x"),    std::string("c"),  sent(Key::Tab),   sent(Key::Home),
        sent(Key::End),   sent(Key::PageDown), sent(Key::PageUp), sent(Key::Up),    sent(Key::Down),
        std::string(" "), sent(Key::F10)};
    for (const std::string &keys : every_key) {
        session->send(keys);
        session->settle(50);
    }
    session->send_key(Key::F1);  // then a key that closes the help
    ASSERT_TRUE(session->wait_for_text("HELP! 1 of 2"));
    session->send("x");
    session->settle(50);
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0) << session->screen_text();
}

TEST(NoAbruptExit, EnterIntoAFolderThatCannotBeReadKeepsTheListing) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid))
        GTEST_SKIP() << "root reads every folder, and no second user can be made";
    // Both folders are opened to everyone because the program runs as the second user, who must
    // list the tree and write the cwd file into home.
    TempDir tree;
    TempDir home;
    ::chmod(tree.path().c_str(), 0777);
    ::chmod(home.path().c_str(), 0777);
    test::make_dir(tree / "locked", 0700);  // root's, closed to the user
    test::make_file(tree / "a.txt", 1);
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
    // setpriv gives up root's user, group and supplementary groups before it starts the program;
    // as root, the locked folder would simply open. HOME is set because the inherited one belongs
    // to another user.
    auto session = run_zivo(tree, tree.path(), {}, {"HOME=" + home.path(), "ZIVO_CWD_FILE=" + (home / "cwd")},
                            {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                             "--clear-groups", "--"});
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    session->send_key(Key::Right);  // LOCKED
    session->send_key(Key::Enter);
    ASSERT_TRUE(box_says(*session, "Cannot list C:\\LOCKED: access denied.")) << session->screen_text();
    session->send(" ");
    // The box has to be gone before the title and the next keys are checked, or a key could be
    // taken as the answer to the box.
    ASSERT_TRUE(session->wait_until(
        [](const PtySession &s) { return s.row_text(13).find("Cannot") == std::string::npos; }));
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 C:\\*.*", 0), 0u);
    session->send_key(Key::Right);  // the keys go on working
    session->send("n");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // The refused Enter must not have moved the current folder, so the start folder is handed
    // back.
    EXPECT_EQ(test::read_file(home / "cwd"), tree.path() + "\n");
}

TEST(Settings, ComeFromTheConfigFolderWhenTheStartFolderHasNone) {
    TempDir tree;
    TempDir home;
    test::make_file(tree / "a.txt", 1);
    test::make_dir(home / ".config");
    test::make_dir(home / ".config/zivo");
    test::make_file_with(home / ".config/zivo/zivo9cfg.sav", "31 14 15 3 1 1");  // white on blue
    {
        // With XDG_CONFIG_HOME removed by run_zivo, the settings are looked for in .config under
        // HOME.
        auto session = run_zivo(tree, tree.path(), {}, {"HOME=" + home.path()});
        ASSERT_TRUE(session->wait_for_text(" free."));
        // 31 is 1 * 16 + 15, so the background is DOS colour 1, blue, which terminals number 4.
        // The 7 used further down has background 0, black.
        EXPECT_EQ(session->cell(10, 5).bg, 4) << "the list is blue";
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0);
    }
    test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");  // the start folder's own wins
    auto session = run_zivo(tree, tree.path(), {}, {"HOME=" + home.path()});
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(session->cell(10, 5).bg, 0);
}

TEST(NotReady, ADriveWhoseFolderIsMissingSaysSoWhenUsed) {
    TempDir tree;
    TempDir gone;
    // The parent exists but usb is never created, so the path is sure to be missing.
    const std::string missing = gone / "usb";
    test::make_file(tree / "a.txt", 1);
    const std::string drives = "ZIVO_DRIVES=C=" + tree.path() + ";D=" + missing;
    // Starting on the missing drive ends the program with status 1, so the message is looked for
    // in the whole output and no listing is awaited.
    auto refused = run_zivo(tree, tree.path(), {"D:"}, {drives});
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_NE(refused->output().find("Not ready reading drive D"), std::string::npos) << refused->output();

    // A missing drive in the list must not stop a start on C; it matters only once a path names
    // it.
    auto session = run_zivo(tree, tree.path(), {}, {drives});
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("D:\\R.TXT\r");
    ASSERT_TRUE(box_says(*session, "Not ready reading drive D")) << session->screen_text();
    session->send(" ");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // Naming the drive as a report target must not create its folder.
    EXPECT_FALSE(test::exists(missing));
}

// In a UTF-8 locale the report carries its names in UTF-8, and the sample
// zivouser.bat still finds the size column.
TEST(Utf8Report, NamesAreUtf8AndTheSampleBatchFileReadsThem) {
    TempDir tree;
    TempDir config;
    test::make_dir(config / "zivo");
    std::filesystem::copy_file(source_dir + "/scripts/zivouser.bat", config / "zivo/zivouser.bat");
    // C3 A9 is a small e with an acute accent. The report shows names in capitals, so C3 89 is
    // expected there.
    test::make_file(tree / "caf\xC3\xA9.txt", 5000);
    test::make_file(tree / "small.txt", 10);
    auto session = run_zivo(tree, tree.path(), {}, {"XDG_CONFIG_HOME=" + config.path()});
    ASSERT_TRUE(session->wait_for_text(" free."));
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("r.txt\r");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "r.txt"); }));
    const std::string report = test::read_file(tree / "r.txt");
    // The name is padded by characters, not bytes: four letters and five spaces fill nine columns,
    // just as SMALL and four spaces do. Counting bytes would leave one space fewer and shift the
    // size column.
    EXPECT_NE(report.find("    CAF\xC3\x89     TXT        5000 "), std::string::npos) << report;
    // 0x90 is the capital accented E in code page 437, and it does not occur in the UTF-8 form of
    // this name.
    EXPECT_EQ(report.find('\x90'), std::string::npos) << "no code page 437 bytes";

    session->send("u");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "biggest.txt"); }));
    ASSERT_TRUE(session->wait_for_text(" free."));
    const std::string biggest = test::read_file(tree / "biggest.txt");
    // The larger file must be on the first line, which shows that the script compared the sizes
    // correctly despite the two-byte letter.
    EXPECT_EQ(biggest.rfind("    CAF\xC3\x89     TXT        5000 ", 0), 0u) << biggest;
    EXPECT_NE(biggest.find("    SMALL    TXT          10 "), std::string::npos) << biggest;
}

}  // namespace
}  // namespace zivo

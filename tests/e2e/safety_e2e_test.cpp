/*
 * Drives the zivo program by keystrokes and checks, on its screen and on disk, what becomes of
 * files when a name is already taken, a disk is full, or an entry was replaced or belongs to
 * another user. A test lays out its scripts and files, calls start, which waits for the list to be
 * drawn, and then sends keys, waiting for a box, a text or a file before it goes on. Scripts leave
 * files behind when they run, so the disk tells which program was started and with what arguments.
 * The fixture's folders are shared between the test and the running zivo, which is how a test can
 * change an entry after it was listed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;
using test::make_script;

// Writes the file until its disk is full.
void fill_up(const std::string &path) {
    // The file stays after the close, since its blocks are what keeps the disk full. A short write
    // still counts as progress; the loop ends at the first write that returns 0 or fails. The
    // assertion returns from this function alone, so the calling test goes on after a failed open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// Drive C on a tree sorted by name, a config folder for zivouser.bat and a
// folder of the user's own programs on PATH; the tree also holds programs
// planted under every name zivo runs, which must never run.
class SafetyE2eTest : public ::testing::Test {
protected:
    // Each planted script creates a file of its own name in marks, by a full path, so it leaves
    // its mark whatever directory it is run in. nothing_planted_ran then needs only to find marks
    // empty.
    void SetUp() override {
        test::make_file_with(tree / "a.txt", "alpha");
        test::make_file_with(tree / "b.txt", "bravo");
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
        test::make_dir(config / "zivo");
        for (const char *planted : {"tepo", "list", "less", "more", "zivouser.bat", "command.com", "lpr"})
            make_script(tree / planted, "touch '" + (marks / planted) + "'");
    }

    // The words of prefix come before the program, so that another command can launch zivo, as
    // setpriv does in the test with a second user. zivo starts in the tree, which makes the
    // browsed folder its current directory as well.
    std::unique_ptr<PtySession> start(const std::vector<std::string> &extra_env = {},
                                      const std::vector<std::string> &prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(zivo_binary);
        std::vector<std::string> env{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + tree.path() + ";D=" + other.path(),
                                     "XDG_CONFIG_HOME=" + config.path(),
                                     // Empty and relative elements would mean the browsed folder.
                                     path_with(":.:" + tools.path()), "PAGER=" + (tools / "pager"),
                                     "COMSPEC"};
        // Added last: the full-disk test passes ZIVO_DRIVES a second time and counts on its own
        // value taking effect.
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto session = std::make_unique<PtySession>(argv, 25, 80, "xterm-256color", env, tree.path());
        // The line with the free space tells that the list is up, so keys sent after start meet a
        // drawn screen. An ASSERT cannot stand here, because the function returns a value; a
        // failed start is reported and the session still returned.
        EXPECT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        return session;
    }

    // The bar onto the entry whose line starts with name.
    static void bar_to(PtySession &session, const std::string &name) {
        // Entries begin on row 2 and the first Right puts the bar there, so an entry on row 4
        // takes three keys (i = 2, 3, 4). The count holds only while no bar is shown yet, so call
        // this once per session, before other keys that move the bar.
        const int row = left_row_of(session, name);
        if (row < 0) FAIL() << name << " is not listed:\n" << session.screen_text();
        for (int i = 2; i <= row; ++i) session.send_key(Key::Right);
        // Waits until the grey background reaches the row, which shows that the last Right was
        // handled. Failures here and above leave only bar_to, not the test that called it.
        ASSERT_TRUE(session.wait_until([row](const PtySession &s) { return s.cell(row, 0).bg == 7; }));
    }

    // True when a row of the left column starts with the text.
    static bool lists_line(const PtySession &session, const std::string &text) {
        return left_row_of(session, text) >= 0;
    }

    // True when none of the programs planted in the tree ran.
    bool nothing_planted_ran() const { return test::names_in(marks.path()).empty(); }

    TempDir tree;
    TempDir other;
    TempDir config;
    TempDir tools;
    TempDir marks;
};

// The user's batch copies zivouser.fil to saved.fil, so saved.fil tells both that the batch ran
// and what zivo had written for it.
TEST_F(SafetyE2eTest, ScratchNameTakenByALinkIsAskedAboutAndNeverFollowed) {
    make_script(config / "zivo/zivouser.bat", "cp zivouser.fil saved.fil");
    test::make_file_with(other / "victim", "precious");
    // The second target does not exist: writing through that dangling link would create it, which
    // the checks on other / "missing" would notice. The first would show up as changed contents of
    // victim.
    for (const std::string &target : {other / "victim", other / "missing"}) {
        SCOPED_TRACE(target);
        test::make_symlink(target, tree / "zivouser.fil");
        auto session = start();
        session->send("u");
        ASSERT_TRUE(box_says(*session, "Overwrite " + (tree / "zivouser.fil") + " (Yes/No)?"))
            << session->screen_text();
        session->send("n");
        ASSERT_TRUE(box_gone(*session));
        EXPECT_FALSE(test::exists(tree / "saved.fil"));  // nothing ran
        EXPECT_EQ(test::read_file(other / "victim"), "precious");
        EXPECT_FALSE(test::exists(other / "missing"));

        // The refusal must leave the link in place, so the same question comes again and can now
        // be answered with yes.
        session->send("u");
        ASSERT_TRUE(box_says(*session, "(Yes/No)?"));
        session->send("y");
        ASSERT_TRUE(
            session->wait_until([&](const PtySession &) { return test::exists(tree / "saved.fil"); }));
        // cp creates saved.fil before it has filled it, so the file's existence alone is not
        // enough to go on; the list is awaited too before the contents are read.
        ASSERT_TRUE(session->wait_for_text(" free."));
        // rfind with position 0 can match only at the start, so a result of 0 means that the file
        // begins with this heading.
        EXPECT_EQ(test::read_file(tree / "saved.fil").rfind("    ZIVO 9.2 Listing of C:\\*.*\r\n", 0), 0u);
        EXPECT_EQ(test::read_file(other / "victim"), "precious");
        EXPECT_FALSE(test::exists(other / "missing"));
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0);
        EXPECT_FALSE(test::exists(tree / "zivouser.fil"));  // the link went with the file that replaced it
        ::unlink((tree / "saved.fil").c_str());
    }
    // The tree has a zivouser.bat of its own; saved.fil together with an empty marks folder shows
    // that the one in the config folder was run instead.
    EXPECT_TRUE(nothing_planted_ran());
}

// An ordinary file holds the scratch name here, not a link, and the answer is no.
TEST_F(SafetyE2eTest, UsersOwnScratchFileIsKeptUnlessTheyAgree) {
    make_script(config / "zivo/zivouser.bat", "cp zivouser.fil saved.fil");
    test::make_file_with(tree / "zivouser.fil", "mine");
    auto session = start();
    session->send("u");
    ASSERT_TRUE(box_says(*session, "(Yes/No)?"));
    session->send("n");
    ASSERT_TRUE(box_gone(*session));
    EXPECT_EQ(test::read_file(tree / "zivouser.fil"), "mine");
    EXPECT_FALSE(test::exists(tree / "saved.fil"));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // Read again after the exit, because a scratch file that zivo wrote is gone by then, as the
    // test above checks; one that it did not write has to stay.
    EXPECT_EQ(test::read_file(tree / "zivouser.fil"), "mine");
}

// The allowed programs sit in config and tools, while the tree holds others under the same names.
// The pager writes its arguments one to a line, so a wrong or additional argument would show in
// pager.args.
TEST_F(SafetyE2eTest, ProgramsPlantedInTheBrowsedFolderNeverRun) {
    make_script(config / "zivo/zivouser.bat", "touch '" + (tools / "user-batch-ran") + "'");
    make_script(tools / "pager", "printf '%s\\n' \"$@\" > '" + (tools / "pager.args") + "'");
    auto session = start();
    bar_to(*session, "A        TXT");
    // tools holds no tepo here, unlike in the alias test below, so v is expected to end at PAGER
    // just as l does. pager.args is removed before each key, so that finding it proves a new run.
    for (const char *key : {"v", "l"}) {
        SCOPED_TRACE(key);
        ::unlink((tools / "pager.args").c_str());
        session->send(key);
        ASSERT_TRUE(
            session->wait_until([&](const PtySession &) { return test::exists(tools / "pager.args"); }));
        ASSERT_TRUE(session->wait_for_text(" free."));
        EXPECT_EQ(test::read_file(tools / "pager.args"), (tree / "a.txt") + "\n");
        // Both rounds expect a.txt, so the bar has to be brought back onto it after the command
        // has moved it on.
        session->send_key(Key::Left);
    }
    session->send("u");
    ASSERT_TRUE(
        session->wait_until([&](const PtySession &) { return test::exists(tools / "user-batch-ran"); }));
    ASSERT_TRUE(session->wait_for_text(" free."));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(nothing_planted_ran());
}

// The question has to show the name as it is on disk, "My Notes.txt", though "my notes.txt" was
// typed: the two are matched without regard to case.
TEST_F(SafetyE2eTest, ReportAsksBeforeReplacingAFileTypedInAnotherCase) {
    test::make_file_with(tree / "My Notes.txt", "keep");
    auto session = start();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("my notes.txt\r");
    ASSERT_TRUE(box_says(*session, "Overwrite " + (tree / "My Notes.txt") + " (Yes/No)?"));
    session->send("n");
    ASSERT_TRUE(box_gone(*session));
    EXPECT_EQ(test::read_file(tree / "My Notes.txt"), "keep");

    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("my notes.txt\r");
    ASSERT_TRUE(box_says(*session, "(Yes/No)?"));
    session->send("y");
    ASSERT_TRUE(box_gone(*session));
    EXPECT_EQ(test::read_file(tree / "My Notes.txt").rfind("    ZIVO 9.2 Listing of C:\\*.*\r\n", 0), 0u);
    // A yes must replace the existing file under its own spelling, not put a second one in
    // capitals beside it.
    EXPECT_FALSE(test::exists(tree / "MY NOTES.TXT"));
}

// p and b over an existing file on a disk that fills up: the old file stays
// whole, and no partial or temporary file is left.
TEST_F(SafetyE2eTest, FullDiskLeavesTheOldFileAsItWas) {
    // Works on a small mounted disk where one can be had, else in the folder other with a limit on
    // file size. old.txt must be written before the filler, while there is still room for it.
    test::SmallDisk disk(64);
    std::unique_ptr<test::FileSizeLimit> limit;
    std::string target_dir = other.path();
    if (disk.mounted()) target_dir = disk.path();
    test::make_file_with(target_dir + "/old.txt", "old contents");
    if (disk.mounted()) fill_up(disk / "filler");
    test::make_file(tree / "big.dat", 200 * 1024);
    // Taken after old.txt and the filler exist, so any name that a failed write leaves behind
    // makes the later comparison differ.
    const std::vector<std::string> before = test::names_in(target_dir);
    // Without a mount the files zivo writes stop at 200 bytes instead.
    if (!disk.mounted()) limit = std::make_unique<test::FileSizeLimit>(200);
    // The limit is held only around the start: zivo begins under it, while the test made big.dat
    // before and is free of it again afterwards.
    auto session = start({"ZIVO_DRIVES=C=" + tree.path() + ";D=" + target_dir});
    limit.reset();

    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("D:\\OLD.TXT\r");
    ASSERT_TRUE(box_says(*session, "(Yes/No)?"));
    session->send("y");
    // The yes has been given, and still the old contents must survive: the report may take the
    // place of old.txt only once it is written whole.
    ASSERT_TRUE(box_says(*session, "Writing D:\\OLD.TXT failed: nothing written.")) << session->screen_text();
    session->send(" ");
    ASSERT_TRUE(box_gone(*session));
    EXPECT_EQ(test::read_file(target_dir + "/old.txt"), "old contents");
    EXPECT_EQ(test::names_in(target_dir), before);

    // The copy goes through the same question and the same full disk. At 204800 bytes big.dat is
    // far above the 200-byte limit used when there is no mount.
    bar_to(*session, "BIG      DAT");
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    session->send("D:\\OLD.TXT\r");
    ASSERT_TRUE(session->wait_for_text("(Yes/No)?"));
    session->send("y");
    ASSERT_TRUE(session->wait_for_text("Insufficient disk space")) << session->screen_text();
    ASSERT_TRUE(session->wait_for_text("Press any key to continue"));
    session->send("x");
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(test::read_file(target_dir + "/old.txt"), "old contents");
    EXPECT_EQ(test::names_in(target_dir), before);
}

// "Program Data.txt" is listed as PROGRA~1.TXT; then "Program A.txt" comes
// and takes that alias. The keys still reach the file the listing showed.
TEST_F(SafetyE2eTest, KeysReachTheListedFileWhenANewcomerTakesItsAlias) {
    make_script(tools / "tepo", "printf '%s\\n' \"$@\" > '" + (tools / "tepo.args") + "'");
    test::make_file_with(tree / "Program Data.txt", "data");
    auto session = start();
    bar_to(*session, "PROGRA~1 TXT");
    // Created once the bar is on the entry, so the list still shows the old alias while a fresh
    // look at the folder would give PROGRA~1.TXT to this file.
    test::make_file_with(tree / "Program A.txt", "newcomer");
    session->send("v");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tools / "tepo.args"); }));
    ASSERT_TRUE(session->wait_for_text(" free."));
    // tepo gets the long name with its full path, so the alias cannot lead it to the newcomer.
    EXPECT_EQ(test::read_file(tools / "tepo.args"), (tree / "Program Data.txt") + "\n");

    session->send_key(Key::Left);
    session->send("=");
    // The plus sign after the name shows the read-only flag, which = has just set.
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return lists_line(s, "PROGRA~1 TXT+"); }))
        << session->screen_text();
    // No write bit may be left on the listed file, while the newcomer must still be writable by
    // its owner.
    EXPECT_EQ(test::mode_of(tree / "Program Data.txt") & 0222, 0u);
    EXPECT_NE(test::mode_of(tree / "Program A.txt") & 0200, 0u);
}

// Removing b.txt and writing it anew leaves another file under the listed name, so a check of the
// name alone would not notice the change.
TEST_F(SafetyE2eTest, AReplacedEntrySaysItChangedAndNothingIsTouched) {
    make_script(tools / "tepo", "touch '" + (tools / "tepo.ran") + "'");
    auto session = start();
    bar_to(*session, "B        TXT");
    ::unlink((tree / "b.txt").c_str());
    test::make_file_with(tree / "b.txt", "another file");
    // The first key would change the file's mode and the second would start tepo; the two checks
    // after the loop look for just these effects.
    for (const char *key : {"=", "v"}) {
        SCOPED_TRACE(key);
        session->send(key);
        ASSERT_TRUE(box_says(*session, "This entry has changed since it was listed; F10 lists again."));
        session->send(" ");
        ASSERT_TRUE(box_gone(*session));
        // Without this the second key would meet another entry, and the message about a change
        // would not come.
        session->send_key(Key::Left);
    }
    EXPECT_NE(test::mode_of(tree / "b.txt") & 0200, 0u);
    EXPECT_FALSE(test::exists(tools / "tepo.ran"));
}

// a.txt stays the property of the user who runs the test, while zivo runs as someone else. The
// mode of a file can be changed only by its owner or a privileged process, so the toggle fails
// even with the folders open to all.
TEST_F(SafetyE2eTest, ToggleOnAnotherOwnersFileSaysWhyAndKeepsTheFlag) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!test::second_user(uid, gid)) GTEST_SKIP() << "no second user can be made here";
    // The other user has to be able to enter and write the folders; the refusal should come from
    // the file's owner, not from the path to it.
    for (const TempDir *dir : {&tree, &other, &config, &tools, &marks}) ::chmod(dir->path().c_str(), 0777);
    auto session =
        start({"HOME=" + config.path()}, {"setpriv", "--reuid=" + std::to_string(uid),
                                          "--regid=" + std::to_string(gid), "--clear-groups", "--"});
    bar_to(*session, "A        TXT");
    session->send("=");
    ASSERT_TRUE(box_says(*session, "Cannot change the read-only flag of C:\\A.TXT: access denied."))
        << session->screen_text();
    session->send(" ");
    ASSERT_TRUE(box_gone(*session));
    // The blank after TXT stands where a plus sign would be, so the list must not show a flag that
    // was not set.
    EXPECT_TRUE(session->wait_until([](const PtySession &s) { return lists_line(s, "A        TXT "); }))
        << session->screen_text();
    EXPECT_NE(test::mode_of(tree / "a.txt") & 0200, 0u);
}

}  // namespace
}  // namespace zivo

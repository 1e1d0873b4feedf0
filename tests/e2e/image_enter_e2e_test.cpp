// Enter on an image file in a host folder: its volume is listed on a drive
// letter of its own, the ".." of its root leads back to the folder with the
// bar on the file, and q inside it hands the shell the image's folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// C: is the tree; its folder W holds 45 text files and, sorted by name
// after them, zz.img, a FAT12 floppy, and the settings: on the second screen of the listing.
class ImageEnterE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        test::make_dir(tree / "W");
        for (int i = 0; i < 45; ++i) test::make_file_with(tree / ("W/A" + std::to_string(10 + i) + ".TXT"), "t");
        fat = test::make_fat_image(tree / "W/zz.img", 1440, {"-F", "12"});
        test::make_file_with(files / "inside.txt", "inside");
        test::fat_put(fat, files / "inside.txt", "INSIDE.TXT");
        test::fat_mkdir(fat, "SUB");
        test::make_file_with(tree / "W/zivo9cfg.sav", "7 14 15 3 1 1");  // sorted by name
    }

    std::unique_ptr<PtySession> start() {
        return std::make_unique<PtySession>(
            zivo_command({}), 25, 80, "xterm-256color",
            std::vector<std::string>{"ZIVO_DRIVES=C=" + tree.path(), "COMSPEC", "ZIVO_CWD_FILE=" + (files / "cwd")},
            tree / "W");
    }

    // The row and column (0 or 40) of the entry line that starts with text; -1 when not shown.
    static int column_of(const PtySession &s, const std::string &text, int *row) {
        for (int r = 2; r <= 20; ++r)
            for (const int column : {0, 40})
                if (s.text_at(r, column, static_cast<int>(text.size())) == text) {
                    *row = r;
                    return column;
                }
        return -1;
    }

    static bool bar_on(const PtySession &s, const std::string &text) {
        int row = 0;
        const int column = column_of(s, text, &row);
        return column >= 0 && s.cell(row, column).bg == 7;
    }

    // The bar onto ZZ.IMG (entry 47, past the first screen of 38) and Enter.
    static void enter_image(PtySession &session) {
        for (int i = 0; i < 48; ++i) session.send_key(Key::Right);
        ASSERT_TRUE(session.wait_until([](const PtySession &s) { return bar_on(s, "ZZ       IMG"); }))
            << session.screen_text();
        session.send_key(Key::Enter);
        ASSERT_TRUE(session.wait_for_text("ZIVO 9.2 D:\\*.*")) << session.screen_text();
        ASSERT_TRUE(session.wait_for_text(" free.")) << session.screen_text();
    }

    TempDir tree;
    TempDir files;
    test::FatImage fat;
};

TEST_F(ImageEnterE2eTest, EnterListsTheImageAndItsDotDotComesBackWithTheBarOnTheFile) {
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    enter_image(*session);
    EXPECT_EQ(session->text_at(2, 0, 10), "..        ") << session->screen_text();
    EXPECT_NE(session->screen_text().find("INSIDE   TXT          6"), std::string::npos) << session->screen_text();
    EXPECT_NE(session->screen_text().find("Minimum file space: 512 bytes"), std::string::npos)
        << "the floppy's own unit:\n"
        << session->screen_text();
    EXPECT_NE(session->cell(2, 0).bg, 7) << "the cursor starts off";

    // Into SUB and up again stays on the image.
    session->send_key(Key::Right);
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, "SUB"); })) << session->screen_text();
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 D:\\SUB\\*.*")) << session->screen_text();
    session->send_key(Key::Right);
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 D:\\*.*")) << session->screen_text();

    // The root's "..": back in W, on the screen that shows ZZ.IMG, the bar on it.
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 7; }));
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\W\\*.*")) << session->screen_text();
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, "ZZ       IMG"); }))
        << session->screen_text();
    EXPECT_EQ(session->text_at(24, 0, 6), "zz.img") << "the bar's host name";
    // The bar moves on from there, and the letter is free again.
    session->send_key(Key::Left);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, "ZIVO9CFG SAV"); }))
        << session->screen_text();
    EXPECT_FALSE(bar_on(*session, "ZZ       IMG"));
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::read_file(files / "cwd"), tree / "W" + "\n");
}

TEST_F(ImageEnterE2eTest, QInsideTheImageHandsBackItsFolderAndMarksAreAskedAboutFirst) {
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    // A mark pending: Enter on the image asks the deletion question and opens nothing.
    session->send_key(Key::Right);
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, "A10      TXT"); }));
    session->send_key(Key::Delete);
    for (int i = 0; i < 46; ++i) session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return bar_on(s, "ZZ       IMG"); }))
        << session->screen_text();
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("marked for deletion? y/n")) << session->screen_text();
    session->send("n");
    ASSERT_TRUE(session->settle());
    EXPECT_NE(session->row_text(0).find("C:\\W\\*.*"), std::string::npos) << session->screen_text();
    EXPECT_TRUE(test::exists(tree / "W/A10.TXT"));

    // Without marks it opens; q there sends the shell to the image's folder.
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 D:\\*.*")) << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::read_file(files / "cwd"), tree / "W" + "\n");
}

TEST_F(ImageEnterE2eTest, AnImageFileGoneMeanwhileLeavesTheFolderListedWithoutTheBar) {
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    enter_image(*session);
    ASSERT_EQ(::unlink(fat.path.c_str()), 0);
    session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 7; }));
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 C:\\W\\*.*")) << session->screen_text();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    ASSERT_TRUE(session->settle());
    EXPECT_EQ(session->text_at(2, 0, 10), "..        ") << "the first screen:\n" << session->screen_text();
    for (int row = 2; row <= 20; ++row)
        for (const int column : {0, 40}) EXPECT_NE(session->cell(row, column).bg, 7) << row << " " << column;
}

// A disk of two FAT partitions mapped as D: the second is E:, listed as
// mdir lists it; Enter on the disk in its folder lists D:, the letter it has.
TEST_F(ImageEnterE2eTest, EachPartitionOfAMappedDiskIsADriveAndEnterReusesItsLetter) {
    const std::string disk = tree / "W/disk.img";
    const test::FatImage first =
        test::make_partitioned_image(disk, 32768, {{0x06, 2048, 20480}, {0x0E, 22528, 43008}}, 1, {"-F", "16"});
    test::run_tool({"mkfs.fat", "--offset", "22528", "-F", "16", disk, "21504"});
    const test::FatImage second{disk, 22528ull * 512};
    test::make_file_with(files / "one.txt", "one");
    test::fat_put(first, files / "one.txt", "ONE.TXT");
    test::make_file_with(files / "two.txt", "second");
    test::fat_put(second, files / "two.txt", "Second file.txt");
    const std::vector<std::string> env{"ZIVO_DRIVES=C=" + tree.path() + ";D=" + disk, "COMSPEC",
                                       "ZIVO_CWD_FILE=" + (files / "cwd")};

    PtySession on_e(zivo_command({"E:"}), 25, 80, "xterm-256color", env, tree / "W");
    ASSERT_TRUE(on_e.wait_for_text(" free.")) << on_e.screen_text();
    EXPECT_EQ(on_e.row_text(0).rfind("ZIVO 9.2 E:\\*.*", 0), 0u) << on_e.row_text(0);
    const std::vector<test::MdirEntry> listed = test::mdir_entries(second, "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "SECOND~1.TXT");
    EXPECT_EQ(on_e.text_at(2, 0, 23), "SECOND~1 TXT          6") << on_e.screen_text();
    on_e.send_key(Key::Escape);
    EXPECT_EQ(on_e.wait_exit(), 0);

    PtySession session(zivo_command({}), 25, 80, "xterm-256color", env, tree / "W");
    ASSERT_TRUE(session.wait_for_text(" free.")) << session.screen_text();
    for (int moves = 0; moves < 60 && !bar_on(session, "DISK     IMG"); ++moves) {
        session.send_key(Key::Right);
        session.settle(20);
    }
    ASSERT_TRUE(bar_on(session, "DISK     IMG")) << session.screen_text();
    session.send_key(Key::Enter);
    ASSERT_TRUE(session.wait_for_text("ZIVO 9.2 D:\\*.*")) << session.screen_text();
    ASSERT_TRUE(session.wait_for_text("ONE      TXT")) << session.screen_text();
    EXPECT_EQ(session.text_at(2, 0, 10), "..        ") << session.screen_text();
    session.send("q");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(test::read_file(files / "cwd"), tree / "W" + "\n");
}

}  // namespace
}  // namespace zivo

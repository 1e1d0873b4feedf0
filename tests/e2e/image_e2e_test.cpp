#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// A FAT16 volume of 16 MiB with 2,048-byte clusters: a hidden, a system and a
// read-only file, one with a long name, a subfolder with a file, all dated
// 1993-03-12 10:35.
class ImageE2eTest : public ImageDriveE2eTest {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        fat = test::make_fat_image(files / "disk.img", 16384, {"-F", "16", "-s", "4"});
        image = fat.path;
        put("ab.txt", std::string(1000, 'a'), "AB.TXT");
        put("hidden.txt", "h", "HIDDEN.TXT");
        put("system.sys", "s", "SYSTEM.SYS");
        put("readonly.txt", "r", "READONLY.TXT");
        put("long.bin", std::string(5000, 'x') + "end", "My Long Name.bin");
        test::fat_mkdir(fat, "SUB");
        put("inner.txt", "inner", "SUB/INNER.TXT");
        test::fat_attrib(fat, "+h", "HIDDEN.TXT");
        test::fat_attrib(fat, "+s", "SYSTEM.SYS");
        test::fat_attrib(fat, "+r", "READONLY.TXT");
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");  // sorted by name
    }

    std::string image;
};

TEST_F(ImageE2eTest, ListsTheVolumeAsItIsStored) {
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    EXPECT_EQ(session->row_text(0).rfind("ZIVO 9.2 A:\\*.*", 0), 0u) << session->row_text(0);
    // Sorted by name, folders first; the flags are the stored attributes
    // (the folder is dated as mmd made it).
    const std::vector<std::string> lines = {
        "SUB           ...dir...",
        "AB       TXT       1000 10:35a 03-12-93",
        "HIDDEN   TXT*         1 10:35a 03-12-93",
        "MYLONG~1 BIN       5003 10:35a 03-12-93",
        "READONLY TXT+         1 10:35a 03-12-93",
        "SYSTEM   SYS$         1 10:35a 03-12-93",
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(session->text_at(2 + static_cast<int>(i), 0, static_cast<int>(lines[i].size())), lines[i])
            << session->screen_text();
    // The slack is that of the volume's own 2,048-byte clusters.
    EXPECT_NE(session->row_text(23).find("Minimum file space: 2,048 bytes"), std::string::npos)
        << session->row_text(23);
    session->send("w");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return s.text_at(3, 14, 9) == "     1048"; }))
        << session->screen_text();

    // The bar on the long-named file: the bottom row shows its long name.
    const int row = left_row_of(*session, "MYLONG~1 BIN");
    for (int i = 2; i <= row; ++i) session->send_key(Key::Right);
    ASSERT_TRUE(session->wait_until([](const PtySession &s) {
        return s.text_at(24, 0, 16) == "My Long Name.bin";
    })) << session->screen_text();
}

TEST_F(ImageE2eTest, EntersASubfolderAndCopiesAFileOutByteForByte) {
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free."));
    const int long_row = left_row_of(*session, "MYLONG~1 BIN");
    for (int i = 2; i <= long_row; ++i) session->send_key(Key::Right);
    session->send("b");
    ASSERT_TRUE(session->wait_for_text("Copy to where?"));
    session->send("C:\\OUT.BIN\r");
    ASSERT_TRUE(session->wait_until([&](const PtySession &) { return test::exists(tree / "OUT.BIN"); }))
        << session->screen_text();
    ASSERT_TRUE(session->wait_for_text(" free."));
    EXPECT_EQ(test::read_file(tree / "OUT.BIN"), std::string(5000, 'x') + "end");
    struct stat copied {};
    struct stat original {};
    ASSERT_EQ(::stat((tree / "OUT.BIN").c_str(), &copied), 0);
    ASSERT_EQ(::stat((files / "long.bin").c_str(), &original), 0);
    EXPECT_EQ(copied.st_mtime, original.st_mtime) << "the copy keeps the entry's date and time";

    session->send_key(Key::Home);
    session->send(" ");
    session->send_key(Key::Right);  // SUB
    session->send_key(Key::Enter);
    ASSERT_TRUE(session->wait_for_text("ZIVO 9.2 A:\\SUB\\*.*")) << session->screen_text();
    EXPECT_EQ(session->text_at(2, 0, 8), "..      ");
    EXPECT_EQ(session->text_at(3, 0, 12), "INNER    TXT");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::read_file(files / "cwd"), tree.path() + "\n")
        << "q on an image hands back the start folder";
}

TEST_F(ImageE2eTest, DamagedImagesSayWhatIsWrongAndTheProgramGoesOn) {
    // A boot sector whose clusters are three sectors cannot be trusted.
    {
        std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
        disk.seekp(13);
        disk.put('\3');
    }
    auto refused = start();
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_NE(refused->output().find("Drive A: is not a FAT volume"), std::string::npos) << refused->output();

    // The folder drive still lists, and typing the image as a report target says so.
    auto session = start({});
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    session->send("p");
    ASSERT_TRUE(session->wait_for_text("File to print?"));
    session->send("A:\\R.TXT\r");
    ASSERT_TRUE(session->wait_for_text("Drive A: is not a FAT volume")) << session->screen_text();
    session->send(" ");
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
}

}  // namespace
}  // namespace zivo

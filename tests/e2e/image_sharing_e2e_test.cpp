// What a user sees when the image is not only zivo's: a volume left dirty by
// another system, an image that another program changed after zivo listed
// it, and a file whose clusters another file shares. Each says so in a box
// and writes nothing that would make it worse.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

// A FAT12 floppy with AB.TXT (2 clusters), "My Long Name.bin" (10 clusters)
// and CD.TXT (1 cluster), listed sorted by name.
class ImageSharingE2eTest : public ImageDriveE2eTest {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are not installed";
        fat = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
        put("ab.txt", std::string(1000, 'a'), "AB.TXT");
        put("long.bin", std::string(5000, 'x') + "end", "My Long Name.bin");
        put("cd.txt", "cd", "CD.TXT");
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");
    }

    std::unique_ptr<PtySession> start() {
        auto session = ImageDriveE2eTest::start({"A:"});
        EXPECT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        return session;
    }

    // Puts the bar on the entry on the first row of the left column, marks
    // it and asks F10.
    static void delete_first(PtySession &session, const std::string &name) {
        ASSERT_EQ(left_row_of(session, name), 2) << session.screen_text();
        session.send_key(Key::Right);
        ASSERT_TRUE(session.wait_until([](const PtySession &s) { return s.cell(2, 0).bg == 7; }))
            << session.screen_text();
        session.send_key(Key::Delete);
        ASSERT_TRUE(session.wait_until([](const PtySession &s) { return s.cell(2, 0).fg == 4; }))
            << session.screen_text();
        session.send_key(Key::F10);
    }

    std::string bytes() const { return test::read_file(fat.path); }

    // Sets or reads byte at offset of the image.
    void poke(std::size_t offset, unsigned char value) const {
        std::fstream file(fat.path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(static_cast<char>(value));
    }
    unsigned char peek(std::size_t offset) const { return static_cast<unsigned char>(bytes()[offset]); }
};

// Bit 0 of the state byte (offset 25h on FAT12 and FAT16, where the boot
// sector carries the extended signature 29h at 26h) says the volume was not
// closed cleanly.
TEST_F(ImageSharingE2eTest, AVolumeLeftDirtyIsToldOfOnceAndStaysMarked) {
    ASSERT_EQ(peek(0x26), 0x29) << "mkfs.fat writes the extended boot signature";
    poke(0x25, peek(0x25) | 1);
    auto session = start();
    ASSERT_TRUE(box_says(*session, "Drive A: was not closed cleanly.")) << session->screen_text();
    EXPECT_NE(session->row_text(14).find("writing to it."), std::string::npos) << session->screen_text();
    session->send_key(Key::Escape);
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    delete_first(*session, "AB       TXT");
    ASSERT_TRUE(session->wait_until([](const PtySession &s) { return left_row_of(s, "AB       TXT") < 0; }))
        << session->screen_text();
    EXPECT_EQ(session->screen_text().find("not closed cleanly"), std::string::npos) << "told once";
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(peek(0x25) & 1, 1) << "a dirty bit that was there at the start is never cleared";
}

TEST_F(ImageSharingE2eTest, AnEntryAnotherProgramReplacedAfterTheListingIsKept) {
    auto session = start();
    // Another program deletes the file and puts another in its slot.
    test::run_tool({"mdel", "-i", fat.path, "::AB.TXT"});
    test::make_file_with(files / "other.txt", "the other program's file");
    test::run_tool({"mcopy", "-i", fat.path, files / "other.txt", "::AB.TXT"});
    const std::string before = bytes();
    delete_first(*session, "AB       TXT");
    ASSERT_TRUE(box_says(*session, "Drive A: was changed by another program.")) << session->screen_text();
    EXPECT_NE(session->row_text(14).find("it again with F10."), std::string::npos) << session->screen_text();
    session->send_key(Key::Escape);
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(bytes() == before) << "nothing written";
    EXPECT_EQ(test::mtype_of(fat, "/AB.TXT"), "the other program's file");
}

TEST_F(ImageSharingE2eTest, AFileThatSharesItsClustersIsNotFreed) {
    // CD.TXT's entry is made to point into AB.TXT's chain: its first
    // cluster, at offset 26 of its 32-byte slot in the root folder.
    const std::string image = bytes();
    const std::size_t root = (1 + 2 * 9) * 512;  // boot sector, two FATs of 9 sectors
    std::size_t ab = 0, cd = 0;
    for (std::size_t slot = root; slot < root + 224 * 32; slot += 32) {
        if (image.compare(slot, 11, "AB      TXT") == 0) ab = slot;
        if (image.compare(slot, 11, "CD      TXT") == 0) cd = slot;
    }
    ASSERT_NE(ab, 0u);
    ASSERT_NE(cd, 0u);
    poke(cd + 26, static_cast<unsigned char>(image[ab + 26]));
    poke(cd + 27, static_cast<unsigned char>(image[ab + 27]));
    const std::string before = bytes();
    auto session = start();
    delete_first(*session, "AB       TXT");
    ASSERT_TRUE(box_says(*session, "AB.TXT shares clusters with another file, or its chain is broken."))
        << session->screen_text();
    EXPECT_NE(session->row_text(14).find("check the volume with fsck.fat."), std::string::npos)
        << session->screen_text();
    session->send_key(Key::Escape);
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(bytes() == before) << "nothing written";
}

}  // namespace
}  // namespace zivo

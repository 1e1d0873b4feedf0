// Old and odd DOS media listed on the screen as mdir lists them: DOS 1.x
// floppies without a parameter block, a near jump, no signature, one FAT,
// DMF, no extended boot signature; a key that writes on one of them; and
// FAT32 with a damaged first sector, listed from its backup with a notice
// once and never written.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "old_media_fixture.h"

namespace zivo {
namespace {

using namespace e2e;

// An entry as the left column shows it: name, extension, flag and size.
std::string line_of(const test::MdirEntry &entry) {
    const std::size_t dot = entry.name.find('.');
    const std::string base = entry.name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
    char line[32];
    if (entry.directory)
        std::snprintf(line, sizeof line, "%-8s %-3s  ...dir...", base.c_str(), ext.c_str());
    else
        std::snprintf(line, sizeof line, "%-8s %-3s %10llu", base.c_str(), ext.c_str(),
                      static_cast<unsigned long long>(entry.size));
    return line;
}

// "1,234,567": the bytes as the summary row writes them.
std::string grouped(std::uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

class ImageOldMediaE2eTest : public ImageDriveE2eTest {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are not installed";
        test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 3 1 1");  // sorted by name
    }

    // The medium made and filled: AB.TXT, a long-named file, SUB and a file in it.
    std::string make(const test::OldMedium &medium) {
        fat = test::make_fat_image(files / ("disk" + std::to_string(++images) + ".img"), medium.kilobytes,
                                   medium.options);
        const std::string made_boot_sector = test::read_file(fat.path).substr(0, 512);
        put("ab.txt", std::string(1000, 'a'), "AB.TXT");
        put("long.bin", std::string(medium.cluster_bytes + 1, 'l'), "My Long Name.bin");
        test::fat_mkdir(fat, "SUB");
        put("inner.txt", "inner", "SUB/INNER.TXT");
        test::patch_boot_sector(fat, medium);
        return made_boot_sector;
    }

    // Moves the bar (the row drawn on grey) onto the entry whose line starts with name.
    static void bar_onto(PtySession &session, const std::string &name) {
        const int target = left_row_of(session, name);
        ASSERT_GT(target, 1) << name << " is not listed:\n" << session.screen_text();
        const auto bar_row = [](const PtySession &s) {
            for (int row = 2; row <= 20; ++row)
                if (s.cell(row, 0).bg == 7) return row;
            return -1;
        };
        for (int moves = 0; moves < 40; ++moves) {
            const int bar = bar_row(session);
            if (bar == target) return;
            session.send_key(bar < target ? Key::Right : Key::Left);
            session.wait_until([&](const PtySession &s) { return bar_row(s) != bar; });
        }
        FAIL() << "the bar does not reach " << name << ":\n" << session.screen_text();
    }

    int images = 0;
};

TEST_F(ImageOldMediaE2eTest, EachIsListedAsMdirListsIt) {
    for (const test::OldMedium &medium : test::old_media()) {
        SCOPED_TRACE(medium.name);
        make(medium);
        auto session = start();
        ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        for (const test::MdirEntry &entry : test::mdir_entries(fat, ""))
            EXPECT_GT(left_row_of(*session, line_of(entry)), 1) << line_of(entry) << "\n"
                                                                << session->screen_text();
        EXPECT_NE(session->screen_text().find(grouped(test::mdir_bytes_free(fat)) + " bytes free."),
                  std::string::npos)
            << grouped(test::mdir_bytes_free(fat)) << "\n"
            << session->screen_text();
        EXPECT_EQ(session->screen_text().find("Drive A"), std::string::npos) << "no notice, no refusal";
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0);
    }
}

TEST_F(ImageOldMediaE2eTest, EqualsSetsTheReadOnlyFlagOnADos1Floppy) {
    const test::OldMedium &medium = test::dos1_floppies().front();
    const std::string made_boot_sector = make(medium);
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    bar_onto(*session, "AB       TXT");
    const int row = left_row_of(*session, "AB       TXT");
    session->send("=");
    ASSERT_TRUE(session->wait_until([row](const PtySession &s) {
        return s.text_at(row, 0, 13) == "AB       TXT+";
    })) << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_EQ(test::mattrib_of(fat, "/AB.TXT") & 1, 1);
    EXPECT_EQ(test::medium_complaints(fat, medium, made_boot_sector), "");
}

TEST_F(ImageOldMediaE2eTest, DamagedFat32IsListedFromItsBackupWithANoticeAndNeverWritten) {
    fat = test::make_fat_image(files / "disk.img", 40000, {"-F", "32", "-s", "1"});
    put("ab.txt", std::string(1000, 'a'), "AB.TXT");
    put("long.bin", "long", "My Long Name.bin");
    const std::vector<test::MdirEntry> root = test::mdir_entries(fat, "");
    const std::uint64_t free_bytes = test::mdir_bytes_free(fat);
    test::damage_first_sector(fat);
    const std::string damaged = test::read_file(fat.path);

    auto session = start();
    ASSERT_TRUE(box_says(*session, "Drive A: has a damaged boot sector; it is read from its backup and"))
        << session->screen_text();
    session->send(" ");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    for (const test::MdirEntry &entry : root)
        EXPECT_GT(left_row_of(*session, line_of(entry)), 1) << line_of(entry) << "\n"
                                                            << session->screen_text();
    EXPECT_NE(session->screen_text().find(grouped(free_bytes) + " bytes free."), std::string::npos)
        << session->screen_text();

    // = is refused as on a write-protected image, and F10 lists again without the notice.
    bar_onto(*session, "AB       TXT");
    session->send("=");
    ASSERT_TRUE(box_says(*session, "Write protect error writing drive A")) << session->screen_text();
    session->send(" ");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    session->send_key(Key::F10);
    ASSERT_TRUE(session->settle());
    EXPECT_EQ(session->screen_text().find("damaged boot sector"), std::string::npos)
        << session->screen_text();
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    EXPECT_TRUE(test::read_file(fat.path) == damaged) << "not a byte written";
}

}  // namespace
}  // namespace zivo

// VHD files as drives of the running program: fixed, dynamic and
// partitioned disks list as mdir lists the images they were made from, and
// a key that would write a differencing disk gets a box that says why not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "vhd_fixture.h"

namespace zivo {
namespace {

using namespace e2e;

// The start of the row zivo lists an entry of mdir -a on: "NAME     EXT".
std::string row_start(const test::MdirEntry &entry) {
    // Splits an 8.3 name at its dot and pads the base to nine characters, eight for the name and
    // one gap: "AB.TXT" becomes "AB       TXT". A name without a dot, such as "SUB", keeps only
    // the padding, so it can't match a longer name that merely begins with it.
    const std::size_t dot = entry.name.find('.');
    std::string name = entry.name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
    name.resize(9, ' ');
    return name + extension;
}

// The tests here share an order of steps: make `fat` a raw image, fill it, convert it, then point
// `fat.path` at the VHD before start(). Filling after the switch would address the VHD rather than
// the raw image.
class VhdE2eTest : public ImageDriveE2eTest {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        if (!test::have_qemu_img()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    }

    // Leaves four entries in the root, one each of a plain file, a long name, a hidden file and a
    // directory; expect_listed_as_mdir relies on that number.
    void fill() {
        put("ab.txt", std::string(1000, 'a'), "AB.TXT");
        put("long.bin", std::string(5000, 'x'), "My Long Name.bin");
        put("hidden.txt", "h", "HIDDEN.TXT");
        test::fat_mkdir(fat, "SUB");
        test::fat_attrib(fat, "+h", "HIDDEN.TXT");
    }

    // Every entry of the raw image's root is listed on its row, with its size.
    void expect_listed_as_mdir(const PtySession &session, const test::FatImage &raw) {
        int listed = 0;
        for (const test::MdirEntry &entry : test::mdir_entries(raw, "")) {
            const int row = left_row_of(session, row_start(entry));
            EXPECT_GT(row, 1) << entry.name << " is not listed:\n" << session.screen_text();
            // A missing entry is already reported above; going on lets the others be checked
            // without reading a negative row.
            if (row < 0) continue;
            ++listed;
            const std::string line = session.text_at(row, 0, 40);
            // The spaces around the size keep 1000 from matching inside a longer number.
            const std::string shown = entry.directory ? "...dir..." : " " + std::to_string(entry.size) + " ";
            EXPECT_NE(line.find(shown), std::string::npos) << line;
        }
        // Keeps the loop from passing on an empty or cut-off mdir answer: fill() makes four
        // entries, so at least four must have been found.
        EXPECT_GT(listed, 3);
    }
};

TEST_F(VhdE2eTest, FixedDynamicAndPartitionedDisksListAsTheirImages) {
    struct Case {
        const char *name;
        const char *subformat;
        bool partitioned;
    };
    const Case cases[] = {
        {"fixed", "fixed", false},
        {"dynamic", "dynamic", false},
        {"a partition of a dynamic disk", "dynamic", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The suffix keeps the two dynamic cases on separate files, dynamic.img and
        // dynamic-parts.img.
        const std::string raw_path =
            files / (std::string(c.subformat) + (c.partitioned ? "-parts.img" : ".img"));
        if (c.partitioned) {
            // As the README makes one: sfdisk's table, the volume at the partition's offset.
            test::run_tool({"truncate", "-s", "16M", raw_path});
            ASSERT_EQ(
                std::system(("echo 'start=2048, type=06' | sfdisk -q " + raw_path + " >/dev/null").c_str()),
                0);
            // Three units meet here: the offset is in sectors, the size in KiB (16384 for the disk
            // less 1024 before the partition is 15360), and FatImage below takes bytes, 2048 *
            // 512.
            test::run_tool({"mkfs.fat", "-F", "16", "--offset", "2048", raw_path, "15360"});
            fat = test::FatImage{raw_path, 2048 * 512};
        } else {
            fat = test::make_fat_image(raw_path, 16384, {"-F", "16", "-s", "4"});
        }
        fill();
        // A copy, because `fat.path` is about to name the VHD while mdir still has to read the raw
        // image.
        const test::FatImage raw = fat;
        const std::string vhd = raw_path + ".vhd";
        test::raw_to_vhd(raw_path, vhd, c.subformat);
        // The ":1" picks the disk's first partition; the unpartitioned images are named by their
        // path alone.
        fat.path = vhd + (c.partitioned ? ":1" : "");
        auto session = start();
        ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        expect_listed_as_mdir(*session, raw);
        session->send("q");
        EXPECT_EQ(session->wait_exit(), 0);
    }
}

TEST_F(VhdE2eTest, ADifferencingDiskListsThroughItsParentAndSaysItIsOnlyRead) {
    fat = test::make_fat_image(files / "base.img", 16384, {"-F", "16", "-s", "4"});
    fill();
    const test::FatImage raw = fat;
    test::raw_to_vhd(raw.path, files / "base.vhd", "dynamic");
    test::make_differencing_vhd(files / "child.vhd", files / "base.vhd", ".\\base.vhd", {});
    fat.path = files / "child.vhd";
    // Taken before the program starts, to be compared once it has ended.
    const std::string before = test::read_file(fat.path);
    auto session = start();
    ASSERT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
    expect_listed_as_mdir(*session, raw);

    const std::string message = "Drive A: is a differencing disk: it is only read";
    const int ab = left_row_of(*session, "AB       TXT");
    // The first Right puts the bar on the entry of row 2 and each later one moves it down a row,
    // so an entry on row 4 takes three.
    for (int i = 2; i <= ab; ++i) session->send_key(Key::Right);
    session->send("=");
    ASSERT_TRUE(box_says(*session, message)) << session->screen_text();
    session->send(" ");
    ASSERT_TRUE(box_gone(*session)) << session->screen_text();
    ASSERT_TRUE(session->settle());
    session->send("q");
    EXPECT_EQ(session->wait_exit(), 0);
    // Compared with == inside EXPECT_TRUE so that a failure doesn't print two whole disk files.
    EXPECT_TRUE(test::read_file(fat.path) == before) << "the child is not written";
}

TEST_F(VhdE2eTest, AMissingParentIsToldWhenTheDriveIsUsed) {
    fat = test::make_fat_image(files / "base.img", 1440, {"-F", "12"});
    test::raw_to_vhd(fat.path, files / "base.vhd", "dynamic");
    // The child is built from base.vhd but names moved.vhd as its parent, a file this test never
    // makes.
    test::make_differencing_vhd(files / "child.vhd", files / "base.vhd", ".\\moved.vhd", {});
    fat.path = files / "child.vhd";
    auto refused = start();
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_NE(refused->output().find("Drive A: its parent disk is missing"), std::string::npos)
        << refused->output();
}

}  // namespace
}  // namespace zivo

// Files that hold FAT volumes as drives of their own: every FAT partition
// of a mapped disk on a letter, and an image file a listing showed opened
// with Enter (dos_open_container), with its letters, its "..", its reuse of
// what is open already, and the files it refuses to follow.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_drives_fixture.h"
#include "vhd_fixture.h"

namespace zivo::image_drives_test {
namespace {

// Whether this process holds the file open.
bool held_open(const std::string &path) {
    // The links in /proc/self/fd name what each descriptor has open. The search covers the first
    // 1024 numbers.
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const ssize_t length =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero and gives -1 for a number that is not open, so the
        // length is checked before it is used. The whole path must match; it has to be absolute
        // and free of links, as the kernel reports it.
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) return true;
    }
    return false;
}

// A disk of two FAT partitions (FAT16, then FAT32 after a partition of
// another kind), each with one file named after it.
class ImageContainersTest : public ImageDrivesTest {
protected:
    std::string two_volume_disk(const std::string &path) {
        // The partitions lie end to end, given by type, start and length in sectors: 2048 + 20480
        // = 22528, 22528 + 2048 = 24576, and 24576 + 73728 = 98304, which is the whole disk of
        // 49152 KiB.
        const std::vector<test::Partition> table{{0x06, 2048, 20480}, {0x83, 22528, 2048}, {0x0C, 24576, 73728}};
        const FatImage first = test::make_partitioned_image(path, 49152, table, 1, {"-F", "16"});
        // mkfs.fat takes the offset in sectors but the size in KiB: 36864 KiB are the 73728
        // sectors of the third partition.
        test::run_tool({"mkfs.fat", "--offset", "24576", "-F", "32", path, "36864"});
        put(first, "one", "FIRST.TXT");
        // Here the offset is in bytes, hence the factor of 512.
        put(FatImage{path, 24576ull * 512}, "three", "THIRD.TXT");
        return path;
    }

    // The identity, date and time the listing of C:\ found for a file.
    FindRecord listed(const std::string &dos_name) {
        for (const FindRecord &record : find_all("C:\\*.*").records)
            if (dos_name == record.name) return record;
        // The empty record lets the caller go on, but the test has failed by then.
        ADD_FAILURE() << "C: lists no " << dos_name;
        return {};
    }

    // Opens a file of C: as Enter does, from a fresh listing. The result is the first drive number
    // (1 is A), 0 for a file that is not opened as an image, or -1 when a message says why it
    // cannot be.
    std::int16_t open(const std::string &dos_name, std::string *message = nullptr) {
        const FindRecord record = listed(dos_name);
        char text[160] = {};
        const std::int16_t drive = dos_open_container(("C:\\" + dos_name).c_str(), record.identity, record.date,
                                                      record.time, text, sizeof text);
        if (message != nullptr) *message = text;
        return drive;
    }
};

TEST_F(ImageContainersTest, EveryFatPartitionOfAMappedDiskHasALetterAfterTheMappedOnes) {
    const std::string disk = two_volume_disk(files / "disk.img");
    struct Case {
        const char *what;
        std::string root;
        std::vector<std::string> on_a;  // the partition the mapped letter keeps
        std::vector<std::string> on_e;  // the other one, after D
    } const cases[] = {
        {"the whole disk: its first FAT partition", disk, {"FIRST.TXT"}, {"THIRD.TXT"}},
        {"partition 3 named", disk + ":3", {"THIRD.TXT"}, {"FIRST.TXT"}},
    };
    for (const Case &c : cases) {
        // D is taken by its mapping although nothing exists at that path, so the disk's other
        // partition goes to E.
        map(c.root, ";D=" + (files / "nothing"));
        EXPECT_EQ(names_of(find_all("A:\\*.*")), c.on_a) << c.what;
        EXPECT_EQ(names_of(find_all("E:\\*.*")), c.on_e) << c.what;
        // The partition of type 0x83 gets no letter: the disk's two FAT volumes are on A and E,
        // and F stays free.
        EXPECT_FALSE(dos_drive_exists(6)) << c.what;
    }
}

TEST_F(ImageContainersTest, EnterOpensAnImageOnTheNextLettersAndLeavingFreesThem) {
    const FatImage floppy = test::make_fat_image(tree / "floppy.img", 1440, {"-F", "12"});
    put(floppy, "inside", "INSIDE.TXT");
    two_volume_disk(tree / "disk.img");
    // The time is set after the file was put in, since that write changes it.
    test::set_mtime(floppy.path, 2001, 2, 3, 4, 5, 6);
    map(files / "nothing.img");  // A mapped: new letters follow C

    const FindRecord record = listed("FLOPPY.IMG");
    EXPECT_EQ(open("FLOPPY.IMG"), 4);
    const Listing root = find_all("D:\\*.*");
    // A FAT root has no ".." entry of its own. The one shown here leads back to the folder that
    // holds the image.
    ASSERT_EQ(names_of(root), (std::vector<std::string>{"..", "INSIDE.TXT"}));
    EXPECT_EQ(root.records[0].attribute, attr_directory);
    EXPECT_EQ(root.records[0].date, record.date) << "dated as the image file";
    EXPECT_EQ(root.records[0].time, record.time);
    // The added ".." obeys the pattern like any other name.
    EXPECT_EQ(names_of(find_all("D:\\*.TXT")), (std::vector<std::string>{"INSIDE.TXT"}));
    char folder[80];
    char name[20];
    ASSERT_TRUE(dos_container_of(4, folder, sizeof folder, name, sizeof name));
    EXPECT_STREQ(folder, "C:");
    EXPECT_STREQ(name, "FLOPPY.IMG");
    // C is a plain folder, not an opened image, so there is nothing to lead back to.
    EXPECT_FALSE(dos_container_of(3, folder, sizeof folder, name, sizeof name));

    // A second image while the first is open: the letters after D.
    EXPECT_EQ(open("DISK.IMG"), 5);
    // The 5 returned stands for the first of two letters: the FAT partitions went to E and F in
    // their order on the disk.
    EXPECT_EQ(names_of(find_all("E:\\*.*")), (std::vector<std::string>{"..", "FIRST.TXT"}));
    EXPECT_EQ(names_of(find_all("F:\\*.*")), (std::vector<std::string>{"..", "THIRD.TXT"}));
    EXPECT_TRUE(held_open(tree / "disk.img"));
    // Closing by the second letter must take both letters away, since they share one open file.
    // The floppy on D is another container and stays.
    dos_close_container(6);
    EXPECT_FALSE(held_open(tree / "disk.img")) << "closed with its drives";
    EXPECT_FALSE(dos_drive_exists(5));
    EXPECT_FALSE(dos_drive_exists(6));
    EXPECT_TRUE(dos_drive_exists(4));
    EXPECT_TRUE(held_open(floppy.path));
    dos_close_container(4);
    EXPECT_FALSE(dos_drive_exists(4));
    EXPECT_FALSE(held_open(floppy.path)) << "closed with its drive";
    EXPECT_TRUE(dos_drive_exists(1));
    EXPECT_EQ(open("FLOPPY.IMG"), 4) << "the letter is free again";
}

TEST_F(ImageContainersTest, AnImageOpenAlreadyKeepsItsLetterAndItsVolume) {
    const FatImage floppy = test::make_fat_image(tree / "floppy.img", 1440, {"-F", "12"});
    put(floppy, "inside", "INSIDE.TXT");
    map(floppy.path);
    // The listing shows the same file that A is mapped to, so its letter is given back and no
    // second drive is made.
    EXPECT_EQ(open("FLOPPY.IMG"), 1) << "mapped as A";
    // Being opened from a listing is what gives the mapped drive its "..".
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"..", "INSIDE.TXT"}));
    EXPECT_FALSE(dos_drive_exists(4));
    // One volume: a change through the one drive is what the other reads.
    ASSERT_TRUE(dos_set_attributes("A:\\INSIDE.TXT", attr_read_only));
    dos_close_container(1);
    EXPECT_TRUE(dos_drive_exists(1)) << "a mapped letter stays";
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"INSIDE.TXT"})) << "and shows no .. again";
    // The attribute set while the image was open as a container is still read after the close. The
    // ".." is gone, so the first record is INSIDE.TXT.
    EXPECT_EQ(find_all("A:\\*.*").records[0].attribute & attr_read_only, attr_read_only);
}

TEST_F(ImageContainersTest, WhatIsNoImageOrNotTheFileListedIsNotOpened) {
    const FatImage floppy = test::make_fat_image(files / "floppy.img", 1440, {"-F", "12"});
    test::make_file_with(tree / "notes.txt", "no volume here");
    // 368640 bytes are 360 KiB, the size of a real floppy, so the size alone must not make an
    // image of it.
    test::make_file_with(tree / "zeros.img", std::string(368640, '\0'));
    // The link leads to a good image. It is refused for being a link, not for its content.
    ASSERT_EQ(::symlink(floppy.path.c_str(), (tree / "link.img").c_str()), 0);
    const FatImage swapped = test::make_fat_image(tree / "swapped.img", 1440, {"-F", "12"});
    map(files / "nothing.img");
    for (const char *name : {"NOTES.TXT", "ZEROS.IMG", "LINK.IMG"}) {
        std::string message = "untouched";
        EXPECT_EQ(open(name, &message), 0) << name;
        // A plain 0 comes with an empty message: such a file is simply no drive, and there is
        // nothing to explain.
        EXPECT_EQ(message, "") << name;
    }
    // Replaced by a link to an image after it was listed.
    const FindRecord record = listed("SWAPPED.IMG");
    ASSERT_EQ(::unlink(swapped.path.c_str()), 0);
    ASSERT_EQ(::symlink(floppy.path.c_str(), swapped.path.c_str()), 0);
    char text[160] = {};
    EXPECT_EQ(dos_open_container("C:\\SWAPPED.IMG", record.identity, record.date, record.time, text, sizeof text), 0);
    EXPECT_FALSE(dos_drive_exists(4));
}

TEST_F(ImageContainersTest, PastZABoxSaysNoLetterIsFree) {
    two_volume_disk(tree / "disk.img");
    std::string more;
    // D to Y are mapped as well, and new letters start after C, so Z is the one left for a disk
    // that needs two.
    for (char letter = 'D'; letter <= 'Y'; ++letter) more += std::string(";") + letter + "=" + tree.path();
    map(files / "nothing.img", more);
    std::string message;
    EXPECT_EQ(open("DISK.IMG", &message), -1) << "two volumes, one letter";
    EXPECT_EQ(message, "No drive letter is free to open DISK.IMG.");
    // The volumes get their letters together or not at all: Z must not stay taken by the first of
    // them.
    EXPECT_FALSE(dos_drive_exists(26));
}

TEST_F(ImageContainersTest, EnterOpensAVhdByItsFooterAndSaysWhyItsParentCannotBeUsed) {
    if (!test::have_qemu_img()) GTEST_SKIP() << "qemu-img is not installed";
    const std::string raw = two_volume_disk(files / "disk.raw");
    test::raw_to_vhd(raw, tree / "disk.bin", "dynamic");  // the name does not decide
    // The base lies in another folder than its child, so the relative name .\base.vhd finds
    // nothing beside child.vhd.
    test::raw_to_vhd(raw, files / "base.vhd", "dynamic");
    test::make_differencing_vhd(tree / "child.vhd", files / "base.vhd", ".\\base.vhd", {});
    map(files / "nothing.img");
    EXPECT_EQ(open("DISK.BIN"), 4);
    EXPECT_EQ(names_of(find_all("D:\\*.*")), (std::vector<std::string>{"..", "FIRST.TXT"}));
    EXPECT_EQ(names_of(find_all("E:\\*.*")), (std::vector<std::string>{"..", "THIRD.TXT"}));
    std::string message;
    // Unlike a file that is no image, a recognised disk that cannot be used gives -1 and a message
    // with the reason.
    EXPECT_EQ(open("CHILD.VHD", &message), -1);
    EXPECT_EQ(message, "child.vhd: its parent disk is missing.");
    // D and E belong to DISK.BIN; the failed child must not have taken F.
    EXPECT_FALSE(dos_drive_exists(6));
}

}  // namespace
}  // namespace zivo::image_drives_test

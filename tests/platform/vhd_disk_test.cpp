// VHD files as image drives: fixed and dynamic disks made by qemu-img read
// as the raw images they were made from, and take copies that qemu-img
// turns back into images fsck.fat and mtools accept; differencing disks read
// through to their parents and are refused, with the reason, when the
// parent cannot be used; damaged files are refused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_writes_fixture.h"
#include "platform/image/image_disks.h"
#include "platform/image/vhd/big_endian.h"
#include "platform/image/vhd/vhd_format.h"
#include "vhd_fixture.h"
#include "write_tool.h"

namespace zivo::image_writes_test {
namespace {

// Reads a whole disk in pieces that start and end off the blocks' bounds.
std::string disk_bytes(fat::Disk &disk) {
    std::string bytes(disk.bytes(), '\0');
    // 1,050,119 bytes a piece: 2,051 sectors and 7 bytes. The second read starts 7 bytes into a
    // sector and each one after it 7 bytes further in, so partial sectors at both ends and runs
    // across block bounds are read too. A disk of 16 MiB takes 16 reads.
    constexpr std::size_t piece = (1 << 20) + 1536 + 7;
    for (std::uint64_t at = 0; at < bytes.size(); at += piece) {
        // The last piece is cut to what is left, since a read that runs past the disk's end is
        // refused as a whole.
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, bytes.size() - at));
        // A failed read is reported here and gives an empty string, so a caller's comparison with
        // the expected image fails as well.
        if (disk.read(at, bytes.data() + at, size) != fat::Result::ok) {
            ADD_FAILURE() << "read at " << at << " fails";
            return {};
        }
    }
    return bytes;
}

// Null when the disk is refused, with the reason in result. Callers set result beforehand to
// something other than what they expect, so a value that was never written does not pass for the
// right one.
std::shared_ptr<fat::Disk> open_disk(const std::string &path, fat::Result *result) {
    return image::open_image_disk(path, result);
}

// Where the records of a dynamic disk made by qemu-img lie.
struct Places {
    // Both are byte offsets from the start of the file.
    std::uint64_t header = 0, table = 0;
};
// Follows the chain the format lays out: the footer in the last 512 bytes names the header's
// offset, and the header names the table's, each as a big-endian number 16 bytes into its record.
// Nothing is checked, so the file must be an undamaged dynamic disk with a full footer.
Places places_of(const std::string &file) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    Places places;
    places.header = vhd::load_be64(bytes + file.size() - 512 + 16);
    places.table = vhd::load_be64(bytes + places.header + 16);
    return places;
}

// Recomputes the checksum of the record of the given size at the given offset, after a test has
// changed a field in it. Without this a file would be refused for its checksum and the changed
// field would never be judged. checksum_at counts from the record's start: 64 in a footer of 512
// bytes, 36 in a header of 1024.
void reseal(std::string &file, std::uint64_t at, std::size_t size, std::size_t checksum_at) {
    auto *bytes = reinterpret_cast<std::uint8_t *>(file.data()) + at;
    vhd::store_be32(bytes + checksum_at, vhd::checksum(bytes, size, checksum_at));
}

class VhdTest : public ImageWritesTest {
protected:
    void SetUp() override {
        ImageWritesTest::SetUp();
        // A skip in the base's SetUp returns only from that function, so it has to be looked for
        // here before going on.
        if (IsSkipped()) return;
        if (!test::have_qemu_img()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    }

    // A FAT16 volume of 16 MiB with a few files and a folder.
    FatImage filled(const std::string &path) {
        // 16384 is in KiB; four sectors to a cluster make clusters of 2 KiB.
        const FatImage image = test::make_fat_image(path, 16384, {"-F", "16", "-s", "4"});
        put(image, std::string(1000, 'a'), "AB.TXT");
        // The size and the seed 3 are repeated where tests check that this file survived, under
        // its short name MYLONG~1.BIN. Change them here and there together. At 70,000 bytes it
        // takes 35 clusters, so its chain in the FAT is tested too.
        put(image, random_bytes(70000, 3), "My Long Name.bin");
        test::fat_mkdir(image, "SUB");
        put(image, "inner", "SUB/INNER.TXT");
        test::fat_attrib(image, "+h", "AB.TXT");
        return image;
    }

    // C: is the host folder the copies come from and A: the image. The path may end in a
    // partition's number, as in "disk.vhd:2".
    void map_path(const std::string &path) {
        test::start_drives_in("C=" + tree.path() + ";A=" + path, tree.path());
    }
};

std::uint64_t raw_size(const FatImage &raw) { return test::read_file(raw.path).size(); }

TEST_F(VhdTest, FixedAndDynamicDisksReadAndListAsTheImagesTheyWereMadeFrom) {
    struct Case {
        const char *name;
        std::function<FatImage(const std::string &)> make;
        const char *suffix;  // of the drive's root: a partition
        bool has_sub;
    };
    const Case cases[] = {
        {"a FAT12 floppy",
         [&](const std::string &path) {
             const FatImage image = test::make_fat_image(path, 1440, {"-F", "12"});
             put(image, "floppy", "README.TXT");
             return image;
         },
         "", false},
        {"a FAT16 volume", [&](const std::string &path) { return filled(path); }, "", true},
        {"the second partition of a disk",
         [&](const std::string &path) {
             // The disk has 24,576 sectors. The second partition starts at sector 8192 and is
             // 16,384 long, so it ends exactly with the disk, and a volume listed from the wrong
             // offset would not match.
             const FatImage image = test::make_partitioned_image(
                 path, 12288, {{0x01, 2048, 4096}, {0x06, 8192, 16384}}, 2, {"-F", "16", "-s", "2"});
             put(image, random_bytes(5000, 4), "Second.dat");
             return image;
         },
         ":2", false},
    };
    for (const Case &c : cases) {
        for (const char *subformat : {"fixed", "dynamic"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + subformat);
            TempDir here;
            const FatImage raw = c.make(here / "disk.img");
            const std::string vhd = here / "disk.vhd";
            test::raw_to_vhd(raw.path, vhd, subformat);
            // Starts as a failure, so the check for ok below holds only if opening the disk sets
            // it.
            fat::Result result = fat::Result::broken;
            const std::shared_ptr<fat::Disk> disk = open_disk(vhd, &result);
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(result, fat::Result::ok);
            EXPECT_TRUE(disk->writable());
            EXPECT_EQ(disk_bytes(*disk), test::read_file(raw.path));
            // Two bytes from the last one on: overlapping the end by a single byte is enough to be
            // refused. The result variable is only a place to read into here.
            EXPECT_EQ(disk->read(disk->bytes() - 1, &result, 2), fat::Result::broken)
                << "a read past its end";
            map_path(vhd + c.suffix);
            EXPECT_EQ(listing_mismatch(raw, "A:", ""), "");
            if (c.has_sub) {
                EXPECT_EQ(listing_mismatch(raw, "A:\\SUB", "SUB"), "");
            }
            unmap();
            if (std::string(subformat) == "fixed") {
                // Some tools end a fixed disk with a footer of 511 bytes.
                ASSERT_EQ(::truncate(vhd.c_str(), static_cast<off_t>(raw_size(raw) + 511)), 0);
                // A fixed disk is the raw image followed by its footer, so the cut took the
                // footer's last byte and no data. For the floppy that leaves 1,474,560 + 511
                // bytes.
                const std::shared_ptr<fat::Disk> short_footer = open_disk(vhd, &result);
                ASSERT_NE(short_footer, nullptr) << "a footer of 511 bytes";
                EXPECT_EQ(disk_bytes(*short_footer), test::read_file(raw.path));
            }
        }
    }
}

TEST_F(VhdTest, CopiesIntoAVhdComeOutWholeThroughQemuImg) {
    const std::string big = random_bytes(5 << 20, 5);  // past two of the dynamic disk's 2 MiB blocks
    host("big.bin", big);
    host("note.txt", "a note");
    const std::string more = random_bytes(3 << 20, 7);
    host("more.bin", more);
    for (const char *subformat : {"fixed", "dynamic"}) {
        SCOPED_TRACE(subformat);
        TempDir here;
        const FatImage raw = filled(here / "disk.img");
        const std::string vhd = here / "disk.vhd";
        test::raw_to_vhd(raw.path, vhd, subformat);
        const std::uint64_t size_before = test::lstat_of(vhd).st_size;
        map_path(vhd);
        EXPECT_EQ(run("copy C:\\big.bin A:\\").output, one_copied);
        EXPECT_EQ(run("copy C:\\note.txt A:\\SUB").output, one_copied);
        unmap();
        // Opened again, into whatever room the first copies left at its end.
        map_path(vhd);
        EXPECT_EQ(run("copy C:\\more.bin A:\\SUB").output, one_copied);
        unmap();
        EXPECT_EQ(test::vhd_structure_faults(vhd), "");
        // A fixed disk has room for every sector from the start, so copies change it in place. A
        // dynamic one must grow: the 8 MiB copied in cannot all go into blocks it already had.
        // Only one block of 2 MiB is asked for, since how many are new depends on where the
        // clusters fall.
        if (std::string(subformat) == "fixed")
            EXPECT_EQ(test::lstat_of(vhd).st_size, size_before);
        else
            EXPECT_GE(test::lstat_of(vhd).st_size, size_before + (2 << 20)) << "new blocks at its end";

        const FatImage back{here / "back.img", 0};
        test::vhd_to_raw(vhd, back.path);
        EXPECT_EQ(test::fsck_complaints(back), "");
        EXPECT_EQ(test::mtype_of(back, "/BIG.BIN"), big);
        EXPECT_EQ(test::mtype_of(back, "/SUB/NOTE.TXT"), "a note");
        EXPECT_EQ(test::mtype_of(back, "/SUB/MORE.BIN"), more);
        // A file from before the copies: blocks added or rewritten must not disturb what was
        // already there.
        EXPECT_EQ(test::mtype_of(back, "/MYLONG~1.BIN"), random_bytes(70000, 3));
        // Opened again, the disk reads what qemu-img read from it.
        fat::Result result = fat::Result::broken;
        const std::shared_ptr<fat::Disk> disk = open_disk(vhd, &result);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk_bytes(*disk), test::read_file(back.path));
    }
}

TEST_F(VhdTest, AHostFullBeforeANewBlockIsWholeLeavesTheDiskSound) {
    TempDir here;
    const FatImage raw = filled(here / "disk.img");
    // Made outside the small disk first, because the small disk's size is worked out from what
    // this file really occupies.
    test::raw_to_vhd(raw.path, here / "disk.vhd", "dynamic");
    // Room on the host for the VHD and half a block more.
    test::SmallDisk host_disk(static_cast<int>(test::allocated_bytes(here / "disk.vhd") / 1024) + 1024);
    if (!host_disk.mounted()) GTEST_SKIP() << "no small disk can be mounted";
    const std::string vhd = host_disk / "disk.vhd";
    // A sparse copy keeps the holes. Written out in full they could use up the room meant for the
    // half block.
    ASSERT_TRUE(test::copy_sparse(here / "disk.vhd", vhd));
    host("big.bin", random_bytes(5 << 20, 6));
    map_path(vhd);
    const Outcome copy = run("copy C:\\big.bin A:\\");
    EXPECT_NE(copy.output.find("Insufficient disk space"), std::string::npos) << copy.output;
    unmap();
    EXPECT_EQ(test::vhd_structure_faults(vhd), "");
    const FatImage back{here / "back.img", 0};
    test::vhd_to_raw(vhd, back.path);
    EXPECT_EQ(test::fsck_complaints(back), "");
    EXPECT_EQ(test::mtype_of(back, "/MYLONG~1.BIN"), random_bytes(70000, 3));
    // The copy that ran out of room leaves no entry behind, not even for the part that was
    // written.
    EXPECT_EQ(entry_named(test::mdir_entries(back, ""), "BIG.BIN"), nullptr);
}

TEST_F(VhdTest, ANewBlockOverWhatAKilledWriteLeftReadsAsZerosButForItsData) {
    TempDir here;
    const FatImage raw = filled(here / "disk.img");
    test::raw_to_vhd(raw.path, here / "disk.vhd", "dynamic");
    std::string file = test::read_file(here / "disk.vhd");
    const Places at = places_of(file);
    const std::uint32_t block = 5;  // 10 MiB in: free clusters, no block yet
    // Table entries are 4 bytes each, so block 5's lies 20 bytes into the table. If the block were
    // already there the write below would reuse it, and the test would prove nothing about new
    // blocks.
    ASSERT_EQ(vhd::load_be32(reinterpret_cast<const std::uint8_t *>(file.data()) + at.table + 4 * block),
              vhd::unused_block);
    // A block's bitmap and data that no entry names, as a kill before its
    // table entry leaves them, with the footer after them.
    const std::string footer = file.substr(file.size() - 512);
    // The footer comes off, the leftovers go in where the next block would be added, and the
    // footer goes back to the end. The bitmap of all ones is the worst case: taken over as it is,
    // it would mark every sector as present and the random bytes would show as data.
    file.resize(file.size() - 512);
    file += std::string(512, '\xFF') + random_bytes(2 << 20, 8) + footer;
    test::make_file_with(here / "disk.vhd", file);

    fat::Result result = fat::Result::broken;
    const std::shared_ptr<fat::Disk> disk = open_disk(here / "disk.vhd", &result);
    ASSERT_NE(disk, nullptr);
    const std::string data(4096, 'n');
    // 10,485,760 + 8,192: sectors 16 to 23 of the block are written, leaving sectors before and
    // after them that must read as zeros.
    const std::uint64_t offset = std::uint64_t{block} * (2 << 20) + 8192;
    ASSERT_EQ(disk->write(offset, data.data(), data.size()), fat::Result::ok);
    // The disk stays open while the structure check and qemu-img read the file by its path, so
    // everything must be written out by now.
    ASSERT_EQ(disk->flush(), fat::Result::ok);
    std::string expected = test::read_file(raw.path);
    expected.replace(offset, data.size(), data);
    EXPECT_EQ(disk_bytes(*disk), expected);
    EXPECT_EQ(test::vhd_structure_faults(here / "disk.vhd"), "");
    const FatImage back{here / "back.img", 0};
    test::vhd_to_raw(here / "disk.vhd", back.path);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two images of 16 MiB.
    EXPECT_TRUE(test::read_file(back.path) == expected) << "qemu-img reads the same";
}

// Adds a dynamic disk, base.vhd, for the tests to build children on. The raw image it was made
// from stays as the measure of what they should read.
class DifferencingTest : public VhdTest {
protected:
    void SetUp() override {
        VhdTest::SetUp();
        if (IsSkipped()) return;
        raw = filled(here / "base.img");
        test::raw_to_vhd(raw.path, here / "base.vhd", "dynamic");
    }

    TempDir here;
    FatImage raw;
};

// The writes land in free clusters: the volume lists as its parent does.
const std::vector<test::SectorWrite> child_writes = {
    {1 << 20, std::string(1024, 'c')},
    {(3 << 20) - 512, std::string(1024, 'd')},  // over a bound of its 1 MiB blocks
    {(5 << 20) + 1536, std::string(512, 'e')},
};

TEST_F(DifferencingTest, ReadsEverySectorItDoesNotHoldFromItsParents) {
    test::make_differencing_vhd(here / "child.vhd", here / "base.vhd", ".\\base.vhd", child_writes, 1 << 20);
    test::make_dir(here / "deeper");
    // The second of the two sectors the child wrote at 1 MiB. A read there needs the child for the
    // first sector and the grandchild for the next. The grandchild's blocks are 64 KiB against the
    // child's 1 MiB, so the block bounds of the two differ as well.
    const std::vector<test::SectorWrite> grandchild_writes = {{(1 << 20) + 512, std::string(512, 'g')}};
    test::make_differencing_vhd(here / "deeper/grand.vhd", here / "child.vhd", "..\\child.vhd",
                                grandchild_writes, 1 << 16);
    EXPECT_EQ(test::vhd_structure_faults(here / "child.vhd"), "");
    EXPECT_EQ(test::vhd_structure_faults(here / "deeper/grand.vhd"), "");

    std::string expected = test::read_file(raw.path);
    // Oldest first: the grandchild's sector has to replace the child's, as the nearest disk that
    // holds a sector decides what is read.
    for (const auto &writes : {child_writes, grandchild_writes})
        for (const test::SectorWrite &w : writes) expected.replace(w.offset, w.bytes.size(), w.bytes);
    fat::Result result = fat::Result::broken;
    const std::shared_ptr<fat::Disk> disk = open_disk(here / "deeper/grand.vhd", &result);
    ASSERT_NE(disk, nullptr) << static_cast<int>(result);
    EXPECT_FALSE(disk->writable());
    EXPECT_EQ(disk->write_refusal(), fat::Result::differencing);
    EXPECT_EQ(disk->write(0, "x", 1), fat::Result::differencing);
    EXPECT_EQ(disk_bytes(*disk), expected);

    map_path(here / "deeper/grand.vhd");
    EXPECT_EQ(listing_mismatch(raw, "A:", ""), "");
    host("new.txt", "new");
    // Taken before the refused copy, to show that the refusal comes before anything is written to
    // the file.
    const std::string before = test::read_file(here / "deeper/grand.vhd");
    const Outcome copy = run("copy C:\\new.txt A:\\");
    EXPECT_NE(copy.output.find("Drive A: is a differencing disk: it is only read"), std::string::npos)
        << copy.output;
    EXPECT_EQ(test::read_file(here / "deeper/grand.vhd"), before);
}

TEST_F(DifferencingTest, AParentThatCannotBeUsedRefusesTheDriveWithTheReason) {
    test::raw_to_vhd(raw.path, here / "other.vhd", "dynamic");  // the same bytes, another unique ID
    test::make_symlink(here / "base.vhd", here / "link.vhd");
    test::make_dir(here / "real");
    test::raw_to_vhd(raw.path, here / "real/base.vhd", "dynamic");
    test::make_symlink(here / "real", here / "linked");
    struct Case {
        const char *locator;
        fat::Result result;
        const char *text;
    };
    // The first two exist but are not the parent: one has another ID, the other is a raw image
    // with no footer. A folder counts as missing, and so does a path with a drive letter, although
    // base.vhd is there. Links are refused both as the file itself and as a folder on the way to
    // it.
    const Case cases[] = {
        {".\\other.vhd", fat::Result::parent_mismatch,
         "Drive A: its parent disk is not the one it was made on"},
        {".\\base.img", fat::Result::parent_mismatch,
         "Drive A: its parent disk is not the one it was made on"},
        {".\\gone.vhd", fat::Result::parent_missing, "Drive A: its parent disk is missing"},
        {"real", fat::Result::parent_missing, "Drive A: its parent disk is missing"},
        {"C:\\base.vhd", fat::Result::parent_missing, "Drive A: its parent disk is missing"},
        {".\\link.vhd", fat::Result::parent_link,
         "Drive A: its parent disk is reached through a link, which is not followed"},
        {"linked\\base.vhd", fat::Result::parent_link,
         "Drive A: its parent disk is reached through a link, which is not followed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locator);
        // A child of real/base.vhd, so that a link to it would otherwise match.
        const std::string parent =
            std::string(c.locator) == "linked\\base.vhd" ? here / "real/base.vhd" : here / "base.vhd";
        // The parent's identity comes from one argument and the place to look for it from another,
        // which is how a child can be made to point at the wrong disk.
        test::make_differencing_vhd(here / "child.vhd", parent, c.locator, child_writes, 1 << 20);
        fat::Result result = fat::Result::ok;
        EXPECT_EQ(open_disk(here / "child.vhd", &result), nullptr);
        EXPECT_EQ(result, c.result);
        map_path(here / "child.vhd");
        const Listing listing = find_all("A:\\*.*");
        EXPECT_TRUE(listing.records.empty());
        char text[200] = "";
        EXPECT_TRUE(dos_drive_error_text("A:", listing.ended, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        unmap();
    }
}

TEST_F(DifferencingTest, AChainOfParentsEndsAtSixteen) {
    std::string parent = here / "base.vhd";
    for (int i = 1; i <= 17; ++i) {
        const std::string child = here / ("c" + std::to_string(i) + ".vhd");
        // All disks of the chain lie in one folder, so each child names its parent by file name
        // alone.
        const std::string name = parent.substr(parent.rfind('/') + 1);
        test::make_differencing_vhd(child, parent, ".\\" + name, {}, 1 << 20);
        fat::Result result = fat::Result::ok;
        const std::shared_ptr<fat::Disk> disk = open_disk(child, &result);
        // c1 has one parent, base.vhd, and c16 has sixteen: c15 down to c1, then base.vhd. c17
        // would need a seventeenth and is refused.
        EXPECT_EQ(disk != nullptr, i <= 16) << i;
        if (i > 16) {
            EXPECT_EQ(result, fat::Result::parent_mismatch);
        }
        parent = child;
    }
}

TEST_F(VhdTest, ADamagedVhdIsRefusedAndOneWithAGoodFooterCopyIsOnlyRead) {
    TempDir here;
    const FatImage raw = filled(here / "disk.img");
    test::raw_to_vhd(raw.path, here / "fixed.vhd", "fixed");
    test::raw_to_vhd(raw.path, here / "dynamic.vhd", "dynamic");
    const std::string fixed = test::read_file(here / "fixed.vhd");
    const std::string dynamic = test::read_file(here / "dynamic.vhd");
    const Places at = places_of(dynamic);
    struct Case {
        const char *name;
        // A reference to one of the two good files, which are never changed: each case damages a
        // copy of its own.
        const std::string &file;
        std::function<void(std::string &)> damage;
        bool opens;
    };
    const Case cases[] = {
        {"a fixed disk's footer changed", fixed, [](std::string &f) { f[f.size() - 100] ^= 1; }, false},
        {"a fixed disk's size past its footer", fixed,
         [](std::string &f) {
             // The size field, 48 bytes into the footer, is set to the whole file's size, 512
             // bytes more than the data before the footer. The new checksum is right, so only the
             // size can give it away.
             vhd::store_be64(reinterpret_cast<std::uint8_t *>(f.data()) + f.size() - 512 + 48, f.size());
             reseal(f, f.size() - 512, 512, 64);
         },
         false},
        {"a dynamic disk's footer changed, its copy good", dynamic,
         [](std::string &f) { f[f.size() - 100] ^= 1; }, true},
        {"both footers changed", dynamic,
         [](std::string &f) {
             f[f.size() - 100] ^= 1;
             // A dynamic disk starts with a copy of its footer, so byte 100 lies in that copy.
             f[100] ^= 1;
         },
         false},
        {"the header changed", dynamic, [&](std::string &f) { f[at.header + 900] ^= 1; }, false},
        {"blocks of 3 sectors", dynamic,
         [&](std::string &f) {
             // 1536 bytes are 3 sectors, not a power of two.
             vhd::store_be32(reinterpret_cast<std::uint8_t *>(f.data()) + at.header + 32, 1536);
             reseal(f, at.header, 1024, 36);
         },
         false},
        {"a block past the file's end", dynamic,
         [&](std::string &f) {
             // Entries count sectors: 0x00100000 of them are 512 MiB, far past the end of this
             // file. The table lies outside the records that carry checksums, so nothing is
             // resealed.
             vhd::store_be32(reinterpret_cast<std::uint8_t *>(f.data()) + at.table, 0x00100000);
         },
         false},
        {"two entries for one block", dynamic,
         [&](std::string &f) { f.replace(at.table + 4, 4, f.substr(at.table, 4)); }, false},
        {"the table over the header", dynamic,
         [&](std::string &f) {
             // The table is said to start where the header does, so the header's own bytes would
             // be taken for block entries.
             vhd::store_be64(reinterpret_cast<std::uint8_t *>(f.data()) + at.header + 16, at.header);
             reseal(f, at.header, 1024, 36);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.file;
        c.damage(file);
        test::make_file_with(here / "damaged.vhd", file);
        fat::Result result = fat::Result::ok;
        const std::shared_ptr<fat::Disk> disk = open_disk(here / "damaged.vhd", &result);
        ASSERT_EQ(disk != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(result, fat::Result::not_fat);
            continue;
        }
        EXPECT_FALSE(disk->writable());
        // The reason is read_only here, not differencing: the disk has no parent, it is its
        // damaged footer that rules out writing.
        EXPECT_EQ(disk->write(0, "x", 1), fat::Result::read_only);
        EXPECT_EQ(disk_bytes(*disk), test::read_file(raw.path));
    }
}

}  // namespace
}  // namespace zivo::image_writes_test

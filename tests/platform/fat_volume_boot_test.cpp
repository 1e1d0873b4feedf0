// Where find_volumes finds the volumes of a disk and where read_volume_boot
// takes each one's geometry from: a bare volume with or without the boot
// signature, an MBR disk, a DOS 1.x floppy without a parameter block, and
// FAT32 whose first sector is damaged; and what none of them may be taken for.
#include "platform/image/fat/volume_boot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "old_media_fixture.h"
#include "platform/image/fat/volume.h"

namespace zivo::fat {
namespace {

using test::FatImage;
using test::TempDir;

// A table of image builders drives the one test here: a builder writes a disk image into a fresh
// directory, and the finder and the volume opener then both judge it. The finder works on a disk
// opened separately by disk_of, while Volume::open is given the path, so the two must agree on
// whether there is a volume. Where there is one, the boot source read for the first place found is
// compared with what the opened volume says of itself. The damage is done by patching bytes after
// the image is made, so the order of calls inside a builder matters.
void wipe_first_sector(const std::string &path) {
    test::patch_file(path, 0, std::vector<std::uint8_t>(512, 0));
}

std::shared_ptr<Disk> disk_of(const std::string &path) {
    bool writable = false;
    return raw_disk(open_image_file(path.c_str(), &writable), writable);
}

TEST(FindVolumes, TellsABareVolumeFromAPartitionedDiskAndFromWhatIsNeither) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    const test::OldMedium &dos1 = test::dos1_floppies().back();  // 360 KB
    // The returned builder holds its own copies of the size and options, since it runs later, in
    // the loop over the cases.
    const auto fat = [](int kilobytes, std::vector<std::string> options) {
        return [=](const std::string &path) { test::make_fat_image(path, kilobytes, options); };
    };
    const auto partitioned = [](const std::string &path) {
        // Partition 1 ends where partition 2 starts, 2048 + 2048 = 4096, and partition 2 holds the
        // FAT volume. The place found must therefore carry 2, its number in the table, and not its
        // rank among the FAT volumes.
        test::make_partitioned_image(path, 8192, {{0x83, 2048, 2048}, {0x06, 4096, 8192}}, 2, {"-F", "12"});
    };
    // One sector per cluster turns 40,000 KB, or 80,000 sectors, into more than the 65,525
    // clusters FAT32 needs.
    const auto fat32 = fat(40000, {"-F", "32", "-s", "1"});
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        std::vector<int> partitions;  // of the places found
        // Compared just for images that hold a volume; with an empty partition list the value is a
        // filler.
        BootSource source;            // of the first one
    };
    const Case cases[] = {
        {"FAT16", fat(16384, {"-F", "16"}), {0}, BootSource::boot_sector},
        {"FAT12 without the signature",
         [&](const std::string &path) {
             fat(1440, {"-F", "12"})(path);
             test::patch_file(path, 510, {0, 0});
         },
         {0},
         BootSource::boot_sector},
        {"FAT12 without the signature, its FAT starting otherwise",
         [&](const std::string &path) {
             fat(1440, {"-F", "12"})(path);
             test::patch_file(path, 510, {0, 0});
             // This byte, the first of the first FAT, is all that differs from the case before, so
             // without the signature the start of the FAT decides.
             test::patch_file(path, 512, {0xF8});
         },
         {},
         BootSource::boot_sector},
        {"an MBR with one FAT partition", partitioned, {2}, BootSource::boot_sector},
        {"an MBR and a FAT32 boot sector left in sector 6",
         [&](const std::string &path) {
             fat32(path + ".old");
             const std::string old = test::read_file(path + ".old").substr(0, 512);
             partitioned(path);
             // Sector 6 is where FAT32 usually keeps its backup boot sector. It lies before the
             // first partition at 2048, so the partitions stay whole, and the table must win over
             // the leftover.
             test::patch_file(path, 6 * 512, std::vector<std::uint8_t>(old.begin(), old.end()));
         },
         {2},
         BootSource::boot_sector},
        {"DOS 1.x 360 KB",
         [&](const std::string &path) {
             fat(dos1.kilobytes, dos1.options)(path);
             // Bytes 11 to 35 hold the parameter block from the sector size to the 32-bit sector
             // count. With them zeroed the geometry can't be read from the boot sector.
             test::patch_file(path, 11, std::vector<std::uint8_t>(25, 0));
         },
         {0},
         BootSource::old_floppy},
        {"DOS 1.x 360 KB, its FAT copies differing",
         [&](const std::string &path) {
             fat(dos1.kilobytes, dos1.options)(path);
             test::patch_file(path, 11, std::vector<std::uint8_t>(25, 0));
             // Byte 1636, in sector 3, changes in one FAT copy and not in the other, which is
             // enough to lose the volume.
             test::patch_file(path, 3 * 512 + 100, {0x12});
         },
         {},
         BootSource::boot_sector},
        {"360 KB of zeros",
         [](const std::string &path) { test::make_file_with(path, std::string(368640, '\0')); },
         {},
         BootSource::boot_sector},
        {"1.44 MB without a parameter block",
         [&](const std::string &path) {
             fat(1440, {"-F", "12"})(path);
             // The same bytes are zeroed as in the DOS 1.x case, but at this size no geometry may
             // be assumed.
             test::patch_file(path, 11, std::vector<std::uint8_t>(25, 0));
         },
         {},
         BootSource::boot_sector},
        {"FAT32, its first sector wiped",
         [&](const std::string &path) {
             fat32(path);
             wipe_first_sector(path);
         },
         {0},
         BootSource::backup},
        {"FAT32 of 4,096-byte sectors, its first sector wiped",
         [&](const std::string &path) {
             // 280,000 KB makes 70,000 sectors of 4,096 bytes, again enough clusters for FAT32.
             // Sector 6 now starts at byte 24,576 instead of 3,072, so a search at 512-byte steps
             // of six would miss the backup.
             fat(280000, {"-F", "32", "-S", "4096", "-s", "1"})(path);
             wipe_first_sector(path);
         },
         {0},
         BootSource::backup},
        {"FAT32, its first sector and its backup wiped",
         [&](const std::string &path) {
             fat32(path);
             wipe_first_sector(path);
             // The FATs and the data are untouched, but with both boot sectors gone nothing gives
             // their geometry.
             test::patch_file(path, 6 * 512, std::vector<std::uint8_t>(512, 0));
         },
         {},
         BootSource::boot_sector},
        {"FAT16, its first sector wiped after a copy of it in sector 6",
         [&](const std::string &path) {
             // Eight reserved sectors keep sector 6 clear of the FAT, so the copy put there
             // overwrites nothing the volume needs. FAT16 has no backup boot sector, and the copy
             // must not pass for one.
             fat(16384, {"-F", "16", "-R", "8"})(path);
             const std::string first = test::read_file(path).substr(0, 512);
             test::patch_file(path, 6 * 512, std::vector<std::uint8_t>(first.begin(), first.end()));
             wipe_first_sector(path);
         },
         {},
         BootSource::boot_sector},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "disk.img";
        c.make(path);
        const std::shared_ptr<Disk> disk = disk_of(path);
        ASSERT_NE(disk, nullptr);
        VolumePlace places[max_volumes];
        const int count = find_volumes(*disk, places);
        std::vector<int> found;
        for (int i = 0; i < count; ++i) found.push_back(places[i].partition);
        // Comparing whole vectors checks the number of places and their order along with the
        // partitions.
        EXPECT_EQ(found, c.partitions);
        Result result = Result::ok;
        // The 0 does not ask for partition 0: on the MBR disks it must open the volume in
        // partition 2.
        const std::shared_ptr<Volume> volume = Volume::open(path, 0, &result);
        EXPECT_EQ(volume != nullptr, !c.partitions.empty());
        if (volume == nullptr) {
            EXPECT_EQ(result, Result::not_fat);
            // With nothing found places[0] was never filled, so the checks below can't use it.
            continue;
        }
        VolumeBoot boot;
        ASSERT_EQ(read_volume_boot(*disk, places[0], &boot), Result::ok);
        EXPECT_EQ(boot.source, c.source);
        EXPECT_EQ(volume->from_backup(), c.source == BootSource::backup);
        // A volume reached through its backup boot sector opens read-only.
        EXPECT_EQ(volume->writable(), c.source != BootSource::backup);
    }
}

}  // namespace
}  // namespace zivo::fat

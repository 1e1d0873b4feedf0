// Image drives that cannot be read as they should: a missing or busy image,
// a boot sector that cannot be trusted, and damaged volumes, each of which
// must end in an error, never a hang.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_drives_fixture.h"
#include "platform/image/fat/entry_writes.h"
#include "platform/image/fat/volume.h"

namespace zivo::image_drives_test {
namespace {

// The three unready drives come out alike: A's image is deleted after mapping, B's is an empty
// file and D's was never made. Mapping itself reports none of this. The failure shows at the first
// use, as "not ready", and C beside them goes on working.
TEST_F(ImageDrivesTest, AMissingOrBusyImageIsNotReady) {
    const FatImage image = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
    test::make_file(files / "empty.img");
    map(image.path, ";B=" + (files / "empty.img") + ";D=" + (files / "nosuch.img"));
    ::unlink(image.path.c_str());  // gone before its first use
    // Drives are numbered from 1 for A, so 1, 2 and 4 are A, B and D; 'A' + 4 - 1 gives 'D' for
    // the pattern below. Drive 3 is the host folder and is checked after the loop.
    for (const std::int16_t drive : {std::int16_t{1}, std::int16_t{2}, std::int16_t{4}}) {
        FindRecord record{};
        EXPECT_FALSE(dos_drive_ready(drive)) << drive;
        EXPECT_FALSE(dos_find_first((std::string(1, static_cast<char>('A' + drive - 1)) + ":\\*.*").c_str(),
                                    every, &record))
            << drive;
        EXPECT_EQ(dos_extended_error(), error_not_ready) << drive;
    }
    EXPECT_TRUE(dos_drive_ready(3));

    // A block device that someone holds exclusively (as a mount does).
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    // Making and filling the image comes before the loop device is attached, so that the device
    // shows a finished volume.
    const FatImage loop_image = test::make_fat_image(files / "loop.img", 1440, {"-F", "12"});
    put(loop_image, "on a device", "DEVICE.TXT");
    std::string device;
    try {
        device = test::run_tool({"losetup", "-f", "--show", loop_image.path});
    } catch (const std::exception &) {
        // By now the checks on missing images have run; the skip only leaves out the part that
        // needs a device.
        GTEST_SKIP() << "no loop device";
    }
    // losetup prints the device name with a newline, which must go before the name can be opened
    // or mapped: for "/dev/loop0\n" the last other character is at 9, so the text is cut from 10.
    device.erase(device.find_last_not_of('\n') + 1);
    // On Linux, O_EXCL without O_CREAT claims a block device, and another exclusive open is
    // refused until this descriptor is closed. It must be taken before the drive is first used, or
    // the drive could open the device first.
    const int held = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    map(device);
    EXPECT_FALSE(dos_drive_has_host_paths(1));
    EXPECT_FALSE(dos_drive_ready(1));
    EXPECT_TRUE(find_all("A:\\*.*").records.empty());
    EXPECT_EQ(dos_extended_error(), error_not_ready);
    ::close(held);
    // The drive is not mapped again after the release, so this also shows that an earlier failure
    // to open is not remembered: the next search tries the device anew.
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"DEVICE.TXT"}))
        << "ready once released";
    // A failed EXPECT above does not leave the test, so the device is still detached here.
    test::run_tool({"losetup", "-d", device});
}

// One bad byte in the boot sector has to stop reading and writing services alike, each with the
// same DOS error, while C stays current and usable.
TEST_F(ImageDrivesTest, AnUntrustedBootSectorFailsEveryServiceButNotTheOtherDrives) {
    const FatImage image = filled_fat16();
    {
        ImageBytes bytes(image);
        // Byte 13 of the boot sector is the number of sectors in a cluster, which FAT requires to
        // be a power of two. The rest of the sector stays as mkfs.fat wrote it, so this value
        // alone is what gets refused.
        bytes.at(0)[13] = 3;  // three sectors a cluster
        bytes.save();
    }
    // filled_fat16 has mapped the image already; mapping it again after the save starts the drive
    // from the damaged bytes.
    map(image.path);
    // Taken after the damage, so the comparison at the end shows whether the refused services,
    // writing and deleting among them, changed anything in the image.
    const std::string before = test::read_file(image.path);
    FindRecord record{};
    std::uint16_t attributes = 0;
    std::uint64_t length = 0;
    DiskFree free{};
    char out[dos_max_path];
    struct Case {
        const char *name;
        std::function<bool()> call;
    };
    // The calls that need somewhere to put a result capture the variables above by reference; the
    // table must not outlive them.
    const Case cases[] = {
        {"find", [&] { return dos_find_first("A:\\*.*", every, &record); }},
        {"attributes", [&] { return dos_get_attributes("A:\\AB.TXT", &attributes); }},
        {"length", [&] { return dos_file_length("A:\\AB.TXT", &length); }},
        {"full path", [&] { return dos_full_path("A:\\AB.TXT", out, sizeof out); }},
        {"cd", [] { return dos_change_directory("A:\\SUB"); }},
        {"disk free", [&] { return dos_disk_free(1, &free); }},
        {"select", [] { return dos_select_drive(1); }},
        {"read", [] { return dos_open_text("A:\\AB.TXT", "r") != nullptr; }},
        {"write", [] { return dos_open_text("A:\\R.TXT", "w") != nullptr; }},
        {"read-only", [] { return dos_set_attributes("A:\\AB.TXT", attr_read_only); }},
        {"delete", [] { return dos_delete_file("A:\\AB.TXT"); }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        // Read straight after each call, because the DOS error tells of the last failure and the
        // next case would replace it.
        EXPECT_EQ(dos_extended_error(), error_not_fat) << c.name;
    }
    EXPECT_FALSE(dos_drive_ready(1));
    // Selecting drive A was one of the refused calls; the current drive is still 3, which is C.
    EXPECT_EQ(dos_current_drive(), 3);
    // The interpreter names the faulty drive in its message and then waits for a key, so keys are
    // queued before the command runs.
    EXPECT_EQ(run("copy A:\\AB.TXT C:", {key_space, key_space}).output,
              std::string("Drive A: is not a FAT volume\n") + none_copied + press_any_key);
    EXPECT_EQ(run("cd A:\\SUB", {key_space, key_space}).output,
              std::string("Drive A: is not a FAT volume\n") + press_any_key);
    test::make_file(tree / "here.txt");
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (std::vector<std::string>{"HERE.TXT"}));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two images of 16 MB each.
    EXPECT_TRUE(test::read_file(image.path) == before);
}

// FAT16 with 512-byte clusters: SUB holds forty-five files, LOOP, "." and
// ".." (three full clusters of sixteen slots, no end mark), F01.TXT spans
// three clusters.
class DamagedImageTest : public ImageDrivesTest {
protected:
    void SetUp() override {
        ImageDrivesTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the code
        // below would go on to call tools that are not installed.
        if (IsSkipped()) return;
        // With one sector to a cluster, a folder cluster holds 512 / 32 = 16 entries, which makes
        // the counts in the tests below easy to place.
        image = test::make_fat_image(files / "disk.img", 8192, {"-F", "16", "-s", "1"});
        test::fat_mkdir(image, "SUB");
        std::vector<std::string> argv{"mcopy", "-m", "-i", image.path};
        for (int i = 1; i <= 45; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            // F01.TXT needs 512 + 512 + 276 bytes, hence three clusters; the other files take one
            // cluster each. A chain of three leaves a middle link to break.
            test::make_file_with(files / name, i == 1 ? std::string(1300, '1') : std::string(1, 'f'));
            argv.push_back(files / name);
        }
        argv.push_back("::SUB/");
        test::run_tool(argv);
        // LOOP comes after the files and fills the last slot: "." and "..", forty-five files and
        // LOOP make 48, exactly three times sixteen.
        test::fat_mkdir(image, "SUB/LOOP");
        ImageBytes bytes(image);
        // The counts expected by the tests rest on this layout. A fatal failure in SetUp keeps the
        // test body from running on any other one.
        ASSERT_EQ(bytes.chain(bytes.cluster_of(bytes.entry("SUB        "))).size(), 3u)
            << "SUB fills three clusters";
    }

    // Damages the image, maps it and lists SUB.
    Listing list_damaged(const std::function<void(ImageBytes &, std::uint32_t sub)> &damage,
                         const std::string &pattern = "A:\\SUB\\*.*") {
        {
            ImageBytes bytes(image);
            // Found while the folder is still whole and handed to the damage, which may then
            // overwrite the entry or links it came from.
            const std::uint32_t sub = bytes.cluster_of(bytes.entry("SUB        "));
            damage(bytes, sub);
            // The damage is only in memory until here; it must reach the file before the drive is
            // mapped and read.
            bytes.save();
        }
        map(image.path);
        return find_all(pattern);
    }

    FatImage image;
};

// A search over a broken folder gives the entries of the clusters it could reach and then ends
// with a data error, not with "no more files". Each case breaks the chain at another point and
// counts what came before.
TEST_F(DamagedImageTest, ABrokenFolderChainEndsTheSearchWithADataError) {
    struct Case {
        const char *name;
        std::function<void(ImageBytes &, std::uint32_t)> damage;
        std::size_t listed;  // the entries before the break: sixteen slots a cluster
    };
    // Cluster numbers run from 2 to cluster_count + 1. With three clusters of sixteen slots, a
    // break after the first gives 16 entries, after the second 32 and after the third 48. 0xFFF7
    // is the FAT16 mark for a bad cluster, and 0xFFF0 is far past the end of an 8 MB volume with
    // 512-byte clusters, so nothing is listed there.
    const Case cases[] = {
        {"the chain loops back to its first cluster",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub).back(), sub); }, 48},
        {"a cluster links to itself",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub)[1], b.chain(sub)[1]); }, 32},
        {"the chain leaves the volume",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(sub, b.geometry.cluster_count + 10); }, 16},
        {"a free link", [](ImageBytes &b, std::uint32_t sub) { b.set_link(sub, 0); }, 16},
        {"a bad cluster", [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub)[1], 0xFFF7); }, 32},
        {"the folder's first cluster lies outside",
         [](ImageBytes &b, std::uint32_t) { b.set_cluster(b.entry("SUB        "), 0xFFF0); }, 0},
    };
    for (const Case &c : cases) {
        const std::string intact = test::read_file(image.path);
        const Listing listing = list_damaged(c.damage);
        EXPECT_EQ(listing.ended, error_data) << c.name;
        EXPECT_EQ(listing.records.size(), c.listed) << c.name;
        // What was read stays as it was read: no entry twice.
        for (std::size_t i = 0; i + 1 < listing.records.size(); ++i)
            EXPECT_NE(listing.records[i].identity.image.slot, listing.records[i + 1].identity.image.slot) << c.name;
        // Puts the undamaged bytes back, or the next case would add its damage to this one and its
        // count would no longer hold.
        test::make_file_with(image.path, intact);
    }
}

// LOOP is made to start at SUB's own first cluster, so SUB contains itself. Each step of a path
// still ends, since it uses up one name; only the length limit of a path bounds the depth.
TEST_F(DamagedImageTest, AFolderThatHoldsItsOwnAncestorIsWalkedAsFarAsThePathGoes) {
    const Listing listing = list_damaged([](ImageBytes &b, std::uint32_t sub) {
        // Read before the next line redirects the entry, as LOOP's own cluster could not be found
        // through it afterwards.
        const std::uint32_t loop = b.cluster_of(b.entry("LOOP       "));
        b.set_cluster(b.entry("LOOP       "), sub);
        // Its "." and ".." point anywhere: they are never followed.
        b.set_cluster(b.cluster_offset(loop), 0);
    });
    EXPECT_EQ(listing.ended, error_no_more_files);
    std::string path = "A:\\SUB";
    // Each step adds five characters, so the path grows to 6 + 200 * 5 = 1006.
    for (int i = 0; i < 200; ++i) path += "\\LOOP";
    EXPECT_EQ(names_of(find_all(path + "\\*.*")), names_of(listing)) << "SUB again, however deep";
    // ".." takes away the last "\\LOOP", five characters. Going by the stored clusters could not
    // tell one level from another, since they are all the same folder.
    EXPECT_EQ(full_path(path + "\\.."), path.substr(0, path.size() - 5));
    ASSERT_TRUE(dos_change_directory(path.c_str()));
    // The current directory is given without "A:\\", hence the three characters dropped.
    EXPECT_EQ(current_directory(1), path.substr(3));
    // A path relative to A's current directory: stay, go up one level, stay.
    EXPECT_TRUE(dos_change_directory("A:.\\..\\."));
    // Three characters go from the front and five from the end: 1006 - 8 leaves 998.
    EXPECT_EQ(current_directory(1), path.substr(3, path.size() - 8));
    // Deeper than a DOS path can be: refused, not followed for ever.
    std::string too_deep = "A:\\SUB";
    while (too_deep.size() < dos_max_path + 10) too_deep += "\\LOOP";
    // The path is longer than dos_max_path by at least ten characters here, so it has to fail on
    // its length although each folder in it exists.
    EXPECT_FALSE(dos_change_directory(too_deep.c_str()));
}

// The search still finds such a file and gives its stored size, because that comes from the folder
// entry alone. Copy and view have to read the content, and must fail without leaving part of it
// behind or showing it.
TEST_F(DamagedImageTest, AFileWhoseChainBreaksIsNeverCopiedOrViewed) {
    struct Case {
        const char *name;
        std::function<void(ImageBytes &, std::uint32_t)> damage;
        std::uint64_t listed_size;
    };
    // The loop comes after 1024 of 1300 bytes, so the reader has to notice it before the size is
    // reached. In the second case three clusters hold 1536 bytes, far short of 100000. In the
    // third, cluster 0 is no data cluster, yet the size says there is content.
    const Case cases[] = {
        {"its chain loops",
         [](ImageBytes &b, std::uint32_t) {
             // Back to the first before the size is reached.
             const std::vector<std::uint32_t> chain = b.chain(b.cluster_of(b.entry("F01     TXT")));
             b.set_link(chain[1], chain.front());
         },
         1300},
        {"its size is beyond its chain",
         [](ImageBytes &b, std::uint32_t) { b.set_size(b.entry("F01     TXT"), 100000); }, 100000},
        {"its first cluster is free",
         [](ImageBytes &b, std::uint32_t) { b.set_cluster(b.entry("F01     TXT"), 0); }, 1300},
    };
    // A script in bin, which SetUp puts first on PATH, that leaves tepo.ran behind when started.
    // The file's absence shows that the viewer was not run at all.
    test::make_file_with(bin / "tepo", "#!/bin/sh\ntouch '" + (bin / "tepo.ran") + "'\n");
    ::chmod((bin / "tepo").c_str(), 0755);
    for (const Case &c : cases) {
        const std::string intact = test::read_file(image.path);
        const Listing listing = list_damaged(c.damage, "A:\\SUB\\F01.TXT");
        ASSERT_EQ(listing.records.size(), 1u) << c.name;
        EXPECT_EQ(listing.records[0].size, c.listed_size) << c.name << ": the size as stored";
        const Outcome copy = run("copy A:\\SUB\\F01.TXT C:\\", {key_space, key_space});
        EXPECT_EQ(copy.output, std::string("Data error reading drive A\n") + none_copied + press_any_key)
            << c.name;
        // Drive C starts empty and no case may add to it, so a name left here would be a partial
        // copy.
        EXPECT_TRUE(test::names_in(tree.path()).empty()) << c.name << ": no copy and no part of one";
        const Outcome view = run("tepo A:\\SUB\\F01.TXT", {key_space, key_space});
        EXPECT_EQ(view.output, std::string("Data error reading drive A\n") + press_any_key) << c.name;
        EXPECT_FALSE(test::exists(bin / "tepo.ran")) << c.name;
        test::make_file_with(image.path, intact);
    }
}

// The codec tells each failure by the Result it gives and leaves the DOS
// error as the last failed service left it.
TEST_F(DamagedImageTest, TheCodecGivesResultsAndLeavesTheDosErrorAlone) {
    {
        ImageBytes bytes(image);
        // With SUB's first link free, only its first sixteen slots can be read. F01.TXT is among
        // them, so one image serves both for a broken folder and for a broken file.
        bytes.set_link(bytes.cluster_of(bytes.entry("SUB        ")), 0);
        const std::vector<std::uint32_t> chain = bytes.chain(bytes.cluster_of(bytes.entry("F01     TXT")));
        bytes.set_link(chain[1], chain.front());
        bytes.save();
    }
    // 100 bytes are too few for a boot sector of 512, which counts as not ready; 4096 zero bytes
    // can be read but hold no FAT volume. The two must give different results.
    test::make_file_with(files / "short.img", std::string(100, '\0'));
    test::make_file_with(files / "zeros.img", std::string(4096, '\0'));
    test::start_drives_in("C=" + tree.path(), tree.path());
    std::uint16_t attributes = 0;
    // Sets a known DOS error through drive C. The last line of the test expects to find it again
    // after all the codec's failures.
    ASSERT_FALSE(dos_get_attributes("C:\\NOSUCH.TXT", &attributes));
    ASSERT_EQ(dos_extended_error(), error_file_not_found);

    fat::Result result = fat::Result::ok;
    EXPECT_EQ(fat::Volume::open(files / "missing.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_ready);
    EXPECT_EQ(fat::Volume::open(files / "short.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_ready);
    EXPECT_EQ(fat::Volume::open(files / "zeros.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_fat);
    const std::shared_ptr<fat::Volume> volume = fat::Volume::open(image.path, 0, &result);
    ASSERT_NE(volume, nullptr);

    fat::FolderEntry sub;
    // Folder 0 stands for the root, which on FAT16 has a fixed area and no cluster of its own.
    fat::FolderReader root(volume, 0);
    while (root.next(&sub) == fat::FolderReader::Read::entry && std::string(sub.entry.name) != "SUB") {
    }
    ASSERT_STREQ(sub.entry.name, "SUB");
    const std::uint32_t folder = sub.entry.first_cluster;
    fat::FolderReader reader(volume, folder);
    fat::FolderEntry entry;
    fat::FolderEntry f01;
    fat::FolderReader::Read read;
    // Runs past F01.TXT to the end on purpose: the last value tells a broken chain from a proper
    // end, and the entry is copied aside on the way.
    while ((read = reader.next(&entry)) == fat::FolderReader::Read::entry)
        if (std::string(entry.entry.name) == "F01.TXT") f01 = entry;
    EXPECT_EQ(read, fat::FolderReader::Read::broken) << "SUB ends in a free link";
    ASSERT_STREQ(f01.entry.name, "F01.TXT");
    fat::FileReader file_reader(volume, f01.entry.first_cluster, f01.entry.size);
    std::uint8_t buffer[4096];
    long got = 0;
    // A positive count is data, so the loop goes on until the reader stops giving any; what
    // matters is that the last value is -1.
    while ((got = file_reader.read(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, -1) << "F01's chain loops";

    fat::NewFile file;
    EXPECT_EQ(fat::begin_new_file(volume, folder, "New File.txt", nullptr, 0, file), fat::Result::broken);
    // A FAT entry keeps the size in 32 bits, so 4294967295 is the largest and 1 << 32 is one too
    // many. It is tried in the root, which is whole, so that the size is the only reason to
    // refuse.
    EXPECT_EQ(fat::begin_new_file(volume, 0, "HUGE.BIN", nullptr, std::uint64_t{1} << 32, file),
              fat::Result::too_large);
    const int holder = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file, not to the process, so this second descriptor stands
    // against the volume's own even within one test. A shared lock is enough to keep out a writer
    // that wants an exclusive one.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_EQ(fat::delete_entry(*volume, folder, f01), fat::Result::locked);
    EXPECT_EQ(fat::set_entry_attribute(*volume, folder, f01, attr_read_only), fat::Result::locked);
    ::close(holder);
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
}

// The image ends early while its boot sector and FATs still describe the full volume. What lies
// before the cut must stay readable, and the cut must show as a data error.
TEST_F(DamagedImageTest, ATruncatedImageReadsWhatItHoldsAndNoMore) {
    {
        // Cut in the middle of SUB's second cluster.
        ImageBytes bytes(image);
        const std::vector<std::uint32_t> chain = bytes.chain(bytes.cluster_of(bytes.entry("SUB        ")));
        ASSERT_GE(chain.size(), 2u);
        // The file is cut directly and save is not called, as that would write the whole image
        // back. The 100 bytes left of the second cluster would hold three whole entries, yet none
        // of them may be listed: the count below stays at the sixteen of the first cluster.
        ASSERT_EQ(::truncate(image.path.c_str(), static_cast<off_t>(bytes.cluster_offset(chain[1]) + 100)),
                  0);
    }
    map(image.path);
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"SUB"}))
        << "the root lies before the cut";
    const Listing listing = find_all("A:\\SUB\\*.*");
    EXPECT_EQ(listing.ended, error_data);
    EXPECT_EQ(listing.records.size(), 16u);
    DiskFree free{};
    // Free space can still be told, although most of the data area is gone.
    EXPECT_TRUE(dos_disk_free(1, &free));
    EXPECT_LT(free.free_bytes, 8192u * 1024);
}

}  // namespace
}  // namespace zivo::image_drives_test

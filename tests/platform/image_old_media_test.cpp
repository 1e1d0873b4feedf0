// Old and odd DOS media on image drives: each listed as mdir lists it, and
// written (a copy in, a deletion, an attribute, a report) so that mtools
// shows the change and fsck.fat -n finds nothing wrong; FAT32 read from its
// backup boot sector is listed and never written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image_writes_fixture.h"
#include "old_media_fixture.h"
#include "platform/drives.h"

namespace zivo::image_writes_test {
namespace {

using test::OldMedium;

// mtools fills each image while its boot sector is still as it was made; only then is the sector
// patched and the drive mapped. From there zivo writes and mtools reads back, so neither is
// checked by its own view of the disk.
TEST_F(ImageWritesTest, OldMediaAreListedAndWrittenAsMtoolsSeesThem) {
    host("Notes-from-the-host.txt", "notes from the host\n", 2015, 5, 6, 7, 8, 10);
    for (const OldMedium &medium : test::old_media()) {
        SCOPED_TRACE(medium.name);
        const std::uint32_t cluster = medium.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", medium.kilobytes, medium.options);
        // Taken before the patch, since medium_complaints needs the sector as made both before and
        // after the writes.
        const std::string made_boot_sector = test::read_file(image.path).substr(0, 512);
        // One byte over three clusters, so the file takes four; the count of freed clusters at the
        // end relies on it. It is also put first, so that its entry is the first slot of the root.
        put(image, std::string(3 * cluster + 1, 'a'), "AB.TXT");
        put(image, std::string(cluster, 'l'), "My Long Name.bin");
        test::fat_mkdir(image, "SUB");
        put(image, "inner", "SUB/INNER.TXT");
        put(image, std::string(cluster, 'k'), "SUB/KILL.TXT");
        test::patch_boot_sector(image, medium);
        // Read again after the patch: this copy, not the one as made, is what the writes must
        // leave unchanged.
        const std::string boot_sector = test::read_file(image.path).substr(0, 512);
        // A medium that already has complaints here would prove nothing about the writes below, so
        // the test stops.
        ASSERT_EQ(test::medium_complaints(image, medium, made_boot_sector), "");
        map(image);

        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free));
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image));
        EXPECT_EQ(free.cluster_bytes, cluster);
        char notice[128];
        EXPECT_FALSE(dos_drive_notice(1, notice, sizeof notice)) << notice;

        // Measured by mdir before the first write, as the base for the sum below.
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        EXPECT_EQ(run("copy C:\\Notes-from-the-host.txt A:\\SUB").output, one_copied);
        // Two deletions in one batch, as F10 makes them.
        ASSERT_TRUE(dos_hold_drive(1));
        EXPECT_TRUE(dos_delete_file("A:\\AB.TXT"));
        EXPECT_TRUE(dos_delete_file("A:\\SUB\\KILL.TXT"));
        EXPECT_TRUE(dos_release_drive(1));
        EXPECT_TRUE(dos_set_attributes("A:\\My Long Name.bin", attr_read_only));
        // Text mode writes the newline as CR LF, so the 9 characters put here are 10 bytes on the
        // image, as mtype shows below.
        std::FILE *report = dos_open_text("A:\\R.TXT", "w");
        ASSERT_NE(report, nullptr);
        std::fputs("a report\n", report);
        // The close is checked too, because a text file can still fail there, for example on a
        // full volume.
        EXPECT_EQ(std::fclose(report), 0);

        EXPECT_EQ(test::medium_complaints(image, medium, made_boot_sector), "");
        EXPECT_EQ(names_of(test::mdir_entries(image, "")),
                  (std::vector<std::string>{"R.TXT", "MYLONG~1.BIN", "SUB"}))
            << "the report in the slot AB.TXT left";
        EXPECT_EQ(test::mtype_of(image, "/SUB/NOTES-~1.TXT"), "notes from the host\n");
        EXPECT_EQ(test::mtype_of(image, "/R.TXT"), "a report\r\n");
        EXPECT_EQ(test::mattrib_of(image, "/MYLONG~1.BIN") & attr_read_only, attr_read_only);
        // With clusters of 512 bytes, AB.TXT (1537 bytes) gives back 4 and KILL.TXT 1, or 2560
        // bytes; the copy and the report take one each, or 1024, so 1536 more are free. The sum
        // leaves no room for SUB to grow by a cluster.
        EXPECT_EQ(test::mdir_bytes_free(image), free_before + (4 + 1) * std::uint64_t{cluster} - 2 * cluster)
            << "AB.TXT and KILL.TXT freed, the copy and the report taken";
        // The drive has stayed mapped since before the writes, so this shows that its own view
        // kept up with them.
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
        EXPECT_TRUE(test::read_file(image.path).substr(0, 512) == boot_sector)
            << "the boot sector as it was: no state byte where there is none";
    }
}

// What mdir says is collected while the image is whole, then the first sector is damaged and the
// drive must give the same answers from the backup.
TEST_F(ImageWritesTest, Fat32WithADamagedBootSectorIsReadFromItsBackupAndNeverWritten) {
    host("NEW.TXT", "new");
    const FatImage image = test::make_fat_image(files / "disk.img", 40000, {"-F", "32", "-s", "1"});
    put(image, "ab", "AB.TXT");
    put(image, "long", "My Long Name.bin");
    test::fat_mkdir(image, "SUB");
    put(image, "inner", "SUB/INNER.TXT");
    const std::string whole = test::read_file(image.path);
    const std::uint64_t free_bytes = test::mdir_bytes_free(image);
    const std::vector<test::MdirEntry> root = test::mdir_entries(image, "");
    test::damage_first_sector(image);
    const std::string damaged = test::read_file(image.path);
    map(image);

    // The listing is the one mdir gave of the image whole.
    const Listing listing = find_all("A:\\*.*");
    // The sizes must agree before the loop, which indexes both lists by the size of root.
    ASSERT_EQ(listing.records.size(), root.size());
    for (std::size_t i = 0; i < root.size(); ++i) EXPECT_EQ(listing.records[i].name, root[i].name);
    EXPECT_EQ(names_of(find_all("A:\\SUB\\*.*")), (std::vector<std::string>{".", "..", "INNER.TXT"}));
    DiskFree free{};
    ASSERT_TRUE(dos_disk_free(1, &free));
    EXPECT_EQ(free.free_bytes, free_bytes);
    char notice[128];
    ASSERT_TRUE(dos_drive_notice(1, notice, sizeof notice));
    EXPECT_STREQ(notice, "Drive A: has a damaged boot sector; it is read from its backup and not written.");
    EXPECT_FALSE(dos_drive_notice(1, notice, sizeof notice)) << "told once";

    struct Write {
        const char *name;
        std::function<bool()> call;
    };
    // Opening the text file must fail at once, not at its close, and the hold fails too, so a
    // batch of deletions is refused before its first file.
    const Write writes[] = {
        {"delete", [] { return dos_delete_file("A:\\AB.TXT"); }},
        {"attribute", [] { return dos_set_attributes("A:\\AB.TXT", attr_read_only); }},
        {"text file", [] { return dos_open_text("A:\\R.TXT", "w") != nullptr; }},
        {"hold", [] { return dos_hold_drive(1); }},
    };
    for (const Write &w : writes) {
        EXPECT_FALSE(w.call()) << w.name;
        // Read straight after the call it belongs to, before another call can set a different
        // error.
        EXPECT_EQ(dos_extended_error(), error_write_protect) << w.name;
    }
    EXPECT_EQ(run("copy C:\\NEW.TXT A:\\", {key_space, key_space}).output,
              std::string("Write protect error writing drive A\n") + none_copied + press_any_key);
    // Compared once after all the refused writes, against the image as damaged, so a repair of the
    // first sector would also fail here.
    EXPECT_TRUE(test::read_file(image.path) == damaged) << "not a byte written";

    // A first sector put back makes it a volume zivo writes again.
    test::make_file_with(image.path, whole);
    // The image is closed and opened anew, so that the drive starts from the restored sector and
    // not from what it learned of the damaged one.
    unmap();
    map(image);
    EXPECT_TRUE(dos_delete_file("A:\\AB.TXT"));
    EXPECT_EQ(test::fsck_complaints(image), "");
}

}  // namespace
}  // namespace zivo::image_writes_test

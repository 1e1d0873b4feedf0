// Another program changes the image between zivo's listing and its write:
// mtools takes no lock (see mtools_locking_test), so nothing keeps it out,
// and the entry as listed may be gone or be another file by the time Del,
// F10 or = acts on it. The write is made as the program makes it: the
// listed entry bound by its identity, then deleted if unchanged, or its
// attributes set. Either step may refuse; zivo then writes nothing at all.
//
// Every such change says error_changed_elsewhere, whether the entry is
// simply gone (mdel), another file of its name stands in its place (mdel,
// then mcopy), its attributes changed (mattrib) or it was renamed in its slot
// (mren): "list it again with F10" is the answer to all of these.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "image_fixture.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace zivo {
namespace {

using test::FatImage;
using test::TempDir;

const std::string listed_name = "Long name number 1.txt";
const char *const listed_path = "A:\\DIR\\LONGNA~1.TXT";

struct Change {
    const char *what;
    // The other program's commands, given the image and a folder for host files.
    std::function<void(const FatImage &, const TempDir &)> make;
    std::int16_t error;  // 0: the write goes through
};

const Change changes[] = {
    {"nothing changed", [](const FatImage &, const TempDir &) {}, 0},
    {"deleted (mdel)",
     [](const FatImage &image, const TempDir &) {
         test::run_tool({"mdel", "-i", image.path, "::DIR/LONGNA~1.TXT"});
     },
     error_changed_elsewhere},
    {"deleted, another file copied in under its name (mdel, mcopy)",
     [](const FatImage &image, const TempDir &dir) {
         test::run_tool({"mdel", "-i", image.path, "::DIR/LONGNA~1.TXT"});
         test::make_dir(dir / "other");
         test::make_file_with(dir / "other/" + listed_name, "another file, of another length\n");
         test::run_tool({"mcopy", "-i", image.path, dir / "other/" + listed_name, "::DIR/"});
     },
     error_changed_elsewhere},
    {"made hidden (mattrib +h)",
     [](const FatImage &image, const TempDir &) { test::fat_attrib(image, "+h", "/DIR/LONGNA~1.TXT"); },
     error_changed_elsewhere},
    {"renamed in its slot (mren)",
     [](const FatImage &image, const TempDir &) {
         test::run_tool({"mren", "-i", image.path, "::DIR/" + listed_name, "::DIR/Renamed meanwhile.txt"});
     },
     error_changed_elsewhere},
};

enum class Write { delete_if_unchanged, set_read_only };

TEST(ImageChangedElsewhere, a_write_on_an_entry_another_program_changed_since_the_listing_writes_nothing) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    for (const Change &change : changes)
        for (const Write write : {Write::delete_if_unchanged, Write::set_read_only}) {
            SCOPED_TRACE(std::string(change.what) +
                         (write == Write::delete_if_unchanged ? ", then deleted" : ", then made read-only"));
            TempDir dir;
            const FatImage image = test::make_fat_image(dir / "disk.img", 1440, {"-F", "12"});
            test::fat_mkdir(image, "DIR");
            for (const std::string &name : {listed_name, std::string("Long name number 2.txt")}) {
                test::make_file_with(dir / name, "the text of " + name + "\n");
                test::fat_put(image, dir / name, "DIR/" + name);
            }
            test::start_drives_in("C=" + dir.path() + ";A=" + image.path, dir.path());
            FindRecord listed{};
            for (const FindRecord &record : image_test::find_all("A:\\DIR\\*.*").records)
                if (std::string(record.name) == "LONGNA~1.TXT") listed = record;
            ASSERT_STREQ(listed.name, "LONGNA~1.TXT");

            change.make(image, dir);
            const std::string before = test::read_file(image.path);
            const bool written =
                dos_bind_entry(listed_path, listed.identity) &&
                (write == Write::delete_if_unchanged
                     ? dos_delete_file_if_unchanged(listed_path, listed.identity)
                     : dos_set_attributes(listed_path, (listed.attribute & attr_archive) | attr_read_only));
            if (change.error == 0) {
                EXPECT_TRUE(written) << "error " << dos_extended_error();
                continue;
            }
            if (written)
                ADD_FAILURE() << "zivo wrote over what the other program did";
            else
                EXPECT_EQ(dos_extended_error(), change.error);
            EXPECT_TRUE(test::read_file(image.path) == before) << "zivo changed bytes of the image";
            EXPECT_EQ(test::fsck_complaints(image), "");
        }
}

}  // namespace
}  // namespace zivo

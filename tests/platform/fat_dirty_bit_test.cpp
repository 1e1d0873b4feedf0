// The state byte of the boot sector: its dirty bit set with the first write
// of each change (or of a hold) and cleared at its end, where the extended
// boot signature says the byte is one; never touched where it does not, and
// never cleared when the volume was not clean when zivo opened it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fat_codec_fixture.h"
#include "fixture.h"
#include "old_media_fixture.h"

namespace zivo::fat_test {
namespace {

using test::TempDir;

std::uint8_t byte_at(const std::string &path, std::uint64_t offset) {
    std::uint8_t byte = 0xEE;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
    return byte;
}

void set_byte(const std::string &path, std::uint64_t offset, std::uint8_t value) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

// A deletion, a copy in and an attribute, one after another.
void change_volume(const std::shared_ptr<fat::Volume> &volume) {
    fat::FolderEntry entry;
    ASSERT_TRUE(find_entry(volume, 0, "A Long File Name.txt", &entry));
    EXPECT_EQ(fat::delete_entry(*volume, 0, entry), fat::Result::ok);
    fat::NewFile file;
    const std::string data = pattern(5000, 1);
    ASSERT_EQ(fat::begin_new_file(volume, 0, "New.bin", nullptr, data.size(), file), fat::Result::ok);
    ASSERT_EQ(fat::write_new_file(file, data.data(), data.size()), fat::Result::ok);
    EXPECT_EQ(fat::commit_new_file(file, 0, 0x20), fat::Result::ok);
    ASSERT_TRUE(find_entry(volume, 0, "KEEP.TXT", &entry));
    EXPECT_EQ(fat::set_entry_attribute(*volume, 0, entry, 0x21), fat::Result::ok);
}

FatImage filled_image(const FatKind &kind, const TempDir &dir) {
    const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
    put_files(image, dir.path(), {{"A Long File Name.txt", pattern(3000, 2)}, {"KEEP.TXT", "keep"}});
    return image;
}

TEST(FatDirtyBit, IsSetFromTheFirstWriteOfAChangeToItsEnd) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const FatImage image = filled_image(kind, dir);
        const std::uint64_t state = kind.name == std::string("FAT32") ? 0x41 : 0x25;
        ASSERT_EQ(byte_at(image.path, state), 0) << "mkfs.fat leaves it clean";
        const auto volume = open_volume(image.path);
        EXPECT_FALSE(volume->dirty_at_open());
        // The state byte as each flush finds it, and whether anything but
        // the byte itself came before it was set.
        std::string at_flushes;
        bool first_write_sets_it = true;
        bool set = false;
        volume->observe_io([&](const fat::IoEvent &event) {
            if (event.size == 0) {
                at_flushes += (byte_at(image.path, state) & 1) != 0 ? 'D' : 'c';
            } else if (event.offset == state) {
                set = (event.data[0] & 1) != 0;
            } else if (!set) {
                first_write_sets_it = false;
            }
        });
        change_volume(volume);
        EXPECT_TRUE(first_write_sets_it);
        // A deletion and a new file flush four times, an attribute three;
        // only the last flush of each sees the byte clean again.
        EXPECT_EQ(at_flushes,
                  "DDDc"
                  "DDDc"
                  "DDc");
        EXPECT_EQ(byte_at(image.path, state), 0);

        ASSERT_EQ(volume->hold(), fat::Result::ok);
        EXPECT_EQ(byte_at(image.path, state), 1) << "a hold sets it at once";
        ASSERT_EQ(volume->release(), fat::Result::ok);
        EXPECT_EQ(byte_at(image.path, state), 0);
        EXPECT_EQ(test::fsck_complaints(image), "");
    }
}

TEST(FatDirtyBit, IsLeftAloneWithoutTheSignatureOrWhenSetAtOpen) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    struct Case {
        const char *name;
        bool signature;       // the extended boot signature kept
        std::uint8_t before;  // the state byte
        bool dirty_at_open;
    };
    const Case cases[] = {
        {"no extended boot signature, bit 0 set", false, 0x01, false},
        {"no extended boot signature, bit 0 clear", false, 0x00, false},
        {"dirty when opened", true, 0x01, true},
        {"dirty when opened, other bits set too", true, 0x03, true},
    };
    for (const FatKind &kind : fat_kinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir dir;
            const FatImage image = filled_image(kind, dir);
            const bool fat32 = kind.name == std::string("FAT32");
            const std::uint64_t state = fat32 ? 0x41 : 0x25;
            if (!c.signature) set_byte(image.path, state + 1, 0x00);
            set_byte(image.path, state, c.before);
            const auto volume = open_volume(image.path);
            EXPECT_EQ(volume->dirty_at_open(), c.dirty_at_open);
            bool touched = false;
            volume->observe_io([&](const fat::IoEvent &event) {
                touched = touched ||
                          (event.size != 0 && event.offset <= state && state < event.offset + event.size);
            });
            change_volume(volume);
            ASSERT_EQ(volume->hold(), fat::Result::ok);
            ASSERT_EQ(volume->release(), fat::Result::ok);
            EXPECT_FALSE(touched);
            EXPECT_EQ(byte_at(image.path, state), c.before);
            EXPECT_EQ(test::mdir_entries(image, "").size(), 2u) << "KEEP.TXT and NEW.BIN";
        }
    }
}

// A DOS 1.x floppy has no state byte, whatever its boot code holds where
// later boot sectors keep one: here 29h at 26h and bit 0 set at 25h.
TEST(FatDirtyBit, IsNeverWrittenOnAFloppyWithoutAParameterBlock) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const test::OldMedium &medium : test::dos1_floppies()) {
        SCOPED_TRACE(medium.name);
        TempDir dir;
        const FatImage image = test::make_fat_image(dir / "disk.img", medium.kilobytes, medium.options);
        put_files(image, dir.path(), {{"A Long File Name.txt", pattern(3000, 2)}, {"KEEP.TXT", "keep"}});
        test::patch_boot_sector(image, medium);
        ASSERT_EQ(byte_at(image.path, 0x26), 0x29);
        set_byte(image.path, 0x25, 0x01);
        const auto volume = open_volume(image.path);
        ASSERT_NE(volume, nullptr);
        EXPECT_FALSE(volume->dirty_at_open());
        bool boot_sector_written = false;
        volume->observe_io([&](const fat::IoEvent &event) {
            boot_sector_written = boot_sector_written || (event.size != 0 && event.offset < 512);
        });
        change_volume(volume);
        ASSERT_EQ(volume->hold(), fat::Result::ok);
        ASSERT_EQ(volume->release(), fat::Result::ok);
        EXPECT_FALSE(boot_sector_written);
        EXPECT_EQ(test::mdir_entries(image, "").size(), 2u) << "KEEP.TXT and NEW.BIN";
    }
}

}  // namespace
}  // namespace zivo::fat_test

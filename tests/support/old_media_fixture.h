// Old and odd DOS media, made for the tests with mkfs.fat's geometry options
// and a few bytes of the boot sector patched: DOS 1.x floppies without a
// parameter block, a near jump, no signature, one FAT, a DMF floppy, no
// extended boot signature; and FAT32 with its first sector damaged.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace zivo::test {

struct OldMedium {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;  // of mkfs.fat
    // Bytes of the boot sector written over what mkfs.fat made: (offset, bytes).
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> patches;
    std::uint32_t cluster_bytes;
    // fsck.fat checks a copy with the boot sector mkfs.fat made put back:
    // it reads no volume without a parameter block, and calls the label of
    // one without the extended boot signature invalid.
    bool fsck_with_made_boot_sector = false;
};

// Bytes 11 to 35, the parameter block of DOS 2.x and 3.x; the extended boot
// signature (29h at 26h) mkfs.fat wrote after it stays, as boot code would
// leave any byte there.
inline std::pair<std::size_t, std::vector<std::uint8_t>> wiped_parameter_block() {
    return {11, std::vector<std::uint8_t>(25, 0)};
}

inline OldMedium dos1_floppy(const char *name, int kilobytes, const char *media, int sectors_per_cluster,
                             int root_entries, const char *heads_and_sectors) {
    return {name,
            kilobytes,
            {"-F", "12", "-f", "2", "-R", "1", "-s", std::to_string(sectors_per_cluster), "-r",
             std::to_string(root_entries), "-M", media, "-g", heads_and_sectors},
            {wiped_parameter_block()},
            static_cast<std::uint32_t>(512 * sectors_per_cluster),
            true};
}

// The four floppies of DOS 1.x, their parameter block wiped.
inline const std::vector<OldMedium> &dos1_floppies() {
    static const std::vector<OldMedium> floppies = {
        dos1_floppy("DOS 1.x 160 KB", 160, "0xFE", 1, 64, "1/8"),
        dos1_floppy("DOS 1.x 180 KB", 180, "0xFC", 1, 64, "1/9"),
        dos1_floppy("DOS 1.x 320 KB", 320, "0xFF", 2, 112, "2/8"),
        dos1_floppy("DOS 1.x 360 KB", 360, "0xFD", 2, 112, "2/9"),
    };
    return floppies;
}

// The DOS 1.x floppies and the rest.
inline const std::vector<OldMedium> &old_media() {
    static const std::vector<OldMedium> media = [] {
        std::vector<OldMedium> all = dos1_floppies();
        all.insert(all.end(), {
                                  {"near jump", 1440, {"-F", "12"}, {{0, {0xE9, 0x3B, 0x00}}}, 512},
                                  {"near jump, no signature",
                                   1440,
                                   {"-F", "12"},
                                   {{0, {0xE9, 0x3B, 0x00}}, {510, {0x00, 0x00}}},
                                   512},
                                  {"one FAT, FAT12", 1440, {"-F", "12", "-f", "1"}, {}, 512},
                                  {"one FAT, FAT16", 16384, {"-F", "16", "-f", "1", "-s", "4"}, {}, 2048},
                                  {"DMF",
                                   1680,
                                   {"-F", "12", "-f", "2", "-R", "1", "-s", "2", "-r", "16", "-M", "0xF0",
                                    "-h", "0", "-g", "2/21"},
                                   {},
                                   1024},
                                  {"no extended boot signature",
                                   1440,
                                   {"-F", "12"},
                                   {{0x24, std::vector<std::uint8_t>(26, 0)}},
                                   512,
                                   true},
                              });
        return all;
    }();
    return media;
}

// Writes bytes into a file at an offset, in place (a sparse file stays so).
inline void patch_file(const std::string &path, std::size_t offset, const std::vector<std::uint8_t> &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()))
        << path;
    ::close(fd);
}

inline void patch_boot_sector(const FatImage &image, const OldMedium &medium) {
    for (const auto &[offset, bytes] : medium.patches) patch_file(image.path, offset, bytes);
}

// What fsck.fat -n finds wrong with the image; where the medium says so,
// with boot_sector (the first 512 bytes mkfs.fat made) put back in a copy.
inline std::string medium_complaints(const FatImage &image, const OldMedium &medium,
                                     const std::string &boot_sector) {
    if (!medium.fsck_with_made_boot_sector) return fsck_complaints(image);
    std::string content = read_file(image.path);
    content.replace(0, boot_sector.size(), boot_sector);
    const FatImage restored{image.path + ".restored"};
    make_file_with(restored.path, content);
    return fsck_complaints(restored);
}

// FAT32 whose first sector is wiped, its backup in sector 6 left whole.
inline void damage_first_sector(const FatImage &image) {
    patch_file(image.path, 0, std::vector<std::uint8_t>(512, 0));
}

}  // namespace zivo::test

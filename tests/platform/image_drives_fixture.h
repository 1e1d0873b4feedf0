// What the tests of image drives share: the bytes of an image to look into
// and damage, and drive C on a host folder beside images made in files.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "image_fixture.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/image/fat/boot_sector.h"
#include "platform/interpreter.h"
#include "platform/terminal/terminal.h"

namespace zivo::image_drives_test {

using namespace image_test;
using test::current_directory;
using test::FatImage;
using test::host_cwd;
using test::TempDir;

// A failure comes back as the text "<fails>", which no DOS path can be, so a test can compare the
// result in one expression either way.
inline std::string full_path(const std::string &path) {
    char out[dos_max_path];
    return dos_full_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

// The bytes of an image file to look into and damage: the FAT entries (in
// every copy of the FAT) and the 32-byte entries of its folders.
class ImageBytes {
public:
    // Works on a copy of the whole file, so changes are not seen by a drive until save. The
    // geometry is read once here and needs a sound boot sector; damage done to that sector later
    // does not alter it.
    explicit ImageBytes(const FatImage &image) : path_(image.path), offset_(image.offset) {
        bytes_ = test::read_file(path_);
        EXPECT_TRUE(fat::read_boot_sector(at(0), 512, 0, &geometry));
    }
    void save() const { test::make_file_with(path_, bytes_); }

    // Offsets count from the start of the volume, which may lie further into the file. There is no
    // range check, so the caller keeps within the bytes read.
    std::uint8_t *at(std::uint64_t volume_offset) {
        return reinterpret_cast<std::uint8_t *>(bytes_.data()) + offset_ + volume_offset;
    }

    // The first slot past the FATs that holds the eleven stored name bytes.
    std::uint64_t entry(const std::string &raw_name) {
        // Starts right after the last FAT copy: with the first FAT at sector 1 and two copies of
        // 32 sectors, that is sector 65, or byte 33280 at 512 bytes a sector.
        const std::uint64_t start = (std::uint64_t{geometry.first_fat_sector} +
                                     std::uint64_t{geometry.fat_count} * geometry.fat_sectors) *
                                    geometry.bytes_per_sector;
        // Goes through the volume in steps of 32 bytes without following any folder, so an entry
        // is found even when the chain to it is broken. The name must be unique in the image and
        // padded to eleven bytes, as in "SUB" and eight spaces. Attribute 0x0F marks a piece of a
        // long name, which is passed over.
        for (std::uint64_t at_offset = start; offset_ + at_offset + 32 <= bytes_.size(); at_offset += 32)
            if (std::memcmp(at(at_offset), raw_name.data(), 11) == 0 && at(at_offset)[11] != 0x0F)
                return at_offset;
        ADD_FAILURE() << "no entry " << raw_name;
        // Offset 0 is the boot sector, not an entry; the failure is already recorded, and the test
        // goes on with it.
        return 0;
    }
    std::uint32_t cluster_of(std::uint64_t entry) {
        const std::uint8_t *e = at(entry);
        // Only FAT32 keeps the upper half of the cluster number in bytes 20 and 21. On FAT12 and
        // FAT16 they are left out, so that other data there cannot change the number.
        const std::uint32_t high = geometry.type == fat::FatType::fat32 ? (e[20] | e[21] << 8) : 0;
        return high << 16 | static_cast<std::uint32_t>(e[26] | e[27] << 8);
    }
    // Takes numbers outside the volume as they are, since tests need such entries. On FAT12 and
    // FAT16 only the low sixteen bits are stored.
    void set_cluster(std::uint64_t entry, std::uint32_t cluster) {
        std::uint8_t *e = at(entry);
        e[26] = static_cast<std::uint8_t>(cluster);
        e[27] = static_cast<std::uint8_t>(cluster >> 8);
        if (geometry.type == fat::FatType::fat32) {
            e[20] = static_cast<std::uint8_t>(cluster >> 16);
            e[21] = static_cast<std::uint8_t>(cluster >> 24);
        }
    }
    void set_size(std::uint64_t entry, std::uint32_t size) {
        // Lowest byte first: 100000 is 0x186A0 and is stored as A0 86 01 00.
        for (int i = 0; i < 4; ++i) at(entry)[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    // The first data cluster has number 2, so the argument must be at least 2. With data from
    // sector 100 and one sector a cluster, cluster 5 is sector 103, byte 52736.
    std::uint64_t cluster_offset(std::uint32_t cluster) const {
        return (std::uint64_t{geometry.first_data_sector} +
                std::uint64_t{cluster - 2} * geometry.sectors_per_cluster) *
               geometry.bytes_per_sector;
    }

    // Reads the first FAT copy only, which is enough because set_link changes all copies alike.
    std::uint32_t link(std::uint32_t cluster) {
        const std::uint8_t *fat = at(std::uint64_t{geometry.first_fat_sector} * geometry.bytes_per_sector);
        switch (geometry.type) {
            case fat::FatType::fat12: {
                // A FAT12 entry takes a byte and a half, so two share three bytes. Cluster 4
                // starts at byte 6 and takes the low twelve bits of the pair; cluster 5 starts at
                // byte 7 and takes the high twelve.
                const std::uint32_t pair = fat[cluster + cluster / 2] | fat[cluster + cluster / 2 + 1] << 8;
                return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
            }
            case fat::FatType::fat16:
                return fat[cluster * 2] | fat[cluster * 2 + 1] << 8;
            case fat::FatType::fat32:
                break;
        }
        const std::uint8_t *p = fat + std::size_t{cluster} * 4;
        // A FAT32 entry has 28 bits of cluster number; the upper four are reserved and masked off.
        return (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24) & 0x0FFFFFFF;
    }
    void set_link(std::uint32_t cluster, std::uint32_t value) {
        // Written to each copy, so that the damage is there whichever copy is read and the copies
        // do not differ.
        for (std::uint32_t copy = 0; copy < geometry.fat_count; ++copy) {
            std::uint8_t *fat =
                at((std::uint64_t{geometry.first_fat_sector} + std::uint64_t{copy} * geometry.fat_sectors) *
                   geometry.bytes_per_sector);
            switch (geometry.type) {
                case fat::FatType::fat12: {
                    std::uint8_t *p = fat + cluster + cluster / 2;
                    std::uint32_t pair = p[0] | p[1] << 8;
                    // Keeps the four bits that belong to the neighbouring entry. For odd cluster 5
                    // and value 0xABC, the low four bits stay and 0xABC0 is put above them. The
                    // value must fit in twelve bits, or for an even cluster it would run into the
                    // neighbour.
                    pair = cluster % 2 == 0 ? (pair & 0xF000) | value : (pair & 0x000F) | value << 4;
                    p[0] = static_cast<std::uint8_t>(pair);
                    p[1] = static_cast<std::uint8_t>(pair >> 8);
                    break;
                }
                case fat::FatType::fat16:
                    fat[cluster * 2] = static_cast<std::uint8_t>(value);
                    fat[cluster * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
                    break;
                case fat::FatType::fat32:
                    for (int i = 0; i < 4; ++i)
                        fat[std::size_t{cluster} * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
                    break;
            }
        }
    }
    // Gives the first cluster without checking it, so the result is never empty, and then follows
    // the links.
    std::vector<std::uint32_t> chain(std::uint32_t first) {
        std::vector<std::uint32_t> clusters{first};
        // A chain that loops would otherwise be followed without end; the limit stops it at 10000
        // clusters.
        while (clusters.size() < 10000) {
            const std::uint32_t next = link(clusters.back());
            // An end mark, a free link and a number outside the volume all end the walk alike.
            // Testing for less than 2 first keeps the unsigned subtraction from wrapping.
            if (next < 2 || next - 2 >= geometry.cluster_count) break;
            clusters.push_back(next);
        }
        return clusters;
    }
    std::uint32_t end_of_chain() const {
        return geometry.type == fat::FatType::fat12   ? 0xFFF
               : geometry.type == fat::FatType::fat16 ? 0xFFFF
                                                      : 0x0FFFFFFF;
    }

    fat::Geometry geometry{};

private:
    std::string path_;
    std::uint64_t offset_;
    std::string bytes_;
};

// Drive C is a host folder; images are made in files. COMSPEC and PAGER are
// unset and PATH is bin, /bin and /usr/bin, so that only the built-in
// interpreter and the stand-ins run.
class ImageDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the environment is touched. A derived SetUp has to check
        // IsSkipped itself.
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        terminal_use_headless(25, 80);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", (bin.path() + ":/bin:/usr/bin").c_str(), 1);
    }
    // Runs before the TempDir members are destroyed, so the process is not left standing in one of
    // their folders.
    void TearDown() override { ::chdir(start_cwd.c_str()); }

    // A host file dated 1993-03-12 10:35:06, copied into the image under a DOS path.
    void put(const FatImage &image, const std::string &content, const std::string &dos_path) {
        // The counter gives each file its own host name, so the DOS name can hold characters and
        // folders of any kind without a clash.
        const std::string host = files / ("host" + std::to_string(++host_files));
        test::make_file_with(host, content);
        // Set after the content is written, since writing would give the file the present time.
        test::set_mtime(host, 1993, 3, 12, 10, 35, 6);
        test::fat_put(image, host, dos_path);
    }

    // What the listing tests find on every volume.
    void fill(const FatImage &image) {
        put(image, std::string(1000, 'a'), "AB.TXT");
        put(image, "h", "HIDDEN.TXT");
        put(image, "s", "SYSTEM.SYS");
        put(image, "r", "READONLY.TXT");
        // 5003 bytes take three clusters at the 2048 bytes a cluster of filled_fat16, and the
        // different tail shows whether the last one was read to its end.
        put(image, std::string(5000, 'x') + "end", "My Long Name.bin");
        put(image, "b", "data.backup");
        test::fat_mkdir(image, "SUB");
        put(image, "inner\n", "SUB/INNER.TXT");
        put(image, "another", "SUB/Another Long File.txt");
        test::fat_mkdir(image, "SUB/DEEP");
        put(image, "x", "SUB/DEEP/X.TXT");
        test::fat_mkdir(image, "Long Folder Name");
        // Attributes come last, once the files they apply to are in the image.
        test::fat_attrib(image, "+h", "HIDDEN.TXT");
        test::fat_attrib(image, "+s", "SYSTEM.SYS");
        test::fat_attrib(image, "+r", "READONLY.TXT");
    }

    // A FAT16 volume with the files of fill, mapped as drive A beside C.
    FatImage filled_fat16() {
        FatImage image = test::make_fat_image(files / "disk.img", 16384, {"-F", "16", "-s", "4"});
        fill(image);
        map(image.path);
        return image;
    }

    // More drives are added as text that starts with its own semicolon, as in ";B=path". The image
    // may also be the path of a device.
    void map(const std::string &a, const std::string &more = "") {
        test::start_drives_in("C=" + tree.path() + ";A=" + a + more, tree.path());
    }

    struct Outcome {
        int status;
        std::string output;
    };
    static Outcome run(const std::string &line, std::initializer_list<std::uint16_t> keys = {key_space}) {
        // Each command gets a fresh terminal before its keys are queued. The commands that stop at
        // a prompt take their answers from these keys.
        terminal_use_headless(25, 80);
        terminal_script_keys(keys.begin(), keys.size());
        testing::internal::CaptureStdout();
        const int status = run_command(line.c_str());
        // The status is taken first, then the capture is ended; that has to happen before another
        // run can start its own.
        return {status, testing::internal::GetCapturedStdout()};
    }

    // Constructed before SetUp changes these variables and, as the first member, destroyed after
    // the others.
    image_test::KeptEnvironment kept_environment{"COMSPEC", "PAGER", "PATH", "TMPDIR"};
    std::string start_cwd = host_cwd();
    int host_files = 0;
    // Three separate folders: tree is drive C, files holds images and their sources, and bin holds
    // scripts for PATH. A listing of C therefore shows only what a test put there.
    TempDir tree;
    TempDir files;
    TempDir bin;
};

}  // namespace zivo::image_drives_test

// How a file is copied into an image: a size known before takes one run of
// clusters where the volume has one (else the free clusters in order), its
// data goes out a megabyte at a time, one write to each run, and a FAT read
// in windows stays as small while it is written as while it is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fat_codec_fixture.h"
#include "fixture.h"

namespace zivo::fat_test {
namespace {

using test::TempDir;

// Copies data in pieces of 64 KiB, as the drive does; the size told before or not.
fat::Result copy_in(const std::shared_ptr<fat::Volume> &volume, const std::string &name,
                    const std::string &data, bool known_size, std::size_t *most_fat_held = nullptr) {
    fat::NewFile file;
    fat::Result r = fat::begin_new_file(volume, 0, name.c_str(), nullptr, known_size ? data.size() : 0, file);
    for (std::size_t at = 0; r == fat::Result::ok && at < data.size(); at += 65536) {
        r = fat::write_new_file(file, data.data() + at, std::min<std::size_t>(65536, data.size() - at));
        if (most_fat_held != nullptr) *most_fat_held = std::max(*most_fat_held, volume->fat_bytes_held());
    }
    return r == fat::Result::ok ? fat::commit_new_file(file, 0, 0x20) : r;
}

bool contiguous(const std::vector<std::uint32_t> &chain) {
    for (std::size_t k = 1; k < chain.size(); ++k)
        if (chain[k] != chain[k - 1] + 1) return false;
    return true;
}

TEST(FatCopyIn, AKnownSizeTakesOneRunOfClustersWhereTheVolumeHasOne) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
        const std::uint32_t cluster = open_volume(image.path)->geometry().cluster_bytes;
        // Holes of one cluster between the files left.
        std::vector<std::pair<std::string, std::string>> files;
        for (int k = 0; k < 12; ++k)
            files.emplace_back("F" + std::to_string(10 + k) + ".TXT", pattern(cluster, k));
        put_files(image, dir.path(), files);
        std::vector<std::uint32_t> holes;
        {
            const auto volume = open_volume(image.path);
            for (int k = 0; k < 12; k += 2) {
                fat::FolderEntry entry;
                ASSERT_TRUE(find_entry(volume, 0, files[k].first, &entry));
                holes.push_back(entry.entry.first_cluster);
                ASSERT_EQ(fat::delete_entry(*volume, 0, entry), fat::Result::ok);
            }
        }
        const std::string data = pattern(20 * cluster - 100, 99);
        for (const bool known_size : {true, false}) {
            const std::string name = known_size ? "Known size.bin" : "Size not known.bin";
            {
                // The search for free clusters starts at the first, also on FAT32,
                // whose FSInfo would have it start after the last file written.
                FatBytes f(image.path);
                if (f.geometry.fsinfo_sector != 0) {
                    std::memset(
                        f.at(std::uint64_t{f.geometry.fsinfo_sector} * f.geometry.bytes_per_sector + 492),
                        0xFF, 4);
                    f.save();
                }
            }
            const auto volume = open_volume(image.path);
            IoLog log;
            log.attach(*volume);
            ASSERT_EQ(copy_in(volume, name, data, known_size), fat::Result::ok);
            fat::FolderEntry made;
            ASSERT_TRUE(find_entry(volume, 0, name, &made));
            const std::vector<std::uint32_t> chain = FatBytes(image.path).chain(made.entry.first_cluster);
            ASSERT_EQ(chain.size(), 20u);
            if (known_size) {
                EXPECT_TRUE(contiguous(chain)) << "one run, past the holes";
                EXPECT_GT(chain.front(), holes.back());
            } else {
                EXPECT_EQ(std::vector<std::uint32_t>(chain.begin(), chain.begin() + 6), holes)
                    << "the free clusters in order, the holes first";
            }
            const fat::Geometry &g = volume->geometry();
            std::size_t data_writes = 0;
            for (const IoRecord &r : log.records)
                // A folder's new cluster is zeros; the file's data is not.
                data_writes += !r.flush &&
                               r.offset >= std::uint64_t{g.first_data_sector} * g.bytes_per_sector &&
                               r.bytes.size() >= cluster && r.bytes != std::string(r.bytes.size(), '\0');
            EXPECT_EQ(data_writes, known_size ? 1u : 1u + 6u) << "one write to each run of clusters";
            EXPECT_TRUE(test::mtype_of(image, "/" + name) == data);
        }
        EXPECT_EQ(test::fsck_complaints(image), "");
    }
}

TEST(FatCopyIn, ABigFileGoesOutAMegabyteAtATimeAndAFatInWindowsStaysSmall) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        for (const fat::FatLimits limits : {fat::FatLimits{}, fat::FatLimits{0, 512, 2}}) {
            SCOPED_TRACE(std::string(kind.name) + (limits.whole_fat_bytes == 0 ? ", FAT in windows" : ""));
            TempDir dir;
            const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
            const std::string data = pattern(kind.name == std::string("FAT12") ? 1000000 : 5 << 20, 3);
            const auto volume = open_volume(image.path, limits);
            IoLog log;
            log.attach(*volume);
            std::size_t most_fat_held = 0;
            ASSERT_EQ(copy_in(volume, "Big.bin", data, true, &most_fat_held), fat::Result::ok);
            std::size_t big_writes = 0;
            for (const IoRecord &r : log.records) big_writes += r.bytes.size() >= 256 * 1024;
            EXPECT_EQ(big_writes, (data.size() + (1 << 20) - 1) >> 20) << "a megabyte a write";
            EXPECT_LE(log.writes(), big_writes + 6) << "and the state byte, FATs, FSInfo and entry";
            if (limits.whole_fat_bytes == 0 && kind.name == std::string("FAT32")) {
                // Two windows of 512 bytes, and the changed 512-byte units:
                // four bytes for each of the file's 10,240 clusters.
                EXPECT_LE(most_fat_held, 2 * 512 + 10240 * 4 + 512);
                EXPECT_LE(volume->fat_bytes_held(), 2u * 512) << "once written";
                EXPECT_LE(volume->claims_bytes_held(), 64u * 1024);
            }
            EXPECT_TRUE(test::mtype_of(image, "/Big.bin") == data);
            EXPECT_EQ(test::fsck_complaints(image), "");
        }
    }
}

// FAT12 and FAT16 hold their FAT whole; a long copy onto a FAT32 one read
// in windows writes its chain out early, and gives it back when given up.
TEST(FatCopyIn, ALongCopyWritesItsChainEarlyAndGivesItBackWhenGivenUp) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    const FatKind &kind = fat_kinds[2];
    TempDir dir;
    const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
    const fat::FatLimits limits{0, 512, 2, 2048};
    const std::string data = pattern(5 << 20, 4);  // 10,240 clusters: 40 KiB of FAT
    const std::uint64_t free_before = test::mdir_bytes_free(image);
    {
        const auto volume = open_volume(image.path, limits);
        fat::NewFile file;
        ASSERT_EQ(fat::begin_new_file(volume, 0, "Given up.bin", nullptr, data.size(), file),
                  fat::Result::ok);
        ASSERT_EQ(fat::write_new_file(file, data.data(), 3 << 20), fat::Result::ok);
        fat::abandon_new_file(file);
    }
    EXPECT_EQ(test::fsck_complaints(image), "") << "no cluster lost";
    EXPECT_EQ(test::mdir_bytes_free(image), free_before);

    const auto volume = open_volume(image.path, limits);
    IoLog log;
    log.attach(*volume);
    std::size_t most_fat_held = 0;
    ASSERT_EQ(copy_in(volume, "Long.bin", data, true, &most_fat_held), fat::Result::ok);
    EXPECT_LE(most_fat_held, 2 * 512 + 2048 + 512);
    const fat::Geometry &g = volume->geometry();
    const std::uint64_t fat_end =
        std::uint64_t{g.first_fat_sector + g.fat_count * g.fat_sectors} * g.bytes_per_sector;
    std::size_t first_fat = log.records.size();
    std::size_t first_flush = log.records.size();
    for (std::size_t i = 0; i < log.records.size(); ++i) {
        const IoRecord &r = log.records[i];
        if (r.flush) first_flush = std::min(first_flush, i);
        if (!r.flush && r.offset >= g.bytes_per_sector && r.offset < fat_end)
            first_fat = std::min(first_fat, i);
    }
    EXPECT_LT(first_fat, first_flush) << "the chain written before the data is flushed";
    EXPECT_TRUE(test::mtype_of(image, "/Long.bin") == data);
    EXPECT_EQ(test::fsck_complaints(image), "");
}

}  // namespace
}  // namespace zivo::fat_test

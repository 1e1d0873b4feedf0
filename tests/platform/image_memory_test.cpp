// A write into the largest FAT32 volume there can be needs no more memory
// than a small one: 268,435,445 clusters of one 512-byte sector make a FAT of
// 1 GiB, so a copy that holds the FAT whole (or a bit per cluster) shows at
// once. The volume is made by hand in a sparse file (mkfs.fat would write the
// gigabytes of its FATs), a 4 MiB file is copied in by the write tool built
// without the sanitizers, and the tool's own peak resident memory (VmHWM)
// must stay under 64 MiB. The file is then read back through the tool.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "write_tool.h"

namespace zivo {
namespace {

using test::TempDir;

constexpr std::uint32_t clusters = 268435445;  // the most a FAT32 volume may have
constexpr std::uint32_t reserved = 32;
constexpr std::uint32_t fats = 2;
constexpr std::uint32_t fat_sectors =
    static_cast<std::uint32_t>((std::uint64_t{clusters + 2} * 4 + 511) / 512);
constexpr std::uint64_t total_sectors = reserved + std::uint64_t{fats} * fat_sectors + clusters;
constexpr long limit_kib = 64 * 1024;

void put(std::uint8_t *at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The boot sector, FSInfo and their backups, and the first FAT entries of
// every copy (the media, the end mark of cluster 1, the root folder in
// cluster 2, one cluster long and empty); everything else is a hole.
// errno is left when the file system cannot hold the file.
bool make_largest_fat32(const std::string &path) {
    std::uint8_t boot[512] = {0xEB, 0x58, 0x90};
    std::memcpy(boot + 3, "MSWIN4.1", 8);
    put(boot + 11, 512, 2);
    boot[13] = 1;  // sectors per cluster
    put(boot + 14, reserved, 2);
    boot[16] = fats;
    boot[21] = 0xF8;
    put(boot + 24, 32, 2);  // sectors per track
    put(boot + 26, 64, 2);  // heads
    put(boot + 32, static_cast<std::uint32_t>(total_sectors), 4);
    put(boot + 36, fat_sectors, 4);
    put(boot + 44, 2, 4);  // the root folder's cluster
    put(boot + 48, 1, 2);  // FSInfo
    put(boot + 50, 6, 2);  // the backup boot sector
    boot[64] = 0x80;
    boot[66] = 0x29;
    put(boot + 67, 0x12345678, 4);
    std::memcpy(boot + 71, "NO NAME    FAT32   ", 19);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    std::uint8_t fsinfo[512] = {};
    put(fsinfo, 0x41615252, 4);
    put(fsinfo + 484, 0x61417272, 4);
    put(fsinfo + 488, clusters - 1, 4);
    put(fsinfo + 492, 3, 4);
    put(fsinfo + 508, 0xAA550000, 4);
    std::uint8_t fat[12];
    put(fat, 0x0FFFFFF8, 4);
    put(fat + 4, 0x0FFFFFFF, 4);
    put(fat + 8, 0x0FFFFFFF, 4);

    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool made = ::ftruncate(fd, static_cast<off_t>(total_sectors * 512)) == 0;
    const auto write_at = [&](const void *bytes, std::size_t size, std::uint64_t sector) {
        made =
            made && ::pwrite(fd, bytes, size, static_cast<off_t>(sector * 512)) == static_cast<ssize_t>(size);
    };
    for (const std::uint64_t at : {0, 6}) {
        write_at(boot, sizeof boot, at);
        write_at(fsinfo, sizeof fsinfo, at + 1);
    }
    for (std::uint32_t copy = 0; copy < fats; ++copy)
        write_at(fat, sizeof fat, reserved + copy * fat_sectors);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return made;
}

// The peak that the tool printed ("VmHWM:   1234 kB"); -1 when none.
long printed_peak_kib(const std::string &output) {
    const std::size_t at = output.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + 6, nullptr, 10);
}

TEST(ImageMemory, a_copy_into_a_fat32_volume_of_the_most_clusters_keeps_under_64_mib) {
    TempDir dir;
    const std::string image = dir / "largest.img";
    if (!make_largest_fat32(image))
        GTEST_SKIP() << "the file system here cannot hold a sparse file of "
                     << total_sectors * 512 / (1 << 30) << " GiB: " << std::strerror(errno);
    test::make_dir(dir / "in");
    test::make_dir(dir / "out");
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    test::make_file_with(dir / "in/four mebibytes.bin", bytes);

    const std::string map = "C=" + dir.path() + ";A=" + image;
    // A tool that holds the FAT whole fails at 1 GiB here rather than taking it.
    const auto bounded = [] {
        const rlimit address_space{rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &address_space);
    };
    const test::Ran copy = test::run_program(
        {test::unsanitized_write_tool(), "--peak", map, "copy", dir / "in/four mebibytes.bin", "A:\\"}, {},
        {}, bounded);
    ASSERT_TRUE(copy.ran);
    const long peak = printed_peak_kib(copy.output);
    EXPECT_EQ(copy.exit_code, 0) << "the copy fails (signal " << copy.signal
                                 << "; an address space of 1 GiB was not enough?):\n"
                                 << copy.output;
    EXPECT_GT(peak, 0) << copy.output;
    EXPECT_LT(peak, limit_kib) << "peak resident memory of the copy, in KiB";
    std::printf("peak resident memory of a 4 MiB copy into %u clusters: %ld KiB\n", clusters, peak);

    if (copy.exit_code != 0) return;
    const test::Ran back = test::run_program(
        {test::unsanitized_write_tool(), "--peak", map, "copy", "A:\\FOURME~1.BIN", dir / "out/"}, {}, {},
        bounded);
    EXPECT_EQ(back.exit_code, 0) << back.output;
    EXPECT_TRUE(test::read_file(dir / "out/four mebibytes.bin") == bytes)
        << "the file does not read back whole";
    EXPECT_LT(printed_peak_kib(back.output), limit_kib) << "peak resident memory of reading it back, in KiB";
}

}  // namespace
}  // namespace zivo

// A hold of a volume for a batch of deletions (one F10): one exclusive
// lock, the entries changed in place, every changed FAT sector written once
// to each copy after all of them, four flushes for the whole batch.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fat_codec_fixture.h"
#include "fixture.h"

namespace zivo::fat_test {
namespace {

using test::TempDir;

// A flock lock belongs to the opened file, not to the process, so a second open of the path meets
// the volume's lock just as another program would. LOCK_NB makes a conflict return at once instead
// of waiting, and a lock that was obtained goes with the close.
bool another_program_can_lock(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST(FatBatch, AHoldDeletesItsFilesWithFourFlushesAndEachFatSectorWrittenOnce) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
        const std::vector<std::string> doomed = {"First Long Name.txt", "SECOND.BIN",
                                                 "Third, with a much longer name.dat", "EMPTY.TXT",
                                                 "Fifth.txt"};
        std::vector<std::pair<std::string, std::string>> files;
        for (std::size_t k = 0; k < doomed.size(); ++k)
            files.emplace_back(doomed[k], k == 3 ? "" : pattern(700 * k + 1500, static_cast<unsigned>(k)));
        files.emplace_back("KEEP.TXT", pattern(2500, 9));
        put_files(image, dir.path(), files);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        const std::string before = test::read_file(image.path);

        const auto volume = open_volume(image.path);
        const fat::Geometry &g = volume->geometry();
        const std::uint64_t fat_start = std::uint64_t{g.first_fat_sector} * g.bytes_per_sector;
        // The range runs over all copies of the FAT, so a write to the second copy counts as a FAT
        // write too.
        const std::uint64_t fat_end =
            fat_start + std::uint64_t{g.fat_count} * g.fat_sectors * g.bytes_per_sector;
        IoLog log;
        // Attached before the hold, so that flushes made on taking the lock are counted with those
        // of the release.
        log.attach(*volume);
        EXPECT_EQ(volume->release(), fat::Result::read_only) << "no hold to release";
        ASSERT_EQ(volume->hold(), fat::Result::ok);
        EXPECT_FALSE(another_program_can_lock(image.path));
        for (const std::string &name : doomed) {
            fat::FolderEntry entry;
            ASSERT_TRUE(find_entry(volume, 0, name, &entry)) << name;
            EXPECT_EQ(fat::delete_entry(*volume, 0, entry), fat::Result::ok) << name;
            // Looked up through the same volume while the hold lasts: the entry must be gone
            // although its FAT changes still wait.
            fat::FolderEntry again;
            EXPECT_FALSE(find_entry(volume, 0, name, &again)) << name << " is gone at once";
        }
        // Read through the file, not the volume, to see what has really been written so far.
        const std::string held = test::read_file(image.path);
        EXPECT_TRUE(held.compare(fat_start, fat_end - fat_start, before, fat_start, fat_end - fat_start) == 0)
            << "no FAT sector is written before the release";
        ASSERT_EQ(volume->release(), fat::Result::ok);
        EXPECT_TRUE(another_program_can_lock(image.path));

        EXPECT_EQ(log.flushes(), 4u);
        std::size_t last_entry = 0;
        // Starts past the last record, so that std::min settles on the earliest FAT write.
        std::size_t first_fat = log.records.size();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> fat_writes;
        for (std::size_t i = 0; i < log.records.size(); ++i) {
            const IoRecord &r = log.records[i];
            if (r.flush || r.offset < g.bytes_per_sector) continue;  // the state byte
            if (r.offset >= fat_start && r.offset < fat_end) {
                first_fat = std::min(first_fat, i);
                // Ranges are half open: a write may begin where another ended, but may not share a
                // byte with it.
                for (const auto &[from, to] : fat_writes)
                    EXPECT_TRUE(r.offset + r.bytes.size() <= from || r.offset >= to)
                        << "FAT bytes written twice";
                fat_writes.emplace_back(r.offset, r.offset + r.bytes.size());
            } else if (g.fsinfo_sector == 0 ||
                       r.offset != std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector) {
                // What is neither boot sector, FAT nor FSInfo is taken for a directory entry. The
                // last of these must come before the first FAT write.
                last_entry = i;
            }
        }
        EXPECT_LT(last_entry, first_fat) << "every entry before the FAT";
        EXPECT_EQ(fat_writes.size() % g.fat_count, 0u) << "the same sectors in every copy";

        EXPECT_EQ(test::fsck_complaints(image), "");
        const std::vector<test::MdirEntry> left = test::mdir_entries(image, "");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].name, "KEEP.TXT");
        std::uint32_t free = 0;
        // The volume's own free count, after the batch, must agree with what mtools works out from
        // the image.
        ASSERT_EQ(volume->free_clusters(&free), fat::Result::ok);
        EXPECT_EQ(std::uint64_t{free} * g.cluster_bytes, test::mdir_bytes_free(image));
        EXPECT_GT(test::mdir_bytes_free(image), free_before);
    }
}

}  // namespace
}  // namespace zivo::fat_test

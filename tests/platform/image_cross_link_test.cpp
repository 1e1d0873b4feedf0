// A file whose chain of clusters is not its own: two files sharing a chain,
// a chain that loops back, a chain that runs past the volume. Freeing such a
// chain would give clusters of another file (or clusters that do not exist)
// to the next file written, so deleting the file is refused with
// error_cross_linked and nothing is written; and a copy into the volume
// afterwards never lands on the clusters of the file that shares them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/fat_table.h"

namespace zivo {
namespace {

using test::FatImage;
using test::TempDir;

// An image read whole, to patch its FAT as a damaged volume has it.
struct RawImage {
    std::string path;
    std::string bytes;
    fat::Geometry g{};

    explicit RawImage(const std::string &image) : path(image), bytes(test::read_file(image)) {
        EXPECT_TRUE(fat::read_boot_sector(data(), bytes.size(), bytes.size() / 512, &g));
    }
    std::uint8_t *data() { return reinterpret_cast<std::uint8_t *>(bytes.data()); }
    std::uint8_t *fat(std::uint32_t copy) {
        return data() +
               (std::uint64_t{g.first_fat_sector} + std::uint64_t{copy} * g.fat_sectors) * g.bytes_per_sector;
    }
    std::size_t fat_bytes() const { return std::size_t{g.fat_sectors} * g.bytes_per_sector; }

    // The first cluster of a file of the root by its eleven-byte name ("A       TXT").
    std::uint32_t first_cluster(const char *name) {
        const std::size_t at = bytes.find(std::string(name, 11));
        EXPECT_NE(at, std::string::npos) << name;
        if (at == std::string::npos) return 0;
        const auto *entry = data() + at;
        const std::uint32_t high = g.type == fat::FatType::fat32 ? (entry[20] | entry[21] << 8) : 0;
        return high << 16 | entry[26] | entry[27] << 8;
    }
    std::vector<std::uint32_t> chain(std::uint32_t first) {
        std::vector<std::uint32_t> clusters;
        for (std::uint32_t c = first; clusters.size() < 64;) {
            clusters.push_back(c);
            const std::uint32_t next = fat::fat_entry(fat(0), fat_bytes(), g.type, c);
            if (fat::classify(next, g.type, g.cluster_count) != fat::Link::next) break;
            c = next;
        }
        return clusters;
    }
    // Sets a link in every FAT copy, as a volume damaged everywhere has it.
    void set_link(std::uint32_t cluster, std::uint32_t value) {
        for (std::uint32_t copy = 0; copy < g.fat_count; ++copy)
            fat::set_fat_entry(fat(copy), fat_bytes(), g.type, cluster, value);
    }
    // Writes the FAT copies back, in place.
    void save() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::uint32_t copy = 0; copy < g.fat_count; ++copy)
            EXPECT_EQ(::pwrite(fd, fat(copy), fat_bytes(), static_cast<off_t>(fat(copy) - data())),
                      static_cast<ssize_t>(fat_bytes()));
        ::close(fd);
    }
};

struct FatKind {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;
};
const FatKind kinds[] = {
    {"FAT12", 1440, {"-F", "12"}},
    {"FAT32", 34000, {"-F", "32", "-s", "1"}},
};
void PrintTo(const FatKind &kind, std::ostream *out) { *out << kind.name; }

// The damage done to A.TXT's chain (three clusters), with B.TXT's chain
// (three clusters) beside it.
struct Damage {
    const char *what;
    std::function<void(RawImage &, const std::vector<std::uint32_t> &a, const std::vector<std::uint32_t> &b)>
        make;
};
const Damage damages[] = {
    {"A's chain runs into B's",
     [](RawImage &image, const auto &a, const auto &b) { image.set_link(a[1], b[1]); }},
    {"A's chain loops back to its start",
     [](RawImage &image, const auto &a, const auto &) { image.set_link(a[2], a[0]); }},
    {"A's chain runs past the volume's last cluster",
     [](RawImage &image, const auto &a, const auto &) { image.set_link(a[1], image.g.cluster_count + 2); }},
};

std::string text_of(char c, std::size_t size) { return std::string(size, c); }

// Whether mtype gives a file of the image as it should be; where not, the
// first byte that differs.
testing::AssertionResult holds(const FatImage &image, const std::string &dos_path,
                               const std::string &expected) {
    std::string bytes;
    try {
        bytes = test::mtype_of(image, dos_path);
    } catch (const std::exception &e) {
        return testing::AssertionFailure() << dos_path << " cannot be read: " << e.what();
    }
    if (bytes == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < bytes.size() && at < expected.size() && bytes[at] == expected[at]) ++at;
    return testing::AssertionFailure() << dos_path << " holds " << bytes.size() << " bytes, not "
                                       << expected.size() << ", the first wrong at byte " << at;
}

// Whether the deletion of a file is refused as one whose chain is not its own.
testing::AssertionResult refused_as_cross_linked(const char *path) {
    if (dos_delete_file(path)) return testing::AssertionFailure() << path << " was deleted";
    if (dos_extended_error() != error_cross_linked)
        return testing::AssertionFailure() << path << " was refused with error " << dos_extended_error();
    return testing::AssertionSuccess();
}

// Copies a host file into the image as the built-in copy does, replacing
// nothing; false with the DOS error left when the drive refuses it.
bool copy_in(const std::string &host_file, const char *target) {
    DosPath from;
    DosPath to;
    CopySource source;
    CopyTrouble trouble = CopyTrouble::none;
    if (!parse_dos_path(host_file.c_str(), from) || !parse_dos_path(target, to)) return false;
    if (!backend_of(from.drive)->open_source(from, source)) return false;
    source.confirm = [](const std::string &) { return false; };
    return backend_of(to.drive)->copy_in(to, source, &trouble);
}

class CrossLinkTest : public testing::TestWithParam<FatKind> {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    // Out of the folder before it goes.
    void TearDown() override { EXPECT_EQ(::chdir("/"), 0); }

    // A fresh volume with A.TXT, B.TXT and C.TXT, A's chain damaged.
    FatImage damaged(const Damage &damage) {
        const FatKind &kind = GetParam();
        ::unlink((dir_ / "disk.img").c_str());
        const FatImage image = test::make_fat_image(dir_ / "disk.img", kind.kilobytes, kind.options);
        for (const auto &[name, fill, size] : files)
            if (!test::exists(dir_ / name)) test::make_file_with(dir_ / name, text_of(fill, size));
        for (const auto &[name, fill, size] : files) test::fat_put(image, dir_ / name, name);
        RawImage raw(image.path);
        const std::vector<std::uint32_t> a = raw.chain(raw.first_cluster("A       TXT"));
        const std::vector<std::uint32_t> b = raw.chain(raw.first_cluster("B       TXT"));
        EXPECT_EQ(a.size(), 3u);
        EXPECT_EQ(b.size(), 3u);
        if (a.size() == 3 && b.size() == 3) damage.make(raw, a, b);
        raw.save();
        test::start_drives_in("C=" + dir_.path() + ";A=" + image.path, dir_.path());
        return image;
    }

    struct File {
        const char *name;
        char fill;
        std::size_t size;
    };
    static constexpr File files[] = {{"A.TXT", 'a', 1500}, {"B.TXT", 'b', 1500}, {"C.TXT", 'c', 600}};

    TempDir dir_;
};

TEST_P(CrossLinkTest, deleting_a_file_whose_chain_is_not_its_own_is_refused_and_writes_nothing) {
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        const FatImage image = damaged(damage);
        const std::string before = test::read_file(image.path);
        EXPECT_TRUE(refused_as_cross_linked("A:\\A.TXT"));
        EXPECT_TRUE(test::read_file(image.path) == before) << "zivo changed bytes of the image";

        // What another file gets from the free clusters afterwards is never B's.
        test::make_file_with(dir_ / "NEW.TXT", text_of('n', 4000));
        const bool copied = copy_in(dir_ / "NEW.TXT", "A:\\");
        EXPECT_TRUE(holds(image, "/B.TXT", text_of('b', 1500))) << "B.TXT was written over";
        if (copied) {
            EXPECT_TRUE(holds(image, "/NEW.TXT", text_of('n', 4000)));
        }
    }
}

// In a batch (F10) the damaged file is refused before any entry of it is
// marked, and the other deletions of the batch go through.
TEST_P(CrossLinkTest, a_batch_refuses_the_damaged_file_and_deletes_the_others) {
    const FatImage image = damaged(damages[0]);
    ASSERT_TRUE(dos_hold_drive(1)) << "error " << dos_extended_error();
    EXPECT_TRUE(dos_delete_file("A:\\C.TXT")) << "error " << dos_extended_error();
    EXPECT_TRUE(refused_as_cross_linked("A:\\A.TXT"));
    EXPECT_TRUE(dos_release_drive(1)) << "error " << dos_extended_error();
    std::vector<std::string> names;
    for (const test::MdirEntry &entry : test::mdir_entries(image, "")) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_TRUE(holds(image, "/B.TXT", text_of('b', 1500)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossLinkTest, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<FatKind> &kind) {
                             return std::string(kind.param.name);
                         });

}  // namespace
}  // namespace zivo

// The FAT readers against images that mkfs.fat makes and mtools fills: the
// geometry asked for, the free space mtools reports, the names it lists and
// the bytes it copied in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/directory_entry.h"
#include "platform/image/fat/fat_table.h"

namespace zivo::fat {
namespace {

// The cast to unsigned char is needed because tolower takes no negative value but EOF, and a plain
// char above 7Fh may be negative.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A whole volume held in memory. Each accessor works out its place from geometry, so
// read_boot_sector must have filled that first; the pointers returned reach into bytes and last
// only while it stays unchanged.
struct Image {
    std::string bytes;
    Geometry geometry;

    const std::uint8_t *at(std::uint64_t sector) const {
        return reinterpret_cast<const std::uint8_t *>(bytes.data()) + sector * geometry.bytes_per_sector;
    }
    const std::uint8_t *fat() const { return at(geometry.first_fat_sector); }
    std::size_t fat_bytes() const { return std::size_t{geometry.fat_sectors} * geometry.bytes_per_sector; }
    std::uint32_t entry(std::uint32_t cluster) const {
        return fat_entry(fat(), fat_bytes(), geometry.type, cluster);
    }
    // Cluster numbers begin at 2: with 4 sectors per cluster, cluster 5 starts 12 sectors past
    // first_data_sector. A number below 2 would wrap round in the 32-bit subtraction.
    const std::uint8_t *cluster(std::uint32_t number) const {
        return at(geometry.first_data_sector + std::uint64_t{number - 2} * geometry.sectors_per_cluster);
    }

    // The clusters of a chain; fails the test when it breaks.
    std::vector<std::uint32_t> chain(std::uint32_t first) const {
        std::vector<std::uint32_t> clusters;
        // A first cluster of 0 means no chain at all, as for an empty file, and gives an empty
        // list.
        for (std::uint32_t c = first; c != 0;) {
            clusters.push_back(c);
            const std::uint32_t value = entry(c);
            const Link link = classify(value, geometry.type, geometry.cluster_count);
            if (link == Link::last) break;
            EXPECT_EQ(link, Link::next) << "cluster " << c;
            // EXPECT_EQ does not leave the function, so a wrong link has to end the loop here. The
            // length limit ends a chain that runs in a circle, which would otherwise grow without
            // end.
            if (link != Link::next || clusters.size() > geometry.cluster_count) break;
            c = value;
        }
        return clusters;
    }

    // The bytes of a folder: the fixed root (first 0 on FAT12 and FAT16) or a chain.
    std::string folder(std::uint32_t first) const {
        if (first == 0 && geometry.type != FatType::fat32)
            return std::string(reinterpret_cast<const char *>(at(geometry.first_root_sector)),
                               std::size_t{geometry.root_sectors} * geometry.bytes_per_sector);
        std::string content;
        for (std::uint32_t c : chain(first == 0 ? geometry.root_cluster : first))
            content.append(reinterpret_cast<const char *>(cluster(c)), geometry.cluster_bytes);
        return content;
    }

    std::string file(const ShortEntry &entry) const {
        std::string content;
        for (std::uint32_t c : chain(entry.first_cluster))
            content.append(reinterpret_cast<const char *>(cluster(c)), geometry.cluster_bytes);
        // The chain must be as long as the size calls for and no longer, the size being rounded up
        // to whole clusters: 6149 bytes in clusters of 2048 take 4, and 0 bytes take none.
        EXPECT_EQ(content.size(), (entry.size + geometry.cluster_bytes - 1) / geometry.cluster_bytes *
                                      std::uint64_t{geometry.cluster_bytes})
            << entry.name;
        content.resize(std::min<std::size_t>(content.size(), entry.size));
        return content;
    }
};

struct Listed {
    ShortEntry entry;
    std::string name;  // the long name, else the short one
};

// The parts of a long name lie before the short entry they belong to, so they are gathered in
// long_name until that entry comes. label, when given, is written only if a label entry turns up.
std::vector<Listed> list(const Image &image, std::uint32_t first, std::string *label = nullptr) {
    const std::string bytes = image.folder(first);
    std::vector<Listed> listed;
    LongName long_name;
    long_name_reset(long_name);
    for (std::size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
        const auto *raw = reinterpret_cast<const std::uint8_t *>(bytes.data() + at);
        ShortEntry entry;
        const EntryKind kind = read_entry(raw, image.geometry.type == FatType::fat32, &entry);
        // Whatever lies behind the end mark is left unread, so stale entries there do not become
        // files.
        if (kind == EntryKind::end) break;
        if (kind == EntryKind::long_part) {
            long_name_add(long_name, raw);
            continue;
        }
        // Folders come out as this kind too, "." and ".." among them. When the gathered parts do
        // not give a name for this entry, its short name is taken.
        if (kind == EntryKind::file) {
            char name[long_name_bytes];
            listed.push_back({entry, long_name_for(long_name, entry, name) ? name : entry.name});
        } else if (kind == EntryKind::label && label != nullptr) {
            *label = entry.name;
        }
        // Any other entry ends a run of parts, so a long name left over before it cannot stick to
        // a later file.
        long_name_reset(long_name);
    }
    return listed;
}

// Compares byte for byte, case included. The result points into listed and is null when the name
// is absent, hence the ASSERT_NE before each use.
const Listed *find(const std::vector<Listed> &listed, const std::string &name) {
    for (const Listed &l : listed)
        if (l.name == name) return &l;
    return nullptr;
}

// mt19937 gives the same numbers from the same seed everywhere, so a failure repeats; each file
// has its own seed, so that two files mixed up would show.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct Made {
    const char *name;
    std::vector<std::string> options;  // of mkfs.fat
    unsigned kib;
    FatType type;
    std::uint32_t bytes_per_sector;
    std::uint32_t sectors_per_cluster;
    std::uint32_t fat_count;
    std::uint32_t root_entries;
};

TEST(FatImages, ReadAsMtoolsWroteThem) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    // The sizes put each cluster count in the range of its type, FAT12 having fewer than 4085 and
    // FAT32 at least 65525: 40960 KiB are 81920 sectors of 512 bytes, enough even after the FATs
    // are taken off.
    const Made cases[] = {
        {"FAT12 floppy", {"-F", "12", "-s", "4", "-r", "512"}, 160, FatType::fat12, 512, 4, 2, 512},
        {"FAT12 with one FAT",
         {"-F", "12", "-f", "1", "-s", "2", "-r", "224"},
         1440,
         FatType::fat12,
         512,
         2,
         1,
         224},
        {"FAT16", {"-F", "16", "-s", "1", "-r", "512"}, 16384, FatType::fat16, 512, 1, 2, 512},
        {"FAT16 of 4096-byte sectors",
         {"-F", "16", "-S", "4096", "-s", "1"},
         32768,
         FatType::fat16,
         4096,
         1,
         2,
         512},
        {"FAT32", {"-F", "32", "-s", "1"}, 40960, FatType::fat32, 512, 1, 2, 0},
    };
    for (const Made &made : cases) {
        SCOPED_TRACE(made.name);
        test::TempDir dir;
        const std::string img = dir / "disk.img";
        std::vector<std::string> options = {"-n", "ZIVO TEST"};
        options.insert(options.end(), made.options.begin(), made.options.end());
        const test::FatImage made_image = test::make_fat_image(img, static_cast<int>(made.kib), options);

        const std::uint32_t cluster_bytes = made.bytes_per_sector * made.sectors_per_cluster;
        const std::string long_name = "A Long File Name With Spaces.text";
        const std::string long_content = random_bytes(cluster_bytes * 3 + 5, 1);
        const std::string inner_content = random_bytes(cluster_bytes * 2 + 1, 2);
        test::make_file_with(dir / "readme.txt", "hello\r\n");
        test::make_file_with(dir / "empty.dat", "");
        test::make_file_with(dir / long_name, long_content);
        test::make_file_with(dir / "caf\xC3\xA9 men\xC3\xBC.txt", "caf\xC3\xA9");
        test::make_file_with(dir / "gone.bin", random_bytes(cluster_bytes + 1, 3));
        test::make_file_with(dir / "inner file.bin", inner_content);
        test::run_tool({"mcopy", "-i", img, dir / "readme.txt", dir / "gone.bin", dir / "empty.dat",
                        dir / long_name, dir / "caf\xC3\xA9 men\xC3\xBC.txt", "::/"});
        test::fat_mkdir(made_image, "/Another Folder");
        test::run_tool({"mcopy", "-i", img, dir / "inner file.bin", "::/Another Folder/"});
        // Deleted after the last copy, so that no new file takes over its entry or its clusters:
        // list has a deleted entry to pass over, and count_free has freed clusters to find.
        test::run_tool({"mdel", "-i", img, "::/gone.bin"});
        const std::string mdir_root = test::run_tool({"mdir", "-i", img, "-b", "::/"});

        Image image;
        image.bytes = test::read_file(img);
        ASSERT_EQ(image.bytes.size(), made.kib * 1024ull);
        const auto *boot = reinterpret_cast<const std::uint8_t *>(image.bytes.data());
        ASSERT_TRUE(read_boot_sector(boot, made.bytes_per_sector, image.bytes.size() / made.bytes_per_sector,
                                     &image.geometry));
        const Geometry &g = image.geometry;
        EXPECT_EQ(g.type, made.type);
        EXPECT_EQ(g.bytes_per_sector, made.bytes_per_sector);
        EXPECT_EQ(g.sectors_per_cluster, made.sectors_per_cluster);
        EXPECT_EQ(g.fat_count, made.fat_count);
        EXPECT_EQ(g.root_entries, made.root_entries);
        // Not an equality, since sectors too few for one more cluster may be left at the end.
        EXPECT_LE(g.first_data_sector + std::uint64_t{g.cluster_count} * g.sectors_per_cluster,
                  g.total_sectors);
        // No partition table in an image of one volume, though it has the signature.
        std::uint64_t first = 0, sectors = 0;
        EXPECT_FALSE(read_partition(boot, 0, &first, &sectors));

        // The free space as mtools counts it.
        const std::uint32_t free_clusters =
            count_free(image.fat(), image.fat_bytes(), g.type, g.cluster_count);
        EXPECT_EQ(std::uint64_t{free_clusters} * g.cluster_bytes, test::mdir_bytes_free(made_image));
        if (g.type == FatType::fat32) {
            // Sector 0 is the boot sector, so it cannot be the FSInfo sector. The count stored
            // there is kept apart from the FAT, and must agree with the one made by going through
            // the entries.
            ASSERT_NE(g.fsinfo_sector, 0u);
            std::uint32_t fsinfo_free = 0;
            ASSERT_TRUE(
                read_fsinfo(image.at(g.fsinfo_sector), g.bytes_per_sector, g.cluster_count, &fsinfo_free));
            EXPECT_EQ(fsinfo_free, free_clusters);
        }

        // The root folder lists what mtools lists, and the files hold what was copied.
        std::string label;
        const std::vector<Listed> root = list(image, 0, &label);
        EXPECT_EQ(label, "ZIVO TEST");
        // Sets leave the order out of the comparison, and lower() the case: list gives README.TXT
        // where the file copied in was readme.txt.
        std::set<std::string> ours, theirs;
        for (const Listed &l : root) ours.insert(lower(l.name));
        for (std::size_t start = 0, end; (end = mdir_root.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string path = mdir_root.substr(start, end - start);
            // Only lines that hold a path count, and a folder ends in a slash: "::/Another
            // Folder/" becomes "another folder".
            if (path.rfind("::/", 0) != 0) continue;
            path = path.substr(3);
            if (!path.empty() && path.back() == '/') path.pop_back();
            theirs.insert(lower(path));
        }
        EXPECT_EQ(ours, theirs);
        const Listed *readme = find(root, "README.TXT");
        ASSERT_NE(readme, nullptr);
        EXPECT_EQ(image.file(readme->entry), "hello\r\n");
        const Listed *empty = find(root, "EMPTY.DAT");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->entry.first_cluster, 0u);
        EXPECT_EQ(empty->entry.size, 0u);
        const Listed *big = find(root, long_name);
        ASSERT_NE(big, nullptr);
        // The blanks go, six letters stay in front of ~1, and the extension is cut to three.
        EXPECT_STREQ(big->entry.name, "ALONGF~1.TEX");
        EXPECT_EQ(image.file(big->entry), long_content);
        const Listed *accented = find(root, "caf\xC3\xA9 men\xC3\xBC.txt");
        ASSERT_NE(accented, nullptr);
        // \202 is 82h, the small e with acute accent in the DOS code page, while the entry holds
        // its capital, 90h: the match ignores case for accented letters too.
        EXPECT_TRUE(short_name_matches("caf\202me~1.txt", accented->entry));

        // A subfolder: "." and ".." point at it and at the root (0), and its file is whole.
        const Listed *folder = find(root, "Another Folder");
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->entry.attribute & 0x10, 0x10);
        const std::vector<Listed> inside = list(image, folder->entry.first_cluster);
        ASSERT_EQ(inside.size(), 3u);
        EXPECT_EQ(inside[0].name, ".");
        EXPECT_EQ(inside[0].entry.first_cluster, folder->entry.first_cluster);
        EXPECT_EQ(inside[1].name, "..");
        EXPECT_EQ(inside[1].entry.first_cluster, 0u);
        EXPECT_EQ(inside[2].name, "inner file.bin");
        EXPECT_EQ(image.file(inside[2].entry), inner_content);
    }
}

}  // namespace
}  // namespace zivo::fat

// What the codec refuses on a damaged volume or one another program wrote:
// a chain to be freed that loops, runs past the volume or is shared gives
// cross_linked, an entry whose slots changed since it was found gives
// changed, both with nothing written; a copy takes no cluster that a chain
// claims; and the free count stays right through copies and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fat_codec_fixture.h"
#include "fixture.h"

namespace zivo::fat_test {
namespace {

using test::TempDir;

// A.BIN and B.BIN of three clusters each, C.BIN of one, and KEEP.TXT.
struct Damageable {
    TempDir dir;
    FatImage image;
    // Bytes in one cluster, not a cluster number: the tests size their data by it so that each
    // chain has a known length.
    std::uint32_t cluster = 0;

    // Contents are exact multiples of the cluster size, so A.BIN and B.BIN get chains of exactly
    // three links and the damage below can index chain[0] to chain[2]. KEEP.TXT, at four bytes,
    // takes one cluster.
    explicit Damageable(const FatKind &kind) {
        image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
        // The volume opened here is a temporary, gone at the end of the statement, before
        // put_files changes the image.
        cluster = open_volume(image.path)->geometry().cluster_bytes;
        put_files(image, dir.path(),
                  {{"A.BIN", pattern(3 * cluster, 1)},
                   {"B.BIN", pattern(3 * cluster, 2)},
                   {"C.BIN", pattern(cluster, 3)},
                   {"KEEP.TXT", "keep"}});
    }
};

// Looks the entry up afresh on each call, so the deletion gets the slots as they are now. A name
// that is not found gives broken, a result no test here expects, so a missing file can't pass for
// a refusal.
fat::Result delete_named(const std::shared_ptr<fat::Volume> &volume, const std::string &name) {
    fat::FolderEntry entry;
    std::uint32_t folder = 0;
    if (!find_entry(volume, 0, name, &entry, &folder)) return fat::Result::broken;
    return fat::delete_entry(*volume, folder, entry);
}

TEST(FatClaims, AChainThatLoopsLeavesTheVolumeOrIsSharedIsNeverFreed) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    struct Case {
        const char *name;
        // Gets the first clusters of A.BIN and B.BIN as they were before the damage, and changes
        // only the bytes held in FatBytes; the caller saves them.
        std::function<void(FatBytes &, std::uint64_t a, std::uint64_t b)> damage;
        std::vector<std::string> refused;  // deleting these gives cross_linked
    };
    const Case cases[] = {
        {"B's chain joins A's",
         [](FatBytes &f, std::uint64_t a, std::uint64_t b) {
             const auto ca = f.chain(static_cast<std::uint32_t>(a));
             const auto cb = f.chain(static_cast<std::uint32_t>(b));
             // If A is 2, 3, 4 and B is 5, 6, 7, B now runs 5, 3, 4. Freeing either file would
             // free clusters 3 and 4 under the other, so both deletions must be refused.
             f.set_link(cb[0], ca[1]);
         },
         {"A.BIN", "B.BIN"}},
        {"B starts inside A",
         [](FatBytes &f, std::uint64_t a, std::uint64_t) {
             // Here the FAT itself stays sound and only the entry is wrong: with A at 2, 3, 4, B's
             // entry starts at 3. The sharing shows only when the entries of both files are
             // compared. The name is the padded 8+3 form stored on disk.
             f.set_first_cluster(f.root_entry("B       BIN"), f.chain(static_cast<std::uint32_t>(a))[1]);
         },
         {"A.BIN", "B.BIN"}},
        {"A loops back to its first cluster",
         [](FatBytes &f, std::uint64_t a, std::uint64_t) {
             const auto ca = f.chain(static_cast<std::uint32_t>(a));
             // The last link replaces the end mark, so 2, 3, 4 goes back to 2 and a walk without a
             // bound would not stop.
             f.set_link(ca[2], ca[0]);
         },
         {"A.BIN"}},
        {"A links to itself",
         [](FatBytes &f, std::uint64_t a, std::uint64_t) {
             const auto ca = f.chain(static_cast<std::uint32_t>(a));
             // The chain reads 2, 3, 3, 3 and so on. It doesn't come back to its first cluster, so
             // comparing each link with the start alone would miss this loop.
             f.set_link(ca[1], ca[1]);
         },
         {"A.BIN"}},
        {"A runs past the volume",
         [](FatBytes &f, std::uint64_t a, std::uint64_t) {
             // Data clusters are numbered from 2, so a volume of 100 clusters ends at 101 and this
             // link would say 110. The first two clusters of the chain are still good, yet none of
             // them may be freed.
             f.set_link(f.chain(static_cast<std::uint32_t>(a))[1], f.geometry.cluster_count + 10);
         },
         {"A.BIN"}},
        {"A's entry starts past the volume",
         [](FatBytes &f, std::uint64_t, std::uint64_t) {
             // The very first cluster is out of range, so there is no valid link to follow at all.
             f.set_first_cluster(f.root_entry("A       BIN"), f.geometry.cluster_count + 5);
         },
         {"A.BIN"}},
    };
    for (const FatKind &kind : fat_kinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            // A new image for each case, so that one kind of damage doesn't add to another.
            Damageable d(kind);
            {
                FatBytes f(d.image.path);
                const auto volume = open_volume(d.image.path);
                fat::FolderEntry ea;
                fat::FolderEntry eb;
                ASSERT_TRUE(find_entry(volume, 0, "A.BIN", &ea));
                ASSERT_TRUE(find_entry(volume, 0, "B.BIN", &eb));
                c.damage(f, ea.entry.first_cluster, eb.entry.first_cluster);
                f.save();
            }
            // Opened after the save, so this volume has seen nothing but the damaged FAT and
            // entries.
            const auto volume = open_volume(d.image.path);
            IoLog log;
            log.attach(*volume);
            for (const std::string &name : c.refused)
                EXPECT_EQ(delete_named(volume, name), fat::Result::cross_linked) << name;
            // Flushes are logged as records too, so zero means neither a write nor a flush. This
            // must be checked before the sound files are deleted, since those deletions do write.
            EXPECT_EQ(log.records.size(), 0u) << "nothing written";
            // A file whose chain is sound is deleted as ever.
            EXPECT_EQ(delete_named(volume, "C.BIN"), fat::Result::ok);
            EXPECT_EQ(delete_named(volume, "KEEP.TXT"), fat::Result::ok);
        }
    }
}

TEST(FatClaims, ACopyTakesNoClusterThatAChainClaims) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        Damageable d(kind);
        std::vector<std::uint32_t> claimed;
        {
            // A's and C's clusters are marked free in the FAT, their entries
            // still claim them: the first free clusters of the volume.
            const auto volume = open_volume(d.image.path);
            fat::FolderEntry a;
            fat::FolderEntry c;
            ASSERT_TRUE(find_entry(volume, 0, "A.BIN", &a));
            ASSERT_TRUE(find_entry(volume, 0, "C.BIN", &c));
            FatBytes f(d.image.path);
            // The chain has to be read before its links are zeroed, as the zeros wipe out the way
            // from one cluster to the next.
            claimed = f.chain(a.entry.first_cluster);
            // C.BIN has a single cluster, so its first one is its whole chain.
            claimed.push_back(c.entry.first_cluster);
            for (const std::uint32_t cluster : claimed) f.set_link(cluster, 0);
            if (f.geometry.fsinfo_sector != 0) {
                // Where FSInfo says the search for free clusters starts: the first cluster.
                std::uint8_t *hint =
                    f.at(std::uint64_t{f.geometry.fsinfo_sector} * f.geometry.bytes_per_sector + 492);
                // The number 2, low byte first, is the first data cluster. With a later hint the
                // search could pass over the claimed clusters, and the test would succeed without
                // having tried them.
                hint[0] = 2;
                hint[1] = hint[2] = hint[3] = 0;
            }
            f.save();
        }
        const auto volume = open_volume(d.image.path);
        // Both ways of choosing clusters are tried on the same open volume: a size told before,
        // and 0 for one not known. NEW1.BIN is still there when NEW2.BIN is copied.
        for (const bool known_size : {true, false}) {
            const std::string data = pattern(6 * d.cluster, 7);
            const std::string name = known_size ? "NEW1.BIN" : "NEW2.BIN";
            fat::NewFile file;
            ASSERT_EQ(
                fat::begin_new_file(volume, 0, name.c_str(), nullptr, known_size ? data.size() : 0, file),
                fat::Result::ok);
            // Pieces of 1000 bytes don't line up with clusters, so writes start and end inside
            // them. With clusters of 512 bytes the 3072 bytes go as 1000, 1000, 1000 and 72.
            for (std::size_t at = 0; at < data.size(); at += 1000)
                ASSERT_EQ(fat::write_new_file(file, data.data() + at,
                                              std::min<std::size_t>(1000, data.size() - at)),
                          fat::Result::ok);
            ASSERT_EQ(fat::commit_new_file(file, 0, 0x20), fat::Result::ok);
            fat::FolderEntry made;
            ASSERT_TRUE(find_entry(volume, 0, name, &made));
            // Read again from the image after the commit, so the chain checked is the one on disk
            // and not what the volume remembers.
            FatBytes f(d.image.path);
            const std::vector<std::uint32_t> chain = f.chain(made.entry.first_cluster);
            // Also keeps the loop below from passing on an empty chain.
            EXPECT_EQ(chain.size(), 6u);
            for (const std::uint32_t cluster : chain)
                EXPECT_EQ(std::count(claimed.begin(), claimed.end(), cluster), 0)
                    << name << " took " << cluster;
            EXPECT_TRUE(test::mtype_of(d.image, "/" + name) == data);
        }
    }
}

TEST(FatClaims, AChainAnotherProgramDamagedAfterTheWalkIsStillNeverFreed) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        // The default limits, then a FAT that is not held whole but read through two windows of
        // 512 bytes. The refusal must not depend on which of them is in use.
        for (const fat::FatLimits limits : {fat::FatLimits{}, fat::FatLimits{0, 512, 2}}) {
            SCOPED_TRACE(std::string(kind.name) + (limits.whole_fat_bytes == 0 ? ", FAT in windows" : ""));
            Damageable d(kind);
            const auto volume = open_volume(d.image.path, limits);
            // The first deletion walks the volume for its claims.
            ASSERT_EQ(delete_named(volume, "C.BIN"), fat::Result::ok);
            {
                FatBytes f(d.image.path);
                fat::FolderEntry a;
                fat::FolderEntry b;
                ASSERT_TRUE(find_entry(volume, 0, "A.BIN", &a));
                ASSERT_TRUE(find_entry(volume, 0, "B.BIN", &b));
                // The volume stays open while its image changes beneath it. What it learned in the
                // first deletion had A and B apart; now B's first cluster leads to A's second.
                f.set_link(b.entry.first_cluster, f.chain(a.entry.first_cluster)[1]);
                f.save();
            }
            IoLog log;
            // Attached only now, because the deletion of C.BIN above has written to the image.
            log.attach(*volume);
            EXPECT_EQ(delete_named(volume, "B.BIN"), fat::Result::cross_linked);
            EXPECT_EQ(delete_named(volume, "A.BIN"), fat::Result::cross_linked);
            EXPECT_EQ(log.records.size(), 0u) << "nothing written";
        }
    }
}

TEST(FatClaims, AnEntryAnotherProgramChangedSinceItWasFoundIsLeftAlone) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    struct Case {
        const char *name;
        std::function<void(const FatImage &, const std::string &dir)> change;
    };
    const Case cases[] = {
        {"its attribute", [](const FatImage &image,
                             const std::string &) { test::fat_attrib(image, "+h", "A Long Name.txt"); }},
        {"its name",
         [](const FatImage &image, const std::string &) {
             test::run_tool({"mren", "-i", image.mtools(), "::A Long Name.txt", "::Another Name.txt"});
         }},
        {"another file in its place",
         [](const FatImage &image, const std::string &dir) {
             // The name is the same again, so comparing names would not tell the two files apart;
             // the size has gone from 3000 bytes to 5.
             test::run_tool({"mdel", "-i", image.mtools(), "::A Long Name.txt"});
             put_files(image, dir, {{"A Long Name.txt", "other"}});
         }},
        {"a character of its long name",
         [](const FatImage &image, const std::string &) {
             FatBytes f(image.path);
             const std::uint64_t short_entry = f.root_entry("ALONGN~1TXT");
             // Long name slots of 32 bytes stand before the short entry in reverse order, so the
             // nearest one holds the first 13 of the 15 characters, starting at its byte 1. The
             // short entry is untouched, and the name still matches when case is ignored.
             f.at(short_entry - 32)[1] = 'a';  // 'A' of the first piece
             f.save();
         }},
    };
    for (const FatKind &kind : fat_kinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            TempDir dir;
            const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
            put_files(image, dir.path(), {{"A Long Name.txt", pattern(3000, 1)}});
            const auto volume = open_volume(image.path);
            fat::FolderEntry found;
            std::uint32_t folder = 0;
            // This copy of the entry, taken before the change, is what all three refused calls
            // below are given.
            ASSERT_TRUE(find_entry(volume, 0, "A Long Name.txt", &found, &folder));
            c.change(image, dir.path());
            IoLog log;
            log.attach(*volume);
            EXPECT_EQ(fat::delete_entry(*volume, folder, found), fat::Result::changed);
            EXPECT_EQ(fat::set_entry_attribute(*volume, folder, found, 0x21), fat::Result::changed);
            fat::NewFile file;
            // Passing the found entry asks for that file to be replaced; the stale copy must be
            // refused here, before any data is taken.
            EXPECT_EQ(fat::begin_new_file(volume, folder, "A Long Name.txt", &found, 10, file),
                      fat::Result::changed);
            EXPECT_EQ(log.records.size(), 0u) << "nothing written";
            // Found again, it is what it is now.
            fat::FolderReader reader(volume, 0);
            // Read by position, since after the renaming the old name finds nothing. The image has
            // only this one file, so the first entry is it, and found now holds its present slots.
            ASSERT_EQ(reader.next(&found), fat::FolderReader::Read::entry);
            EXPECT_EQ(fat::set_entry_attribute(*volume, folder, found, 0x21), fat::Result::ok);
        }
    }
}

TEST(FatClaims, TheFreeCountStaysRightThroughCopiesAndDeletions) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        for (const fat::FatLimits limits : {fat::FatLimits{}, fat::FatLimits{0, 512, 2}}) {
            SCOPED_TRACE(std::string(kind.name) + (limits.whole_fat_bytes == 0 ? ", FAT in windows" : ""));
            Damageable d(kind);
            const auto volume = open_volume(d.image.path, limits);
            std::vector<std::string> names;
            for (int k = 0; k < 6; ++k) {
                // Sizes known and not, a size that says more than comes, an empty file.
                const std::string name = "File number " + std::to_string(k) + ".dat";
                // Apart from the empty last file, all but the first end inside a cluster. With
                // clusters of 512 bytes, k = 3 gives 2048 + 51 = 2099 bytes, which take five
                // clusters.
                const std::string data =
                    pattern(k == 5 ? 0 : d.cluster * (k + 1) + 17 * k, static_cast<unsigned>(k));
                // Even k tell the true size, 1 and 5 tell none, and 3 tells five clusters too
                // many: 4659 bytes for 2099, or ten clusters where five are used. The five left
                // over must count as free again.
                const std::uint64_t expected = k % 2 == 0 ? data.size()
                                               : k == 3   ? data.size() + 5 * d.cluster
                                                          : 0;
                fat::NewFile file;
                ASSERT_EQ(fat::begin_new_file(volume, 0, name.c_str(), nullptr, expected, file),
                          fat::Result::ok);
                ASSERT_EQ(fat::write_new_file(file, data.data(), data.size()), fat::Result::ok);
                ASSERT_EQ(fat::commit_new_file(file, 0, 0x20), fat::Result::ok);
                names.push_back(name);
            }
            // A file of this codec's with no size told, one with its size told, one that mtools
            // wrote, and the empty one.
            for (const std::string &name : {names[1], names[4], std::string("B.BIN"), names[5]})
                ASSERT_EQ(delete_named(volume, name), fat::Result::ok) << name;
            // The next two deletions run between hold and release; the count and the outside tools
            // look at the volume only after the release.
            ASSERT_EQ(volume->hold(), fat::Result::ok);
            ASSERT_EQ(delete_named(volume, names[0]), fat::Result::ok);
            ASSERT_EQ(delete_named(volume, "A.BIN"), fat::Result::ok);
            ASSERT_EQ(volume->release(), fat::Result::ok);
            EXPECT_EQ(test::fsck_complaints(d.image), "");
            std::uint32_t free = 0;
            ASSERT_EQ(volume->free_clusters(&free), fat::Result::ok);
            // Widened to 64 bits before the multiplication, so that the bytes can't overflow 32
            // bits.
            EXPECT_EQ(std::uint64_t{free} * d.cluster, test::mdir_bytes_free(d.image));
            // Four files at first and six copied make ten; six deletions leave C.BIN, KEEP.TXT and
            // the copies 2 and 3.
            EXPECT_EQ(test::mdir_entries(d.image, "").size(), 4u);
        }
    }
}

}  // namespace
}  // namespace zivo::fat_test

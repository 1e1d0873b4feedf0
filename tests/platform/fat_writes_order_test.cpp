// The order in which the codec writes an image: a deletion writes its short
// entry's sector first (with the long-name slots that share it), then the
// rest of its long name, then every FAT copy; a new file its data, every
// FAT copy, then its slots with the short entry's sector last; a
// replacement frees the old chain last. A kill after any write leaves each
// file gone or whole with its long name, and fsck.fat finding no more than
// the dirty bit, lost clusters, a wrong free count, FATs that differ or
// long-name slots whose file is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fat_codec_fixture.h"
#include "fixture.h"

namespace zivo::fat_test {
namespace {

using test::TempDir;

const std::string spanning = "A Long Name That Spans Sectors.txt";  // three long-name slots
const std::string within = "Within One Sector.txt";                 // two

// Fourteen one-slot entries, then `spanning` in slots 14 to 17 (its short
// entry and last long-name slot in the root's second sector, on FAT32 its
// second cluster), then `within` in slots 18 to 20.
FatImage make_image(const FatKind &kind, const TempDir &dir, std::uint32_t *cluster_bytes) {
    const FatImage image = test::make_fat_image(dir / "disk.img", kind.kilobytes, kind.options);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= 14; ++i)
        files.emplace_back("F" + std::to_string(100 + i).substr(1) + ".TXT", "file " + std::to_string(i));
    put_files(image, dir.path(), files);
    const auto volume = open_volume(image.path);
    *cluster_bytes = volume->geometry().cluster_bytes;
    put_files(image, dir.path(), {{spanning, pattern(3 * *cluster_bytes - 7, 1)}});
    put_files(image, dir.path(), {{within, pattern(*cluster_bytes + 1, 2)}});
    return image;
}

// Names each write by what it changes, runs of the same name once: the
// state byte ("dirty", "clean"), a FAT copy ("fat1"), FSInfo, root slots
// ("slots14-15", or "slot17.11" for bytes inside one), data, and flushes.
struct Labeller {
    fat::Geometry g;
    std::vector<std::uint64_t> root_slots;

    explicit Labeller(const std::string &path) {
        const auto volume = open_volume(path);
        g = volume->geometry();
        fat::SlotCursor cursor(*volume, 0);
        for (std::uint32_t slot = 0; slot < 32 && cursor.seek(slot) == fat::Result::ok; ++slot)
            root_slots.push_back(cursor.position());
    }

    std::string label(const IoRecord &r) const {
        if (r.flush) return "flush";
        const std::uint64_t state = g.type == fat::FatType::fat32 ? 0x41 : 0x25;
        if (r.offset == state && r.bytes.size() == 1) return (r.bytes[0] & 1) != 0 ? "dirty" : "clean";
        const std::uint64_t fat = std::uint64_t{g.first_fat_sector} * g.bytes_per_sector;
        const std::uint64_t fat_bytes = std::uint64_t{g.fat_sectors} * g.bytes_per_sector;
        for (std::uint32_t copy = 0; copy < g.fat_count; ++copy)
            if (r.offset >= fat + copy * fat_bytes && r.offset < fat + (copy + 1) * fat_bytes)
                return "fat" + std::to_string(copy + 1);
        if (g.fsinfo_sector != 0 && r.offset == std::uint64_t{g.fsinfo_sector} * g.bytes_per_sector)
            return "fsinfo";
        for (std::size_t slot = 0; slot < root_slots.size(); ++slot) {
            if (r.offset < root_slots[slot] || r.offset >= root_slots[slot] + 32) continue;
            if (r.offset != root_slots[slot] || r.bytes.size() % 32 != 0)
                return "slot" + std::to_string(slot) + "." + std::to_string(r.offset - root_slots[slot]);
            return "slots" + std::to_string(slot) + "-" + std::to_string(slot + r.bytes.size() / 32 - 1);
        }
        return "data";
    }

    std::string sequence(const IoLog &log) const {
        std::string out;
        std::string last;
        for (const IoRecord &r : log.records) {
            const std::string name = label(r);
            if (name == last && name != "flush") continue;
            out += (out.empty() ? "" : " ") + name;
            last = name;
        }
        return out;
    }
};

TEST(FatWritesOrder, EachChangeWritesItsPartsInTheOrderThatSurvivesACrash) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        std::uint32_t cluster = 0;
        const FatImage image = make_image(kind, dir, &cluster);
        const Labeller labeller(image.path);
        const std::string fsinfo = kind.name == std::string("FAT32") ? " fsinfo" : "";
        struct Case {
            const char *name;
            std::function<fat::Result(const std::shared_ptr<fat::Volume> &)> change;
            std::string sequence;
        };
        const auto remove = [](const std::string &name) {
            return [name](const std::shared_ptr<fat::Volume> &volume) {
                fat::FolderEntry entry;
                std::uint32_t folder = 0;
                EXPECT_TRUE(find_entry(volume, 0, name, &entry, &folder)) << name;
                return fat::delete_entry(*volume, folder, entry);
            };
        };
        const Case cases[] = {
            {"a long name over two sectors", remove(spanning),
             "dirty flush slots16-17 slots14-15 flush fat1 fat2" + fsinfo + " flush clean flush"},
            {"a long name in one sector", remove(within),
             "dirty flush slots18-20 flush fat1 fat2" + fsinfo + " flush clean flush"},
            {"a new file in the slots they left",
             [&](const std::shared_ptr<fat::Volume> &volume) {
                 fat::NewFile file;
                 fat::Result r = fat::begin_new_file(volume, 0, spanning.c_str(), nullptr, 2 * cluster, file);
                 const std::string data = pattern(2 * cluster, 3);
                 if (r == fat::Result::ok) r = fat::write_new_file(file, data.data(), data.size());
                 return r == fat::Result::ok ? fat::commit_new_file(file, 0, 0x20) : r;
             },
             "dirty data flush fat1 fat2" + fsinfo + " flush slots14-15 slots16-17 flush clean flush"},
            {"a replacement",
             [&](const std::shared_ptr<fat::Volume> &volume) {
                 fat::FolderEntry old;
                 EXPECT_TRUE(find_entry(volume, 0, "F01.TXT", &old));
                 fat::NewFile file;
                 fat::Result r = fat::begin_new_file(volume, 0, "F01.TXT", &old, 2 * cluster, file);
                 const std::string data = pattern(2 * cluster, 4);
                 if (r == fat::Result::ok) r = fat::write_new_file(file, data.data(), data.size());
                 return r == fat::Result::ok ? fat::commit_new_file(file, 0, 0x20) : r;
             },
             "dirty data flush fat1 fat2" + fsinfo + " flush slots0-0 flush fat1 fat2" + fsinfo +
                 " flush clean flush"},
            {"an attribute",
             [](const std::shared_ptr<fat::Volume> &volume) {
                 fat::FolderEntry entry;
                 EXPECT_TRUE(find_entry(volume, 0, "F02.TXT", &entry));
                 return fat::set_entry_attribute(*volume, 0, entry, 0x21);
             },
             "dirty flush slot1.11 flush clean flush"},
        };
        for (const Case &c : cases) {
            const auto volume = open_volume(image.path);
            IoLog log;
            log.attach(*volume);
            EXPECT_EQ(c.change(volume), fat::Result::ok) << c.name;
            EXPECT_EQ(labeller.sequence(log), c.sequence) << c.name;
        }
        EXPECT_EQ(test::fsck_complaints(image), "");
    }
}

// What a kill left of a file in the root: "gone", "whole N" with the Nth
// of the contents it may have, or what is wrong; and an entry without the
// long name it should have is wrong too.
std::string state_of(const std::string &path, const std::string &long_name,
                     const std::vector<std::string> &contents) {
    const FatImage image{path};
    std::string state = "gone";
    for (const test::MdirEntry &e : test::mdir_entries(image, "")) {
        const bool plain = e.name.size() == 7 && e.name[0] == 'F' && e.name.substr(3) == ".TXT";
        if (e.long_name.empty() && !plain) return "an entry without its long name: " + e.name;
        if (e.long_name != long_name) continue;
        const std::string content = test::mtype_of(image, "/" + long_name);
        state = "broken";
        for (std::size_t k = 0; k < contents.size(); ++k)
            if (e.size == contents[k].size() && content == contents[k]) state = "whole " + std::to_string(k);
    }
    return state;
}

TEST(FatWritesOrder, AKillAfterAnyWriteLeavesEachFileGoneOrWhole) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        std::uint32_t cluster = 0;
        const FatImage image = make_image(kind, dir, &cluster);
        const std::string spanning_data = pattern(3 * cluster - 7, 1);
        const std::string within_data = pattern(cluster + 1, 2);
        const std::string created = "A New File That Spans Sectors.bin";
        const std::string created_data = pattern(4 * cluster + 3, 5);
        const std::string replacing_data = pattern(3 * cluster, 6);
        const auto write_file = [](const std::shared_ptr<fat::Volume> &volume, const std::string &name,
                                   const fat::FolderEntry *replaced, const std::string &data) {
            fat::NewFile file;
            fat::Result r = fat::begin_new_file(volume, 0, name.c_str(), replaced, data.size(), file);
            if (r == fat::Result::ok) r = fat::write_new_file(file, data.data(), data.size());
            return r == fat::Result::ok ? fat::commit_new_file(file, 0, 0x20) : r;
        };
        struct Step {
            const char *name;
            std::function<fat::Result(const std::shared_ptr<fat::Volume> &)> change;
            std::string file;
            std::vector<std::string> contents;
            std::vector<std::string> may_be;  // what a kill may leave of it, before first and after last
        };
        // One after another, each from what the one before left: the new
        // file goes into the slots the deletion freed, over two sectors.
        const Step steps[] = {
            {"deleting",
             [&](const std::shared_ptr<fat::Volume> &volume) {
                 fat::FolderEntry entry;
                 EXPECT_TRUE(find_entry(volume, 0, spanning, &entry));
                 return fat::delete_entry(*volume, 0, entry);
             },
             spanning,
             {spanning_data},
             {"whole 0", "gone"}},
            {"creating",
             [&](const std::shared_ptr<fat::Volume> &volume) {
                 return write_file(volume, created, nullptr, created_data);
             },
             created,
             {created_data},
             {"gone", "whole 0"}},
            {"replacing",
             [&](const std::shared_ptr<fat::Volume> &volume) {
                 fat::FolderEntry old;
                 EXPECT_TRUE(find_entry(volume, 0, within, &old));
                 return write_file(volume, within, &old, replacing_data);
             },
             within,
             {within_data, replacing_data},
             {"whole 0", "whole 1"}},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            const std::string before = test::read_file(image.path);
            IoLog log;
            {
                const auto volume = open_volume(image.path);
                log.attach(*volume);
                ASSERT_EQ(step.change(volume), fat::Result::ok);
            }
            const std::string killed = dir / "killed.img";
            log.replay_each(before, killed, [&](std::size_t k) {
                EXPECT_EQ(unexpected_fsck(killed), "") << "killed after write " << k;
                const std::string state = state_of(killed, step.file, step.contents);
                const std::string expected = k == 0              ? step.may_be.front()
                                             : k == log.writes() ? step.may_be.back()
                                                                 : "";
                if (!expected.empty())
                    EXPECT_EQ(state, expected) << "killed after write " << k;
                else
                    EXPECT_TRUE(state == step.may_be.front() || state == step.may_be.back())
                        << "killed after write " << k << ": " << state;
            });
            EXPECT_TRUE(log.replayed(before, log.writes()) == test::read_file(image.path));
        }
        EXPECT_EQ(test::fsck_complaints(image), "");
    }
}

}  // namespace
}  // namespace zivo::fat_test

// Deletion and attributes on drives that are FAT images, on FAT12, FAT16 and
// FAT32, and a seeded run of every kind of write on a small volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image_writes_fixture.h"

namespace zivo::image_writes_test {
namespace {

// The host side lays out each volume, the DOS calls delete from it, and the host tools then read
// the same image back, so an error in this FAT code cannot hide behind its own reading. The second
// half makes the calls that must fail and compares the whole image before and after them.
TEST_F(ImageWritesTest, DeleteFreesTheEntryItsLongNameAndItsChain) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        const std::uint32_t cluster = kind.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        // The sizes settle the sum checked below: 5 clusters and 1 byte take 6 clusters, the
        // long-named file takes exactly 3, and the inner file of one cluster and 1 byte takes 2.
        put(image, std::string(5 * cluster + 1, 'a'), "AB.TXT");
        put(image, std::string(3 * cluster, 'l'), "My Long Name.bin");
        put(image, "", "EMPTY.TXT");
        put(image, "r", "READONLY.TXT");
        put(image, "k", "KEEP.TXT");
        test::fat_mkdir(image, "SUB");
        put(image, std::string(cluster + 1, 'i'), "SUB/Inner Long File.txt");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        map(image);
        // Measured once everything is in place, so the later difference comes from the deleted
        // chains alone; SUB and the one-byte files count in both figures.
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        // The listing has to come before the deletes, as its record carries the identity that
        // dos_delete_file_if_unchanged compares with the file on the volume.
        const Listing ab = find_all("A:\\AB.TXT");
        ASSERT_EQ(ab.records.size(), 1u);

        EXPECT_TRUE(dos_delete_file("A:\\my long name.BIN")) << "by its long name, in any case";
        EXPECT_TRUE(dos_delete_file("A:\\EMPTY.TXT")) << "a file without a chain";
        EXPECT_TRUE(dos_delete_file("A:\\SUB\\INNERL~1.TXT")) << "by its short name";
        EXPECT_TRUE(dos_delete_file_if_unchanged("A:\\AB.TXT", ab.records[0].identity));

        EXPECT_EQ(test::fsck_complaints(image), "");
        // The three survivors stand in the order in which they were put there, so freeing entries
        // before and between them must not move them.
        EXPECT_EQ(names_of(test::mdir_entries(image, "")),
                  (std::vector<std::string>{"READONLY.TXT", "KEEP.TXT", "SUB"}));
        EXPECT_EQ(names_of(test::mdir_entries(image, "SUB")), (std::vector<std::string>{".", ".."}));
        // 6 clusters of AB.TXT, 3 of the long-named file and 2 of the inner file make 11;
        // EMPTY.TXT adds nothing. A chain freed only in part would show here as a smaller gain.
        EXPECT_EQ(test::mdir_bytes_free(image), free_before + (6 + 3 + 2) * std::uint64_t{cluster})
            << "every cluster of the chains is free again";
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free));
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image));

        // What is refused changes nothing.
        const std::string before = test::read_file(image.path);
        struct Refusal {
            const char *path;
            std::int16_t error;
        };
        // A last name that is missing and a folder that is missing on the way give different
        // errors, while a folder given as a file is refused just as a read-only file is.
        const Refusal refusals[] = {
            {"A:\\READONLY.TXT", error_access_denied},
            {"A:\\SUB", error_access_denied},
            {"A:\\NOSUCH.TXT", error_file_not_found},
            {"A:\\NOSUCH\\X.TXT", error_path_not_found},
        };
        for (const Refusal &r : refusals) {
            EXPECT_FALSE(dos_delete_file(r.path)) << r.path;
            EXPECT_EQ(dos_extended_error(), r.error) << r.path;
        }
        // KEEP.TXT would match the pattern, so a delete that expanded it would remove a file and
        // change the image.
        EXPECT_FALSE(dos_delete_file("A:\\*.TXT")) << "a pattern";
        // One comparison covers all five refusals. It is written as EXPECT_TRUE on the equality
        // because EXPECT_EQ would print both images on a failure.
        EXPECT_TRUE(test::read_file(image.path) == before);
    }
}

TEST_F(ImageWritesTest, AttributesAreRewrittenAsAsked) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        put(image, "ab", "AB.TXT");
        put(image, "r", "READONLY.TXT");
        put(image, "long", "My Long Name.bin");
        test::fat_mkdir(image, "SUB");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        map(image);
        struct Case {
            const char *path;
            const char *mtools_path;
            std::uint16_t attributes;
        };
        // The cases run in order on one image, each starting from what the last one left. AB.TXT
        // goes from read-only and archive to hidden and system and then to 0, so the call must
        // replace the old bits rather than add to them, and must work on a file that is read-only.
        const Case cases[] = {
            {"A:\\AB.TXT", "/AB.TXT", attr_read_only | attr_archive},
            {"A:\\READONLY.TXT", "/READONLY.TXT", attr_archive},
            {"A:\\AB.TXT", "/AB.TXT", attr_hidden | attr_system},
            {"A:\\AB.TXT", "/AB.TXT", 0},
            {"A:\\my long name.bin", "/MYLONG~1.BIN", attr_read_only | attr_hidden},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.attributes));
            EXPECT_TRUE(dos_set_attributes(c.path, c.attributes));
            // The attributes are read twice, by the host tool and then by the DOS call, so a bit
            // written wrongly and read back with the same mistake still fails.
            EXPECT_EQ(test::mattrib_of(image, c.mtools_path), c.attributes);
            std::uint16_t read = 0;
            EXPECT_TRUE(dos_get_attributes(c.path, &read));
            EXPECT_EQ(read, c.attributes);
            EXPECT_EQ(test::fsck_complaints(image), "");
        }
        // Hidden and system keep it out of a plain search; the long name stays.
        EXPECT_EQ(names_of(find_all("A:\\*.*", 0)), (std::vector<std::string>{"AB.TXT", "READONLY.TXT"}));
        // Index 2 is the third entry made, after AB.TXT and READONLY.TXT; the host listing shows
        // it although it is hidden by now.
        EXPECT_EQ(test::mdir_entries(image, "").at(2).long_name, "My Long Name.bin");
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");

        // A folder keeps being one, whatever else it takes.
        if (dos_set_attributes("A:\\SUB", attr_hidden)) {
            std::uint16_t read = 0;
            EXPECT_TRUE(dos_get_attributes("A:\\SUB", &read));
            EXPECT_EQ(read, attr_directory | attr_hidden);
            EXPECT_EQ(test::fsck_complaints(image), "");
        }

        // Read-only now means it: no deletion, no writing over it.
        ASSERT_TRUE(dos_set_attributes("A:\\AB.TXT", attr_read_only));
        const std::string before = test::read_file(image.path);
        EXPECT_FALSE(dos_delete_file("A:\\AB.TXT"));
        EXPECT_EQ(dos_extended_error(), error_access_denied);
        // The refusal must come from the open itself: mode "w" empties a file, so a later check
        // would already have changed the image compared below.
        EXPECT_EQ(dos_open_text("A:\\AB.TXT", "w"), nullptr);
        EXPECT_EQ(dos_extended_error(), error_access_denied);
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_FALSE(dos_set_attributes("A:\\NOSUCH.TXT", attr_read_only));
        EXPECT_EQ(dos_extended_error(), error_file_not_found);
    }
}

// The names a random step may give a file: long ones, plain 8.3 ones and
// ones that meet another in any case or as its 8.3 name.
struct PoolName {
    const char *name;
    bool plain;  // an upper-case 8.3 name, stored without a long name
};
// The Notes For and Report names share their first six characters once blanks are dropped, so
// their 8.3 names differ by the numeric tail. DATA.TXT and data.txt, like the two spellings of
// NOTES.TXT, stand for one file and lead to replacements.
const PoolName name_pool[] = {
    {"DATA.TXT", true},
    {"data.txt", false},
    {"NOTES.TXT", true},
    {"notes.txt", false},
    {"Notes For Monday.txt", false},
    {"Notes For Tuesday.txt", false},
    {"Notes For Wednesday.txt", false},
    {"Report-2024-01.csv", false},
    {"Report-2024-02.csv", false},
    {"Report-2024-03.csv", false},
    {"archive.tar.gz", false},
    {"README", true},
    {"readme.markdown", false},
    {"a+b.txt", false},
    {"Zero Length File.bin", false},
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A seeded run of deletes, copies in (from the host and from the image),
// copies out, text files and read-only toggles on a FAT12 volume of 157
// clusters of 512 bytes, small enough to fill up now and then, against a
// model of what the root folder holds. After
// every step the volume passes fsck.fat -n, and mdir, mattrib and mtype show
// the model, as a search does. ZIVO_IMAGE_WRITES_SEED picks another run.
TEST_F(ImageWritesTest, ARandomRunOfWritesKeepsTheVolumeSoundAndAsListed) {
    const char *seed_text = std::getenv("ZIVO_IMAGE_WRITES_SEED");
    const unsigned seed =
        seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 1993;
    constexpr int steps = 60;
    constexpr std::uint32_t cluster = 512;
    std::mt19937 random(seed);
    // The raw output modulo n is used because the standard fixes what mt19937 yields but not what
    // its distributions do with it. n must not be 0, so a pick from the model needs a model that
    // is not empty.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    // One sector per cluster makes each 512 bytes count. The root has 512 entries, far more than
    // the fifteen pool names need at once, so the volume runs out of clusters and not of entries.
    const FatImage image =
        test::make_fat_image(files / "disk.img", 100, {"-F", "12", "-s", "1", "-r", "512"});
    test::make_dir(tree / "in");
    test::make_dir(tree / "out");
    map(image);
    // Taken while the volume is empty, this is the base of each later expectation about space. The
    // root folder of FAT12 lies outside the clusters, so new entries there cost nothing and only
    // contents are subtracted.
    const std::uint64_t capacity = test::mdir_bytes_free(image);

    // host_name is the name the file was created under and stays when it is replaced; short_name
    // is what mdir reported for it; content holds the exact bytes on the volume, with CR LF for
    // text files.
    struct File {
        std::string host_name;
        std::string short_name;
        std::string content;
        bool read_only = false;
    };
    // The pointers from meeting and target lead into this vector, so they must not be used after a
    // push_back or an erase.
    std::vector<File> model;  // in no order: mdir's order is checked against the search
    const auto clusters_used = [&] {
        // Each file is rounded up by itself: 513 bytes take 2 clusters, and two files of 1 byte
        // take 2 as well, not 1.
        std::uint64_t used = 0;
        for (const File &f : model) used += clusters_of(f.content.size(), cluster);
        return used;
    };
    // The file a name meets: its long name in any case, or its 8.3 name.
    const auto meeting = [&](const std::string &name) -> File * {
        for (File &f : model)
            if (upper(f.host_name) == upper(name) || f.short_name == upper(name)) return &f;
        return nullptr;
    };
    const auto random_content = [&] {
        static const std::size_t sizes[] = {0, 1, 100, cluster - 1, cluster, cluster + 1, 3 * cluster};
        // Two draws in three take a size at a cluster boundary: 511, 512 and 513 bytes need 1, 1
        // and 2 clusters. The others go up to 39999 bytes, which is 79 clusters, so two of them
        // can fill the volume.
        const std::size_t size = pick(3) == 0 ? pick(40000) : sizes[pick(std::size(sizes))];
        return random_bytes(size, static_cast<unsigned>(random()));
    };
    const auto plain = [](const std::string &name) {
        // The case counts here: DATA.TXT is plain, but data.txt is not, as its lower case has to
        // be kept in a long name.
        for (const PoolName &p : name_pool)
            if (name == p.name) return p.plain;
        return false;
    };

    // A copy into the root of content named name, from the line given; new
    // files learn their 8.3 name from mdir.
    const auto expect_copy_in = [&](const std::string &line, const std::string &name,
                                    const std::string &content) {
        File *existing = meeting(name);
        // The clusters of a file about to be replaced still count as used. With 100 of 157 in use,
        // a copy of 58 clusters is refused even if the file it replaces holds 60, since the old
        // content must last until the new one is written.
        const std::uint64_t free_clusters = capacity / cluster - clusters_used();
        const std::string before = test::read_file(image.path);
        const Outcome outcome = run(line, {key_y, key_space});
        // Checked before the space, as a read-only target refuses a copy of any size.
        if (existing != nullptr && existing->read_only) {
            EXPECT_NE(outcome.status, 0) << outcome.output;
            EXPECT_TRUE(test::read_file(image.path) == before);
            return;
        }
        if (clusters_of(content.size(), cluster) > free_clusters) {
            // Only the end of the output is compared, because the question about replacing comes
            // before it when the name meets a file.
            EXPECT_TRUE(ends_with(outcome.output,
                                  std::string("Insufficient disk space\n") + none_copied + press_any_key))
                << outcome.output;
            EXPECT_TRUE(test::read_file(image.path) == before);
            return;
        }
        if (existing != nullptr) {
            EXPECT_TRUE(replaced_after_asking(outcome, existing->short_name)) << outcome.output;
            // Only the content changes: the entry keeps its long and short names even if the copy
            // spelled the name in another case.
            existing->content = content;
            return;
        }
        EXPECT_EQ(outcome.output, one_copied);
        // The test does not work out the numeric tail itself; the one entry whose 8.3 name the
        // model lacks must be the new file.
        std::vector<std::string> known;
        for (const File &f : model) known.push_back(f.short_name);
        for (const MdirEntry &e : test::mdir_entries(image, ""))
            if (std::find(known.begin(), known.end(), e.name) == known.end()) {
                model.push_back({name, e.name, content, false});
                return;
            }
        ADD_FAILURE() << "no new entry for " << name;
    };

    // The run stops at the first failure, since model and volume then differ and later steps would
    // only report the same fault again.
    for (int step = 1; step <= steps && !HasFailure(); ++step) {
        std::string what;
        // Of ten values, 0 to 2 copy in, 3 copies within the image, 4 writes text, 5 and 6 delete,
        // 7 toggles read-only, and 8 and 9 copy out.
        std::size_t op = pick(10);
        if (model.empty() && op >= 3) op = 4;  // nothing to act on yet: something new
        // A null target never gets used: with an empty model op is below 3 or is 4, and those
        // branches do not look at it.
        File *target = model.empty() ? nullptr : &model[pick(model.size())];
        if (op < 3) {
            // In from the host under the source's own name, or to a name of the pool.
            const std::string source_name = name_pool[pick(std::size(name_pool))].name;
            const bool renamed = pick(3) == 0;
            const std::string name = renamed ? name_pool[pick(std::size(name_pool))].name : source_name;
            // The folder is emptied first so that the search finds just the new file, whose DOS
            // name, perhaps an alias, goes into the command line.
            for (const std::string &old : test::names_in(tree / "in"))
                ::unlink((tree / ("in/" + old)).c_str());
            const std::string content = random_content();
            // A day up to 28 exists in each month, and the seconds are even because FAT stores
            // write times in steps of two seconds.
            host("in/" + source_name, content, 2000 + static_cast<int>(pick(20)),
                 1 + static_cast<int>(pick(12)), 1 + static_cast<int>(pick(28)), static_cast<int>(pick(24)),
                 static_cast<int>(pick(60)), 2 * static_cast<int>(pick(30)));
            const Listing in = find_all("C:\\IN\\*.*", 0);
            ASSERT_EQ(in.records.size(), 1u);
            const std::string line =
                std::string("copy C:\\IN\\") + in.records[0].name + " A:\\" + (renamed ? name : "");
            what = line + " (" + std::to_string(content.size()) + " bytes)";
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            expect_copy_in(line, name, content);
        } else if (op == 3) {
            // From the image to another name of it.
            const std::string name = name_pool[pick(std::size(name_pool))].name;
            // A copy of the content, since expect_copy_in may grow the model and move the file
            // that target points to.
            const std::string content = target->content;
            const std::string line = "copy A:\\" + target->short_name + " A:\\" + name;
            what = line;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            // Another spelling of the source, such as data.txt for DATA.TXT, must be recognised
            // before any question is asked.
            if (meeting(name) == target) {
                EXPECT_EQ(run(line, {key_y, key_space}).output,
                          std::string("File cannot be copied onto itself\n") + none_copied + press_any_key);
            } else {
                expect_copy_in(line, name, content);
            }
        } else if (op == 4) {
            // A text file, new or in place of one.
            const std::string name = name_pool[pick(std::size(name_pool))].name;
            File *existing = meeting(name);
            std::string text;
            std::string stored;
            // At most 399 lines of up to 17 stored bytes make 6783 bytes, or 14 clusters. No lines
            // at all give an empty file, which needs no cluster.
            for (std::size_t lines = pick(400); lines > 0; --lines) {
                const std::string line = "text line " + std::to_string(random() % 100000);
                text += line + "\n";
                stored += line + "\r\n";
            }
            const char *mode = existing != nullptr ? "w" : "x";
            what =
                std::string("text ") + mode + " " + name + " (" + std::to_string(stored.size()) + " bytes)";
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            std::FILE *file = dos_open_text(("A:\\" + name).c_str(), mode);
            if (existing != nullptr && existing->read_only) {
                EXPECT_EQ(file, nullptr);
                EXPECT_EQ(dos_extended_error(), error_access_denied);
            } else {
                ASSERT_NE(file, nullptr) << dos_extended_error();
                std::fputs(text.c_str(), file);
                const bool closed = std::fclose(file) == 0;
                // As with copies, the old content still counts as used, so a replacement must fit
                // beside it.
                const bool fits = clusters_of(stored.size(), cluster) <= capacity / cluster - clusters_used();
                EXPECT_EQ(closed, fits);
                if (closed && existing != nullptr) {
                    existing->content = stored;
                } else if (closed) {
                    std::vector<std::string> known;
                    for (const File &f : model) known.push_back(f.short_name);
                    for (const MdirEntry &e : test::mdir_entries(image, ""))
                        if (std::find(known.begin(), known.end(), e.name) == known.end())
                            model.push_back({name, e.name, stored, false});
                } else {
                    // The model stays as it was, so the checks after the step demand that an old
                    // file is whole and that a new one has left neither entry nor clusters.
                    EXPECT_EQ(dos_extended_error(), error_disk_full);
                }
            }
        } else if (op < 7) {
            what = "delete " + target->host_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            const bool deleted = dos_delete_file(("A:\\" + target->host_name).c_str());
            EXPECT_EQ(deleted, !target->read_only);
            if (deleted)
                model.erase(model.begin() + (target - model.data()));
            else
                EXPECT_EQ(dos_extended_error(), error_access_denied);
        } else if (op < 8) {
            what = "toggle read-only of " + target->short_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            // Archive is set both ways because the check after each step expects it on each file.
            EXPECT_TRUE(dos_set_attributes(("A:\\" + target->short_name).c_str(),
                                           target->read_only ? attr_archive : attr_read_only | attr_archive));
            target->read_only = !target->read_only;
        } else {
            // Out to the host, under its long name.
            what = "copy out " + target->short_name;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);
            // Emptied so that no earlier copy brings up the question, and so that the listing
            // shows just this step's file.
            for (const std::string &old : test::names_in(tree / "out"))
                ::unlink((tree / ("out/" + old)).c_str());
            EXPECT_EQ(run("copy A:\\" + target->short_name + " C:\\out").output, one_copied);
            const std::vector<std::string> out = test::names_in(tree / "out");
            EXPECT_EQ(out, (std::vector<std::string>{target->host_name}));
            EXPECT_TRUE(test::read_file(tree / ("out/" + target->host_name)) == target->content);
        }

        // The volume after the step: sound, and as the model says.
        SCOPED_TRACE("seed " + std::to_string(seed) + " after step " + std::to_string(step) + ": " + what);
        EXPECT_EQ(test::fsck_complaints(image), "");
        const std::vector<MdirEntry> entries = test::mdir_entries(image, "");
        // Equal counts, together with finding each model file by its 8.3 name, rule out an entry
        // the model does not know.
        EXPECT_EQ(entries.size(), model.size());
        for (const File &f : model) {
            const MdirEntry *e = entry_named(entries, f.short_name);
            if (e == nullptr) {
                ADD_FAILURE() << "mdir lists no " << f.short_name << " (" << f.host_name << ")";
                continue;
            }
            EXPECT_EQ(e->long_name, plain(f.host_name) ? "" : f.host_name) << f.short_name;
            if (plain(f.host_name)) {
                EXPECT_EQ(e->name, f.host_name);
            }
            EXPECT_EQ(e->size, f.content.size()) << f.short_name;
            // Every file, so that a write into a cluster still in use shows.
            EXPECT_TRUE(test::mtype_of(image, "/" + f.short_name) == f.content) << f.short_name;
            EXPECT_EQ(test::mattrib_of(image, "/" + f.short_name),
                      attr_archive | (f.read_only ? attr_read_only : 0))
                << f.short_name;
        }
        // Clusters lost by a refused write or a replaced file show here, even when the files
        // themselves read back right.
        EXPECT_EQ(test::mdir_bytes_free(image), capacity - clusters_used() * cluster);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

}  // namespace
}  // namespace zivo::image_writes_test

// Copies into drives that are FAT images and text files written there: the
// names a copy gives, a file replaced in place, DOS text mode and code page
// 437, and a folder that grows when its clusters are full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "image_writes_fixture.h"

namespace zivo::image_writes_test {
namespace {

TEST_F(ImageWritesTest, CopyInNamesTheFileAsDosWithLongNamesDoes) {
    // 1030 bytes are a little more than two 512-byte sectors, so the last one is partly filled,
    // and random content shows up any piece that is misplaced.
    const std::string january = random_bytes(1030, 1);
    host("Report-January.txt", january, 2001, 2, 3, 4, 5, 6);
    // The seconds are even throughout, because a FAT entry stores them in steps of two and an odd
    // one would not come back.
    host("Report-February.txt", "feb", 2002, 12, 31, 23, 59, 58);
    host("PLAIN.TXT", "plain", 1999, 7, 8, 9, 10, 12);
    host("lower.txt", "lower");
    host("readme.markdown", "md");
    host("archive.tar.gz", "gz");
    host("a+b.txt", "ab");
    host("EMPTY.DAT", "");
    host("My Notes.txt", "notes", 2020, 1, 2, 3, 4, 0);
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        // Each kind starts with a new image, so the numbered short names begin at ~1 again.
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        test::fat_mkdir(image, "SUB");
        put(image, "x", "X.TXT");
        map(image);
        // A host name with a blank is typed by its 8.3 name on drive C.
        std::string notes;
        // The listing's identity carries the host name, which is how the 8.3 name that drive C
        // made up for this file is found.
        for (const FindRecord &r : find_all("C:\\*.*").records)
            if (std::string(r.identity.host_name) == "My Notes.txt") notes = r.name;
        ASSERT_FALSE(notes.empty());
        const std::uint64_t free_before = test::mdir_bytes_free(image);

        struct Case {
            std::string line;
            const char *folder;
            const char *short_name;
            const char *long_name;  // "" for none
            std::string content;
            std::uint16_t date, time;
        };
        // The order counts. The second Report file becomes REPORT~2 because the first is already
        // in the root, while the copy in SUB is REPORT~1 again, as numbers are counted per folder.
        // LOWER.TXT needs no number: it differs from its long name in case alone. Extra dots are
        // dropped, + becomes _, and .markdown is cut to .MAR.
        const Case cases[] = {
            {"copy C:\\Report-January.txt A:\\", "", "REPORT~1.TXT", "Report-January.txt", january,
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\Report-February.txt A:\\", "", "REPORT~2.TXT", "Report-February.txt", "feb",
             dos_date(2002, 12, 31), dos_time(23, 59, 58)},
            {"copy C:\\Report-January.txt A:\\SUB", "SUB", "REPORT~1.TXT", "Report-January.txt", january,
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\PLAIN.TXT A:\\SUB\\", "SUB", "PLAIN.TXT", "", "plain", dos_date(1999, 7, 8),
             dos_time(9, 10, 12)},
            {"copy C:\\lower.txt A:", "", "LOWER.TXT", "lower.txt", "lower", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\readme.markdown A:\\SUB\\Read Me First.txt", "SUB", "README~1.TXT",
             "Read Me First.txt", "md", dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\readme.markdown A:\\", "", "README~1.MAR", "readme.markdown", "md",
             dos_date(2001, 2, 3), dos_time(4, 5, 6)},
            {"copy C:\\archive.tar.gz A:\\", "", "ARCHIV~1.GZ", "archive.tar.gz", "gz", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\a+b.txt A:\\", "", "A_B~1.TXT", "a+b.txt", "ab", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\EMPTY.DAT A:\\SUB\\NEW.DAT", "SUB", "NEW.DAT", "", "", dos_date(2001, 2, 3),
             dos_time(4, 5, 6)},
            {"copy C:\\" + notes + " A:\\", "", "MYNOTE~1.TXT", "My Notes.txt", "notes", dos_date(2020, 1, 2),
             dos_time(3, 4, 0)},
            // From the image itself: the entry's own date.
            {"copy A:\\X.TXT A:\\SUB", "SUB", "X.TXT", "", "x", dos_date(1993, 3, 12), dos_time(10, 35, 6)},
        };
        std::uint64_t clusters = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line);
            const Outcome outcome = run(c.line, {key_space, key_space});
            EXPECT_EQ(outcome.output, one_copied);
            EXPECT_EQ(outcome.status, 0);
            const std::string folder = c.folder;
            const std::vector<MdirEntry> entries = test::mdir_entries(image, folder);
            // A missing entry is reported and the case left, since all the checks below read
            // through this pointer.
            const MdirEntry *entry = entry_named(entries, c.short_name);
            if (entry == nullptr) {
                ADD_FAILURE() << "mdir lists no " << c.short_name;
                continue;
            }
            EXPECT_EQ(entry->long_name, c.long_name);
            EXPECT_EQ(entry->size, c.content.size());
            const std::string mtools_path = (folder.empty() ? "/" : "/" + folder + "/") + c.short_name;
            // The content is read back by mtools, so an error that zivo makes both in writing and
            // in reading cannot hide.
            EXPECT_TRUE(test::mtype_of(image, mtools_path) == c.content);
            // A new file carries the archive bit and nothing else.
            EXPECT_EQ(test::mattrib_of(image, mtools_path), attr_archive);
            const Listing found = find_all("A:\\" + folder + (folder.empty() ? "" : "\\") + c.short_name);
            ASSERT_EQ(found.records.size(), 1u);
            EXPECT_EQ(found.records[0].date, c.date);
            EXPECT_EQ(found.records[0].time, c.time) << "the source's time, to two seconds";
            EXPECT_EQ(test::fsck_complaints(image), "");
            // Adds up what the copies should have taken, for the count of free space after the
            // loop.
            clusters += clusters_of(c.content.size(), kind.cluster_bytes);
        }
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
        // The root of FAT32 grew by a cluster for its new entries (sixteen slots a cluster).
        const std::uint64_t folder_clusters = std::string(kind.name) == "FAT32" ? 1 : 0;
        // On FAT32 the root needs a second cluster. A long name takes a slot for every 13
        // characters, plus one for the short entry: Report-January.txt has 18 and takes 3.
        // Together the root's entries need 20 slots, more than 16 and fewer than 32. SUB needs 11
        // and stays in its one cluster.
        EXPECT_EQ(test::mdir_bytes_free(image),
                  free_before - (clusters + folder_clusters) * kind.cluster_bytes);
        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free));
        // Drive 1 is A. The free space zivo reports has to agree with what mtools counts.
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image));

        // What was copied in copies out as it came, under its long name.
        const std::string out = std::string("OUT") + kind.name;
        test::make_dir(tree / out);
        EXPECT_EQ(run("copy A:\\REPORT~1.TXT C:\\" + out).output, one_copied);
        // The copy is asked for by its short name but arrives under the long one.
        EXPECT_TRUE(test::read_file(tree / out + "/Report-January.txt") == january);
        struct stat st {};
        ASSERT_EQ(::stat((tree / out + "/Report-January.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, test::local_time(2001, 2, 3, 4, 5, 6));
    }
}

TEST_F(ImageWritesTest, CopyOverAFileReplacesItsDataAndKeepsItsName) {
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        const std::uint32_t cluster = kind.cluster_bytes;
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        // Four clusters of old data, so that the short text replacing it has to give some of them
        // back.
        put(image, std::string(4 * cluster, 'o'), "OLD.TXT");
        put(image, "l", "Old Long Name.txt");
        put(image, "locked", "LOCKED.TXT");
        test::fat_attrib(image, "+r", "LOCKED.TXT");
        host("OLD.TXT", "new", 2010, 6, 7, 8, 9, 10);
        const std::string two_clusters = random_bytes(2 * cluster, 2);
        host("NEW.TXT", two_clusters, 2011, 1, 1, 0, 0, 0);
        map(image);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        // Keeps the identity of the file before it is replaced, to show further down that it no
        // longer fits.
        const Listing old = find_all("A:\\OLD.TXT");
        ASSERT_EQ(old.records.size(), 1u);

        EXPECT_TRUE(replaced_after_asking(run("copy C:\\OLD.TXT A:\\", {key_y}), "OLD.TXT"));
        EXPECT_EQ(test::mtype_of(image, "/OLD.TXT"), "new");
        std::vector<MdirEntry> root = test::mdir_entries(image, "");
        // Order matters in this comparison: the new data uses the old directory slot, and no
        // second entry is added at the end.
        EXPECT_EQ(names_of(root), (std::vector<std::string>{"OLD.TXT", "OLDLON~1.TXT", "LOCKED.TXT"}))
            << "in its own place, once";
        // Year and minute are those of the host file copied in, not of the old entry.
        EXPECT_EQ(root.at(0).year, 2010);
        EXPECT_EQ(root.at(0).minute, 9);
        // Four clusters were freed and one was taken for the three bytes of "new", which leaves
        // three more than before.
        EXPECT_EQ(test::mdir_bytes_free(image), free_before + 3u * cluster) << "the old chain is free";
        EXPECT_EQ(test::fsck_complaints(image), "");
        // Though the name is the same, a delete bound to the old listing must not take the new
        // file.
        EXPECT_FALSE(dos_delete_file_if_unchanged("A:\\OLD.TXT", old.records[0].identity))
            << "the file listed before is gone";
        EXPECT_EQ(test::mtype_of(image, "/OLD.TXT"), "new");

        // Named by its long name, it keeps both its names.
        EXPECT_TRUE(
            replaced_after_asking(run("copy C:\\NEW.TXT A:\\old long name.TXT", {key_y}), "OLDLON~1.TXT"));
        // The long name was typed in another case and still found its file; the question then
        // named it by its short name. Both names must be as they were, down to the case of the
        // long one.
        root = test::mdir_entries(image, "");
        ASSERT_EQ(root.size(), 3u);
        EXPECT_EQ(root[1].name, "OLDLON~1.TXT");
        EXPECT_EQ(root[1].long_name, "Old Long Name.txt");
        EXPECT_EQ(root[1].size, 2u * cluster);
        EXPECT_TRUE(test::mtype_of(image, "/OLDLON~1.TXT") == two_clusters);
        EXPECT_EQ(test::fsck_complaints(image), "");

        // No, a read-only file and the file itself leave the image as it was.
        const std::string before = test::read_file(image.path);
        // The n declines the replacement, and the space answers the pause that follows when
        // nothing was copied.
        const Outcome declined = run("copy C:\\NEW.TXT A:\\OLD.TXT", {key_n, key_space});
        EXPECT_TRUE(ends_with(declined.output, std::string(none_copied) + press_any_key)) << declined.output;
        // The y agrees to replace, so what stops this copy is the read-only attribute and not the
        // answer.
        const Outcome locked = run("copy C:\\NEW.TXT A:\\LOCKED.TXT", {key_y, key_space});
        EXPECT_NE(locked.output.find("Access denied"), std::string::npos) << locked.output;
        EXPECT_TRUE(ends_with(locked.output, std::string(none_copied) + press_any_key)) << locked.output;
        EXPECT_EQ(run("copy A:\\OLD.TXT A:\\", {key_y, key_space}).output,
                  std::string("File cannot be copied onto itself\n") + none_copied + press_any_key);
        // Compares the whole image, so a changed date or table entry would show as well as changed
        // data.
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
    }
}

TEST_F(ImageWritesTest, TextFilesAreWrittenInDosTextModeAndCodePage437) {
    // The locale's UTF-8 is for host files: the image gets code page 437.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // In a UTF-8 locale a host file would get these characters in their UTF-8 form. Here the
    // stored bytes differ from the text in their line ends alone.
    const std::string text = "caf\x82 \xC4\xDA\x9C\t~\nline two\n";
    const std::string stored = "caf\x82 \xC4\xDA\x9C\t~\r\nline two\r\n";
    std::string long_text;
    std::string long_stored;
    // The 3000 lines make 28890 bytes, and 31890 once each has its CR, so the text runs over many
    // clusters and its line ends fall at changing places in the buffers.
    for (int i = 0; i < 3000; ++i) {
        long_text += "line " + std::to_string(i) + "\n";
        long_stored += "line " + std::to_string(i) + "\r\n";
    }
    const auto write_text = [](const char *path, const char *mode, const std::string &content) {
        std::FILE *file = dos_open_text(path, mode);
        if (file == nullptr) return false;
        std::fputs(content.c_str(), file);
        // A failed close counts as a failed write, as the end of the text may not reach the image
        // before that.
        return std::fclose(file) == 0;
    };
    for (const FatKind &kind : fat_kinds) {
        SCOPED_TRACE(kind.name);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", kind.kilobytes, kind.options);
        test::fat_mkdir(image, "SUB");
        put(image, "locked", "LOCKED.TXT");
        test::fat_attrib(image, "+r", "LOCKED.TXT");
        map(image);

        const std::time_t written_at = std::time(nullptr);
        ASSERT_TRUE(write_text("A:\\R.TXT", "x", text));
        EXPECT_TRUE(test::mtype_of(image, "/R.TXT") == stored);
        const Listing r = find_all("A:\\R.TXT");
        ASSERT_EQ(r.records.size(), 1u);
        std::tm stamp{};
        // A DOS date counts years from 1980 in its top seven bits, and tm_year counts from 1900,
        // hence the 80. The month is stored from 1 but tm_mon starts at 0.
        stamp.tm_year = 80 + (r.records[0].date >> 9);
        stamp.tm_mon = ((r.records[0].date >> 5) & 15) - 1;
        stamp.tm_mday = r.records[0].date & 31;
        stamp.tm_hour = r.records[0].time >> 11;
        stamp.tm_min = (r.records[0].time >> 5) & 63;
        // The low five bits hold half the seconds, so 29 stands for 58.
        stamp.tm_sec = (r.records[0].time & 31) * 2;
        // Lets mktime find out whether summer time applied, since the entry stores local time
        // without saying so.
        stamp.tm_isdst = -1;
        // Two minutes allow for a slow run and for the seconds lost in rounding.
        EXPECT_LE(std::abs(std::difftime(std::mktime(&stamp), written_at)), 120.0) << "dated now";
        EXPECT_EQ(test::mattrib_of(image, "/R.TXT"), attr_archive);

        // Names on FAT are matched without regard to case, so r.txt is the R.TXT just written.
        EXPECT_EQ(dos_open_text("A:\\r.txt", "x"), nullptr);
        EXPECT_EQ(dos_extended_error(), error_file_exists);
        ASSERT_TRUE(write_text("A:\\r.txt", "w", long_text)) << "replaced, over many clusters";
        EXPECT_TRUE(test::mtype_of(image, "/R.TXT") == long_stored);
        const std::vector<MdirEntry> root = test::mdir_entries(image, "");
        // R.TXT keeps its place and appears once after being replaced.
        EXPECT_EQ(names_of(root), (std::vector<std::string>{"SUB", "LOCKED.TXT", "R.TXT"}));
        // The lower-case name typed for the replacement must not be stored as a long name.
        EXPECT_EQ(entry_named(root, "R.TXT")->long_name, "") << "the name as it was";

        ASSERT_TRUE(write_text("A:\\SUB\\My Report.txt", "w", text)) << "a new file by \"w\"";
        const std::vector<MdirEntry> sub = test::mdir_entries(image, "SUB");
        // The entries "." and ".." come first in a subfolder, so the new file is the third.
        ASSERT_EQ(sub.size(), 3u);
        EXPECT_EQ(sub[2].name, "MYREPO~1.TXT");
        EXPECT_EQ(sub[2].long_name, "My Report.txt");
        EXPECT_TRUE(test::mtype_of(image, "/SUB/MYREPO~1.TXT") == stored);

        // The identity asked for before the close names the file after it,
        // however much of it was still in the stream's buffer.
        for (const std::string *content : std::initializer_list<const std::string *>{&text, &long_text}) {
            std::FILE *scratch = dos_open_text("A:\\SCRATCH.FIL", "x");
            ASSERT_NE(scratch, nullptr);
            std::fputs(content->c_str(), scratch);
            FileIdentity identity{};
            EXPECT_TRUE(dos_text_identity(scratch, &identity));
            ASSERT_EQ(std::fclose(scratch), 0);
            // Deleting by the identity is the proof that it names the closed file: with any other
            // the entry would stay.
            EXPECT_TRUE(dos_delete_file_if_same("A:\\SCRATCH.FIL", identity)) << content->size() << " bytes";
            // Clears up after a failed delete, or the "x" of the next round would fail as well and
            // hide the first cause.
            if (!find_all("A:\\SCRATCH.FIL").records.empty()) {
                ASSERT_TRUE(dos_delete_file("A:\\SCRATCH.FIL"));
            }
        }
        EXPECT_EQ(entry_named(test::mdir_entries(image, ""), "SCRATCH.FIL"), nullptr);
        EXPECT_EQ(test::fsck_complaints(image), "");

        // All the writes are done by now, so the refusals below can be checked against the whole
        // image.
        const std::string before = test::read_file(image.path);
        struct Refusal {
            const char *path;
            const char *mode;
            std::int16_t error;
        };
        const Refusal refusals[] = {
            {"A:\\LOCKED.TXT", "w", error_access_denied},
            {"A:\\SUB", "w", error_access_denied},
            {"A:\\NOSUCH\\R.TXT", "x", error_path_not_found},
            {"A:\\R.TXT", "x", error_file_exists},
        };
        for (const Refusal &c : refusals) {
            EXPECT_EQ(dos_open_text(c.path, c.mode), nullptr) << c.path;
            EXPECT_EQ(dos_extended_error(), c.error) << c.path;
        }
        // A refused open must not have touched the image, not even to make an entry that it then
        // removed.
        EXPECT_TRUE(test::read_file(image.path) == before);
        EXPECT_EQ(listing_mismatch(image, "A:", ""), "");
        EXPECT_EQ(listing_mismatch(image, "A:\\SUB", "SUB"), "");
    }
}

// A folder whose clusters are full of entries grows by a cluster.
TEST_F(ImageWritesTest, AFolderWithNoFreeSlotGrows) {
    host("GROW.TXT", "grown");
    struct Case {
        // Refers to an entry of fat_kinds, so nothing is copied.
        const FatKind &kind;
        const char *folder;  // "" for the root, which only FAT32 can grow
    };
    const Case cases[] = {
        {fat_kinds[0], "SUB"}, {fat_kinds[1], "SUB"}, {fat_kinds[2], "SUB"}, {fat_kinds[2], ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " " + c.folder);
        TempDir here;
        const FatImage image = test::make_fat_image(here / "disk.img", c.kind.kilobytes, c.kind.options);
        const std::string folder = c.folder;
        // A directory slot is 32 bytes, so a cluster of 512 bytes holds 16.
        const int slots = static_cast<int>(c.kind.cluster_bytes / 32);
        if (!folder.empty()) test::fat_mkdir(image, folder);
        // "." and ".." take two slots of a subfolder.
        put_many(image, folder.empty() ? slots : slots - 2, folder);
        // Makes sure that the folder is exactly full. With one slot free, or with a second cluster
        // already added, the growth would not be tested as meant.
        ASSERT_EQ(test::mdir_entries(image, folder).size(), static_cast<std::size_t>(slots));
        map(image);
        const std::uint64_t free_before = test::mdir_bytes_free(image);
        const std::string target =
            "A:\\" + folder + (folder.empty() ? "" : "\\") + "Grown With A Long Name.txt";
        EXPECT_EQ(run("copy C:\\GROW.TXT " + target).output, one_copied);
        const std::vector<MdirEntry> entries = test::mdir_entries(image, folder);
        // The new name has 26 characters, which fill two long-name slots, and the short entry
        // takes a third. None of the three fits in the full cluster, yet mdir counts them as one
        // more entry.
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(slots) + 1);
        EXPECT_EQ(entries.back().name, "GROWNW~1.TXT");
        EXPECT_EQ(entries.back().long_name, "Grown With A Long Name.txt");
        // The free space is what shows that the folder grew by one cluster and no more.
        EXPECT_EQ(test::mdir_bytes_free(image), free_before - 2u * c.kind.cluster_bytes)
            << "a cluster for the folder, one for the file";
        EXPECT_EQ(test::fsck_complaints(image), "");
        EXPECT_EQ(listing_mismatch(image, folder.empty() ? "A:" : "A:\\" + folder, folder), "");
    }
}

}  // namespace
}  // namespace zivo::image_writes_test

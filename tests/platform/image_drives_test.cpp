// Drives that are FAT volumes in image files: every DOS service on them,
// against what mkfs.fat made and mtools put there (mdir -a and mattrib are
// the oracle), and folders and FATs too large to be read whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_drives_fixture.h"
#include "platform/image/fat/volume.h"
#include "platform/image/image_drives.h"
#include "platform/process.h"

namespace zivo::image_drives_test {
namespace {

// Gives 0 when the file cannot be read by stat, so a missing target fails a date comparison
// instead of stopping the test.
std::time_t modified(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A search of every entry of a folder gives what mdir -a lists there, in
// its order, with the attributes mattrib shows.
void expect_as_mdir(const FatImage &image, const std::string &dos_folder, const std::string &folder,
                    const std::string &what) {
    // The default mask asks for hidden, system and read-only entries and for folders, so nothing
    // that mdir -a lists is left out by the search itself.
    const Listing listing = find_all(dos_folder + "\\*.*");
    EXPECT_EQ(listing.ended, error_no_more_files) << what;
    const std::vector<test::MdirEntry> expected = test::mdir_entries(image, folder);
    // The loop reads both lists by one index, so their lengths must agree first. A failed ASSERT
    // leaves only this helper: the calling test goes on with its next folder.
    ASSERT_EQ(names_of(listing).size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FindRecord &r = listing.records[i];
        const test::MdirEntry &e = expected[i];
        const std::string where = what + " " + e.name;
        EXPECT_EQ(r.name, e.name) << where;
        EXPECT_EQ((r.attribute & attr_directory) != 0, e.directory) << where;
        // Sizes are compared for files only; a folder's size takes no part in the check.
        if (!e.directory) {
            EXPECT_EQ(r.size, e.size) << where;
        }
        // A DOS date packs the years since 1980 from bit 9 up, the month in bits 5 to 8 and the
        // day in bits 0 to 4. 1993-03-12 is 13 * 512 + 3 * 32 + 12 = 0x1A6C.
        EXPECT_EQ(1980 + (r.date >> 9), e.year) << where;
        EXPECT_EQ((r.date >> 5) & 15, e.month) << where;
        EXPECT_EQ(r.date & 31, e.day) << where;
        // The hour is in the top five bits and the minute in the next six. The seconds are left
        // out here; the listing test checks them on AB.TXT.
        EXPECT_EQ(r.time >> 11, e.hour) << where;
        EXPECT_EQ((r.time >> 5) & 63, e.minute) << where;
        // The record carries the long name where the entry has one and repeats the 8.3 name where
        // it has none.
        EXPECT_EQ(r.identity.host_name, e.long_name.empty() ? e.name : e.long_name) << where;
        // The dot entries are not looked up with mattrib. For the others the path is "/NAME" in
        // the root and "/SUB/DEEP/NAME" below it.
        if (e.name != "." && e.name != "..") {
            EXPECT_EQ(r.attribute & (attr_read_only | attr_hidden | attr_system | attr_archive),
                      test::mattrib_of(image, (folder.empty() ? "/" : "/" + folder + "/") + e.name))
                << where;
        }
    }
}

// Each case builds and fills its own image, maps it as A: and compares three levels of folders
// with mdir, then checks the search masks and the free space on the same drive.
TEST_F(ImageDrivesTest, EveryFatTypeListsAsMdirDoes) {
    struct Case {
        const char *name;
        int kilobytes;
        std::vector<std::string> options;
        bool partitioned;
        // Where the options give -s, this is that number of 512-byte sectors: -s 4 makes 2048.
        std::uint32_t cluster_bytes;
    };
    const Case cases[] = {
        {"FAT12", 1440, {"-F", "12"}, false, 512},
        {"FAT16", 16384, {"-F", "16", "-s", "4"}, false, 2048},
        {"FAT32", 40000, {"-F", "32", "-s", "1"}, false, 512},
        {"FAT16 in partition 2 of an MBR", 24576, {"-F", "16", "-s", "2"}, true, 1024},
    };
    for (const Case &c : cases) {
        TempDir here;
        const std::string path = here / "disk.img";
        // Partition 1 is no FAT one: the first FAT partition is 2.
        const FatImage image =
            c.partitioned ? test::make_partitioned_image(
                                path, c.kilobytes, {{0x83, 2048, 4096}, {0x06, 8192, 40960}}, 2, c.options)
                          : test::make_fat_image(path, c.kilobytes, c.options);
        fill(image);
        // The ":2" after the file name picks a partition. B: maps the same file with no number, to
        // see which partition is taken by default, and D: names partition 1, which holds no FAT
        // volume.
        map(c.partitioned ? path + ":2" : path, c.partitioned ? ";B=" + path + ";D=" + path + ":1" : "");
        // Drives are numbered from 1 for A:, so 1 is the image and 3 is C:, the drive with host
        // folders.
        EXPECT_FALSE(dos_drive_has_host_paths(1)) << c.name;
        EXPECT_TRUE(dos_drive_has_host_paths(3)) << c.name;
        EXPECT_EQ(dos_current_drive(), 3) << c.name << ": an image is never the start drive";
        expect_as_mdir(image, "A:", "", c.name);
        expect_as_mdir(image, "A:\\SUB", "SUB", c.name);
        expect_as_mdir(image, "A:\\SUB\\DEEP", "SUB/DEEP", c.name);
        // at(0) throws on an empty listing, so a failed search shows as a test failure and not as
        // a read past the end.
        EXPECT_EQ(names_of(find_all("A:\\SUB\\*.*")).at(0), ".") << c.name;
        if (c.partitioned) {
            EXPECT_EQ(names_of(find_all("B:\\*.*")), names_of(find_all("A:\\*.*")))
                << "the first FAT partition";
            EXPECT_FALSE(dos_find_first("D:\\*.*", every, nullptr)) << "partition 1 holds no FAT volume";
            EXPECT_EQ(dos_extended_error(), error_not_fat);
        }

        // DOS keeps seconds in steps of two.
        const Listing ab = find_all("A:\\AB.TXT");
        ASSERT_EQ(ab.records.size(), 1u) << c.name;
        // The low five bits of a DOS time count two-second steps, so 3 stands for the 6 seconds of
        // the stamp.
        EXPECT_EQ(ab.records[0].time & 31, 3) << c.name;
        EXPECT_EQ(ab.records[0].identity.size, 1000u) << c.name;

        // Hidden, system and folders only when the mask asks for them; never the label.
        EXPECT_EQ(names_of(find_all("A:\\*.*", 0)),
                  (std::vector<std::string>{"AB.TXT", "READONLY.TXT", "MYLONG~1.BIN", "DATA~1.BAC"}))
            << c.name;
        // Asking for hidden entries keeps all the plain files and puts HIDDEN.TXT at its stored
        // place between them, not at the end.
        EXPECT_EQ(
            names_of(find_all("A:\\*.*", attr_hidden)),
            (std::vector<std::string>{"AB.TXT", "HIDDEN.TXT", "READONLY.TXT", "MYLONG~1.BIN", "DATA~1.BAC"}))
            << c.name;

        DiskFree free{};
        ASSERT_TRUE(dos_disk_free(1, &free)) << c.name;
        EXPECT_EQ(free.cluster_bytes, c.cluster_bytes) << c.name;
        EXPECT_EQ(free.free_bytes, test::mdir_bytes_free(image)) << c.name;
    }
}

// A path is resolved one name at a time, and each name may be the 8.3 or the long one. The found
// record must still carry both stored spellings, whatever was typed.
TEST_F(ImageDrivesTest, PathsNameEntriesByShortOrLongNameInAnyCase) {
    filled_fat16();
    struct Case {
        const char *path;
        const char *found;  // nullptr: nothing
        const char *host_name;
    };
    const Case cases[] = {
        {"A:\\mylong~1.bin", "MYLONG~1.BIN", "My Long Name.bin"},
        {"A:\\MY LONG NAME.BIN", "MYLONG~1.BIN", "My Long Name.bin"},
        {"a:/my long name.bin", "MYLONG~1.BIN", "My Long Name.bin"},
        {"A:\\sub\\another long file.TXT", "ANOTHE~1.TXT", "Another Long File.txt"},
        {"A:\\long folder name\\..\\Sub\\Inner.txt", "INNER.TXT", "INNER.TXT"},
        {"A:\\LONGFO~1\\..\\data.backup", "DATA~1.BAC", "data.backup"},
        // Wildcards match the 8.3 names only, as DOS matches them.
        {"A:\\data.b*", nullptr, nullptr},
        {"A:\\data~?.b*", "DATA~1.BAC", "data.backup"},
        {"A:\\My Long*", nullptr, nullptr},
        {"A:\\SUB\\DEEP\\*.*", "X.TXT", "X.TXT"},
        {"A:\\SUB\\NOSUCH.TXT", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Mask 0 leaves folders out, which is why the *.* case in SUB\DEEP finds X.TXT alone,
        // without "." and "..".
        const Listing listing = find_all(c.path, 0);
        if (c.found == nullptr) {
            EXPECT_TRUE(listing.records.empty()) << c.path;
            // A search that finds nothing ends with "no more files" even for a plain name without
            // wildcards, unlike the attribute calls below, which report "file not found".
            EXPECT_EQ(listing.ended, error_no_more_files) << c.path;
            continue;
        }
        ASSERT_EQ(listing.records.size(), 1u) << c.path;
        EXPECT_STREQ(listing.records[0].name, c.found) << c.path;
        EXPECT_STREQ(listing.records[0].identity.host_name, c.host_name) << c.path;
    }
    std::uint16_t attributes = 0;
    std::uint64_t length = 0;
    EXPECT_TRUE(dos_get_attributes("A:\\readonly.txt", &attributes));
    EXPECT_EQ(attributes, attr_read_only | attr_archive);
    EXPECT_TRUE(dos_get_attributes("A:\\Long Folder Name", &attributes));
    EXPECT_EQ(attributes, attr_directory);
    EXPECT_TRUE(dos_file_length("A:\\My Long Name.bin", &length));
    // The content is 5000 times 'x' followed by "end", so 5003 bytes.
    EXPECT_EQ(length, 5003u);
    EXPECT_FALSE(dos_file_length("A:\\SUB", &length)) << "a folder has no length";
    EXPECT_FALSE(dos_get_attributes("A:\\NOSUCH", &attributes));
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
    EXPECT_FALSE(dos_get_attributes("A:\\NOSUCH\\X", &attributes));
    // The missing name is now a folder on the way to X, not the last part of the path, and that
    // changes the error from "file not found" to "path not found".
    EXPECT_EQ(dos_extended_error(), error_path_not_found);
}

TEST_F(ImageDrivesTest, ALongNameWhoseChecksumIsWrongIsIgnored) {
    const FatImage image = filled_fat16();
    {
        ImageBytes bytes(image);
        // Entries are looked up by the 11 raw bytes of the folder slot: eight for the name and
        // three for the extension, padded with spaces and without a dot.
        const std::uint64_t entry = bytes.entry("MYLONG~1BIN");
        // The piece right before the short entry carries its checksum at byte 13.
        ASSERT_EQ(bytes.at(entry - 32)[11], 0x0F);
        // XOR with a value other than 0 changes the byte whatever checksum it held, so the piece
        // can no longer match its short entry.
        bytes.at(entry - 32)[13] ^= 0x55;
        bytes.save();
    }
    // Mapping comes after the edit, so that the drive starts from the damaged bytes and not from
    // anything read before them.
    map(image.path);
    const Listing listing = find_all("A:\\MYLONG~1.BIN");
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_STREQ(listing.records[0].identity.host_name, "MYLONG~1.BIN");
    EXPECT_TRUE(find_all("A:\\My Long Name.bin").records.empty());
    // No entry answers to this name any more, so the last part of the path stays as typed and does
    // not become MYLONG~1.BIN.
    EXPECT_EQ(full_path("A:\\My Long Name.bin"), "A:\\My Long Name.bin");
    // The other long names stay.
    EXPECT_EQ(find_all("A:\\data.backup").records.size(), 1u);
}

TEST_F(ImageDrivesTest, CdAndFullPathsUseTheStoredNames) {
    filled_fat16();
    struct Case {
        const char *path;
        const char *full;
    };
    // Folders on the way are replaced by their stored 8.3 names, while a last part that does not
    // exist keeps its typed case. ".." at the root stays at the root, and a missing name or a file
    // in the middle of the path makes the call fail.
    const Case full_paths[] = {
        {"A:", "A:\\"},
        {"a:\\long folder name\\x.txt", "A:\\LONGFO~1\\x.txt"},
        {"A:\\SUB\\DEEP\\..\\.", "A:\\SUB"},
        {"A:\\..\\..\\Sub\\deep\\", "A:\\SUB\\DEEP"},
        {"A:\\NOSUCH\\x", "<fails>"},
        {"A:\\AB.TXT\\x", "<fails>"},
    };
    for (const Case &c : full_paths) EXPECT_EQ(full_path(c.path), c.full) << c.path;

    EXPECT_TRUE(dos_change_directory("A:\\sub\\Deep"));
    EXPECT_EQ(current_directory(1), "SUB\\DEEP");
    EXPECT_EQ(dos_current_drive(), 3) << "cd leaves the current drive";
    // A path with a drive letter but no backslash starts from that drive's own current folder,
    // although C: is the current drive.
    EXPECT_EQ(full_path("A:x.txt"), "A:\\SUB\\DEEP\\x.txt");
    EXPECT_EQ(full_path("A:..\\INNER.TXT"), "A:\\SUB\\INNER.TXT");
    // A file, a missing folder and a wildcard are all refused, and a refusal must leave the
    // drive's current folder as it was.
    for (const char *refused : {"A:\\SUB\\INNER.TXT", "A:\\NOSUCH", "A:*.*"}) {
        EXPECT_FALSE(dos_change_directory(refused)) << refused;
        EXPECT_EQ(current_directory(1), "SUB\\DEEP") << refused;
    }

    // Taken before A: is selected, to show that choosing an image drive does not move the process
    // out of its host folder.
    const std::string before = host_cwd();
    ASSERT_TRUE(dos_select_drive(1));
    EXPECT_EQ(dos_current_drive(), 1);
    EXPECT_EQ(host_cwd(), before) << "no host folder lies inside an image";
    // Now that A: is current, patterns without a drive letter search the image: "*.*" in SUB\DEEP,
    // and a leading slash from the root of A:.
    EXPECT_EQ(names_of(find_all("*.*")), (std::vector<std::string>{".", "..", "X.TXT"}));
    EXPECT_EQ(names_of(find_all("/SUB/*.TXT")), (std::vector<std::string>{"INNER.TXT", "ANOTHE~1.TXT"}));
    EXPECT_EQ(full_path(".."), "A:\\SUB");

    // The built-in cd on the image drive.
    EXPECT_EQ(run("cd ..").status, 0);
    EXPECT_EQ(current_directory(1), "SUB");
    EXPECT_EQ(run("cd").output, "A:\\SUB\n");
    // The folder name holds spaces and is not quoted: cd takes the rest of the line as one path.
    EXPECT_EQ(run("cd \\Long Folder Name").status, 0);
    EXPECT_EQ(current_directory(1), "LONGFO~1");
    // The keys are there because a command that fails ends with the "Press any key" prompt.
    const Outcome refused = run("cd \\NOSUCH", {key_space, key_space});
    EXPECT_EQ(refused.output, std::string("Invalid directory\n") + press_any_key);
    EXPECT_EQ(current_directory(1), "LONGFO~1");

    // The shell goes back where zivo started: no host folder lies inside an image.
    const std::string file = files / "cwd";
    ::setenv("ZIVO_CWD_FILE", file.c_str(), 1);
    dos_hand_back_directory();
    ::unsetenv("ZIVO_CWD_FILE");
    EXPECT_EQ(test::read_file(file), tree.path() + "\n");
    char host[dos_max_path];
    // Both forms must fail: the first names the image drive, and the second has no drive letter
    // but falls on A:, which is current.
    EXPECT_FALSE(dos_host_path("A:\\AB.TXT", host, sizeof host));
    EXPECT_FALSE(dos_host_path("*.*", host, sizeof host));
}

TEST_F(ImageDrivesTest, CopyOutGivesTheStoredBytesAndDate) {
    filled_fat16();
    test::make_dir(tree / "out");
    // The seconds are even, so the stamp passes through DOS's two-second steps unchanged and the
    // copies can be compared with it exactly.
    const std::time_t stamp = test::local_time(1993, 3, 12, 10, 35, 6);
    struct Case {
        const char *line;
        std::string target;
        std::string content;
    };
    // A folder as the target gives the copy its long name, or the 8.3 name where there is no long
    // one; a full target path renames it. "C:" and no target at all both mean the current folder
    // of C:, which is the tree itself.
    const Case cases[] = {
        {"copy A:\\MYLONG~1.BIN C:\\out", tree / "out/My Long Name.bin", std::string(5000, 'x') + "end"},
        {"copy a:\\sub\\inner.txt C:\\out\\renamed.txt", tree / "out/renamed.txt", "inner\n"},
        {"copy A:\\data.backup C:", tree / "data.backup", "b"},
        {"copy A:\\SUB\\DEEP\\X.TXT", tree / "X.TXT", "x"},
    };
    for (const Case &c : cases) {
        const Outcome outcome = run(c.line);
        EXPECT_EQ(outcome.output, one_copied) << c.line;
        EXPECT_EQ(outcome.status, 0) << c.line;
        EXPECT_EQ(test::read_file(c.target), c.content) << c.line;
        EXPECT_EQ(modified(c.target), stamp) << c.line;
        // Of the three write permissions only the owner's may be set on the copy.
        EXPECT_EQ(test::mode_of(c.target) & 0222, 0200u) << c.line;
    }
    // rfind from position 0 can match only at the start of the name, so this tests for a prefix.
    for (const std::string &name : test::names_in(tree / "out"))
        EXPECT_NE(name.rfind(".zivo-", 0), 0u) << name;

    const Outcome missing = run("copy A:\\NOSUCH.TXT C:", {key_space, key_space});
    EXPECT_EQ(missing.output, std::string("File not found - A:\\NOSUCH.TXT\n") + none_copied + press_any_key);
    // A folder as the source is answered just like a missing file.
    const Outcome folder = run("copy A:\\SUB C:", {key_space, key_space});
    EXPECT_EQ(folder.output, std::string("File not found - A:\\SUB\n") + none_copied + press_any_key);
}

TEST_F(ImageDrivesTest, ATextFileOfTheImageReadsInTextMode) {
    const FatImage image = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
    // The literal is split after \x1a because a hex escape takes in every hex digit that follows,
    // and the "a" of "after" is one. Byte 0x1A ends a DOS text, so what follows it must not be
    // read.
    put(image,
        "one\r\ntwo\r\n\x1a"
        "after the end",
        "TEXT.TXT");
    map(image.path);
    std::FILE *file = dos_open_text("A:\\TEXT.TXT", "r");
    ASSERT_NE(file, nullptr);
    char line[64];
    std::string text;
    while (std::fgets(line, sizeof line, file) != nullptr) text += line;
    std::fclose(file);
    EXPECT_EQ(text, "one\ntwo\n");
    EXPECT_EQ(dos_open_text("A:\\NOSUCH.TXT", "r"), nullptr);
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
}

// The viewer stand-in records its argument, the modes of the file and of its
// folder, and what the file holds.
TEST_F(ImageDrivesTest, TheViewerGetsAPrivateReadOnlyCopy) {
    filled_fat16();
    // The temporary folder belongs to this test alone, so whatever is found in it later was left
    // there by the viewer commands.
    TempDir temporary;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    const std::string record = bin / "tepo.rec";
    test::make_file_with(
        bin / "tepo", "#!/bin/sh\n{ printf '%s\\n' \"$1\"; stat -c %a \"$1\" \"${1%/*}\"; cat \"$1\"; } > '" +
                          record + "'\n");
    ::chmod((bin / "tepo").c_str(), 0755);
    // The record is deleted before each run, so a viewer that does not start cannot pass on the
    // record of the round before.
    for (const char *line : {"tepo A:\\MYLONG~1.BIN", "tepo A:\\sub\\inner.txt"}) {
        ::unlink(record.c_str());
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, 0) << line;
        // The first three lines are the path and the two modes. The content is whatever remains in
        // the same stream, taken byte by byte so that its line ends are kept.
        std::istringstream lines(test::read_file(record));
        std::string path, file_mode, folder_mode;
        std::getline(lines, path);
        std::getline(lines, file_mode);
        std::getline(lines, folder_mode);
        const std::string content((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
        const bool long_name = std::string(line).find("MYLONG") != std::string::npos;
        EXPECT_EQ(path.rfind(temporary.path() + "/", 0), 0u) << path;
        // The viewer sees the long name where there is one, although the command named the file by
        // its 8.3 name.
        EXPECT_EQ(path.substr(path.rfind('/') + 1), long_name ? "My Long Name.bin" : "INNER.TXT") << line;
        EXPECT_EQ(file_mode, "400") << line;
        EXPECT_EQ(folder_mode, "700") << line;
        EXPECT_EQ(content, long_name ? std::string(5000, 'x') + "end" : "inner\n") << line;
        EXPECT_TRUE(test::names_in(temporary.path()).empty()) << line << ": the copy and its folder are gone";
    }
    // A viewer that leaves files beside the copy leaves nothing behind either.
    test::make_file_with(bin / "list",
                         "#!/bin/sh\ntouch \"$1.swp\"\nmkdir \"${1%/*}/more\"\ntouch \"${1%/*}/more/x\"\n");
    ::chmod((bin / "list").c_str(), 0755);
    EXPECT_EQ(run("list A:\\AB.TXT").status, 0);
    // Removing just the copy and then its folder would not be enough: the folder still holds the
    // .swp file and a subfolder with a file in it.
    EXPECT_TRUE(test::names_in(temporary.path()).empty());

    const Outcome missing = run("tepo A:\\NOSUCH.TXT", {key_space, key_space});
    EXPECT_EQ(missing.output, std::string("File not found - A:\\NOSUCH.TXT\n") + press_any_key);
}

TEST_F(ImageDrivesTest, ProgramsGetNoPathIntoAnImage) {
    filled_fat16();
    test::make_file_with(bin / "prog", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "prog.rec") + "'\n");
    ::chmod((bin / "prog").c_str(), 0755);
    EXPECT_EQ(run("prog A:\\AB.TXT a:\\sub C:\\").status, 0);
    EXPECT_EQ(test::read_file(bin / "prog.rec"), "A:\\AB.TXT\na:\\sub\n" + tree.path() + "\n");
}

TEST_F(ImageDrivesTest, ABindingKeepsTheEntryThatWasListed) {
    const FatImage image = filled_fat16();
    {
        // Two entries of one name, as only a damaged folder has them.
        ImageBytes bytes(image);
        // Only the 11 name bytes of READONLY.TXT are overwritten. The entry keeps its attributes,
        // size and clusters, so the content "r" and the read-only bit tell it from the real
        // AB.TXT.
        std::memcpy(bytes.at(bytes.entry("READONLYTXT")), "AB      TXT", 11);
        bytes.save();
    }
    map(image.path);
    const Listing listing = find_all("A:\\AB.TXT");
    ASSERT_EQ(listing.records.size(), 2u);
    const FileIdentity second = listing.records[1].identity;
    EXPECT_NE(second.image.slot, listing.records[0].identity.image.slot);

    EXPECT_EQ(run("copy A:\\AB.TXT C:\\FIRST.TXT").output, one_copied);
    EXPECT_EQ(test::read_file(tree / "FIRST.TXT"), std::string(1000, 'a')) << "by name, the first entry";
    // Binding ties the path to the second entry, so the same copy command now reads that one.
    ASSERT_TRUE(dos_bind_entry("A:\\AB.TXT", second));
    EXPECT_EQ(run("copy A:\\AB.TXT C:\\SECOND.TXT").output, one_copied);
    EXPECT_EQ(test::read_file(tree / "SECOND.TXT"), "r") << "bound, the entry listed";
    std::uint16_t attributes = 0;
    // The binding also holds for the path typed in lower case.
    EXPECT_TRUE(dos_get_attributes("A:\\ab.txt", &attributes));
    EXPECT_EQ(attributes, attr_read_only | attr_archive);
    // A listing of the folder names its entries afresh.
    find_all("A:\\*.*");
    // The listing of the folder has dropped the binding, and the name leads to the first entry
    // again, which is not read-only.
    EXPECT_TRUE(dos_get_attributes("A:\\AB.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive);

    struct Case {
        const char *name;
        std::function<void(FileIdentity &)> change;
    };
    // Each change spoils one field of an identity that was accepted before, which shows that
    // folder, slot and first cluster are all compared.
    const Case changed[] = {
        {"another folder", [](FileIdentity &i) { ++i.image.folder; }},
        {"another slot", [](FileIdentity &i) { ++i.image.slot; }},
        {"another first cluster", [](FileIdentity &i) { ++i.image.first_cluster; }},
    };
    for (const Case &c : changed) {
        FileIdentity identity = second;
        c.change(identity);
        EXPECT_FALSE(dos_bind_entry("A:\\AB.TXT", identity)) << c.name;
        // The listing saw another entry in that place: the image has changed under it.
        EXPECT_EQ(dos_extended_error(), error_changed_elsewhere) << c.name;
    }
    const Listing sub = find_all("A:\\SUB\\*.*");
    ASSERT_GE(sub.records.size(), 2u);
    // Record 1 is "..", as "." comes first in a subfolder. It must bind under its own name
    // although it stands for the parent.
    EXPECT_TRUE(dos_bind_entry("A:\\SUB\\..", sub.records[1].identity));
}

TEST_F(ImageDrivesTest, OnlyImagesMappedAddTheHostRootOnTheFirstFreeLetter) {
    const FatImage image = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
    const FatImage other = test::make_fat_image(files / "other.img", 1440, {"-F", "12"});
    test::make_dir(tree / "work");
    struct Case {
        std::string map;
        int root_drive;
    };
    // With A: taken, the host root goes to C:; with A: and C: taken, it goes to D:. In the last
    // case a host folder is mapped at E: by hand, and that becomes the start drive.
    const Case cases[] = {
        {"A=" + image.path, 3},
        {"C=" + image.path + ";A=" + other.path, 4},
        {"C=" + image.path + ";D=" + other.path + ";E=" + tree.path(), 5},
    };
    for (const Case &c : cases) {
        test::start_drives_in(c.map, tree / "work");
        EXPECT_EQ(dos_current_drive(), c.root_drive) << c.map;
        EXPECT_TRUE(dos_drive_has_host_paths(static_cast<std::int16_t>(c.root_drive))) << c.map;
        // Picks a letter that holds an image in the case at hand: A: when the host root is on C:,
        // otherwise C: itself.
        EXPECT_FALSE(dos_drive_has_host_paths(c.root_drive == 3 ? 1 : 3)) << c.map;
        EXPECT_EQ(host_cwd(), tree / "work") << c.map;
    }
    // Still the drives of the last case: E: is the tree, and the start folder "work" in it is
    // shown by its upper-case DOS name.
    EXPECT_EQ(current_directory(5), "WORK");

    // A folder whose name ends in ":N" is a folder; a file so named is an image.
    test::make_dir(tree / "vol:2");
    test::make_file(tree / "vol:2/inside.txt");
    test::start_drives_in("C=" + tree.path() + ";B=" + (tree / "vol:2"), tree.path());
    EXPECT_TRUE(dos_drive_has_host_paths(2));
    EXPECT_EQ(names_of(find_all("B:\\*.*")), (std::vector<std::string>{"INSIDE.TXT"}));
}

TEST_F(ImageDrivesTest, AHugeFolderIsReadOnlyAsFarAsItIsListed) {
    const FatImage image = test::make_fat_image(files / "disk.img", 40000, {"-F", "32", "-s", "1"});
    test::fat_mkdir(image, "BIG");
    constexpr int files_written = 100000;
    {
        // 100,000 entries after "." and "..", sixteen to a 512-byte cluster,
        // in clusters from 4 on, chained after BIG's own.
        ImageBytes bytes(image);
        const std::uint32_t big = bytes.cluster_of(bytes.entry("BIG        "));
        // The loops below count clusters from 3, so BIG has to lie exactly there: the root folder
        // has cluster 2 and BIG is the first thing made after it.
        ASSERT_EQ(big, 3u);
        // Rounded up to whole clusters of 16 entries: (100000 + 2 + 15) / 16 = 6251.
        const int clusters = (files_written + 2 + 15) / 16;
        std::uint32_t previous = big;
        for (int k = 1; k < clusters; ++k) {
            // A cluster in use would be torn out of another chain, so each one must be free before
            // it is linked.
            ASSERT_EQ(bytes.link(3 + k), 0u);
            bytes.set_link(previous, 3 + k);
            previous = 3 + k;
        }
        bytes.set_link(previous, bytes.end_of_chain());
        for (int i = 1; i <= files_written; ++i) {
            // Slots 0 and 1 are "." and "..", so file 1 is in slot 2. File 15 falls in slot 16,
            // the first slot of cluster 4.
            const int slot = i + 1;
            const std::uint32_t cluster = slot / 16 == 0 ? big : 3 + slot / 16;
            std::uint8_t *entry = bytes.at(bytes.cluster_offset(cluster) + (slot % 16) * 32);
            // "F", seven digits and "TXT" make the 11 bytes of a raw name; the twelfth is for the
            // closing zero and is not copied.
            char name[12];
            std::snprintf(name, sizeof name, "F%07dTXT", i);
            std::memcpy(entry, name, 11);
            entry[11] = attr_archive;
            entry[24] = 0x6C;  // 1993-03-12
            entry[25] = 0x1A;
        }
        bytes.save();
    }
    map(image.path);
    ASSERT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"BIG"}));
    const fat::Volume &volume = *image::volume_of(1);
    // Taken after the root listing above, so that only the search of BIG is counted.
    const std::uint64_t before = volume.data_bytes_read();
    FindRecord record{};
    std::vector<std::string> names;
    // The count is tested before dos_find_next is called, so no entry past the 675th is asked for.
    // Those are slots 0 to 674, and 674 / 16 = 42, so they lie in the first 43 clusters.
    for (bool found = dos_find_first("A:\\BIG\\*.*", every, &record); found && names.size() < 675;
         found = names.size() < 675 && dos_find_next(&record))
        names.emplace_back(record.name);
    ASSERT_EQ(names.size(), 675u);
    EXPECT_EQ(names[2], "F0000001.TXT");
    EXPECT_EQ(names[674], "F0000673.TXT");
    // The root's one cluster to find BIG, then the 43 clusters of 675 entries.
    EXPECT_LE(volume.data_bytes_read() - before, (1u + 43u) * 512u);
    // The whole FAT has nearly 80,000 entries of four bytes, about 300 KiB, and would not fit
    // under this limit.
    EXPECT_LE(volume.fat_bytes_held(), std::size_t{64} << 10) << "one window of the FAT";

    // A folder is read to 65,536 slots at most, whatever its chain holds.
    const Listing all = find_all("A:\\BIG\\*.*");
    // The limit counts the dot entries too, and reaching it ends the search as a complete folder
    // would.
    EXPECT_EQ(all.records.size(), 65536u);
    EXPECT_EQ(all.ended, error_no_more_files);
}

// The FAT of a large FAT32 volume is read in windows: the same chains and
// free count, in a bounded amount of memory.
TEST_F(ImageDrivesTest, AFatReadInWindowsGivesWhatTheWholeFatGives) {
    const FatImage image = test::make_fat_image(files / "disk.img", 40000, {"-F", "32", "-s", "1"});
    std::string content(300000, '\0');
    // The fixed seed gives the same bytes in every run, and random bytes show a cluster that is
    // read twice or out of order.
    std::mt19937 random(7);
    for (char &c : content) c = static_cast<char>(random());
    put(image, "small", "A.TXT");
    // 300,000 bytes need 586 clusters, so the chain takes 2344 bytes of FAT entries. That is more
    // than the 1024 bytes the windowed volume may hold, so it cannot keep the whole chain at once.
    put(image, content, "BIG.BIN");
    {
        // FSInfo no longer trusted: the free clusters are counted.
        ImageBytes bytes(image);
        // Clearing the first byte breaks the signature that opens the FSInfo sector, so its stored
        // free count no longer holds.
        bytes.at(std::uint64_t{bytes.geometry.fsinfo_sector} * bytes.geometry.bytes_per_sector)[0] = 0;
        bytes.save();
    }
    fat::Result result = fat::Result::broken;
    const auto whole = fat::Volume::open(image.path, 0, &result);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(result, fat::Result::ok);
    const auto windowed = fat::Volume::open(image.path, 0, &result, {0, 512, 2});
    ASSERT_NE(windowed, nullptr);
    for (const auto &volume : {whole, windowed}) {
        // Cluster 0 stands for the root folder here, although a FAT32 root lies in a numbered
        // cluster of its own.
        fat::FolderReader root(volume, 0);
        fat::FolderEntry entry;
        while (root.next(&entry) == fat::FolderReader::Read::entry &&
               std::string(entry.entry.name) != "BIG.BIN") {
        }
        ASSERT_STREQ(entry.entry.name, "BIG.BIN");
        fat::FileReader reader(volume, entry.entry.first_cluster, entry.entry.size);
        std::string read;
        std::uint8_t buffer[4096];
        for (long got; (got = reader.read(buffer, sizeof buffer)) > 0;)
            read.append(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(got));
        // Compared inside EXPECT_TRUE so that a failure does not print 300,000 random bytes.
        EXPECT_TRUE(read == content);
        std::uint32_t free = 0;
        ASSERT_EQ(volume->free_clusters(&free), fat::Result::ok);
        EXPECT_EQ(std::uint64_t{free} * 512, test::mdir_bytes_free(image));
    }
    // Checked after the chain was followed and every cluster counted, when the windowed volume has
    // gone through the whole FAT.
    EXPECT_LE(windowed->fat_bytes_held(), 2u * 512);
}

}  // namespace
}  // namespace zivo::image_drives_test

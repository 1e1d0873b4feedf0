// Drives that are FAT volumes in image files: every DOS service on them,
// against what mkfs.fat made and mtools put there (mdir -a and mattrib are
// the oracle), and damaged volumes that must end in an error, never a hang.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "image_fixture.h"
#include "platform/drives.h"
#include "platform/image/fat/boot_sector.h"
#include "platform/image/fat/entry_writes.h"
#include "platform/image/fat/volume.h"
#include "platform/image/image_drives.h"
#include "platform/files.h"
#include "platform/host/host_paths.h"
#include "platform/interpreter.h"
#include "platform/process.h"
#include "platform/terminal/terminal.h"

namespace zivo {
namespace {

using namespace image_test;
using test::FatImage;
using test::TempDir;

std::string full_path(const std::string &path) {
    char out[dos_max_path];
    return dos_full_path(path.c_str(), out, sizeof out) ? out : "<fails>";
}

std::string current_directory(std::int16_t drive) {
    char out[dos_max_path];
    return dos_get_directory(drive, out, sizeof out) ? out : "<fails>";
}

std::string host_cwd() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::time_t modified(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The bytes of an image file to look into and damage: the FAT entries (in
// every copy of the FAT) and the 32-byte entries of its folders.
class ImageBytes {
public:
    explicit ImageBytes(const FatImage &image) : path_(image.path), offset_(image.offset) {
        bytes_ = test::read_file(path_);
        EXPECT_TRUE(fat::read_boot_sector(at(0), 512, 0, &geometry));
    }
    void save() const { test::make_file_with(path_, bytes_); }

    std::uint8_t *at(std::uint64_t volume_offset) {
        return reinterpret_cast<std::uint8_t *>(bytes_.data()) + offset_ + volume_offset;
    }

    // The first slot past the FATs that holds the eleven stored name bytes.
    std::uint64_t entry(const std::string &raw_name) {
        const std::uint64_t start = (std::uint64_t{geometry.first_fat_sector} +
                                     std::uint64_t{geometry.fat_count} * geometry.fat_sectors) *
                                    geometry.bytes_per_sector;
        for (std::uint64_t at_offset = start; offset_ + at_offset + 32 <= bytes_.size(); at_offset += 32)
            if (std::memcmp(at(at_offset), raw_name.data(), 11) == 0 && at(at_offset)[11] != 0x0F)
                return at_offset;
        ADD_FAILURE() << "no entry " << raw_name;
        return 0;
    }
    std::uint32_t cluster_of(std::uint64_t entry) {
        const std::uint8_t *e = at(entry);
        const std::uint32_t high = geometry.type == fat::FatType::fat32 ? (e[20] | e[21] << 8) : 0;
        return high << 16 | static_cast<std::uint32_t>(e[26] | e[27] << 8);
    }
    void set_cluster(std::uint64_t entry, std::uint32_t cluster) {
        std::uint8_t *e = at(entry);
        e[26] = static_cast<std::uint8_t>(cluster);
        e[27] = static_cast<std::uint8_t>(cluster >> 8);
        if (geometry.type == fat::FatType::fat32) {
            e[20] = static_cast<std::uint8_t>(cluster >> 16);
            e[21] = static_cast<std::uint8_t>(cluster >> 24);
        }
    }
    void set_size(std::uint64_t entry, std::uint32_t size) {
        for (int i = 0; i < 4; ++i) at(entry)[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    std::uint64_t cluster_offset(std::uint32_t cluster) const {
        return (std::uint64_t{geometry.first_data_sector} +
                std::uint64_t{cluster - 2} * geometry.sectors_per_cluster) *
               geometry.bytes_per_sector;
    }

    std::uint32_t link(std::uint32_t cluster) {
        const std::uint8_t *fat = at(std::uint64_t{geometry.first_fat_sector} * geometry.bytes_per_sector);
        switch (geometry.type) {
            case fat::FatType::fat12: {
                const std::uint32_t pair = fat[cluster + cluster / 2] | fat[cluster + cluster / 2 + 1] << 8;
                return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
            }
            case fat::FatType::fat16:
                return fat[cluster * 2] | fat[cluster * 2 + 1] << 8;
            case fat::FatType::fat32:
                break;
        }
        const std::uint8_t *p = fat + std::size_t{cluster} * 4;
        return (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24) & 0x0FFFFFFF;
    }
    void set_link(std::uint32_t cluster, std::uint32_t value) {
        for (std::uint32_t copy = 0; copy < geometry.fat_count; ++copy) {
            std::uint8_t *fat =
                at((std::uint64_t{geometry.first_fat_sector} + std::uint64_t{copy} * geometry.fat_sectors) *
                   geometry.bytes_per_sector);
            switch (geometry.type) {
                case fat::FatType::fat12: {
                    std::uint8_t *p = fat + cluster + cluster / 2;
                    std::uint32_t pair = p[0] | p[1] << 8;
                    pair = cluster % 2 == 0 ? (pair & 0xF000) | value : (pair & 0x000F) | value << 4;
                    p[0] = static_cast<std::uint8_t>(pair);
                    p[1] = static_cast<std::uint8_t>(pair >> 8);
                    break;
                }
                case fat::FatType::fat16:
                    fat[cluster * 2] = static_cast<std::uint8_t>(value);
                    fat[cluster * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
                    break;
                case fat::FatType::fat32:
                    for (int i = 0; i < 4; ++i)
                        fat[std::size_t{cluster} * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
                    break;
            }
        }
    }
    std::vector<std::uint32_t> chain(std::uint32_t first) {
        std::vector<std::uint32_t> clusters{first};
        while (clusters.size() < 10000) {
            const std::uint32_t next = link(clusters.back());
            if (next < 2 || next - 2 >= geometry.cluster_count) break;
            clusters.push_back(next);
        }
        return clusters;
    }
    std::uint32_t end_of_chain() const {
        return geometry.type == fat::FatType::fat12   ? 0xFFF
               : geometry.type == fat::FatType::fat16 ? 0xFFFF
                                                      : 0x0FFFFFFF;
    }

    fat::Geometry geometry{};

private:
    std::string path_;
    std::uint64_t offset_;
    std::string bytes_;
};

// Drive C is a host folder; images are made in files. COMSPEC and PAGER are
// unset and PATH is bin, /bin and /usr/bin, so that only the built-in
// interpreter and the stand-ins run.
class ImageDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
        terminal_use_headless(25, 80);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", (bin.path() + ":/bin:/usr/bin").c_str(), 1);
    }
    void TearDown() override { ::chdir(start_cwd.c_str()); }

    // A host file dated 1993-03-12 10:35:06, copied into the image under a DOS path.
    void put(const FatImage &image, const std::string &content, const std::string &dos_path) {
        const std::string host = files / ("host" + std::to_string(++host_files));
        test::make_file_with(host, content);
        test::set_mtime(host, 1993, 3, 12, 10, 35, 6);
        test::fat_put(image, host, dos_path);
    }

    // What the listing tests find on every volume.
    void fill(const FatImage &image) {
        put(image, std::string(1000, 'a'), "AB.TXT");
        put(image, "h", "HIDDEN.TXT");
        put(image, "s", "SYSTEM.SYS");
        put(image, "r", "READONLY.TXT");
        put(image, std::string(5000, 'x') + "end", "My Long Name.bin");
        put(image, "b", "data.backup");
        test::fat_mkdir(image, "SUB");
        put(image, "inner\n", "SUB/INNER.TXT");
        put(image, "another", "SUB/Another Long File.txt");
        test::fat_mkdir(image, "SUB/DEEP");
        put(image, "x", "SUB/DEEP/X.TXT");
        test::fat_mkdir(image, "Long Folder Name");
        test::fat_attrib(image, "+h", "HIDDEN.TXT");
        test::fat_attrib(image, "+s", "SYSTEM.SYS");
        test::fat_attrib(image, "+r", "READONLY.TXT");
    }

    // A FAT16 volume with the files of fill, mapped as drive A beside C.
    FatImage filled_fat16() {
        FatImage image = test::make_fat_image(files / "disk.img", 16384, {"-F", "16", "-s", "4"});
        fill(image);
        map(image.path);
        return image;
    }

    void map(const std::string &a, const std::string &more = "") {
        test::start_drives_in("C=" + tree.path() + ";A=" + a + more, tree.path());
    }

    struct Outcome {
        int status;
        std::string output;
    };
    static Outcome run(const std::string &line, std::initializer_list<std::uint16_t> keys = {key_space}) {
        terminal_use_headless(25, 80);
        terminal_script_keys(keys.begin(), keys.size());
        testing::internal::CaptureStdout();
        const int status = run_command(line.c_str());
        return {status, testing::internal::GetCapturedStdout()};
    }

    image_test::KeptEnvironment kept_environment{"COMSPEC", "PAGER", "PATH", "TMPDIR"};
    std::string start_cwd = host_cwd();
    int host_files = 0;
    TempDir tree;
    TempDir files;
    TempDir bin;
};

// A search of every entry of a folder gives what mdir -a lists there, in
// its order, with the attributes mattrib shows.
void expect_as_mdir(const FatImage &image, const std::string &dos_folder, const std::string &folder,
                    const std::string &what) {
    const Listing listing = find_all(dos_folder + "\\*.*");
    EXPECT_EQ(listing.ended, error_no_more_files) << what;
    const std::vector<test::MdirEntry> expected = test::mdir_entries(image, folder);
    ASSERT_EQ(names_of(listing).size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FindRecord &r = listing.records[i];
        const test::MdirEntry &e = expected[i];
        const std::string where = what + " " + e.name;
        EXPECT_EQ(r.name, e.name) << where;
        EXPECT_EQ((r.attribute & attr_directory) != 0, e.directory) << where;
        if (!e.directory) {
            EXPECT_EQ(r.size, e.size) << where;
        }
        EXPECT_EQ(1980 + (r.date >> 9), e.year) << where;
        EXPECT_EQ((r.date >> 5) & 15, e.month) << where;
        EXPECT_EQ(r.date & 31, e.day) << where;
        EXPECT_EQ(r.time >> 11, e.hour) << where;
        EXPECT_EQ((r.time >> 5) & 63, e.minute) << where;
        EXPECT_EQ(r.identity.host_name, e.long_name.empty() ? e.name : e.long_name) << where;
        if (e.name != "." && e.name != "..") {
            EXPECT_EQ(r.attribute & (attr_read_only | attr_hidden | attr_system | attr_archive),
                      test::mattrib_of(image, (folder.empty() ? "/" : "/" + folder + "/") + e.name))
                << where;
        }
    }
}

TEST_F(ImageDrivesTest, EveryFatTypeListsAsMdirDoes) {
    struct Case {
        const char *name;
        int kilobytes;
        std::vector<std::string> options;
        bool partitioned;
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
        map(c.partitioned ? path + ":2" : path, c.partitioned ? ";B=" + path + ";D=" + path + ":1" : "");
        EXPECT_FALSE(dos_drive_has_host_paths(1)) << c.name;
        EXPECT_TRUE(dos_drive_has_host_paths(3)) << c.name;
        EXPECT_EQ(dos_current_drive(), 3) << c.name << ": an image is never the start drive";
        expect_as_mdir(image, "A:", "", c.name);
        expect_as_mdir(image, "A:\\SUB", "SUB", c.name);
        expect_as_mdir(image, "A:\\SUB\\DEEP", "SUB/DEEP", c.name);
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
        EXPECT_EQ(ab.records[0].time & 31, 3) << c.name;
        EXPECT_EQ(ab.records[0].identity.size, 1000u) << c.name;

        // Hidden, system and folders only when the mask asks for them; never the label.
        EXPECT_EQ(names_of(find_all("A:\\*.*", 0)),
                  (std::vector<std::string>{"AB.TXT", "READONLY.TXT", "MYLONG~1.BIN", "DATA~1.BAC"}))
            << c.name;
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
        const Listing listing = find_all(c.path, 0);
        if (c.found == nullptr) {
            EXPECT_TRUE(listing.records.empty()) << c.path;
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
    EXPECT_EQ(length, 5003u);
    EXPECT_FALSE(dos_file_length("A:\\SUB", &length)) << "a folder has no length";
    EXPECT_FALSE(dos_get_attributes("A:\\NOSUCH", &attributes));
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
    EXPECT_FALSE(dos_get_attributes("A:\\NOSUCH\\X", &attributes));
    EXPECT_EQ(dos_extended_error(), error_path_not_found);
}

TEST_F(ImageDrivesTest, ALongNameWhoseChecksumIsWrongIsIgnored) {
    const FatImage image = filled_fat16();
    {
        ImageBytes bytes(image);
        const std::uint64_t entry = bytes.entry("MYLONG~1BIN");
        // The piece right before the short entry carries its checksum at byte 13.
        ASSERT_EQ(bytes.at(entry - 32)[11], 0x0F);
        bytes.at(entry - 32)[13] ^= 0x55;
        bytes.save();
    }
    map(image.path);
    const Listing listing = find_all("A:\\MYLONG~1.BIN");
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_STREQ(listing.records[0].identity.host_name, "MYLONG~1.BIN");
    EXPECT_TRUE(find_all("A:\\My Long Name.bin").records.empty());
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
    EXPECT_EQ(full_path("A:x.txt"), "A:\\SUB\\DEEP\\x.txt");
    EXPECT_EQ(full_path("A:..\\INNER.TXT"), "A:\\SUB\\INNER.TXT");
    for (const char *refused : {"A:\\SUB\\INNER.TXT", "A:\\NOSUCH", "A:*.*"}) {
        EXPECT_FALSE(dos_change_directory(refused)) << refused;
        EXPECT_EQ(current_directory(1), "SUB\\DEEP") << refused;
    }

    const std::string before = host_cwd();
    ASSERT_TRUE(dos_select_drive(1));
    EXPECT_EQ(dos_current_drive(), 1);
    EXPECT_EQ(host_cwd(), before) << "no host folder lies inside an image";
    EXPECT_EQ(names_of(find_all("*.*")), (std::vector<std::string>{".", "..", "X.TXT"}));
    EXPECT_EQ(names_of(find_all("/SUB/*.TXT")), (std::vector<std::string>{"INNER.TXT", "ANOTHE~1.TXT"}));
    EXPECT_EQ(full_path(".."), "A:\\SUB");

    // The built-in cd on the image drive.
    EXPECT_EQ(run("cd ..").status, 0);
    EXPECT_EQ(current_directory(1), "SUB");
    EXPECT_EQ(run("cd").output, "A:\\SUB\n");
    EXPECT_EQ(run("cd \\Long Folder Name").status, 0);
    EXPECT_EQ(current_directory(1), "LONGFO~1");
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
    EXPECT_FALSE(dos_host_path("A:\\AB.TXT", host, sizeof host));
    EXPECT_FALSE(dos_host_path("*.*", host, sizeof host));
}

TEST_F(ImageDrivesTest, CopyOutGivesTheStoredBytesAndDate) {
    filled_fat16();
    test::make_dir(tree / "out");
    const std::time_t stamp = test::local_time(1993, 3, 12, 10, 35, 6);
    struct Case {
        const char *line;
        std::string target;
        std::string content;
    };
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
        EXPECT_EQ(test::mode_of(c.target) & 0222, 0200u) << c.line;
    }
    for (const std::string &name : test::names_in(tree / "out"))
        EXPECT_NE(name.rfind(".zivo-", 0), 0u) << name;

    const Outcome missing = run("copy A:\\NOSUCH.TXT C:", {key_space, key_space});
    EXPECT_EQ(missing.output, std::string("File not found - A:\\NOSUCH.TXT\n") + none_copied + press_any_key);
    const Outcome folder = run("copy A:\\SUB C:", {key_space, key_space});
    EXPECT_EQ(folder.output, std::string("File not found - A:\\SUB\n") + none_copied + press_any_key);
}

TEST_F(ImageDrivesTest, ATextFileOfTheImageReadsInTextMode) {
    const FatImage image = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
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
    TempDir temporary;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    const std::string record = bin / "tepo.rec";
    test::make_file_with(
        bin / "tepo", "#!/bin/sh\n{ printf '%s\\n' \"$1\"; stat -c %a \"$1\" \"${1%/*}\"; cat \"$1\"; } > '" +
                          record + "'\n");
    ::chmod((bin / "tepo").c_str(), 0755);
    for (const char *line : {"tepo A:\\MYLONG~1.BIN", "tepo A:\\sub\\inner.txt"}) {
        ::unlink(record.c_str());
        const Outcome outcome = run(line);
        EXPECT_EQ(outcome.status, 0) << line;
        std::istringstream lines(test::read_file(record));
        std::string path, file_mode, folder_mode;
        std::getline(lines, path);
        std::getline(lines, file_mode);
        std::getline(lines, folder_mode);
        const std::string content((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
        const bool long_name = std::string(line).find("MYLONG") != std::string::npos;
        EXPECT_EQ(path.rfind(temporary.path() + "/", 0), 0u) << path;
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
    ASSERT_TRUE(dos_bind_entry("A:\\AB.TXT", second));
    EXPECT_EQ(run("copy A:\\AB.TXT C:\\SECOND.TXT").output, one_copied);
    EXPECT_EQ(test::read_file(tree / "SECOND.TXT"), "r") << "bound, the entry listed";
    std::uint16_t attributes = 0;
    EXPECT_TRUE(dos_get_attributes("A:\\ab.txt", &attributes));
    EXPECT_EQ(attributes, attr_read_only | attr_archive);
    // A listing of the folder names its entries afresh.
    find_all("A:\\*.*");
    EXPECT_TRUE(dos_get_attributes("A:\\AB.TXT", &attributes));
    EXPECT_EQ(attributes, attr_archive);

    struct Case {
        const char *name;
        std::function<void(FileIdentity &)> change;
    };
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
    const Case cases[] = {
        {"A=" + image.path, 3},
        {"C=" + image.path + ";A=" + other.path, 4},
        {"C=" + image.path + ";D=" + other.path + ";E=" + tree.path(), 5},
    };
    for (const Case &c : cases) {
        test::start_drives_in(c.map, tree / "work");
        EXPECT_EQ(dos_current_drive(), c.root_drive) << c.map;
        EXPECT_TRUE(dos_drive_has_host_paths(static_cast<std::int16_t>(c.root_drive))) << c.map;
        EXPECT_FALSE(dos_drive_has_host_paths(c.root_drive == 3 ? 1 : 3)) << c.map;
        EXPECT_EQ(host_cwd(), tree / "work") << c.map;
    }
    EXPECT_EQ(current_directory(5), "WORK");

    // A folder whose name ends in ":N" is a folder; a file so named is an image.
    test::make_dir(tree / "vol:2");
    test::make_file(tree / "vol:2/inside.txt");
    test::start_drives_in("C=" + tree.path() + ";B=" + (tree / "vol:2"), tree.path());
    EXPECT_TRUE(dos_drive_has_host_paths(2));
    EXPECT_EQ(names_of(find_all("B:\\*.*")), (std::vector<std::string>{"INSIDE.TXT"}));
}

TEST_F(ImageDrivesTest, AMissingOrBusyImageIsNotReady) {
    const FatImage image = test::make_fat_image(files / "disk.img", 1440, {"-F", "12"});
    test::make_file(files / "empty.img");
    map(image.path, ";B=" + (files / "empty.img") + ";D=" + (files / "nosuch.img"));
    ::unlink(image.path.c_str());  // gone before its first use
    for (const std::int16_t drive : {std::int16_t{1}, std::int16_t{2}, std::int16_t{4}}) {
        FindRecord record{};
        EXPECT_FALSE(dos_drive_ready(drive)) << drive;
        EXPECT_FALSE(dos_find_first((std::string(1, static_cast<char>('A' + drive - 1)) + ":\\*.*").c_str(),
                                    every, &record))
            << drive;
        EXPECT_EQ(dos_extended_error(), error_not_ready) << drive;
    }
    EXPECT_TRUE(dos_drive_ready(3));

    // A block device that someone holds exclusively (as a mount does).
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const FatImage loop_image = test::make_fat_image(files / "loop.img", 1440, {"-F", "12"});
    put(loop_image, "on a device", "DEVICE.TXT");
    std::string device;
    try {
        device = test::run_tool({"losetup", "-f", "--show", loop_image.path});
    } catch (const std::exception &) {
        GTEST_SKIP() << "no loop device";
    }
    device.erase(device.find_last_not_of('\n') + 1);
    const int held = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    map(device);
    EXPECT_FALSE(dos_drive_has_host_paths(1));
    EXPECT_FALSE(dos_drive_ready(1));
    EXPECT_TRUE(find_all("A:\\*.*").records.empty());
    EXPECT_EQ(dos_extended_error(), error_not_ready);
    ::close(held);
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"DEVICE.TXT"}))
        << "ready once released";
    test::run_tool({"losetup", "-d", device});
}

TEST_F(ImageDrivesTest, AnUntrustedBootSectorFailsEveryServiceButNotTheOtherDrives) {
    const FatImage image = filled_fat16();
    {
        ImageBytes bytes(image);
        bytes.at(0)[510] = 0;  // no signature
        bytes.save();
    }
    map(image.path);
    const std::string before = test::read_file(image.path);
    FindRecord record{};
    std::uint16_t attributes = 0;
    std::uint64_t length = 0;
    DiskFree free{};
    char out[dos_max_path];
    struct Case {
        const char *name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"find", [&] { return dos_find_first("A:\\*.*", every, &record); }},
        {"attributes", [&] { return dos_get_attributes("A:\\AB.TXT", &attributes); }},
        {"length", [&] { return dos_file_length("A:\\AB.TXT", &length); }},
        {"full path", [&] { return dos_full_path("A:\\AB.TXT", out, sizeof out); }},
        {"cd", [] { return dos_change_directory("A:\\SUB"); }},
        {"disk free", [&] { return dos_disk_free(1, &free); }},
        {"select", [] { return dos_select_drive(1); }},
        {"read", [] { return dos_open_text("A:\\AB.TXT", "r") != nullptr; }},
        {"write", [] { return dos_open_text("A:\\R.TXT", "w") != nullptr; }},
        {"read-only", [] { return dos_set_attributes("A:\\AB.TXT", attr_read_only); }},
        {"delete", [] { return dos_delete_file("A:\\AB.TXT"); }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(dos_extended_error(), error_not_fat) << c.name;
    }
    EXPECT_FALSE(dos_drive_ready(1));
    EXPECT_EQ(dos_current_drive(), 3);
    EXPECT_EQ(run("copy A:\\AB.TXT C:", {key_space, key_space}).output,
              std::string("Drive A: is not a FAT volume\n") + none_copied + press_any_key);
    EXPECT_EQ(run("cd A:\\SUB", {key_space, key_space}).output,
              std::string("Drive A: is not a FAT volume\n") + press_any_key);
    test::make_file(tree / "here.txt");
    EXPECT_EQ(names_of(find_all("C:\\*.*", 0)), (std::vector<std::string>{"HERE.TXT"}));
    EXPECT_TRUE(test::read_file(image.path) == before);
}

// FAT16 with 512-byte clusters: SUB holds forty-five files, LOOP, "." and
// ".." (three full clusters of sixteen slots, no end mark), F01.TXT spans
// three clusters.
class DamagedImageTest : public ImageDrivesTest {
protected:
    void SetUp() override {
        ImageDrivesTest::SetUp();
        if (IsSkipped()) return;
        image = test::make_fat_image(files / "disk.img", 8192, {"-F", "16", "-s", "1"});
        test::fat_mkdir(image, "SUB");
        std::vector<std::string> argv{"mcopy", "-m", "-i", image.path};
        for (int i = 1; i <= 45; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            test::make_file_with(files / name, i == 1 ? std::string(1300, '1') : std::string(1, 'f'));
            argv.push_back(files / name);
        }
        argv.push_back("::SUB/");
        test::run_tool(argv);
        test::fat_mkdir(image, "SUB/LOOP");
        ImageBytes bytes(image);
        ASSERT_EQ(bytes.chain(bytes.cluster_of(bytes.entry("SUB        "))).size(), 3u)
            << "SUB fills three clusters";
    }

    // Damages the image, maps it and lists SUB.
    Listing list_damaged(const std::function<void(ImageBytes &, std::uint32_t sub)> &damage,
                         const std::string &pattern = "A:\\SUB\\*.*") {
        {
            ImageBytes bytes(image);
            const std::uint32_t sub = bytes.cluster_of(bytes.entry("SUB        "));
            damage(bytes, sub);
            bytes.save();
        }
        map(image.path);
        return find_all(pattern);
    }

    FatImage image;
};

TEST_F(DamagedImageTest, ABrokenFolderChainEndsTheSearchWithADataError) {
    struct Case {
        const char *name;
        std::function<void(ImageBytes &, std::uint32_t)> damage;
        std::size_t listed;  // the entries before the break: sixteen slots a cluster
    };
    const Case cases[] = {
        {"the chain loops back to its first cluster",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub).back(), sub); }, 48},
        {"a cluster links to itself",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub)[1], b.chain(sub)[1]); }, 32},
        {"the chain leaves the volume",
         [](ImageBytes &b, std::uint32_t sub) { b.set_link(sub, b.geometry.cluster_count + 10); }, 16},
        {"a free link", [](ImageBytes &b, std::uint32_t sub) { b.set_link(sub, 0); }, 16},
        {"a bad cluster", [](ImageBytes &b, std::uint32_t sub) { b.set_link(b.chain(sub)[1], 0xFFF7); }, 32},
        {"the folder's first cluster lies outside",
         [](ImageBytes &b, std::uint32_t) { b.set_cluster(b.entry("SUB        "), 0xFFF0); }, 0},
    };
    for (const Case &c : cases) {
        const std::string intact = test::read_file(image.path);
        const Listing listing = list_damaged(c.damage);
        EXPECT_EQ(listing.ended, error_data) << c.name;
        EXPECT_EQ(listing.records.size(), c.listed) << c.name;
        // What was read stays as it was read: no entry twice.
        for (std::size_t i = 0; i + 1 < listing.records.size(); ++i)
            EXPECT_NE(listing.records[i].identity.image.slot, listing.records[i + 1].identity.image.slot) << c.name;
        test::make_file_with(image.path, intact);
    }
}

TEST_F(DamagedImageTest, AFolderThatHoldsItsOwnAncestorIsWalkedAsFarAsThePathGoes) {
    const Listing listing = list_damaged([](ImageBytes &b, std::uint32_t sub) {
        const std::uint32_t loop = b.cluster_of(b.entry("LOOP       "));
        b.set_cluster(b.entry("LOOP       "), sub);
        // Its "." and ".." point anywhere: they are never followed.
        b.set_cluster(b.cluster_offset(loop), 0);
    });
    EXPECT_EQ(listing.ended, error_no_more_files);
    std::string path = "A:\\SUB";
    for (int i = 0; i < 200; ++i) path += "\\LOOP";
    EXPECT_EQ(names_of(find_all(path + "\\*.*")), names_of(listing)) << "SUB again, however deep";
    EXPECT_EQ(full_path(path + "\\.."), path.substr(0, path.size() - 5));
    ASSERT_TRUE(dos_change_directory(path.c_str()));
    EXPECT_EQ(current_directory(1), path.substr(3));
    EXPECT_TRUE(dos_change_directory("A:.\\..\\."));
    EXPECT_EQ(current_directory(1), path.substr(3, path.size() - 8));
    // Deeper than a DOS path can be: refused, not followed for ever.
    std::string too_deep = "A:\\SUB";
    while (too_deep.size() < dos_max_path + 10) too_deep += "\\LOOP";
    EXPECT_FALSE(dos_change_directory(too_deep.c_str()));
}

TEST_F(DamagedImageTest, AFileWhoseChainBreaksIsNeverCopiedOrViewed) {
    struct Case {
        const char *name;
        std::function<void(ImageBytes &, std::uint32_t)> damage;
        std::uint64_t listed_size;
    };
    const Case cases[] = {
        {"its chain loops",
         [](ImageBytes &b, std::uint32_t) {
             // Back to the first before the size is reached.
             const std::vector<std::uint32_t> chain = b.chain(b.cluster_of(b.entry("F01     TXT")));
             b.set_link(chain[1], chain.front());
         },
         1300},
        {"its size is beyond its chain",
         [](ImageBytes &b, std::uint32_t) { b.set_size(b.entry("F01     TXT"), 100000); }, 100000},
        {"its first cluster is free",
         [](ImageBytes &b, std::uint32_t) { b.set_cluster(b.entry("F01     TXT"), 0); }, 1300},
    };
    test::make_file_with(bin / "tepo", "#!/bin/sh\ntouch '" + (bin / "tepo.ran") + "'\n");
    ::chmod((bin / "tepo").c_str(), 0755);
    for (const Case &c : cases) {
        const std::string intact = test::read_file(image.path);
        const Listing listing = list_damaged(c.damage, "A:\\SUB\\F01.TXT");
        ASSERT_EQ(listing.records.size(), 1u) << c.name;
        EXPECT_EQ(listing.records[0].size, c.listed_size) << c.name << ": the size as stored";
        const Outcome copy = run("copy A:\\SUB\\F01.TXT C:\\", {key_space, key_space});
        EXPECT_EQ(copy.output, std::string("Data error reading drive A\n") + none_copied + press_any_key)
            << c.name;
        EXPECT_TRUE(test::names_in(tree.path()).empty()) << c.name << ": no copy and no part of one";
        const Outcome view = run("tepo A:\\SUB\\F01.TXT", {key_space, key_space});
        EXPECT_EQ(view.output, std::string("Data error reading drive A\n") + press_any_key) << c.name;
        EXPECT_FALSE(test::exists(bin / "tepo.ran")) << c.name;
        test::make_file_with(image.path, intact);
    }
}

// The codec tells each failure by the Result it gives and leaves the DOS
// error as the last failed service left it.
TEST_F(DamagedImageTest, TheCodecGivesResultsAndLeavesTheDosErrorAlone) {
    {
        ImageBytes bytes(image);
        bytes.set_link(bytes.cluster_of(bytes.entry("SUB        ")), 0);
        const std::vector<std::uint32_t> chain = bytes.chain(bytes.cluster_of(bytes.entry("F01     TXT")));
        bytes.set_link(chain[1], chain.front());
        bytes.save();
    }
    test::make_file_with(files / "short.img", std::string(100, '\0'));
    test::make_file_with(files / "zeros.img", std::string(4096, '\0'));
    test::start_drives_in("C=" + tree.path(), tree.path());
    std::uint16_t attributes = 0;
    ASSERT_FALSE(dos_get_attributes("C:\\NOSUCH.TXT", &attributes));
    ASSERT_EQ(dos_extended_error(), error_file_not_found);

    fat::Result result = fat::Result::ok;
    EXPECT_EQ(fat::Volume::open(files / "missing.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_ready);
    EXPECT_EQ(fat::Volume::open(files / "short.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_ready);
    EXPECT_EQ(fat::Volume::open(files / "zeros.img", 0, &result), nullptr);
    EXPECT_EQ(result, fat::Result::not_fat);
    const std::shared_ptr<fat::Volume> volume = fat::Volume::open(image.path, 0, &result);
    ASSERT_NE(volume, nullptr);

    fat::FolderEntry sub;
    fat::FolderReader root(volume, 0);
    while (root.next(&sub) == fat::FolderReader::Read::entry && std::string(sub.entry.name) != "SUB") {
    }
    ASSERT_STREQ(sub.entry.name, "SUB");
    const std::uint32_t folder = sub.entry.first_cluster;
    fat::FolderReader reader(volume, folder);
    fat::FolderEntry entry;
    fat::FolderEntry f01;
    fat::FolderReader::Read read;
    while ((read = reader.next(&entry)) == fat::FolderReader::Read::entry)
        if (std::string(entry.entry.name) == "F01.TXT") f01 = entry;
    EXPECT_EQ(read, fat::FolderReader::Read::broken) << "SUB ends in a free link";
    ASSERT_STREQ(f01.entry.name, "F01.TXT");
    fat::FileReader file_reader(volume, f01.entry.first_cluster, f01.entry.size);
    std::uint8_t buffer[4096];
    long got = 0;
    while ((got = file_reader.read(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, -1) << "F01's chain loops";

    fat::NewFile file;
    EXPECT_EQ(fat::begin_new_file(volume, folder, "New File.txt", nullptr, 0, file), fat::Result::broken);
    EXPECT_EQ(fat::begin_new_file(volume, 0, "HUGE.BIN", nullptr, std::uint64_t{1} << 32, file),
              fat::Result::too_large);
    const int holder = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_EQ(fat::delete_entry(*volume, folder, f01), fat::Result::locked);
    EXPECT_EQ(fat::set_entry_attribute(*volume, folder, f01, attr_read_only), fat::Result::locked);
    ::close(holder);
    EXPECT_EQ(dos_extended_error(), error_file_not_found);
}

TEST_F(DamagedImageTest, ATruncatedImageReadsWhatItHoldsAndNoMore) {
    {
        // Cut in the middle of SUB's second cluster.
        ImageBytes bytes(image);
        const std::vector<std::uint32_t> chain = bytes.chain(bytes.cluster_of(bytes.entry("SUB        ")));
        ASSERT_GE(chain.size(), 2u);
        ASSERT_EQ(::truncate(image.path.c_str(), static_cast<off_t>(bytes.cluster_offset(chain[1]) + 100)),
                  0);
    }
    map(image.path);
    EXPECT_EQ(names_of(find_all("A:\\*.*")), (std::vector<std::string>{"SUB"}))
        << "the root lies before the cut";
    const Listing listing = find_all("A:\\SUB\\*.*");
    EXPECT_EQ(listing.ended, error_data);
    EXPECT_EQ(listing.records.size(), 16u);
    DiskFree free{};
    EXPECT_TRUE(dos_disk_free(1, &free));
    EXPECT_LT(free.free_bytes, 8192u * 1024);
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
        ASSERT_EQ(big, 3u);
        const int clusters = (files_written + 2 + 15) / 16;
        std::uint32_t previous = big;
        for (int k = 1; k < clusters; ++k) {
            ASSERT_EQ(bytes.link(3 + k), 0u);
            bytes.set_link(previous, 3 + k);
            previous = 3 + k;
        }
        bytes.set_link(previous, bytes.end_of_chain());
        for (int i = 1; i <= files_written; ++i) {
            const int slot = i + 1;
            const std::uint32_t cluster = slot / 16 == 0 ? big : 3 + slot / 16;
            std::uint8_t *entry = bytes.at(bytes.cluster_offset(cluster) + (slot % 16) * 32);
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
    const std::uint64_t before = volume.data_bytes_read();
    FindRecord record{};
    std::vector<std::string> names;
    for (bool found = dos_find_first("A:\\BIG\\*.*", every, &record); found && names.size() < 675;
         found = names.size() < 675 && dos_find_next(&record))
        names.emplace_back(record.name);
    ASSERT_EQ(names.size(), 675u);
    EXPECT_EQ(names[2], "F0000001.TXT");
    EXPECT_EQ(names[674], "F0000673.TXT");
    // The root's one cluster to find BIG, then the 43 clusters of 675 entries.
    EXPECT_LE(volume.data_bytes_read() - before, (1u + 43u) * 512u);
    EXPECT_LE(volume.fat_bytes_held(), std::size_t{64} << 10) << "one window of the FAT";

    // A folder is read to 65,536 slots at most, whatever its chain holds.
    const Listing all = find_all("A:\\BIG\\*.*");
    EXPECT_EQ(all.records.size(), 65536u);
    EXPECT_EQ(all.ended, error_no_more_files);
}

// The FAT of a large FAT32 volume is read in windows: the same chains and
// free count, in a bounded amount of memory.
TEST_F(ImageDrivesTest, AFatReadInWindowsGivesWhatTheWholeFatGives) {
    const FatImage image = test::make_fat_image(files / "disk.img", 40000, {"-F", "32", "-s", "1"});
    std::string content(300000, '\0');
    std::mt19937 random(7);
    for (char &c : content) c = static_cast<char>(random());
    put(image, "small", "A.TXT");
    put(image, content, "BIG.BIN");
    {
        // FSInfo no longer trusted: the free clusters are counted.
        ImageBytes bytes(image);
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
        EXPECT_TRUE(read == content);
        std::uint32_t free = 0;
        ASSERT_EQ(volume->free_clusters(&free), fat::Result::ok);
        EXPECT_EQ(std::uint64_t{free} * 512, test::mdir_bytes_free(image));
    }
    EXPECT_LE(windowed->fat_bytes_held(), 2u * 512);
}

}  // namespace
}  // namespace zivo

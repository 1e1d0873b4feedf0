// What the tests of writes to drives that are FAT images share: the three
// kinds of FAT, the built-in interpreter run with the keys given, how a
// search differs from what mdir -a and mattrib show, and drive A on an image
// beside the host folder C. After each write the volume must pass fsck.fat
// -n and show in mdir -a, mattrib and mtype exactly what was written.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "image_fixture.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "platform/terminal/terminal.h"

namespace zivo::image_writes_test {

using namespace image_test;
using test::FatImage;
using test::host_cwd;
using test::MdirEntry;
using test::TempDir;

// The three kinds of FAT, each as mkfs.fat makes it here.
struct FatKind {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;
    std::uint32_t cluster_bytes;
};
inline const FatKind fat_kinds[] = {
    {"FAT12", 1440, {"-F", "12"}, 512},
    {"FAT16", 16384, {"-F", "16", "-s", "4"}, 2048},
    {"FAT32", 40000, {"-F", "32", "-s", "1"}, 512},
};

inline std::vector<std::string> names_of(const std::vector<MdirEntry> &entries) {
    std::vector<std::string> names;
    for (const MdirEntry &entry : entries) names.push_back(entry.name);
    return names;
}

inline const MdirEntry *entry_named(const std::vector<MdirEntry> &entries, const std::string &name) {
    for (const MdirEntry &entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

inline std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
inline std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

inline std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster_bytes) {
    return (bytes + cluster_bytes - 1) / cluster_bytes;
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct Outcome {
    int status;
    std::string output;
};

// Runs a line through the built-in interpreter with the keys given for its
// questions and the "Press any key" after a failure.
inline Outcome run(const std::string &line, std::initializer_list<std::uint16_t> keys = {key_space}) {
    terminal_use_headless(25, 80);
    terminal_script_keys(keys.begin(), keys.size());
    testing::internal::CaptureStdout();
    const int status = run_command(line.c_str());
    return {status, testing::internal::GetCapturedStdout()};
}

inline bool starts_with(const std::string &text, const std::string &start) {
    return text.rfind(start, 0) == 0;
}
inline bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The answer copy asks for before it replaces a file, then the count.
inline bool replaced_after_asking(const Outcome &outcome, const std::string &name) {
    return outcome.status == 0 && starts_with(outcome.output, "Overwrite ") &&
           outcome.output.find(name + " (Yes/No)? y\n") != std::string::npos &&
           ends_with(outcome.output, one_copied);
}

// Where a search of every entry of a folder differs from what mdir -a lists
// there (in its order) and from the attributes mattrib shows; "" when nowhere.
inline std::string listing_mismatch(const FatImage &image, const std::string &dos_folder,
                                    const std::string &folder) {
    std::ostringstream out;
    const Listing listing = find_all(dos_folder + "\\*.*");
    if (listing.ended != error_no_more_files)
        out << dos_folder << ": the search ends with " << listing.ended << "\n";
    const std::vector<MdirEntry> expected = test::mdir_entries(image, folder);
    if (listing.records.size() != expected.size()) {
        out << dos_folder << ": " << listing.records.size() << " entries listed, mdir shows "
            << expected.size() << "\n";
        return out.str();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FindRecord &r = listing.records[i];
        const MdirEntry &e = expected[i];
        const std::string where = dos_folder + "\\" + e.name + ": ";
        if (r.name != e.name) out << where << "listed as " << r.name << "\n";
        if (((r.attribute & attr_directory) != 0) != e.directory) out << where << "folder or not\n";
        if (!e.directory && r.size != e.size)
            out << where << "size " << r.size << ", mdir " << e.size << "\n";
        if (r.date != dos_date(e.year, e.month, e.day) || (r.time >> 5) != dos_time(e.hour, e.minute, 0) >> 5)
            out << where << "date or time\n";
        const std::string host_name = e.long_name.empty() ? e.name : e.long_name;
        if (host_name != r.identity.host_name) out << where << "host name " << r.identity.host_name << "\n";
        if (e.name == "." || e.name == "..") continue;
        const std::uint8_t shown =
            test::mattrib_of(image, (folder.empty() ? "/" : "/" + folder + "/") + e.name);
        const auto listed = static_cast<std::uint8_t>(
            r.attribute & (attr_read_only | attr_hidden | attr_system | attr_archive));
        if (shown != listed)
            out << where << "attributes " << int{listed} << ", mattrib " << int{shown} << "\n";
    }
    return out.str();
}

// Drive C is the host folder tree, drive A the image. COMSPEC and PAGER are
// unset and PATH is /bin and /usr/bin, so that the built-in interpreter runs
// copy.
class ImageWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are not installed";
        terminal_use_headless(25, 80);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", "/bin:/usr/bin", 1);
    }
    void TearDown() override { ::chdir(start_cwd.c_str()); }

    // A file of the image written by mcopy from a host file dated 1993-03-12 10:35:06.
    void put(const FatImage &image, const std::string &content, const std::string &dos_path) {
        const std::string host = files / ("put" + std::to_string(++host_files));
        test::make_file_with(host, content);
        test::set_mtime(host, 1993, 3, 12, 10, 35, 6);
        test::fat_put(image, host, dos_path);
    }

    // count empty files F01.TXT... put into a folder of the image ("" for the root) in one go.
    void put_many(const FatImage &image, int count, const std::string &folder) {
        std::vector<std::string> argv{"mcopy", "-i", image.path};
        const std::string local = files / ("many" + std::to_string(++host_files));
        test::make_dir(local);
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%02d.TXT", i);
            test::make_file(local + "/" + name);
            argv.push_back(local + "/" + name);
        }
        argv.push_back("::/" + folder + (folder.empty() ? "" : "/"));
        test::run_tool(argv);
    }

    // A host file on drive C, dated as given.
    std::string host(const std::string &name, const std::string &content, int year = 2001, int month = 2,
                     int day = 3, int hour = 4, int minute = 5, int second = 6) {
        test::make_file_with(tree / name, content);
        test::set_mtime(tree / name, year, month, day, hour, minute, second);
        return tree / name;
    }

    // An image filled as the refusal tests want it: AB.TXT, READONLY.TXT and SUB\INNER.TXT.
    FatImage small_image(const std::string &path) {
        const FatImage image = test::make_fat_image(path, 1440, {"-F", "12"});
        put(image, std::string(1000, 'a'), "AB.TXT");
        put(image, "r", "READONLY.TXT");
        test::fat_mkdir(image, "SUB");
        put(image, "inner", "SUB/INNER.TXT");
        test::fat_attrib(image, "+r", "READONLY.TXT");
        return image;
    }

    void map(const FatImage &image) {
        test::start_drives_in("C=" + tree.path() + ";A=" + image.path, tree.path());
    }
    // Drive C alone: every image closed.
    void unmap() { test::start_drives_in("C=" + tree.path(), tree.path()); }

    image_test::KeptEnvironment kept_environment{"COMSPEC", "PAGER", "PATH", "LC_ALL"};
    std::string start_cwd = host_cwd();
    int host_files = 0;
    TempDir tree;
    TempDir files;
};

}  // namespace zivo::image_writes_test

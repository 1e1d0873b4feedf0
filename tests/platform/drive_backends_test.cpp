// The same folder operations through the drive table's interface on a host
// folder and on a FAT image that mkfs.fat and mcopy made with the same files:
// each gives the same names, sizes, dates, read-only, hidden and system bits
// and bytes. The archive bit, the allocation unit and the free space differ
// by nature and are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/drive_table.h"
#include "platform/files.h"

namespace zivo {
namespace {

using test::TempDir;

constexpr std::uint8_t every = attr_read_only | attr_hidden | attr_system | attr_directory;

struct Backends : ::testing::Test {
    TempDir tree;

    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
        // The same files on the host folder D: and, through mcopy -m, on the image E:.
        test::make_dir(tree / "host");
        test::make_dir(tree / "host/SUB");
        test::make_dir(tree / "put");
        image = test::make_fat_image(tree / "disk.img", 1440, {"-F", "12"});
        struct File {
            std::string host_name;   // on the folder drive
            std::string image_name;  // its alias there, as the image stores it
            std::string content;
            mode_t mode;
            int day, hour, minute, second;
            const char *flags;  // for mattrib
        };
        const File files[] = {
            {"AB.TXT", "AB.TXT", std::string(1234, 'a'), 0644, 12, 10, 35, 20, nullptr},
            {"READONLY.TXT", "READONLY.TXT", "read only\n", 0444, 13, 8, 0, 0, "+r"},
            {".hid", "HID~1", "hidden", 0644, 14, 23, 59, 58, "+h"},
            {"SUB/INNER.DAT", "", std::string(3000, 'i'), 0644, 15, 0, 0, 2, nullptr},
        };
        for (const File &f : files) {
            const std::string host = tree / ("host/" + f.host_name);
            test::make_file_with(host, f.content);
            test::set_mtime(host, 1993, 3, f.day, f.hour, f.minute, f.second);
            if (f.image_name.empty()) continue;
            test::fat_put(image, host, f.image_name);
            if (f.flags != nullptr) test::fat_attrib(image, f.flags, f.image_name);
            ::chmod(host.c_str(), f.mode);
        }
        // The folder with its file and its time.
        test::set_mtime(tree / "host/SUB", 1993, 3, 17, 12, 0, 0);
        test::run_tool({"mcopy", "-s", "-m", "-i", image.mtools(), tree / "host/SUB", "::"});
        // A system entry: on the host a FIFO, on the image an empty file with the bit.
        test::make_fifo(tree / "host/PIPE");
        test::set_mtime(tree / "host/PIPE", 1993, 3, 16, 12, 0, 0);
        test::make_file_with(tree / "put/PIPE", "");
        test::set_mtime(tree / "put/PIPE", 1993, 3, 16, 12, 0, 0);
        test::fat_put(image, tree / "put/PIPE", "PIPE");
        test::fat_attrib(image, "+s", "PIPE");
        test::set_mtime(tree / "host", 1993, 3, 18);
        test::make_file_with(tree / "SOURCE.BIN", source_bytes());
        test::start_drives_in("C=" + tree.path() + ";D=" + (tree / "host") + ";E=" + image.path, tree.path());
    }

    static std::string source_bytes() {
        std::string bytes;
        for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 251);
        return bytes;
    }

    test::FatImage image;
};

// A date of March 1993 and a time as the DOS words of a search, in hex.
std::string stamp(int day, int hour, int minute, int second) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x %04x", (1993 - 1980) << 9 | 3 << 5 | day,
                  hour << 11 | minute << 5 | second / 2);
    return text;
}

// The path on the drive, parsed, and the drive's backend.
const DriveBackend &on(char drive, const std::string &rest, DosPath &path) {
    const std::string text = std::string(1, drive) + ":" + rest;
    EXPECT_TRUE(parse_dos_path(text.c_str(), path)) << text;
    return *drive_table[path.drive].backend;
}

// What a search finds, an entry a line, sorted: the stored order of an image
// and the host order of a folder differ by nature. "." and ".." keep their
// names and bits only, as their dates are those of different things.
std::string search(char drive, const std::string &pattern) {
    DosPath path;
    const DriveBackend &backend = on(drive, pattern, path);
    std::vector<std::string> lines;
    FindRecord record{};
    for (bool found = backend.find_first(path, every, &record); found; found = backend.find_next(&record)) {
        const unsigned bits = record.attribute & ~attr_archive;
        char line[96];
        if (is_dot_name(record.name))
            std::snprintf(line, sizeof line, "%s %02x", record.name, bits);
        else
            std::snprintf(line, sizeof line, "%s %02x %llu %04x %04x", record.name, bits,
                          static_cast<unsigned long long>(record.size), record.date, record.time);
        lines.emplace_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

std::string attributes(char drive, const std::string &name) {
    DosPath path;
    const DriveBackend &backend = on(drive, name, path);
    std::uint16_t bits = 0;
    if (!backend.get_attributes(path, &bits)) return "error " + std::to_string(dos_extended_error());
    return std::to_string(bits & ~attr_archive);
}

// The bytes of a file as a copy out of the drive reads them.
std::string bytes_of(char drive, const std::string &name) {
    DosPath path;
    const DriveBackend &backend = on(drive, name, path);
    CopySource source;
    if (!backend.open_source(path, source)) return "error " + std::to_string(dos_extended_error());
    std::string bytes;
    std::uint8_t buffer[1000];
    for (long got; (got = source.read(buffer, sizeof buffer)) > 0;)
        bytes.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(got));
    return source.name + " " + std::to_string(source.size) + " " + bytes;
}

TEST_F(Backends, TheSameOperationsGiveTheSameResultsOnAFolderAndAnImage) {
    struct Operation {
        const char *name;
        std::function<std::string(char)> run;
        std::string expected;
    };
    const std::string source = source_bytes();
    const Operation operations[] = {
        {"list the root",
         [](char d) { return search(d, "\\*.*"); },
         "AB.TXT 00 1234 " + stamp(12, 10, 35, 20) + "\nHID~1 02 6 " + stamp(14, 23, 59, 58) +
             "\nPIPE 04 0 " + stamp(16, 12, 0, 0) + "\nREADONLY.TXT 01 10 " + stamp(13, 8, 0, 0) +
             "\nSUB 10 0 " + stamp(17, 12, 0, 0) + "\n"},
        {"list a folder, . and .. first",
         [](char d) { return search(d, "\\SUB\\*.*"); },
         ". 10\n.. 10\nINNER.DAT 00 3000 " + stamp(15, 0, 0, 2) + "\n"},
        {"one name, in any case", [](char d) { return search(d, "\\sub\\inner.dat"); },
         "INNER.DAT 00 3000 " + stamp(15, 0, 0, 2) + "\n"},
        {"attributes", [](char d) { return attributes(d, "\\READONLY.TXT") + " " + attributes(d, "\\SUB"); },
         "1 16"},
        {"length",
         [](char d) {
             DosPath path;
             std::uint64_t length = 0;
             return on(d, "\\SUB\\INNER.DAT", path).file_length(path, &length) ? std::to_string(length)
                                                                                 : std::string("error");
         },
         "3000"},
        {"read-only set and cleared",
         [](char d) {
             DosPath path;
             const DriveBackend &backend = on(d, "\\AB.TXT", path);
             const bool set = backend.set_attributes(path, attr_read_only);
             const std::string shown = attributes(d, "\\AB.TXT");
             const bool cleared = backend.set_attributes(path, 0);
             return std::to_string(set) + shown + std::to_string(cleared) + attributes(d, "\\AB.TXT");
         },
         "1110"},
        {"change directory, full path",
         [](char d) {
             DosPath path;
             const DriveBackend &backend = on(d, "SUB", path);
             std::string full;
             const bool changed = backend.change_directory(path);
             on(d, "INNER.DAT", path);
             backend.full_path(path, full);
             on(d, "..", path);
             backend.change_directory(path);
             return std::to_string(changed) + full.substr(1) + " " + drive_table[path.drive].cwd_dos;
         },
         "1:\\SUB\\INNER.DAT "},
        {"bytes copied out", [](char d) { return bytes_of(d, "\\SUB\\INNER.DAT"); },
         "INNER.DAT 3000 " + std::string(3000, 'i')},
        {"bytes copied in",
         [](char d) {
             DosPath from;
             CopySource copy;
             if (!on('C', "\\SOURCE.BIN", from).open_source(from, copy)) return std::string("no source");
             DosPath to;
             CopyTrouble trouble = CopyTrouble::none;
             const bool copied = on(d, "\\SUB", to).copy_in(to, copy, &trouble);
             return std::to_string(copied) + " " + bytes_of(d, "\\SUB\\SOURCE.BIN");
         },
         "1 SOURCE.BIN 5000 " + source},
        {"text written and read back",
         [](char d) {
             DosPath path;
             const DriveBackend &backend = on(d, "\\NOTE.TXT", path);
             std::FILE *out = backend.open_text(path, 'x');
             if (out == nullptr) return std::string("no stream");
             std::fputs("one\ntwo\n", out);
             const bool closed = std::fclose(out) == 0;
             std::FILE *in = backend.open_text(path, 'r');
             char text[32] = {};
             const std::size_t got = in != nullptr ? std::fread(text, 1, sizeof text - 1, in) : 0;
             if (in != nullptr) std::fclose(in);
             return std::to_string(closed) + std::string(text, got) + bytes_of(d, "\\NOTE.TXT");
         },
         "1one\ntwo\nNOTE.TXT 10 one\r\ntwo\r\n"},
        {"delete: a read-only file stays, another goes",
         [](char d) {
             DosPath path;
             const DriveBackend &backend = on(d, "\\READONLY.TXT", path);
             const bool kept = !backend.delete_file(path, nullptr, DeleteCheck::none);
             const std::int16_t why = dos_extended_error();
             on(d, "\\AB.TXT", path);
             const bool gone = backend.delete_file(path, nullptr, DeleteCheck::none);
             return std::to_string(kept) + std::to_string(why) + std::to_string(gone) + search(d, "\\AB.TXT");
         },
         "151"},
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.name);
        const std::string folder = operation.run('D');
        const std::string image_drive = operation.run('E');
        EXPECT_EQ(folder, image_drive);
        EXPECT_EQ(folder, operation.expected);
    }
}

}  // namespace
}  // namespace zivo

// The figures of host drives on real file systems: inline, sparse,
// preallocated, hard-linked and compressed files on ext4, erofs, btrfs and
// xfs images mounted through loop devices, each checked against du; and the
// fifth summary page's table of allocation units.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"

namespace zivo {
namespace {

using namespace e2e;

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;

bool have_program(const std::string &name) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + name + " >/dev/null 2>&1").c_str()) ==
           0;
}

// Numbered text lines up to exactly that many bytes: compresses well.
std::string text_lines(std::size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text += "line " + std::to_string(line) + " of a text that compresses well\n";
    text.resize(bytes);
    return text;
}

// The number du gives (LC_ALL=C, in bytes) for the paths: the one path's
// figure, or with -c the total on its last line.
std::uint64_t du_bytes(const std::vector<std::string> &options, const std::vector<std::string> &paths) {
    std::vector<std::string> argv{"env", "LC_ALL=C", "du", "-B1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), paths.begin(), paths.end());
    const std::string text = test::run_tool(argv);
    std::size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    last = last == std::string::npos || last + 1 >= text.size() ? 0 : last + 1;
    return std::stoull(text.substr(last));
}

// Commas every three digits, the millions not split further: "1234,567,890".
std::string grouped(std::uint64_t value) {
    char text[32];
    if (value >= 1000000)
        std::snprintf(text, sizeof text, "%llu,%03llu,%03llu",
                      static_cast<unsigned long long>(value / 1000000),
                      static_cast<unsigned long long>(value / 1000 % 1000),
                      static_cast<unsigned long long>(value % 1000));
    else if (value >= 1000)
        std::snprintf(text, sizeof text, "%llu,%03llu", static_cast<unsigned long long>(value / 1000),
                      static_cast<unsigned long long>(value % 1000));
    else
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

// An amount of a listing column: bytes below 1,000,000,000, else K, M, G
// or T in at most seven digits.
std::string amount(std::uint64_t value) {
    char text[32];
    if (value < 1000000000) {
        std::snprintf(text, sizeof text, "%8llu", static_cast<unsigned long long>(value));
        return text;
    }
    const char *units = "KMGT";
    int unit = 0;
    value /= 1024;
    while (value >= 10000000 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%7u%c", static_cast<unsigned>(value), units[unit]);
    return text;
}

// The efficiency column: 100.0 only when all that is allocated is used,
// above 100 for what takes less room than its size.
double efficiency(std::uint64_t size, std::uint64_t allocated) {
    if (size == 0) return 0.0;
    if (allocated == 0) return 999.9;
    if (allocated == size) return 100.0;
    const double percent = static_cast<double>(size) / static_cast<double>(allocated) * 100.0;
    if (size < allocated) return std::min(percent, 99.9);
    return std::min(std::max(percent, 100.1), 999.9);
}

// The three rows of the fifth summary page for files of these sizes: the
// units, the sizes each rounded up to the unit, and what that rounding adds.
std::vector<std::string> unit_rows(const std::vector<std::uint64_t> &sizes) {
    const auto figure = [](std::uint64_t value) {
        std::string text = value <= 999999           ? grouped(value)
                           : value / 1024 <= 9999999 ? std::to_string(value / 1024) + "K"
                                                     : std::to_string(value / 1048576) + "M";
        return std::string(9 - std::min<std::size_t>(9, text.size()), ' ') + text;
    };
    std::vector<std::string> rows{"Unit: ", "Used: ", "Lost: "};
    for (std::uint64_t unit = 512; unit <= 64 * kib; unit *= 2) {
        std::uint64_t used = 0, lost = 0;
        for (const std::uint64_t size : sizes) {
            const std::uint64_t rounded = (size + unit - 1) / unit * unit;
            used += rounded;
            lost += rounded - size;
        }
        const std::string name = unit == 512 ? "512" : std::to_string(unit / 1024) + "K";
        rows[0] += std::string(9 - name.size(), ' ') + name;
        rows[1] += figure(used);
        rows[2] += figure(lost);
    }
    return rows;
}

// What du gives of one file of the listed folder.
struct Measured {
    std::string name;
    std::uint64_t size = 0;       // du --apparent-size
    std::uint64_t allocated = 0;  // du
    struct stat status {};
};

std::vector<Measured> measure(const std::string &folder) {
    std::vector<Measured> files;
    for (const std::string &name : test::names_in(folder)) {
        Measured file;
        file.name = name;
        file.size = du_bytes({"--apparent-size"}, {folder + "/" + name});
        file.allocated = du_bytes({}, {folder + "/" + name});
        file.status = test::lstat_of(folder + "/" + name);
        files.push_back(file);
    }
    return files;
}

// The start of the report's line of a file, up to its efficiency.
std::string entry_start(const Measured &file) {
    std::string base = file.name, ext;
    if (const std::size_t dot = file.name.rfind('.'); dot != std::string::npos && dot != 0) {
        base = file.name.substr(0, dot);
        ext = file.name.substr(dot + 1);
    }
    for (std::string *part : {&base, &ext})
        std::transform(part->begin(), part->end(), part->begin(),
                       [](unsigned char c) { return std::toupper(c); });
    const std::uint64_t waste = file.allocated > file.size ? file.allocated - file.size : 0;
    // The column is kept as a float.
    const float shown = static_cast<float>(efficiency(file.size, file.allocated));
    char text[128];
    std::snprintf(text, sizeof text, "    %-8s %-3s%c  %9s %9s %9s  %-5.1f", base.c_str(), ext.c_str(),
                  (file.status.st_mode & S_IWUSR) != 0 ? ' ' : '+', amount(file.size).c_str(),
                  amount(file.allocated).c_str(), amount(waste).c_str(), static_cast<double>(shown));
    return text;
}

// The lines of a report, each of which ends in CR LF.
std::vector<std::string> report_lines(const std::string &report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(report.substr(start, end - start));
    EXPECT_EQ(start, report.size()) << "text after the last line end";
    return lines;
}

// Checks a report of drive D, mapped to the folder, against du: every
// file's size, allocation, waste and efficiency, the totals (a file of more
// than one name counted once) and the table of units.
void expect_report_agrees_with_du(const std::string &folder, const std::string &report) {
    const std::vector<std::string> lines = report_lines(report);
    ASSERT_GT(lines.size(), 5u) << report;
    EXPECT_EQ(lines[0], "    ZIVO 9.2 Listing of D:\\*.*");
    std::size_t blank = 5;
    std::map<std::string, std::string> listed;  // by "NAME     EXT"
    for (; blank < lines.size() && !lines[blank].empty(); ++blank)
        listed[lines[blank].substr(std::min<std::size_t>(4, lines[blank].size()), 12)] = lines[blank];

    const std::vector<Measured> files = measure(folder);
    std::vector<std::string> paths;
    std::set<std::pair<dev_t, ino_t>> counted;
    std::uint64_t dead = 0;
    std::vector<std::uint64_t> sizes;
    for (const Measured &file : files) {
        paths.push_back(folder + "/" + file.name);
        const std::string start = entry_start(file);
        const auto found = listed.find(start.substr(4, 12));
        if (found == listed.end()) {
            ADD_FAILURE() << file.name << " is not in the report:\n" << report;
        } else {
            EXPECT_EQ(found->second.substr(0, start.size()), start)
                << file.name << ": du gives " << file.size << " bytes apparent, " << file.allocated
                << " allocated";
            listed.erase(found);
        }
        if (counted.insert({file.status.st_dev, file.status.st_ino}).second) {
            dead += file.allocated > file.size ? file.allocated - file.size : 0;
            sizes.push_back(file.size);
        }
    }
    for (const auto &[key, line] : listed) ADD_FAILURE() << "listed, but not in the folder: " << line;

    ASSERT_EQ(lines.size(), blank + 7) << "the entries, an empty line and six summary lines:\n" << report;
    const std::uint64_t total = du_bytes({"--apparent-size", "-c"}, paths);
    const std::uint64_t used = du_bytes({"-c"}, paths);
    EXPECT_EQ(lines[blank + 1],
              "      " + std::to_string(files.size()) + " file(s): " + grouped(total) + " bytes");
    const std::string space =
        used == 0
            ? ""
            : "Space used: " + grouped(used) + " bytes [" + grouped(dead) + " bytes dead]  Efficiency " +
                  std::to_string(std::min<std::uint64_t>(999, total * 100 / used)) + "%";
    EXPECT_EQ(lines[blank + 2], "      " + space);
    EXPECT_EQ(lines[blank + 3].rfind("      Minimum file space: ", 0), 0u) << lines[blank + 3];
    const std::vector<std::string> rows = unit_rows(sizes);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[blank + 4 + i], "      " + rows[i]);
}

// A block device made of an image file (losetup) and mounted on a folder;
// unmounted and detached when the object goes, however the test ended.
class LoopMount {
public:
    LoopMount() = default;
    ~LoopMount() { release(); }
    LoopMount(const LoopMount &) = delete;
    LoopMount &operator=(const LoopMount &) = delete;

    // "" once mounted, else why it could not be.
    std::string mount(const std::string &image, const std::string &folder, const char *type,
                      unsigned long flags, const std::string &options) {
        try {
            device_ = test::run_tool({"losetup", "--find", "--show", image});
        } catch (const std::runtime_error &) {
            return "no loop device could be attached to the image (losetup --find failed)";
        }
        device_.erase(device_.find_last_not_of("\n ") + 1);
        if (::mount(device_.c_str(), folder.c_str(), type, flags,
                    options.empty() ? nullptr : options.c_str()) != 0) {
            const std::string why =
                std::string("mounting ") + type + " from " + device_ + " failed: " + std::strerror(errno);
            release();
            return why;
        }
        folder_ = folder;
        return "";
    }

    void release() {
        if (!folder_.empty() && ::umount(folder_.c_str()) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
        folder_.clear();
        if (!device_.empty()) {
            try {
                test::run_tool({"losetup", "--detach", device_});
            } catch (const std::runtime_error &) {
                // Gone already.
            }
        }
        device_.clear();
    }

private:
    std::string device_;
    std::string folder_;
};

class FileSystemsE2eTest : public ::testing::Test {
protected:
    // "" when an image can be made with the tool and mounted, else why not.
    static std::string cannot_mount(const std::string &mkfs) {
        if (::geteuid() != 0) return "loop mounts need root";
        if (!test::exists("/dev/loop-control")) return "no loop devices here (/dev/loop-control is missing)";
        for (const std::string &tool : {mkfs, std::string("losetup")})
            if (!have_program(tool)) return tool + " is not installed";
        return "";
    }

    // Makes a sparse image of that size with the command (the image's path
    // added last) and mounts it on mounted; "" when mounted.
    std::string make_and_mount(std::uint64_t size, std::vector<std::string> mkfs, const char *type,
                               unsigned long flags = 0, const std::string &options = "") {
        const std::string image = work / "fs.img";
        test::make_sparse_file(image, size);
        mkfs.push_back(image);
        test::run_tool(mkfs);
        return loop.mount(image, mounted, type, flags, options);
    }

    // zivo in 80 x 25 with drive D on the folder, started on it.
    std::unique_ptr<PtySession> start(const std::string &folder) {
        auto session = std::make_unique<PtySession>(
            zivo_command({"D:"}), 25, 80, "xterm-256color",
            std::vector<std::string>{"LANG=C.UTF-8", "ZIVO_DRIVES=C=" + reports.path() + ";D=" + folder,
                                     "XDG_CONFIG_HOME=" + config.path(), "COMSPEC", "ZIVO_CWD_FILE"},
            reports.path());
        EXPECT_TRUE(session->wait_for_text(" free.")) << session->screen_text();
        return session;
    }

    // Writes the report (p) to C:\REPORT.TXT and returns it; "" when none came.
    std::string write_report(PtySession &session) {
        session.send("p");
        if (!session.wait_for_text("File to print?")) {
            ADD_FAILURE() << "no question for the report's name:\n" << session.screen_text();
            return "";
        }
        session.send("C:\\REPORT.TXT\r");
        EXPECT_TRUE(session.wait_until(
            [](const PtySession &s) { return s.row_text(13).find("File to print") == std::string::npos; }));
        if (!test::exists(reports / "REPORT.TXT")) {
            ADD_FAILURE() << "no report written:\n" << session.screen_text();
            return "";
        }
        return test::read_file(reports / "REPORT.TXT");
    }

    // The report of drive D on the folder, its figures read after everything
    // written so far is on the disk, and checked against du.
    void check_listing(const std::string &folder) {
        ::sync();
        auto session = start(folder);
        const std::string report = write_report(*session);
        session.reset();
        ASSERT_FALSE(report.empty());
        expect_report_agrees_with_du(folder, report);
    }

    // Dates every file of the folder in the past, so that none counts as new.
    static void date_in_the_past(const std::string &folder) {
        for (const std::string &name : test::names_in(folder))
            test::set_mtime(folder + "/" + name, 1993, 3, 12, 10, 35);
    }

    TempDir reports;  // drive C, where the report goes
    TempDir config;
    TempDir work;  // the image and the folder it is mounted on
    const std::string mounted = work / "mnt";
    LoopMount loop;  // declared last: unmounted before the folders go
};

TEST_F(FileSystemsE2eTest, Ext4InlineSparsePreallocatedLinkedAndEmptyFilesAgreeWithDu) {
    if (const std::string why = cannot_mount("mkfs.ext4"); !why.empty()) GTEST_SKIP() << why;
    test::make_dir(mounted);
    if (const std::string why =
            make_and_mount(128 * mib, {"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "inline_data"}, "ext4");
        !why.empty())
        GTEST_SKIP() << why;
    // Not the root, which holds lost+found.
    const std::string folder = mounted + "/d";
    test::make_dir(folder);
    test::make_file_with(folder + "/inline.txt", std::string(100, 'i'));
    test::make_sparse_file(folder + "/sparse.img", gib);
    test::run_tool({"dd", "if=/dev/zero", "of=" + folder + "/sparse.img", "bs=4096", "seek=131072", "count=1",
                    "conv=notrunc", "status=none"});
    test::make_file_with(folder + "/prealloc.dat", std::string(3000, 'p'));
    test::run_tool({"fallocate", "--keep-size", "-l", "1M", folder + "/prealloc.dat"});
    test::make_file_with(folder + "/linka.txt", text_lines(5000));
    ASSERT_EQ(::link((folder + "/linka.txt").c_str(), (folder + "/linkb.txt").c_str()), 0);
    test::make_file(folder + "/empty.txt", 0);
    date_in_the_past(folder);
    ::sync();
    // The image holds what the test is about.
    EXPECT_EQ(du_bytes({}, {folder + "/inline.txt"}), 512u);
    EXPECT_EQ(du_bytes({}, {folder + "/sparse.img"}), 4096u);
    EXPECT_GE(du_bytes({}, {folder + "/prealloc.dat"}), mib);
    check_listing(folder);
}

TEST_F(FileSystemsE2eTest, ErofsCompressedFileAgreesWithDu) {
    if (const std::string why = cannot_mount("mkfs.erofs"); !why.empty()) GTEST_SKIP() << why;
    TempDir source;
    test::make_file_with(source / "big.txt", text_lines(10 * mib));
    test::make_file_with(source / "small.txt", text_lines(300));
    date_in_the_past(source.path());
    test::make_dir(mounted);
    const std::string image = work / "fs.img";
    test::run_tool({"mkfs.erofs", "--quiet", "-zlz4hc", image, source.path()});
    if (const std::string why = loop.mount(image, mounted, "erofs", MS_RDONLY, ""); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_LT(du_bytes({}, {mounted + "/big.txt"}), 10 * mib / 2) << "stored compressed";
    check_listing(mounted);
}

TEST_F(FileSystemsE2eTest, BtrfsForcedCompressionAgreesWithDu) {
    if (const std::string why = cannot_mount("mkfs.btrfs"); !why.empty()) GTEST_SKIP() << why;
    test::make_dir(mounted);
    if (const std::string why =
            make_and_mount(256 * mib, {"mkfs.btrfs", "-q"}, "btrfs", 0, "compress-force=zstd");
        !why.empty())
        GTEST_SKIP() << why;
    test::make_file_with(mounted + "/packed.txt", text_lines(10 * mib + 1234));
    test::make_file_with(mounted + "/tiny.txt", text_lines(100));  // kept inline with the metadata
    date_in_the_past(mounted);
    check_listing(mounted);
}

TEST_F(FileSystemsE2eTest, XfsSparseFileAgreesWithDu) {
    if (const std::string why = cannot_mount("mkfs.xfs"); !why.empty()) GTEST_SKIP() << why;
    test::make_dir(mounted);
    if (const std::string why = make_and_mount(512 * mib, {"mkfs.xfs", "-q"}, "xfs"); !why.empty())
        GTEST_SKIP() << why;
    // Large enough to be written in M.
    test::make_sparse_file(mounted + "/sparse.img", 16 * gib);
    test::run_tool({"dd", "if=/dev/zero", "of=" + mounted + "/sparse.img", "bs=4096", "seek=262144",
                    "count=1", "conv=notrunc", "status=none"});
    test::make_file_with(mounted + "/plain.txt", text_lines(5000));
    date_in_the_past(mounted);
    ::sync();
    EXPECT_LT(du_bytes({}, {mounted + "/sparse.img"}), mib) << "stored sparse";
    check_listing(mounted);
}

// The fifth summary page: what the files would take in units of 512 bytes
// to 64K, in the report and on the screen; a second name of a file adds
// nothing.
TEST_F(FileSystemsE2eTest, UnitTableOfTheFifthSummaryPage) {
    const std::vector<std::uint64_t> sizes{0, 1, 511, 512, 513, 4095, 4096, 65537, 1500000};
    TempDir folder;
    for (const std::uint64_t size : sizes)
        test::make_file_with(folder / ("s" + std::to_string(size) + ".dat"), text_lines(size));
    ASSERT_EQ(::link((folder / "s65537.dat").c_str(), (folder / "again.dat").c_str()), 0);
    date_in_the_past(folder.path());
    const std::vector<std::string> rows = unit_rows(sizes);

    ::sync();
    auto session = start(folder.path());
    session->send_key(Key::Tab);
    ASSERT_TRUE(session->wait_for_text("File flags: +:read only")) << session->screen_text();
    session->send_key(Key::Tab);
    ASSERT_TRUE(session->wait_for_text("Unit: ")) << session->screen_text();
    for (int i = 0; i < 3; ++i) {
        const int column = (80 - static_cast<int>(rows[i].size())) / 2;
        const std::string row = session->row_text(21 + i);
        EXPECT_EQ(row.substr(0, column), std::string(column, ' ')) << row;
        EXPECT_EQ(row.substr(column, rows[i].size()), rows[i]);
    }
    const std::string report = write_report(*session);
    session.reset();
    ASSERT_FALSE(report.empty());
    expect_report_agrees_with_du(folder.path(), report);
}

}  // namespace
}  // namespace zivo

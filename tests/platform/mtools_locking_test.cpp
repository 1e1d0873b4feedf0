// What zivo's locks on an image can and cannot keep out: mtools writes an
// image without taking any lock, so zivo's shared and exclusive locks never
// stop it, and a change of mtools between a listing and a write has to be
// found by looking at the image itself. Should mtools ever lock, the
// README's paragraph on sharing an image says the wrong thing.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "write_tool.h"

namespace zivo {
namespace {

using test::TempDir;

// The lock calls a program made on the file at path (as it opened it), from strace's log of
// flock, fcntl and the opens: "flock(3, LOCK_EX)" and fcntl's F_SETLK,
// F_SETLKW, F_OFD_SETLK and F_OFD_SETLKW, one a line.
std::string locks_on(const std::string &log, const std::string &path) {
    static const std::regex opened(R"((\d+)\s+(?:openat|open)\((?:AT_FDCWD, )?\"([^\"]*)\".*\)\s+=\s+(\d+))");
    static const std::regex lock(R"((\d+)\s+(flock\((\d+),.*|fcntl\((\d+), F_(?:OFD_)?SETLKW?\b.*))");
    std::map<std::string, bool> image_fds;  // "pid fd"
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, opened)) {
            image_fds[std::string(match[1]) + " " + std::string(match[3])] = match[2] == path;
        } else if (std::regex_search(line, match, lock)) {
            const std::string fd = match[3].matched ? match[3] : match[4];
            if (image_fds[std::string(match[1]) + " " + fd]) found += line + "\n";
        }
    }
    return found;
}

TEST(MtoolsLocking, mcopy_and_mdel_take_no_lock_on_the_image) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    if (!test::run_program({"strace", "-o", "/dev/null", "true"}).ran)
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const test::FatImage image = test::make_fat_image(dir / "disk.img", 1440, {"-F", "12"});
    test::make_file_with(dir / "FILE.TXT", "some text\n");
    const std::vector<std::vector<std::string>> commands = {
        {"mcopy", "-i", image.path, dir / "FILE.TXT", "::"},
        {"mdel", "-i", image.path, "::FILE.TXT"},
    };
    for (const std::vector<std::string> &command : commands) {
        const std::string log = dir / "strace.log";
        std::vector<std::string> traced{"strace", "-f", "-o", log, "-e", "trace=flock,fcntl,open,openat"};
        traced.insert(traced.end(), command.begin(), command.end());
        const test::Ran ran = test::run_program(traced);
        if (ran.exit_code != 0 && test::read_file(log).empty())
            GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?): " << ran.output;
        ASSERT_EQ(ran.exit_code, 0) << command[0] << " fails: " << ran.output;
        const std::string text = test::read_file(log);
        ASSERT_NE(text.find(image.path), std::string::npos) << command[0] << " opened no image?\n" << text;
        EXPECT_EQ(locks_on(text, image.path), "")
            << command[0] << " now locks the image: zivo's locks keep mtools out, and README's paragraph "
            << "on sharing an image (\"DOS volumes in image files\") must be corrected to say so.";
    }
}

// The log reader itself, on lines as strace writes them.
TEST(MtoolsLocking, the_log_reader_finds_locks_on_the_image_alone) {
    const std::string log =
        "7 openat(AT_FDCWD, \"/etc/mtools.conf\", O_RDONLY) = 3\n"
        "7 fcntl(3, F_SETLK, {l_type=F_RDLCK, l_whence=SEEK_SET, l_start=0, l_len=0}) = 0\n"
        "7 openat(AT_FDCWD, \"/tmp/x/disk.img\", O_RDWR) = 4\n"
        "7 fcntl(4, F_GETFL) = 0x8002 (flags O_RDWR|O_LARGEFILE)\n"
        "7 flock(4, LOCK_EX|LOCK_NB) = 0\n"
        "7 fcntl(4, F_OFD_SETLKW, {l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=0}) = 0\n";
    EXPECT_EQ(locks_on(log, "/tmp/x/disk.img"),
              "7 flock(4, LOCK_EX|LOCK_NB) = 0\n"
              "7 fcntl(4, F_OFD_SETLKW, {l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=0}) = 0\n");
    EXPECT_EQ(locks_on(log, "/tmp/x/other.img"), "");
}

}  // namespace
}  // namespace zivo

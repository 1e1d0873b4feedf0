/*
 * Times zivo's write tool against mtools on FAT32 images and hands the figures to the caller's row
 * function. A fixture is built once as an image plus the commands of both sides; those commands
 * work on round.img, a sparse copy made anew before a side runs, so the fixture's image stays as
 * it was built. The timed rounds come first and the runs under strace after them, so that tracing
 * does not slow the timings. A failed write of zivo's becomes a note, while a failed build or
 * mtools run drops that group of rows.
 */
#include "image_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace zivo::bench {

namespace {

using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

constexpr int files = 200;
// Both round counts are odd, so the median is a time really measured: the fifth of 9 sorted
// values, the third of 5.
constexpr int delete_rounds = 9;
constexpr int copy_rounds = 5;
constexpr std::size_t copy_bytes = std::size_t{100} << 20;

// Runs a program by its argument vector, quietly (its standard error into
// the file errors when given); true when it exits with 0.
bool run(const Command &argv, const std::string &errors = {}) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The child either becomes the program or leaves with 127 when execvp fails, which the parent
    // then sees as a failure like any other.
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        if (errors.empty())
            ::dup2(quiet, STDERR_FILENO);
        else
            ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // execvp wants a null-terminated array of pointers. They point into the strings of argv,
        // which live on in the child until the program replaces it.
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; it is taken up again, or the child would be left running
    // while the caller goes on.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed fork, an end by a signal and a non-zero exit code all count as failure.
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops at the first failure, so a later command never works on what a failed one left.
bool run_all(const std::vector<Command> &commands) {
    for (const Command &command : commands)
        if (!run(command)) return false;
    return true;
}

// A copy of a file whose holes stay holes.
bool copy_sparse(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    // The copy gets its full length at once, so holes, one at the end included, need no writing.
    bool ok = in >= 0 && out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; ok && at < st.st_size;) {
        // SEEK_DATA fails when only a hole is left up to the end. The loop then ends with ok still
        // true, as nothing more needs copying.
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;
        // The end of the file counts as a hole, so the last run of data has an end too.
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t p = data; ok && p < hole;) {
            // At most one buffer of 1 MiB at a time: a run of 2.5 MiB goes in pieces of 1, 1 and
            // 0.5 MiB.
            const auto size =
                static_cast<std::size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buffer.size())));
            const ssize_t got = ::pread(in, buffer.data(), size, p);
            // A read of nothing counts as failure too, as it would otherwise repeat for ever at
            // the same place. A short read is fine: the next turn goes on after the bytes got.
            ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(got), p) == got;
            p += got;
        }
        at = hole;
    }
    if (in >= 0) ::close(in);
    // close stands first so that it runs even after a failure; an error it reports makes the copy
    // fail.
    if (out >= 0) ok = ::close(out) == 0 && ok;
    return ok;
}

bool write_file(const std::string &path, std::size_t size, unsigned seed) {
    std::vector<char> bytes(size);
    // The bytes depend on the seed alone, so a file comes out the same in every run. The + 1
    // matters for seed 0: the shifts below would turn a zero state into zeros without end.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char &c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// For i = 7 the name is "Report number 007 of the year.txt". It is too long for 8.3, so the entry
// in the image needs a long name.
std::string name_of(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "Report number %03d of the year.txt", i);
    return name;
}

struct Fixture {
    std::string image;  // the image every round starts from
    Command zivo;       // on the round's image
    // The commands of the mtools side, run in order and timed as one.
    std::vector<Command> other;
};

// A FAT32 volume of 64 MiB and 512-byte clusters whose folder DIR holds
// 200 files of 1 to 8 KiB with long names; F10 deletes them all.
bool delete_fixture(const std::string &tool, const std::string &dir, Fixture &fixture) {
    fixture.image = dir + "/f10.img";
    const std::string files_dir = dir + "/f10-files";
    ::mkdir(files_dir.c_str(), 0755);
    Command put{"mcopy", "-i", fixture.image};
    // The tool gets its drives as one argument, the host folder as C and the round's image as A,
    // then the command, the folder and the names added below.
    Command zivo{tool, "C=" + dir + ";A=" + dir + "/round.img", "delete", "A:\\DIR"};
    for (int i = 0; i < files; ++i) {
        const std::string name = name_of(i);
        // The sizes go round in steps of 1 KiB: file 0 has 1024 bytes, file 7 has 8192 and file 8
        // has 1024 again.
        if (!write_file(files_dir + "/" + name, 1024 + static_cast<std::size_t>(i % 8) * 1024,
                        static_cast<unsigned>(i)))
            return false;
        put.push_back(files_dir + "/" + name);
        zivo.push_back(name);
    }
    // mcopy takes its target last, so this must follow the loop that adds the files.
    put.push_back("::DIR");
    ::unlink(fixture.image.c_str());
    // With -C mkfs.fat makes the image itself, which is why an old one is unlinked first. Its size
    // is in blocks of 1024 bytes, 65536 of them being 64 MiB. One sector per cluster gives over
    // 65525 clusters, as FAT32 needs. The folder must exist before mcopy fills it.
    if (!run_all({{"mkfs.fat", "-C", "-F", "32", "-s", "1", fixture.image, "65536"},
                  {"mmd", "-i", fixture.image, "::DIR"},
                  put}))
        return false;
    fixture.zivo = zivo;
    fixture.other = {{"mdel", "-i", dir + "/round.img", "::DIR/*"}, {"sync", "-d", dir + "/round.img"}};
    return true;
}

// A FAT32 volume of 512 MiB and 4 KiB clusters, and a file of 100 MiB to copy into its root.
bool copy_fixture(const std::string &tool, const std::string &dir, Fixture &fixture) {
    fixture.image = dir + "/copy.img";
    const std::string file = dir + "/a hundred mebibytes.bin";
    ::unlink(fixture.image.c_str());
    // 524288 blocks of 1024 bytes are 512 MiB, and 8 sectors of 512 bytes make the 4 KiB cluster.
    if (!write_file(file, copy_bytes, 100) ||
        !run({"mkfs.fat", "-C", "-F", "32", "-s", "8", fixture.image, "524288"}))
        return false;
    fixture.zivo = {tool, "C=" + dir + ";A=" + dir + "/round.img", "copy", file, "A:\\"};
    fixture.other = {{"mcopy", "-i", dir + "/round.img", file, "::"}, {"sync", "-d", dir + "/round.img"}};
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Milliseconds of each side, the median of alternating rounds; false when
// mtools fails. A write of zivo's that fails is timed all the same, and
// what it said is kept in failure.
bool time_rounds(const Fixture &fixture, const std::string &round, int rounds, double &zivo_ms,
                 double &other_ms, std::string &failure) {
    std::vector<double> zivo;
    std::vector<double> other;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            // Both sides change the image, so each starts from a new copy; a second delete would
            // find no files.
            if (!copy_sparse(fixture.image, round)) return false;
            ::sync();
            // The clock starts after the copy and the sync, so writing the fresh image back to the
            // disk is not charged to the side measured.
            const auto start = Clock::now();
            const std::string errors = round + ".errors";
            const bool ok = side == 0 ? run(fixture.zivo, errors) : run_all(fixture.other);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!ok && side == 1) {
                std::fprintf(stderr, "measure: mtools failed on the image\n");
                return false;
            }
            // Only the first message is kept. The errors file is truncated by the next run of
            // zivo, so it is read now.
            if (!ok && failure.empty()) failure = text_of(errors);
            (side == 0 ? zivo : other).push_back(ms);
        }
    }
    zivo_ms = median(zivo);
    other_ms = median(other);
    return true;
}

// The calls of each system call that strace -c -f counted in its summary.
std::map<std::string, long> counted_calls(const std::string &summary) {
    std::map<std::string, long> calls;
    std::ifstream in(summary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        // The errors column may be absent, so the name is taken as the last word and the count as
        // the fourth. A line "50.00 0.000100 10 12 2 openat" adds 12 to openat. A total line may
        // be stored under "total", which is not looked up.
        calls[words.back()] += std::atol(words[3].c_str());
    }
    return calls;
}

struct Calls {
    long flushes = 0;  // fdatasync and fsync
    long writes = 0;   // pwrite64, pwritev and write
};

// The calls of the commands, run one after another under strace -c -f
// (whether they succeed or not: time_rounds tells).
bool count_calls(const std::vector<Command> &commands, const std::string &dir, Calls &calls) {
    // The counts are added to what calls already holds, so the commands of one side sum up; the
    // caller passes it zeroed.
    for (const Command &command : commands) {
        const std::string summary = dir + "/strace.txt";
        ::unlink(summary.c_str());
        Command traced{"strace", "-c", "-f", "-o", summary};
        traced.insert(traced.end(), command.begin(), command.end());
        run(traced);
        // The old summary was unlinked before the run, so a file found here belongs to this
        // command. None means that strace did not get to write one.
        if (::access(summary.c_str(), R_OK) != 0) return false;
        // Not const, as looking up a call that was not seen inserts it with a count of 0.
        std::map<std::string, long> counted = counted_calls(summary);
        calls.flushes += counted["fdatasync"] + counted["fsync"];
        calls.writes += counted["pwrite64"] + counted["pwritev"] + counted["pwritev2"] + counted["write"];
    }
    return true;
}

bool measure(const Fixture &fixture, const std::string &dir, int rounds, double &zivo_ms, double &other_ms,
             Calls &zivo_calls, Calls &other_calls, std::string &failure) {
    const std::string round = dir + "/round.img";
    if (!time_rounds(fixture, round, rounds, zivo_ms, other_ms, failure)) return false;
    // The traced runs change the image as the timed ones do, so each side again gets its own copy.
    if (!copy_sparse(fixture.image, round) || !count_calls({fixture.zivo}, dir, zivo_calls)) return false;
    return copy_sparse(fixture.image, round) && count_calls(fixture.other, dir, other_calls);
}

}  // namespace

std::string image_write_rows(const std::string &tool, const std::string &work, const Row &row) {
    const std::string dir = work + "/image-writes";
    ::mkdir(dir.c_str(), 0755);
    // A trial run on a harmless program: without a working strace no image is built at all.
    if (!run({"strace", "-o", "/dev/null", "true"})) {
        std::fprintf(stderr, "measure: strace is missing: the rows of image writes are left out\n");
        return {};
    }
    std::string notes;
    std::string failure;
    Fixture f10;
    double zivo_ms = 0;
    double other_ms = 0;
    Calls zivo_calls;
    Calls other_calls;
    // The fixture must be complete before it is measured; when either step fails, no row of this
    // group is given.
    if (delete_fixture(tool, dir, f10) &&
        measure(f10, dir, delete_rounds, zivo_ms, other_ms, zivo_calls, other_calls, failure)) {
        if (!failure.empty())
            notes += "The F10 of the write tool failed, its figures are of that: " + failure;
        row("F10 of 200 files, FAT32 (mdel + sync -d), ms", zivo_ms, other_ms, "mdel", zivo_ms / other_ms, 0);
        // A batch flushes at most four times, however many files it deletes.
        row("  F10 of 200 files: fdatasync calls", static_cast<double>(zivo_calls.flushes), 4, "flushes",
            static_cast<double>(zivo_calls.flushes) / 4, 1.0);
        // The divisor is held to at least 1, so a count of 0 on the mtools side does not divide by
        // zero.
        row("  F10 of 200 files: pwrite and write calls", static_cast<double>(zivo_calls.writes),
            static_cast<double>(other_calls.writes), "mdel",
            static_cast<double>(zivo_calls.writes) / static_cast<double>(std::max(other_calls.writes, 1L)),
            0);
    } else {
        std::fprintf(stderr, "measure: the F10 image could not be made or written (mkfs.fat, mtools)\n");
    }
    Fixture copy;
    // Cleared because count_calls adds to them; the counts of the delete would otherwise show up
    // in the copy.
    zivo_calls = other_calls = Calls{};
    // Cleared too, as time_rounds keeps a message already there and would report the delete's
    // failure as the copy's.
    failure.clear();
    if (copy_fixture(tool, dir, copy) &&
        measure(copy, dir, copy_rounds, zivo_ms, other_ms, zivo_calls, other_calls, failure)) {
        if (!failure.empty())
            notes += "The copy of the write tool failed, its figures are of that: " + failure;
        row("copy of 100 MiB into FAT32 (mcopy + sync -d), ms", zivo_ms, other_ms, "mcopy",
            zivo_ms / other_ms, 0);
        // Ratio and limit are both 0 here: the two counts are given without a comparison.
        row("  copy of 100 MiB: fdatasync calls", static_cast<double>(zivo_calls.flushes),
            static_cast<double>(other_calls.flushes), "mcopy", 0, 0);
        row("  copy of 100 MiB: pwrite and write calls", static_cast<double>(zivo_calls.writes),
            static_cast<double>(other_calls.writes), "mcopy",
            static_cast<double>(zivo_calls.writes) / static_cast<double>(std::max(other_calls.writes, 1L)),
            0);
    } else {
        std::fprintf(stderr, "measure: the copy image could not be made or written (mkfs.fat, mtools)\n");
    }
    // Empty when neither group had a message from a failed write.
    return notes;
}

}  // namespace zivo::bench

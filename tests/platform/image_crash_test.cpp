// A write to an image killed part-way leaves a volume that fsck.fat can
// mend without losing anything: each write (a batch of deletions, a copy in,
// a replacement) runs in the write tool under strace, killed at its first,
// second, ... pwrite until one run finishes. After every kill fsck.fat -n may
// report no more than the dirty bit, lost clusters, a wrong free count, FAT
// copies that differ (where the first is right) and long-name slots whose
// file is gone; and every file the write touched is either absent or there
// whole, with its long name. Every other file of the folder is as it was.
// The run that is not killed succeeds and leaves fsck.fat nothing to say.
// The same writes to a dynamic VHD, where a copy in takes new blocks at the
// file's end: after every kill zivo opens the file, its structure is sound,
// and qemu-img turns it into an image that fsck.fat and mtools judge so.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "platform/image/fat/volume.h"
#include "platform/image/image_disks.h"
#include "vhd_fixture.h"
#include "write_tool.h"

namespace zivo {
namespace {

using test::FatImage;
using test::TempDir;

constexpr int most_writes = 200;  // a run that makes more pwrite calls fails the test

struct FatKind {
    const char *name;
    int kilobytes;
    std::vector<std::string> options;
};
const FatKind kinds[] = {
    {"FAT12", 1440, {"-F", "12"}},
    {"FAT32", 34000, {"-F", "32", "-s", "1"}},
};

enum class Write { batch_delete, copy_in, replace };
const char *const write_names[] = {"batch_delete", "copy_in", "replace"};

// The image file as it is, or a dynamic VHD made of it by qemu-img.
enum class Container { raw, dynamic_vhd };

void PrintTo(const FatKind &kind, std::ostream *out) { *out << kind.name; }
void PrintTo(Write write, std::ostream *out) { *out << write_names[static_cast<int>(write)]; }

std::string content(int seed, std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
    for (char &c : bytes) {
        state = state * 16777619u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    return bytes;
}

// The folder's files as they were made: five with long names, of two and
// more clusters, and one with an 8.3 name.
std::map<std::string, std::string> folder_files() {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 5; ++i)
        files["Long name number " + std::to_string(i) + ".txt"] =
            content(i, 700 + 37 * static_cast<std::size_t>(i));
    files["SHORT.TXT"] = content(0, 300);
    return files;
}

const std::string new_name = "Long name number 6.txt";
const std::string replaced_name = "Long name number 2.txt";

// What may stand in the folder under each name (its long name, else its
// 8.3 name): the contents it may have, nullopt for none at all.
using States = std::map<std::string, std::vector<std::optional<std::string>>>;
using Final = std::map<std::string, std::string>;

// The lines of fsck.fat -n that a volume mended after a crash may show, and
// those that say nothing (its banner, the totals).
bool allowed_fsck_line(const std::string &line) {
    static const std::regex allowed[] = {
        std::regex(R"(fsck\.fat \d.*)"),
        std::regex(R"(\s*)"),
        std::regex(R"(.*: \d+ files, \d+/\d+ clusters)"),
        std::regex(R"(Leaving filesystem unchanged\.)"),
        std::regex(R"(Dirty bit is set\. Fs was not properly unmounted and some data may be corrupt\.)"),
        std::regex(R"(\s*Automatically removing dirty bit\.)"),
        // On FAT32 the dirty bit is set in the boot sector and not in its
        // backup, as the Linux driver sets it: offset 65 (41h) alone differs.
        std::regex(R"(There are differences between boot sector and its backup\.)"),
        std::regex(R"(This is mostly harmless\. Differences: \(offset:original/backup\))"),
        std::regex(R"(\s*65:[0-9a-f]{2}/[0-9a-f]{2})"),
        std::regex(R"(\s*Not automatically fixing this\.)"),
        std::regex(R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.)"),
        std::regex(R"(Free cluster summary wrong \(\d+ vs\. really \d+\))"),
        std::regex(R"(Free cluster summary uninitialized.*)"),
        std::regex(R"(\s*Auto-correcting\.)"),
        std::regex(R"(FATs differ but appear to be intact\.)"),
        std::regex(R"(\s*Using first FAT\.)"),
        // Long-name slots left without their file: whole, or a piece of them.
        // A piece left before a short entry that is still there is no such
        // thing: that file shows without its long name, which the listing
        // of the folder reports.
        std::regex(R"(Orphaned long file name part ".*")"),
        std::regex(R"(\s*Auto-deleting\.)"),
        std::regex(R"(Long filename fragment ".*" found outside a LFN sequence\.)"),
        std::regex(R"(\s*\(Maybe the start bit is missing on the last fragment\))"),
        std::regex(R"(\s*Not auto-correcting this\.)"),
    };
    for (const std::regex &pattern : allowed)
        if (std::regex_match(line, pattern)) return true;
    return false;
}

class CrashTest : public testing::TestWithParam<std::tuple<FatKind, Write, Container>> {
protected:
    void SetUp() override {
        if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
        if (const std::string why = test::strace_cannot_inject(); !why.empty()) GTEST_SKIP() << why;
        if (vhd() && !test::have_qemu_img()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
        const FatKind &kind = std::get<0>(GetParam());
        base_ = test::make_fat_image(dir_ / "base.img", kind.kilobytes, kind.options);
        test::make_dir(dir_ / "orig");
        test::make_dir(dir_ / "new");
        test::fat_mkdir(base_, "DIR");
        for (const auto &[name, bytes] : folder_files()) {
            test::make_file_with(dir_ / "orig/" + name, bytes);
            test::fat_put(base_, dir_ / "orig/" + name, "DIR/" + name);
        }
        ASSERT_EQ(test::fsck_complaints(base_), "");
        base_file_ = base_.path;
        if (vhd()) {
            base_file_ = dir_ / "base.vhd";
            test::raw_to_vhd(base_.path, base_file_, "dynamic");
        }
    }

    bool vhd() const { return std::get<2>(GetParam()) == Container::dynamic_vhd; }

    // The volume of the file the write left, as fsck.fat and mtools read it:
    // the file itself, or the raw image qemu-img makes of a VHD, once zivo
    // has opened it and its structure is found sound. *faults says otherwise.
    FatImage volume_of(const std::string &file, std::string *faults) {
        if (!vhd()) return {file, 0};
        fat::Result result = fat::Result::ok;
        const std::shared_ptr<fat::Disk> disk = image::open_image_disk(file, &result);
        fat::VolumePlace places[fat::max_volumes];
        if (disk == nullptr || fat::find_volumes(*disk, places) < 1)
            *faults += "  zivo cannot open the VHD (" + std::to_string(static_cast<int>(result)) + ")\n";
        const std::string structure = test::vhd_structure_faults(file);
        if (!structure.empty()) *faults += "  the VHD's structure:\n" + indented(structure);
        // Found a VHD by qemu-img's own probe, without being told the format.
        const test::Ran info = test::run_program({"qemu-img", "info", "--output=json", file});
        if (info.exit_code != 0 || info.output.find("\"format\": \"vpc\"") == std::string::npos)
            *faults += "  qemu-img info refuses it: " + info.output;
        const FatImage raw{dir_ / "converted.img", 0};
        const test::Ran converted =
            test::run_program({"qemu-img", "convert", "-f", "vpc", "-O", "raw", file, raw.path});
        if (converted.exit_code != 0) *faults += "  qemu-img convert fails: " + converted.output;
        return raw;
    }

    // The arguments of the write tool for the write, and what it leaves.
    std::vector<std::string> tool_args(const std::string &image, States &states, Final &done) {
        const std::string map = "C=" + dir_.path() + ";A=" + image;
        for (const auto &[name, bytes] : folder_files()) {
            states[name] = {bytes};
            done[name] = bytes;
        }
        switch (std::get<1>(GetParam())) {
            case Write::batch_delete: {
                std::vector<std::string> args{test::write_tool(), map, "delete", "A:\\DIR"};
                for (const auto &[name, bytes] : folder_files()) {
                    args.push_back(name);
                    states[name].push_back(std::nullopt);
                    done.erase(name);
                }
                return args;
            }
            case Write::copy_in: {
                // Past the VHD's first 2 MiB block, into one it has not yet taken.
                const std::string bytes = content(6, vhd() ? 3 << 20 : 1500);
                test::make_file_with(dir_ / "new/" + new_name, bytes);
                states[new_name] = {std::nullopt, bytes};
                done[new_name] = bytes;
                return {test::write_tool(), map, "copy", dir_ / "new/" + new_name, "A:\\DIR"};
            }
            case Write::replace: {
                const std::string bytes = content(7, 1300);
                test::make_file_with(dir_ / "new/" + replaced_name, bytes);
                states[replaced_name].push_back(bytes);
                done[replaced_name] = bytes;
                return {test::write_tool(), map, "replace", dir_ / "new/" + replaced_name, "A:\\DIR"};
            }
        }
        return {};
    }

    // What is wrong with the image after a kill: "" when nothing is.
    std::string faults_after_kill(const FatImage &image, const States &states) {
        std::ostringstream out;
        const std::string fsck = fsck_output(image);
        std::istringstream lines(fsck);
        bool complained = false;
        for (std::string line; std::getline(lines, line);)
            if (!allowed_fsck_line(line)) {
                out << "  fsck.fat -n: " << line << "\n";
                complained = true;
            }
        const std::string listing = folder_faults(image, states);
        out << listing;
        if (complained || !listing.empty()) out << "  what fsck.fat -n said:\n" << indented(fsck);
        return out.str();
    }

    // The folder's files against what may stand there.
    std::string folder_faults(const FatImage &image, const States &states) {
        std::ostringstream out;
        std::vector<test::MdirEntry> entries;
        try {
            entries = test::mdir_entries(image, "DIR");
        } catch (const std::exception &e) {
            return "  mdir cannot list DIR: " + std::string(e.what()) + "\n";
        }
        std::map<std::string, bool> seen;
        for (const test::MdirEntry &entry : entries) {
            if (entry.name == "." || entry.name == "..") continue;
            const std::string name = entry.long_name.empty() ? entry.name : entry.long_name;
            const auto allowed = states.find(name);
            if (allowed == states.end()) {
                out << "  " << entry.name << " is there"
                    << (entry.long_name.empty() ? " without a long name" : " as \"" + entry.long_name + "\"")
                    << "\n";
                continue;
            }
            seen[name] = true;
            std::string bytes;
            try {
                bytes = test::mtype_of(image, "/DIR/" + entry.name);
            } catch (const std::exception &e) {
                out << "  " << name << " cannot be read: " << e.what() << "\n";
                continue;
            }
            bool whole = false;
            for (const auto &state : allowed->second) whole = whole || (state && *state == bytes);
            if (!whole)
                out << "  " << name << " is there but not as it was or was to be (" << bytes.size()
                    << " bytes)\n";
        }
        for (const auto &[name, allowed] : states) {
            bool may_be_absent = false;
            for (const auto &state : allowed) may_be_absent = may_be_absent || !state;
            if (!seen.count(name) && !may_be_absent) out << "  " << name << " is missing\n";
        }
        return out.str();
    }

    std::string fsck_output(const FatImage &image) {
        // Checked on a copy, the image as the kill left it kept.
        const std::string copy = dir_ / "check.img";
        if (!test::copy_sparse(image.path, copy)) return "(the image could not be copied)";
        std::string said = test::run_program({"fsck.fat", "-n", copy}).output;
        for (std::size_t at; (at = said.find(copy)) != std::string::npos;)
            said.replace(at, copy.size(), "IMAGE");
        return said;
    }

    static std::string indented(const std::string &text) {
        std::istringstream lines(text);
        std::string out;
        for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
        return out;
    }

    TempDir dir_;
    FatImage base_;
    std::string base_file_;  // what each run starts from: the image, or its VHD
};

TEST_P(CrashTest, a_kill_at_any_write_leaves_a_volume_fsck_mends_and_whole_files) {
    const std::string work = dir_ / (vhd() ? "work.vhd" : "work.img");
    States states;
    Final done;
    const std::vector<std::string> args = tool_args(work, states, done);
    std::ostringstream failures;
    int kills = 0;
    int failed_kills = 0;
    bool finished = false;
    for (int when = 1; when <= most_writes && !finished; ++when) {
        ASSERT_TRUE(test::copy_sparse(base_file_, work));
        const test::Ran ran =
            test::run_program(test::killed_at_pwrite(when, args), test::traced_environment());
        ASSERT_TRUE(ran.ran) << "strace could not run";
        std::string container_faults;
        const FatImage image = volume_of(work, &container_faults);
        if (!test::killed(ran)) {
            finished = true;
            // The write that was not killed is whole, and leaves the volume clean.
            EXPECT_EQ(ran.exit_code, 0) << "the write, not killed (" << when - 1 << " pwrite calls), fails:\n"
                                        << ran.output;
            EXPECT_EQ(container_faults, "") << "after the whole write";
            EXPECT_EQ(test::fsck_complaints(image), "") << "after the whole write";
            const std::string left = folder_faults(image, [&] {
                States exactly;
                for (const auto &[name, bytes] : done) exactly[name] = {bytes};
                return exactly;
            }());
            EXPECT_EQ(left, "") << "after the whole write";
            break;
        }
        ++kills;
        const std::string faults = container_faults + faults_after_kill(image, states);
        if (faults.empty()) continue;
        // The first few in full, the others by number.
        if (++failed_kills <= 6)
            failures << "killed at pwrite " << when << ":\n" << faults;
        else
            failures << "killed at pwrite " << when << ": as wrong\n";
    }
    EXPECT_TRUE(finished) << "the write still made pwrite calls after " << most_writes;
    EXPECT_EQ(failed_kills, 0) << failed_kills << " of the " << kills
                               << " kills left a volume that is wrong:\n"
                               << failures.str();
}

std::string name_of(const testing::TestParamInfo<CrashTest::ParamType> &info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           write_names[static_cast<int>(std::get<1>(info.param))] +
           (std::get<2>(info.param) == Container::dynamic_vhd ? "_in_a_dynamic_vhd" : "");
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashTest,
                         testing::Combine(testing::ValuesIn(kinds),
                                          testing::Values(Write::batch_delete, Write::copy_in,
                                                          Write::replace),
                                          testing::Values(Container::raw)),
                         name_of);

// FAT32 of 34 MB: its files lie in the first of the VHD's 2 MiB blocks.
INSTANTIATE_TEST_SUITE_P(VhdWrites, CrashTest,
                         testing::Combine(testing::Values(kinds[1]),
                                          testing::Values(Write::batch_delete, Write::copy_in,
                                                          Write::replace),
                                          testing::Values(Container::dynamic_vhd)),
                         name_of);

}  // namespace
}  // namespace zivo

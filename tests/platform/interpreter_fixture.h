// What the tests of the built-in interpreter share: drives C and D on
// temporary folders, stand-in programs that record their arguments, and the
// keys and texts of the built-in commands.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "fixture.h"
#include "keys.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interpreter.h"
#include "platform/terminal/terminal.h"

namespace zivo::interpreter_test {

using test::current_directory;
using test::host_cwd;
using test::key_capital_y;
using test::key_n;
using test::key_space;
using test::key_y;
using test::lstat_of;
using test::none_copied;
using test::one_copied;
using test::press_any_key;
using test::script_keys;
using test::TempDir;
using Lines = std::vector<std::string>;

// The 8.3 name of the one file in a DOS directory.
inline std::string only_file_in(const std::string &dos_directory) {
    FindRecord record{};
    if (!dos_find_first((dos_directory + "\\*.*").c_str(), 0, &record)) return "<none>";
    const std::string name = record.name;
    return dos_find_next(&record) ? "<more than one>" : name;
}

// A stand-in program: a shell script that writes its argument count and then
// each argument on a line of name.rec next to it, then exits with status.
inline void make_recorder(const std::string &directory, const std::string &name, int status = 0) {
    const std::string record = directory + "/" + name + ".rec";
    test::make_script(directory + "/" + name, "printf '%s\\n' \"$#\" > '" + record +
                                                  "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                  record + "'; done\nexit " + std::to_string(status));
}

// What the stand-in of that name recorded: its argument count, then its arguments.
inline Lines recorded(const std::string &directory, const std::string &name) {
    if (!test::exists(directory + "/" + name + ".rec")) return {};
    std::istringstream text(test::read_file(directory + "/" + name + ".rec"));
    Lines lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// Drive C holds the tree with C:\WORK current, drive D another directory with
// D:\IN current. COMSPEC and PAGER are unset and PATH is bin, then /bin and
// /usr/bin, so that only the built-in interpreter and our stand-ins run.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal_use_headless(25, 80);
        old_umask = ::umask(022);
        ::unsetenv("COMSPEC");
        ::unsetenv("PAGER");
        ::setenv("PATH", (bin.path() + ":/bin:/usr/bin").c_str(), 1);
        test::make_dir(tree / "work");
        test::make_dir(tree / "work/sub");
        test::make_dir(tree / "work/My Long Folder");
        test::make_file(tree / "notes.txt");
        test::make_dir(other / "in");
        test::start_drives_in("C=" + tree.path() + ";D=" + other.path(), tree / "work");
        ASSERT_TRUE(dos_change_directory("D:\\IN"));
    }
    void TearDown() override {
        ::umask(old_umask);
        ::chdir(start_cwd.c_str());
    }

    struct Outcome {
        int status;
        std::string output;
    };
    static Outcome run(const std::string &line) {
        testing::internal::CaptureStdout();
        const int status = run_command(line.c_str());
        return {status, testing::internal::GetCapturedStdout()};
    }

    test::KeptEnvironment kept_environment{"PATH", "PAGER", "COMSPEC"};
    std::string start_cwd = host_cwd();
    mode_t old_umask = 022;
    TempDir tree;
    TempDir other;
    TempDir bin;
};

}  // namespace zivo::interpreter_test

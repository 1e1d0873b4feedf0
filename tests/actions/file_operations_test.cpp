/*
 * Runs the operations on the active entry against real files: path building, the read-only toggle,
 * deletion marks and F10, Enter, and the viewer, lister and copy commands. A test builds a tree,
 * lists it as drive C, moves the bar with keys and then compares host files, the shared table and
 * the drawn cells. DeepTree supplies paths at the limit of the path buffers, and
 * RecordedCommandsTest puts a logging script in place of the command interpreter.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "keys.h"
#include "platform/drives.h"
#include "platform/scan_codes.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "screen_cells.h"
#include "zivo.h"

namespace zivo {
namespace {

using namespace test::scan_keys;
using test::cell;
using test::key_capital_n;
using test::key_capital_y;
using test::key_escape;
using test::key_return;
using test::key_y;
using test::press;
using test::script_keys;

// 40 characters with the closing blank, the number of cells the tests read back from column 20.
constexpr const char *question = "Remove file(s) marked for deletion? y/n ";

std::string cells_text(int row, int from, int length) { return test::row_text(row, from, from + length); }

// Copies the cells, character and attribute together, so that a later comparison also notices a
// change of colour alone.
std::vector<std::uint16_t> screen() {
    return {video_shown_cells(), video_shown_cells() + 25 * video_columns};
}

// Takes blanks off the end only. An extension of three blanks becomes the empty string, which is
// how index_of is asked for a name without one.
std::string trimmed(const char *text) {
    std::string result = text;
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

// Drive 3 is C. The answer has no drive and no leading backslash, so the root gives an empty
// string.
std::string current_directory() {
    char directory[path_size];
    EXPECT_TRUE(dos_get_directory(3, directory, sizeof directory));
    return directory;
}

// A tree on drive C, listed in-process as start-up does; every file and
// directory made with file() and dir() is dated 2020, so only files made
// otherwise are dated today.
class FileOperationsTest : public ::testing::Test {
protected:
    // A COMSPEC from the caller's environment must not decide which program a command line
    // reaches.
    void SetUp() override {
        ::unsetenv("COMSPEC");
        terminal_use_headless(25, 80);
    }

    // Keeps the script path that RecordedCommandsTest sets from reaching the next test.
    void TearDown() override { ::unsetenv("COMSPEC"); }

    // An empty path means the root of the tree.
    std::string host(const std::string &path) const { return path.empty() ? tree.path() : tree / path; }

    void file(const std::string &path, std::uint64_t size = 0, mode_t mode = 0644) {
        test::make_file(host(path), size, mode);
        // Has to follow the creation, which stamps the file with the present time.
        test::set_mtime(host(path), 2020, 5, 6, 7, 8);
    }

    void dir(const std::string &path) {
        test::make_dir(host(path));
        test::set_mtime(host(path), 2020, 5, 6, 7, 8);
    }

    // Starts afresh in the host directory cwd of the tree, with the argument when given.
    void list(const std::string &cwd = "", const char *argument = nullptr) {
        std::vector<std::string> arguments;
        if (argument != nullptr) arguments.emplace_back(argument);
        test::start_program("C=" + tree.path(), host(cwd), arguments);
    }

    // The entry of a DOS name given as name and extension.
    static int index_of(const std::string &name, const std::string &ext = "") {
        // Name and extension must both match. When none does, the failure is recorded and 0
        // returned, so the caller goes on with an index inside the array.
        for (int i = 0; i < entry_count; ++i)
            if (trimmed(entry_table[i].name) == name && trimmed(entry_table[i].ext) == ext) return i;
        ADD_FAILURE() << "no entry " << name << "." << ext;
        return 0;
    }

    // The bar on the entry, moved there with Right and Left.
    static void bar_to(int index) {
        // With the cursor off, the first Right only switches it on at the first visible entry.
        // After that one key at a time moves towards the index, and the limit of 100 turns a stuck
        // cursor into a failure instead of an endless loop.
        if (active_mode == 0) handle_key(right);
        for (int n = 0; n < 100 && active_index != index; ++n)
            handle_key(active_index < index ? right : left);
        ASSERT_EQ(active_index, index);
        // The index alone is not enough: active_index can also name the entry just before the
        // visible ones, where no bar is shown.
        ASSERT_TRUE(active_entry_visible());
    }

    // The entry's line shows its name and flag, all 39 cells in the attribute.
    static void expect_line(int index, int attribute) {
        // Looks where the last drawing put the entry, so the entry has to be on the visible
        // screen. The flag stands twelve cells into the line.
        const FileEntry &entry = entry_table[index];
        const int row = entry.screen_row;
        const int column = entry.screen_col;
        EXPECT_EQ(trimmed(cells_text(row, column, 8).c_str()), trimmed(entry.name)) << index;
        EXPECT_EQ(cells_text(row, column + 12, 1), std::string(1, entry.flag_char)) << index;
        // Counted first and checked once, so a line in the wrong colour gives one message instead
        // of 39.
        int wrong = 0;
        for (int c = column; c < column + 39; ++c)
            if ((cell(row, c) >> 8) != attribute) ++wrong;
        EXPECT_EQ(wrong, 0) << "entry " << index << " not in attribute " << attribute;
    }

    test::TempDir tree;
};

// A parent entry is appended as it stands, not resolved, and a name without extension gets no dot.
TEST_F(FileOperationsTest, FullPathOfDotDotAndOfNamesWithAndWithoutExtension) {
    dir("util");
    dir("util/sub");
    file("util/sub/ab.txt");
    dir("docs");
    file("docs/readme");
    struct Case {
        const char *cwd, *name, *ext, *path;
    };
    for (const Case &c : {Case{"util/sub", "..", "", "C:\\UTIL\\SUB\\.."},
                          Case{"util/sub", "AB", "TXT", "C:\\UTIL\\SUB\\AB.TXT"},
                          Case{"docs", "README", "", "C:\\DOCS\\README"}}) {
        SCOPED_TRACE(c.path);
        list(c.cwd);
        EXPECT_TRUE(build_full_path(static_cast<std::int16_t>(index_of(c.name, c.ext))));
        EXPECT_STREQ(full_path, c.path);
    }
}

// Moves the limit by one character: a path that fills the buffer is accepted, the next longer one
// refused with full_path left empty.
TEST_F(FileOperationsTest, FullPathThatWouldNotFitIsRefused) {
    dir("sub");
    file("sub/ab.txt");
    list("sub");
    const auto ab = static_cast<std::int16_t>(index_of("AB", "TXT"));
    // listed_directory and AB.TXT: the most the buffer holds.
    const std::string directory = "C:\\" + std::string(path_size - 11, 'D') + "\\";
    // build_full_path puts this directory before the name. 3 + (path_size - 11) + 1 + 6 characters
    // make path_size - 1, which leaves one byte for the NUL.
    std::strcpy(listed_directory, directory.c_str());
    EXPECT_TRUE(build_full_path(ab));
    EXPECT_EQ(full_path, directory + "AB.TXT");
    std::strcpy(listed_directory, ("C:\\" + std::string(path_size - 10, 'D') + "\\").c_str());
    EXPECT_FALSE(build_full_path(ab));
    EXPECT_STREQ(full_path, "");
}

// The second file is there so that the bar has an entry to move on to after the toggle.
TEST_F(FileOperationsTest, ProtectTogglesReadOnlyAndMovesTheBarOn) {
    file("plain.txt");
    file("zzz.txt");
    list();
    press({scan_n});
    const int plain = index_of("PLAIN", "TXT");
    ASSERT_EQ(entry_table[plain].flag_char, ' ');
    bar_to(plain);
    press({equals});
    EXPECT_EQ(entry_table[plain].flag_char, '+');
    // Protecting takes the write permission from owner, group and others alike.
    EXPECT_EQ(test::mode_of(host("plain.txt")) & 0222, 0u);
    EXPECT_EQ(active_index, plain + 1);
    expect_line(plain, entry_table[plain].display_attr);
    expect_line(plain + 1, settings.cursor_attr);

    // The toggle has moved the bar on, so Left brings it back before the second one.
    press({left, equals});
    EXPECT_EQ(entry_table[plain].flag_char, ' ');
    // Only the owner's write permission is asked for after the protection is lifted.
    EXPECT_NE(test::mode_of(host("plain.txt")) & S_IWUSR, 0u);
    EXPECT_EQ(active_index, plain + 1);
    expect_line(plain, entry_table[plain].display_attr);
}

// The leading dot makes the first file hidden and the pipe counts as a system file; a directory
// has a blank flag like a plain file, so it must be told apart by its mark.
TEST_F(FileOperationsTest, ProtectLeavesHiddenSystemAndDirectoriesAloneButMovesTheBar) {
    file(".secret");
    test::make_fifo(host("pipe"));
    test::set_mtime(host("pipe"), 2020, 5, 6);
    dir("folder");
    file("zzz.txt");
    list();
    press({scan_n});
    struct Case {
        const char *name;  // as DOS shows it
        const char *host_name;
        char flag;
    };
    for (const Case &c :
         {Case{"SECRET~1", ".secret", '*'}, Case{"PIPE", "pipe", '$'}, Case{"FOLDER", "folder", ' '}}) {
        SCOPED_TRACE(c.name);
        const int index = index_of(c.name);
        ASSERT_EQ(entry_table[index].flag_char, c.flag);
        // The checks below look at index + 1, so the entry must not be the last.
        ASSERT_LT(index, entry_count - 1);
        const mode_t mode = test::mode_of(host(c.host_name));
        bar_to(index);
        press({equals});
        EXPECT_EQ(entry_table[index].flag_char, c.flag);
        EXPECT_EQ(test::mode_of(host(c.host_name)), mode);
        EXPECT_EQ(active_index, index + 1);
        expect_line(index, entry_table[index].display_attr);
        expect_line(index + 1, settings.cursor_attr);
    }
}

// Unlike the protect key, Del does not even move the bar here, so the whole screen is compared.
TEST_F(FileOperationsTest, DelOnADirectoryDoesNothingAtAll) {
    dir("folder");
    file("a.txt");
    list();
    bar_to(index_of("FOLDER"));
    const auto before = screen();
    const std::int16_t active = active_index;
    press({del});
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(active_index, active);
    EXPECT_EQ(marked_count, 0);
    EXPECT_EQ(entry_table[active].marked, 0);
}

TEST_F(FileOperationsTest, DelMarksAndUnmarksBackToTheScanColour) {
    file("old.txt");
    // Made without the fixture's file(), so it keeps the present date and is listed in the colour
    // for files dated today.
    test::make_file(host("today.txt"));
    file("zzz.txt");
    list();
    press({scan_n});
    struct Case {
        const char *name;
        std::int16_t colour;
    };
    // Unmarking has to bring back the colour the scan gave, so one file of each colour is tried.
    for (const Case &c : {Case{"OLD", settings.normal_attr}, Case{"TODAY", settings.highlight_attr}}) {
        SCOPED_TRACE(c.name);
        const int index = index_of(c.name, "TXT");
        ASSERT_EQ(entry_table[index].scan_attr, c.colour);
        bar_to(index);
        press({del});
        EXPECT_EQ(entry_table[index].marked, 1);
        EXPECT_EQ(entry_table[index].display_attr, settings.delete_attr);
        EXPECT_EQ(marked_count, 1);
        EXPECT_EQ(active_index, index + 1);
        expect_line(index, settings.delete_attr);

        // Del moved the bar on. Back on the marked entry, the bar's colour covers the deletion
        // colour without changing display_attr.
        press({left});
        expect_line(index, settings.cursor_attr);
        press({del});
        EXPECT_EQ(entry_table[index].marked, 0);
        EXPECT_EQ(entry_table[index].display_attr, c.colour);
        EXPECT_EQ(marked_count, 0);
        EXPECT_EQ(active_index, index + 1);
        expect_line(index, c.colour);
    }
}

TEST_F(FileOperationsTest, AMarkIsTheFlagNotTheColour) {
    file("a.txt");
    file("b.txt");
    list();
    // A marked file now looks like an unmarked one, so a deletion that went by colour would take
    // b.txt as well.
    settings.delete_attr = settings.normal_attr;
    bar_to(index_of("A", "TXT"));
    press({del});
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(entry_table[index_of("A", "TXT")].marked, 1);
    EXPECT_EQ(entry_table[index_of("B", "TXT")].marked, 0);
    press({f10});
    EXPECT_FALSE(test::exists(host("a.txt")));
    EXPECT_TRUE(test::exists(host("b.txt")));
}

// Five files are marked and four of them then fail a check: ro.txt is read-only, replaced.txt is
// another file, grown.txt has another size and touched.txt another time. keep.txt is never marked.
TEST_F(FileOperationsTest, F10DeletesOnlyMarkedFilesThatAreStillTheScannedOnes) {
    for (const char *name : {"gone.txt", "keep.txt", "ro.txt", "replaced.txt", "grown.txt", "touched.txt"})
        file(name, 10, std::strcmp(name, "ro.txt") == 0 ? 0444 : 0644);
    list();
    for (const char *name : {"GONE", "RO", "REPLACED", "GROWN", "TOUCHED"}) {
        bar_to(index_of(name, "TXT"));
        press({del});
    }
    ASSERT_EQ(marked_count, 5);
    // A new file under the old name: a fresh inode, the same size and time.
    file("replacement", 10);
    // rename keeps the inode of the new file, so only the file identity tells it from the one that
    // was scanned.
    ASSERT_EQ(::rename(host("replacement").c_str(), host("replaced.txt").c_str()), 0);
    ASSERT_EQ(::truncate(host("grown.txt").c_str(), 11), 0);
    // Growing the file also changed its time; putting that back leaves the size as the only
    // difference.
    test::set_mtime(host("grown.txt"), 2020, 5, 6, 7, 8);
    test::set_mtime(host("touched.txt"), 2021, 1, 1);

    press({f10});
    EXPECT_FALSE(test::exists(host("gone.txt")));
    for (const char *name : {"keep.txt", "ro.txt", "replaced.txt", "grown.txt", "touched.txt"})
        EXPECT_TRUE(test::exists(host(name))) << name;
    // The directory was listed again: six files less gone.txt, with the cursor off and the window
    // at the top.
    EXPECT_EQ(entry_count, 5);
    EXPECT_EQ(marked_count, 0);
    EXPECT_EQ(active_mode, 0);
    EXPECT_EQ(top_index, 0);
    for (int i = 0; i < entry_count; ++i) EXPECT_EQ(entry_table[i].marked, 0) << i;
}

TEST_F(FileOperationsTest, OnlyYConfirmsTheDeletion) {
    struct Case {
        const char *what;
        std::vector<std::uint16_t> keys;
        bool deletes;
    };
    // The last case scripts no key at all, which must count as a refusal.
    const Case cases[] = {{"Y", {key_capital_y}, true},   {"y", {key_y}, true},
                          {"N", {key_capital_n}, false},  {"Esc", {key_escape}, false},
                          {"Enter", {key_return}, false}, {"no key", {}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round, because a confirmed round deletes it.
        file("a.txt");
        list();
        bar_to(index_of("A", "TXT"));
        press({del});
        terminal_script_keys(c.keys.data(), c.keys.size());
        // Called directly, not through F10, so no new listing covers the box and its cells can be
        // read afterwards.
        confirm_deletion();
        EXPECT_EQ(terminal_keys_left(), 0u);
        EXPECT_EQ(test::exists(host("a.txt")), !c.deletes);
        EXPECT_EQ(cells_text(13, 20, 40), question);
        EXPECT_EQ(cell(13, 20) >> 8, settings.frame_attr);
        // The corners of the box, at rows 12 and 14 and columns 15 and 65, in the PC character
        // set.
        EXPECT_EQ(cells_text(12, 15, 1), "\xDA");
        EXPECT_EQ(cells_text(12, 65, 1), "\xBF");
        EXPECT_EQ(cells_text(14, 15, 1), "\xC0");
        EXPECT_EQ(cells_text(14, 65, 1), "\xD9");
        // Between the frame and the question the box is blank in the normal colour; the question
        // itself has the frame's colour.
        EXPECT_EQ(cells_text(13, 16, 4), "    ");
        EXPECT_EQ(cell(13, 16) >> 8, settings.normal_attr);
    }
}

TEST_F(FileOperationsTest, EnterWithMarksOnADirectoryAsksThenListsIt) {
    for (std::uint16_t answer : {key_capital_y, key_capital_n}) {
        // Each answer gets its own directory, so the second round starts with both files in place.
        const std::string util = answer == key_capital_y ? "yes" : "no";
        SCOPED_TRACE(util);
        dir(util);
        dir(util + "/sub");
        file(util + "/sub/inner.txt");
        file(util + "/a.txt");
        file(util + "/b.txt");
        list(util);
        bar_to(index_of("A", "TXT"));
        press({del});
        bar_to(index_of("B", "TXT"));
        press({del});
        ASSERT_EQ(marked_count, 2);
        bar_to(index_of("SUB"));
        // The answer is queued before Enter is pressed, because the question is asked while that
        // key is handled.
        script_keys({answer});
        press({enter});
        EXPECT_EQ(terminal_keys_left(), 0u);
        EXPECT_EQ(test::exists(host(util + "/a.txt")), answer != key_capital_y);
        EXPECT_EQ(test::exists(host(util + "/b.txt")), answer != key_capital_y);
        EXPECT_EQ(listed_path, (answer == key_capital_y ? "C:\\YES" : "C:\\NO") + std::string("\\SUB\\*.*"));
        // The answer decides only about the files. The subdirectory is entered either way and
        // shows its parent entry and inner.txt, without marks.
        EXPECT_EQ(entry_count, 2);
        EXPECT_EQ(marked_count, 0);
        EXPECT_EQ(active_mode, 0);
    }
}

// Enter on a file asks about the marks too, but then stays in the directory. Whatever the answer,
// the marks are cleared, the scan colours return and the bar stands on B again.
TEST_F(FileOperationsTest, EnterWithMarksOnAFileClearsThemAndPutsTheBarBack) {
    for (std::uint16_t answer : {key_capital_y, key_capital_n}) {
        const std::string where = answer == key_capital_y ? "yes" : "no";
        SCOPED_TRACE(where);
        dir(where);
        dir(where + "/sub");
        for (const char *name : {"/a.txt", "/b.txt", "/c.txt"}) file(where + name);
        list(where);
        const std::string listed = listed_path;
        for (const char *name : {"A", "C"}) {
            bar_to(index_of(name, "TXT"));
            press({del});
        }
        const int b = index_of("B", "TXT");
        bar_to(b);
        // The table is not scanned again: the count stays the same after Y, although two of the
        // listed files are gone from the disk.
        const std::int16_t count = entry_count;
        script_keys({answer});
        press({enter});
        EXPECT_EQ(terminal_keys_left(), 0u);
        EXPECT_EQ(test::exists(host(where + "/a.txt")), answer != key_capital_y);
        EXPECT_EQ(test::exists(host(where + "/c.txt")), answer != key_capital_y);
        EXPECT_TRUE(test::exists(host(where + "/b.txt")));
        EXPECT_EQ(marked_count, 0);
        EXPECT_EQ(entry_count, count);
        EXPECT_EQ(listed_path, listed);
        EXPECT_EQ(active_mode, 1);
        EXPECT_EQ(active_index, b);
        for (int i = 0; i < entry_count; ++i) {
            EXPECT_EQ(entry_table[i].marked, 0) << i;
            EXPECT_EQ(entry_table[i].display_attr, entry_table[i].scan_attr) << i;
            expect_line(i, i == b ? settings.cursor_attr : entry_table[i].scan_attr);
        }
        // The list has been drawn over the box.
        EXPECT_NE(cells_text(13, 20, 40), question);
    }
}

TEST_F(FileOperationsTest, EnterChangesIntoTheActiveDirectory) {
    dir("util");
    dir("util/sub");
    file("util/sub/inner.txt");
    file("util/tool.exe");
    dir("util/sub.exe");
    dir("docs");
    // listed is the new search pattern, directory the current directory as DOS returns it, and
    // count the entries then shown, the parent entry included.
    struct Case {
        const char *cwd, *argument, *name, *ext, *listed, *directory;
        int count;
    };
    // UTIL gives 4: its parent entry, SUB, SUB.EXE and TOOL.EXE. The root gives 2, because it has
    // no parent entry. In the last case the *.EXE pattern does not carry over; the new directory
    // is listed with *.*.
    const Case cases[] = {
        {"util", nullptr, "SUB", "", "C:\\UTIL\\SUB\\*.*", "UTIL\\SUB", 2},
        {"util/sub", nullptr, "..", "", "C:\\UTIL\\*.*", "UTIL", 4},
        {"util", nullptr, "..", "", "C:\\*.*", "", 2},
        // SUB.EXE is the directory that a listing of *.EXE shows.
        {"", "C:\\UTIL\\*.EXE", "SUB", "EXE", "C:\\UTIL\\SUB.EXE\\*.*", "UTIL\\SUB.EXE", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listed);
        list(c.cwd, c.argument);
        bar_to(index_of(c.name, c.ext));
        press({enter});
        // The pattern, the path worked out from it and the title in row 0 must all name the new
        // directory.
        EXPECT_STREQ(search_pattern, c.listed);
        EXPECT_STREQ(listed_path, c.listed);
        EXPECT_EQ(current_directory(), c.directory);
        EXPECT_EQ(entry_count, c.count);
        EXPECT_EQ(dir_changed, 1);
        EXPECT_EQ(active_mode, 0);
        EXPECT_EQ(cells_text(0, 9, static_cast<int>(std::strlen(c.listed))), c.listed);
    }
}

// Guards the root's special form: its listing has no parent entry, and listed_directory is the
// drive with a single backslash.
TEST_F(FileOperationsTest, EnterUpToARootOfOneEntry) {
    dir("util");
    file("util/a.txt");
    list("util");
    bar_to(index_of(".."));
    press({enter});
    EXPECT_EQ(entry_count, 1);
    EXPECT_STREQ(listed_path, "C:\\*.*");
    EXPECT_STREQ(listed_directory, "C:\\");
    EXPECT_EQ(listed_drive, 3);
    EXPECT_EQ(cells_text(0, 9, 6), "C:\\*.*");
    EXPECT_EQ(current_directory(), "");
}

// With no marks there is nothing to ask about, so neither the screen nor the cursor may change.
TEST_F(FileOperationsTest, EnterOnAFileWithoutMarksDoesNothing) {
    dir("sub");
    file("a.txt");
    list();
    bar_to(index_of("A", "TXT"));
    const auto before = screen();
    const std::int16_t active = active_index;
    press({enter});
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(active_mode, 1);
    EXPECT_EQ(active_index, active);
    EXPECT_STREQ(listed_path, "C:\\*.*");
}

// Ten levels of eight-character directories: C:\DDDDDDDD\...\ is 93 characters.
// Levels of "dddddddd" below the drive's root: with them a DOS path reaches
// the length of the path buffers, and its host path passes PATH_MAX, so the
// files at the bottom are made and looked at through a descriptor of the
// deepest level.
constexpr int deep_levels = static_cast<int>((path_size - 19) / 9);

class DeepTree {
public:
    // Steps down one level at a time, each opened relative to the one before, so no call needs the
    // long path. The old descriptor is closed only after the next is open. A failed step leaves
    // -1, which makes the later ones fail too and shows in the check at the end.
    explicit DeepTree(const std::string &root) {
        test::make_dir_chain(root, std::vector<std::string>(deep_levels, "dddddddd"));
        fd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < deep_levels; ++i) {
            const int next = ::openat(fd_, "dddddddd", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd_);
            fd_ = next;
        }
        EXPECT_GE(fd_, 0);
    }
    ~DeepTree() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;

    void dir(const std::string &name) const { EXPECT_EQ(::mkdirat(fd_, name.c_str(), 0755), 0) << name; }
    void file(const std::string &name) const {
        // O_EXCL makes a name that already exists a failure.
        const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << name;
        ::close(fd);
    }
    bool exists(const std::string &name) const {
        struct stat st {};
        // Does not follow links, so a link counts as existing even when its target is gone.
        return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    mode_t mode(const std::string &name) const {
        struct stat st {};
        EXPECT_EQ(::fstatat(fd_, name.c_str(), &st, 0), 0) << name;
        return st.st_mode & 07777;
    }
    // Still owned by this object: the caller must not close it or use it after the tree is gone.
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// The deep levels as DOS names them, with the drive and a closing backslash.
std::string deep_dos() {
    // The result has 3 + 9 x deep_levels characters, at most path_size - 16, which leaves room for
    // the names the tests add.
    std::string path = "C:\\";
    for (int i = 0; i < deep_levels; ++i) path += "DDDDDDDD\\";
    return path;
}

TEST_F(FileOperationsTest, EnterRefusesANewPatternThatWouldNotFit) {
    const DeepTree deep(tree.path());
    // In A the new pattern has room for one more character, in AB it has none:
    // "AB\SUBDIR01\*.*" after the deep levels fills the buffer to its last byte.
    const std::size_t room = path_size - 1 - deep_dos().size() - std::strlen("\\SUBDIR01\\*.*");
    // "\SUBDIR01\*.*" takes 13 characters; what remains before the NUL is the length of the name
    // that just fits.
    const std::string fits(room, 'a');
    const std::string too_long(room + 1, 'a');
    for (const std::string &name : {fits, too_long}) {
        deep.dir(name);
        deep.dir(name + "/subdir01");
    }
    std::string upper_fits(room, 'A');
    // The long pattern comes as an argument while the program starts in the root, so the current
    // directory is still the root when the second Enter is refused.
    list("", (deep_dos() + upper_fits + "\\*.*").c_str());
    bar_to(index_of("SUBDIR01"));
    press({enter});
    EXPECT_EQ(std::string(search_pattern), deep_dos() + upper_fits + "\\SUBDIR01\\*.*");
    // Every byte of the buffer but the NUL is in use, so this really is the limit.
    EXPECT_EQ(std::strlen(search_pattern), path_size - 1);

    list("", (deep_dos() + std::string(room + 1, 'A') + "\\*.*").c_str());
    bar_to(index_of("SUBDIR01"));
    // Taken before the refused Enter, which must leave the pattern, the listing, the screen and
    // the cursor as they are.
    const auto before = screen();
    const std::string pattern = search_pattern;
    const std::string directory = listed_directory;
    press({enter});
    EXPECT_EQ(search_pattern, pattern);
    EXPECT_EQ(listed_directory, directory);
    EXPECT_EQ(listed_path, pattern);
    EXPECT_EQ(current_directory(), "");
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(active_mode, 1);
}

TEST_F(FileOperationsTest, FilesWhoseFullPathWouldNotFitAreLeftAlone) {
    const DeepTree deep(tree.path());
    // The folder's name leaves room for a name of seven characters exactly.
    const std::size_t folder_length = path_size - 1 - deep_dos().size() - 1 - 7;
    const std::string folder(folder_length, 'f');
    deep.dir(folder);
    deep.file(folder + "/abcdefg");
    deep.file(folder + "/abcdefgh.txt");
    list("", (deep_dos() + std::string(folder_length, 'F') + "\\*.*").c_str());
    const int fits = index_of("ABCDEFG");
    const int too_long = index_of("ABCDEFGH", "TXT");
    for (int index : {fits, too_long}) {
        bar_to(index);
        press({equals});
    }
    EXPECT_EQ(deep.mode(folder + "/abcdefg") & 0222, 0u);
    EXPECT_EQ(deep.mode(folder + "/abcdefgh.txt"), 0644u);
    EXPECT_EQ(entry_table[too_long].flag_char, ' ');

    ::fchmodat(deep.descriptor(), (folder + "/abcdefg").c_str(), 0644, 0);
    // abcdefg has been made writable again just before, since F10 spares read-only files and would
    // keep it for the wrong reason.
    for (int index : {fits, too_long}) {
        bar_to(index);
        press({del});
    }
    // Both can be marked; the path that does not fit matters only when F10 comes to delete.
    ASSERT_EQ(marked_count, 2);
    press({f10});
    EXPECT_FALSE(deep.exists(folder + "/abcdefg"));
    EXPECT_TRUE(deep.exists(folder + "/abcdefgh.txt"));
}

// COMSPEC records the command lines it is given instead of running them.
class RecordedCommandsTest : public FileOperationsTest {
protected:
    void SetUp() override {
        // The base class unsets COMSPEC, so it has to run before the variable is set here.
        FileOperationsTest::SetUp();
        // Appends the second argument, the command line, to a log named after the script itself.
        test::make_script(tools / "comspec", "printf '%s\\n' \"$2\" >> \"$0.log\"");
        ::setenv("COMSPEC", (tools / "comspec").c_str(), 1);
    }

    std::string commands_run() const { return test::read_file(tools / "comspec.log"); }

    // A tree of its own, so the script and its log never turn up among the listed files.
    test::TempDir tools;
};

TEST_F(RecordedCommandsTest, ViewerListerAndCopyGetTheActiveFile) {
    dir("docs");
    file("docs/readme");
    list("docs");
    const int readme = index_of("README");
    bar_to(readme);
    press({scan_v});
    // The bar may have moved on after the command, so it is put back before each next key.
    bar_to(readme);
    press({scan_l});
    bar_to(readme);
    script_keys({0x1E41, 0x273A, key_return});  // A: and Enter
    press({scan_b});
    EXPECT_EQ(commands_run(), "tepo C:\\DOCS\\README\nlist C:\\DOCS\\README\ncopy C:\\DOCS\\README A:\n");
    // On the parent entry the three keys run nothing, and the log stays as it was.
    bar_to(index_of(".."));
    press({scan_v, scan_l, scan_b});
    EXPECT_EQ(commands_run(), "tepo C:\\DOCS\\README\nlist C:\\DOCS\\README\ncopy C:\\DOCS\\README A:\n");
}

// Where no bar is shown, = Del Enter v l and b leave everything as it is.
TEST_F(RecordedCommandsTest, ActiveFileKeysDoNothingWithoutABar) {
    dir("sub");
    // 45 files and SUB make 46 entries, more than the 38 of one screen, so Down can scroll.
    for (int i = 0; i < 45; ++i) file("f" + std::to_string(100 + i) + ".txt", 5);
    struct Case {
        const char *what;
        int downs;  // the entry just before the visible ones is downs - 1: SUB, then F100, F101 ...
    };
    struct Action {
        const char *what;
        // A plain function pointer takes both the named operations and the lambdas, which capture
        // nothing.
        void (*run)();
    };
    // The keys, and the operations as the exit or a later caller would call them.
    const Action actions[] = {
        {"=", [] { handle_key(equals); }},
        {"Del", [] { handle_key(del); }},
        {"Enter", [] { handle_key(enter); }},
        {"v", [] { handle_key(scan_v); }},
        {"l", [] { handle_key(scan_l); }},
        {"b", [] { handle_key(scan_b); }},
        {"toggle_protect", toggle_protect},
        {"toggle_mark", [] { EXPECT_FALSE(toggle_mark()); }},
        {"change_directory", [] { EXPECT_FALSE(change_directory()); }},
        {"display_file", display_file},
        {"list_file", list_file},
        {"copy_file", copy_file},
    };
    // Scrolling puts a different entry just before the window: none at 0 Downs, SUB at 1 and F101
    // at 3. Code that used active_index without asking for a visible bar would act on it, or read
    // before the table.
    for (const Case &c : {Case{"first screen", 0}, Case{"a directory above", 1}, Case{"a file above", 3}}) {
        for (const Action &action : actions) {
            SCOPED_TRACE(std::string(c.what) + ", " + action.what);
            terminal_use_headless(25, 80);
            script_keys({key_return});  // for b, which must not read it
            list();
            press({scan_n});
            ASSERT_STREQ(entry_table[0].name, "SUB");
            ASSERT_STREQ(entry_table[2].name, "F101    ");
            for (int i = 0; i < c.downs; ++i) press({down});
            // Left with the cursor off switches it on just before the first visible entry, where
            // there is no bar.
            press({left});
            ASSERT_EQ(active_mode, 1);
            ASSERT_EQ(active_index, top_index - 1);
            // A copy, so the flags can be compared after the action has had its chance to change
            // the table.
            const std::vector<FileEntry> table(entry_table, entry_table + entry_count);
            const auto before = screen();
            action.run();
            EXPECT_EQ(screen(), before);
            EXPECT_EQ(active_mode, 1);
            EXPECT_EQ(active_index, top_index - 1);
            EXPECT_EQ(marked_count, 0);
            EXPECT_STREQ(listed_path, "C:\\*.*");
            for (int i = 0; i < entry_count; ++i) {
                EXPECT_EQ(entry_table[i].flag_char, table[i].flag_char) << i;
                EXPECT_EQ(entry_table[i].marked, 0) << i;
            }
            EXPECT_EQ(test::mode_of(host("f101.txt")), 0644u);
            EXPECT_EQ(current_directory(), "");
            // The Return queued above is still there, so the copy key did not get as far as asking
            // for a target.
            EXPECT_EQ(terminal_keys_left(), 1u);
        }
    }
    // Checked once after all rounds: the log would exist if a single one had run a command.
    EXPECT_FALSE(test::exists(tools / "comspec.log"));
}

}  // namespace
}  // namespace zivo

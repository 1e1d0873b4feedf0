#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "fixture.h"
#include "keys.h"
#include "platform/scan_codes.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "program.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {
namespace {

// Every key of the table but the two that end the program, with what the
// key reads afterwards (the copy target, the report name, the answer to a
// question or to "Press any key").
struct TableKey {
    std::int16_t scan;
    const char *typed;
};

constexpr TableKey table_keys[] = {
    {scan_five, ""},
    {scan_equals, ""},
    {scan_tab, ""},
    {scan_w, ""},
    {scan_e, ""},
    {scan_r, ""},
    {scan_t, ""},
    {scan_u, " "},
    {scan_p, "out.txt\r "},
    {scan_enter, "n"},
    {scan_a, ""},
    {scan_s, ""},
    {scan_d, ""},
    {scan_f, ""},
    {scan_l, " "},
    {scan_x, ""},
    {scan_c, ""},
    {scan_v, " "},
    {scan_b, "copy.txt\ry "},
    {scan_n, ""},
    {scan_space, ""},
    {scan_f1, "\x1b"},
    {scan_f10, ""},
    {scan_home, ""},
    {scan_up, ""},
    {scan_page_up, ""},
    {scan_left, ""},
    {scan_right, ""},
    {scan_end, ""},
    {scan_down, ""},
    {scan_page_down, ""},
    {scan_delete, ""},
};

// The bar is on the active entry's line alone, in cursor_attr; every other
// visible line shows its entry in its own colour.
void expect_cursor_invariants(int step) {
    const std::uint16_t *cells = video_shown_cells();
    const auto bar_attribute = static_cast<std::uint8_t>(settings.cursor_attr);
    if (active_mode != 0) {
        ASSERT_TRUE(active_index == top_index - 1 || (active_index >= top_index && active_index < end_index))
            << "step " << step << ": active " << active_index << " window " << top_index << ".." << end_index;
    }
    for (int i = top_index; i < end_index; ++i) {
        const FileEntry &entry = entry_table[i];
        const int at = entry.screen_row * video_columns + entry.screen_col;
        const bool bar = (cells[at] >> 8) == bar_attribute && bar_attribute != entry.display_attr;
        if (bar) {
            ASSERT_TRUE(active_mode != 0 && i == active_index) << "step " << step << ": bar on " << i;
        }
    }
}

class HostileKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Viewer, lister and pager that return at once.
        for (const char *tool : {"tepo", "list"}) test::make_script(tools / tool, "exit 0");
        ::setenv("PATH", (tools.path() + ":/usr/bin:/bin").c_str(), 1);
        ::unsetenv("COMSPEC");
        for (int i = 0; i < 90; ++i) test::make_file(tree / ("file" + std::to_string(i) + ".dat"), i * 611u);
        for (int i = 0; i < 4; ++i) {
            test::make_dir(tree / ("dir" + std::to_string(i)));
            test::make_file(tree / ("dir" + std::to_string(i) + "/inner.txt"), 10);
        }
        test::make_file(tree / ".hidden", 3);
        test::make_fifo(tree / "pipe");
    }

    test::KeptEnvironment kept_path{"PATH"};
    test::TempDir tree;
    test::TempDir tools;
};

TEST_F(HostileKeysTest, LongRandomSequencesOfEveryKeyKeepTheInvariants) {
    std::mt19937 random(4242);
    for (int rows : {25, 50}) {
        if (rows == 50) test::make_file_with(tree / "zivo9cfg.sav", "7 14 15 103 0");
        test::start_headless(rows, "C=" + tree.path(), tree.path());
        for (int step = 0; step < 3000; ++step) {
            const TableKey &key = table_keys[random() % std::size(table_keys)];
            test::script_typing(key.typed);
            handle_key(key.scan);
            while (terminal_keys_left() > 0) read_key();  // what the key did not read
            ASSERT_GE(top_index, 0) << "step " << step << " key " << key.scan;
            ASSERT_EQ(end_index, std::min<int>(top_index + list_capacity, entry_count)) << "step " << step;
            ASSERT_TRUE(entry_count == 0 || top_index < end_index) << "step " << step;
            expect_cursor_invariants(step);
            if (HasFatalFailure()) return;
        }
        // Back to the tree's root for the next screen size.
        ASSERT_TRUE(std::filesystem::exists(tree.path()));
    }
}

}  // namespace
}  // namespace zivo

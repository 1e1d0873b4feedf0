#include "program.h"

#include <algorithm>
#include <iterator>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "control/loop.h"
#include "control/settings.h"
#include "control/startup.h"
#include "fixture.h"
#include "platform/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"

namespace zivo::test {

void reset_cursor() {
    active_mode = 0;
    active_index = 0;
    cursor_direction = moving_backward;
    forward_moves = 0;
    scrolled_up = 0;
    scrolled_down = 0;
}

void reset_program() {
    settings = Settings{};
    bios_output = 1;
    lower_case = 0;
    screen_last_row = 24;
    title_ready = 0;
    dir_changed = 0;
    space_mode = 0;
    summary_page = 3;
    reset_cursor();
    marked_count = 0;
    attribute_word = 0;
    print_to_printer = 0;
    report_name[0] = '\0';
    listed_drive = 0;
    std::fill(std::begin(listed_path), std::end(listed_path), '\0');
}

void start_program(const std::string &map, const std::string &cwd,
                   const std::vector<std::string> &arguments) {
    reset_program();
    start_drives_in(map, cwd);
    std::vector<std::string> words{"zivo"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    start_up(static_cast<int>(words.size()), argv.data());
}

void start_headless(int rows, const std::string &map, const std::string &cwd,
                    const std::vector<std::string> &arguments) {
    terminal_use_headless(rows, 80);
    start_program(map, cwd, arguments);
}

std::string screen_text(int row, int from, int to) {
    std::string text;
    for (int column = from; column < to; ++column)
        text += static_cast<char>(video_shown_cells()[row * video_columns + column] & 0xFF);
    return text;
}

}  // namespace zivo::test

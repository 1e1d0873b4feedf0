#include "control/exit.h"

#include <cctype>
#include <cstring>

#include "actions/actions.h"
#include "platform/drives.h"
#include "platform/process.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// The listed directory without its closing backslash, or a single backslash
// (the root of the current drive) for a root.
void target_directory(char *target) {
    int backslashes = 0;
    for (const char *c = listed_directory; *c != '\0'; ++c)
        if (*c == '\\') ++backslashes;
    if (backslashes <= 1) {
        std::strcpy(target, "\\");
        return;
    }
    const char *last = std::strrchr(listed_directory, '\\');
    const std::size_t length = static_cast<std::size_t>(last - listed_directory);
    std::memcpy(target, listed_directory, length);
    target[length] = '\0';
}

}  // namespace

void leave_program() {
    // Behind the too-small notice no question can be seen: the marks are dropped.
    if (screen_too_small()) marked_count = 0;
    if (marked_count != 0) {
        confirm_deletion();
        redraw_list_area();
    }
    set_cursor_shape(saved_cursor_shape);
    fill_window(screen_last_row, 0, screen_last_row, static_cast<std::int16_t>(screen_columns - 1),
                startup_attr);
    set_cursor(static_cast<std::int16_t>(screen_last_row - 1), 0);
    if (exit_to_current == 0) {
        dos_select_drive(home_drive);
        dos_change_directory(home_directory);
    } else {
        char target[path_size];
        target_directory(target);
        dos_select_drive(listed_drive);
        dos_change_directory(target);
    }
    dos_hand_back_directory();
    dos_exit(0);
}

void leave_without_screen() {
    set_cursor_shape(saved_cursor_shape);
    dos_exit(1);
}

}  // namespace zivo

/*
 * Hands the active file to outside programs by building a command line for run_command. Each
 * action first goes through active_file_path, which leaves the file's name in full_path; when that
 * fails, nothing is run. Copying also asks for a destination and appends it.
 */
#include <cstdio>
#include <cstring>

#include "actions/actions.h"
#include "actions/cursor.h"
#include "platform/console.h"
#include "platform/interpreter.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// The order matters: the first test makes active_index usable for the second, and
// bind_active_entry, which shows a box when it fails, is reached only for a file.
bool active_file_path() {
    return active_entry_visible() && !is_directory(entry_table[active_index]) && bind_active_entry();
}

void run_on_active_file(const char *program) {
    std::memset(command_buffer, 0, sizeof command_buffer);
    if (!active_file_path()) return;
    // "tepo " or "list " and a path of up to 107 characters: a longer line is not run.
    if (std::strlen(program) + std::strlen(full_path) + 1 > sizeof command_buffer) return;
    std::strcpy(command_buffer, program);
    std::strcat(command_buffer, full_path);
    run_command(command_buffer);
}

}  // namespace

void display_file() { run_on_active_file("tepo "); }

void list_file() { run_on_active_file("list "); }

void copy_file() {
    if (!active_file_path()) return;
    std::strcpy(copy_command, "copy ");
    std::strcat(copy_command, full_path);
    std::strcat(copy_command, " ");
    draw_box(13, 5, 15, 75, settings.normal_attr, settings.frame_attr);
    set_cursor(14, 6);
    // 69 characters: the blanks paint the rest of the box's row.
    char prompt[70];
    std::snprintf(prompt, sizeof prompt, "%-69s", "Copy to where?");
    write_text(bios_output, settings.highlight_attr, prompt);
    // The prompt's 14 characters end at column 19, so typing starts after one blank.
    set_cursor(14, 21);
    dos_read_line(line_buffer, line_buffer_size);
    set_cursor(15, 6);
    const std::size_t length = std::strlen(copy_command);
    std::strncat(copy_command, line_buffer, sizeof copy_command - length - 1);
    run_command(copy_command);
}

}  // namespace zivo

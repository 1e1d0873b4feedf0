#include "control/startup.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "control/settings.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/process.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr const char *settings_file = "zivo9cfg.sav";
constexpr std::uint8_t search_attribute = 23;

// A path that DOS buffers cannot hold is refused rather than cut.
[[noreturn]] void stop_path_too_long() {
    set_cursor_shape(saved_cursor_shape);
    dos_write_stdout("Path too long.\n");
    dos_write_stdout(usage_line);
    dos_exit(0);
}

// A letter that names no drive is a mapping the user has not made, or has
// mistyped: it says so and fails, rather than find nothing.
[[noreturn]] void stop_invalid_drive() {
    set_cursor_shape(saved_cursor_shape);
    dos_write_stdout("Invalid drive specification\n");
    dos_exit(1);
}

bool append(char *buffer, const char *tail) {
    const std::size_t length = std::strlen(buffer);
    const std::size_t extra = std::strlen(tail);
    if (length + extra + 1 > path_size) return false;
    std::memcpy(buffer + length, tail, extra + 1);
    return true;
}

void record_home() {
    home_drive = dos_current_drive();
    char directory[path_size];
    if (!dos_get_directory(0, directory, sizeof directory) ||
        std::snprintf(home_directory, sizeof home_directory, "%c:\\%s", 'A' + home_drive - 1, directory) >=
            static_cast<int>(sizeof home_directory))
        stop_path_too_long();
}

void set_up_screen() {
    if (settings.date_style > 100) {
        settings.date_style = static_cast<std::int16_t>(settings.date_style - 100);
        bios_output = 0;
    }
    if (bios_output == 0) {
        screen_last_row = detect_screen();
    } else {
        probe_video_mode();
        screen_last_row = 24;
    }
    screen_columns = 80;
    if (settings.date_style >= 10) {
        settings.date_style = static_cast<std::int16_t>(settings.date_style - 10);
        lower_case = 1;
    }
    if (settings.force_25_lines != 0) screen_last_row = 24;
}

void read_command_line(int argc, char **argv) {
    if (argc > 2) {
        clear_screen(screen_last_row, screen_columns);
        dos_write_stdout("Too many command line parameters.\n");
        dos_write_stdout(usage_line);
        set_cursor_shape(saved_cursor_shape);
        dos_exit(0);
    }
    if (argc < 2) {
        std::strcpy(search_pattern, "*.*");
        return;
    }
    const char *argument = argv[1];
    const std::size_t length = std::strlen(argument);
    if (length + 1 > path_size) stop_path_too_long();
    std::memcpy(search_pattern, argument, length + 1);
    // A host path typed in a shell ends in '/' where DOS would end in '\'.
    const char last = length > 0 ? argument[length - 1] : '\0';
    if (last == ':' && !append(search_pattern, "\\*.*")) stop_path_too_long();
    if ((last == '\\' || last == '/') && !append(search_pattern, "*.*")) stop_path_too_long();
}

void probe_single_entry() {
    FindRecord record;
    if (!dos_find_first(search_pattern, search_attribute, &record)) stop_nothing_found(false);
    if (normalised_attribute(record) == 16 && !append(search_pattern, "\\*.*")) stop_path_too_long();
}

// The title bar names every listing by its full path; one that DOS buffers
// cannot hold would leave the program without names for its files.
void check_full_path() {
    char full[2 * path_size];
    if (dos_full_path(search_pattern, full, sizeof full) && std::strlen(full) + 1 > path_size)
        stop_path_too_long();
}

}  // namespace

void start_up(int argc, char **argv) {
    record_home();
    prepare_quick_help();
    load_settings(settings_file);
    screen_set_bar_attribute(settings.cursor_attr);
    // The built-in interpreter's texts stand in boxes of the program's colours;
    // one that asks for no key stays up long enough to be read.
    set_command_box_style(static_cast<std::uint8_t>(settings.normal_attr),
                          static_cast<std::uint8_t>(settings.highlight_attr),
                          static_cast<std::uint8_t>(settings.frame_attr), 750);
    set_up_screen();
    get_date(&today_day, &today_month, &today_year);
    saved_cursor_shape = hide_cursor();
    read_command_line(argc, argv);
    listed_drive =
        search_pattern[1] == ':'
            ? static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(search_pattern[0])) - 64)
            : 0;
    if (listed_drive != 0 && !dos_drive_exists(listed_drive)) stop_invalid_drive();
    read_disk_figures();
    wildcard_given = std::strpbrk(search_pattern, "*?") != nullptr;
    if (!wildcard_given) probe_single_entry();
    check_full_path();
    list_directory();
}

}  // namespace zivo

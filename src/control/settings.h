// The eight settings of "zivo9cfg.sav" and the start-up state that the whole
// program reads.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zivo {

// The settings in the order the file holds them; 16-bit signed as read.
struct Settings {
    std::int16_t normal_attr = 7;      // ordinary list text and the list background
    std::int16_t highlight_attr = 14;  // headings, prompts, files dated today
    std::int16_t frame_attr = 15;      // title bar, frame lines, separator, summary rows
    std::int16_t date_style = 3;       // date and clock style; +10 lower case, +100 direct video
    std::int16_t force_25_lines = 1;   // non-zero: 25 lines whatever the adapter has
    std::int16_t sort_mode =
        9;  // 1 name, 2 size, 3 ext, 4 age, 5 attribute, 6 efficiency, +10 reversed, 9 none
    std::int16_t delete_attr = 1;    // entries marked for deletion
    std::int16_t cursor_attr = 112;  // the active-file cursor bar
};

constexpr int settings_count = 8;

extern Settings settings;

// Reads up to eight integers from an open text stream as "%d %d ..." reads
// them: white space between, an optional sign, decimal digits kept in 16 bits
// as a 16-bit compiler keeps them (wrapping). Stops at the end or at the first
// text that is not an integer; the values read replace those in *values, the
// others stay. Returns how many were read.
int read_settings(std::FILE *file, Settings *values);

// Reads the settings file of that name into settings when it exists and is
// not empty; a missing, empty or unreadable file leaves every value as it is.
void load_settings(const char *name);

}  // namespace zivo

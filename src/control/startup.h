// Start-up: from the command line to the first listing, and the state it
// leaves for the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo {

constexpr std::size_t path_size = 108;  // DOS path buffers: 107 characters and a NUL
constexpr std::size_t home_directory_size = 80;

extern std::int16_t home_drive;                   // 1 = A
extern char home_directory[home_directory_size];  // for example C:\WORK
extern std::uint16_t saved_cursor_shape;
extern char search_pattern[path_size];
extern std::int16_t wildcard_given;
extern std::int16_t bios_output;  // 1 through the BIOS, 0 straight into video memory
extern std::int16_t lower_case;
extern std::int16_t screen_last_row;
extern std::int16_t screen_columns;

// The start-up sequence from the recording of the home drive to the first
// listing; ends the program itself at the early stops.
void start_up(int argc, char **argv);

}  // namespace zivo

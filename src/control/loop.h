// The key loop and the state of the visible window over the entry table.
#pragma once

#include <cstdint>

namespace zivo {

extern std::int16_t top_index;      // first visible entry
extern std::int16_t end_index;      // one past the last visible entry
extern std::int16_t list_capacity;  // entries on one screen: 2 x (screen_last_row - 5)
extern std::int16_t space_mode;     // 0 DOS size, 1 waste, 2 total, 4 size, waste and efficiency
extern std::int16_t summary_page;   // 1 to 4
extern std::int16_t dir_changed;    // set once Enter has changed directory

// Acts on one key, given by its scan code; Esc and q end the program.
void handle_key(std::int16_t key);

// Reads keys and acts on them until the program ends.
[[noreturn]] void run_key_loop();

}  // namespace zivo

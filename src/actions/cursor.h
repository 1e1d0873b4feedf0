// The active-file cursor: a bar over one visible entry, moved with Left and
// Right, on which the file operations act.
#pragma once

#include <cstdint>

namespace zivo {

constexpr std::int16_t moving_backward = 100;
constexpr std::int16_t moving_forward = 101;

extern std::int16_t active_mode;       // 0 off, 1 on
extern std::int16_t active_index;      // the active entry; top_index - 1 before the visible ones
extern std::int16_t cursor_direction;  // of the last arrow key
extern std::int16_t forward_moves;     // forward moves since the cursor was switched on
extern std::int16_t scrolled_up;       // Up or Down moved the list by one line since
extern std::int16_t scrolled_down;

// Switches the cursor off; writes nothing (callers redraw where the bar was).
void leave_active_mode();

}  // namespace zivo

#include "actions/cursor.h"

namespace zivo {

std::int16_t active_mode = 0;
std::int16_t active_index = 0;
std::int16_t cursor_direction = moving_backward;
std::int16_t forward_moves = 0;
std::int16_t scrolled_up = 0;
std::int16_t scrolled_down = 0;

void leave_active_mode() {
    active_mode = 0;
    forward_moves = 0;
}

}  // namespace zivo

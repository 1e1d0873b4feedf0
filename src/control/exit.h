// The two ways out of the key loop.
#pragma once

#include <cstdint>

namespace zivo {

extern std::int16_t exit_to_current;  // 0 for Esc, 1 for q

// Gives the screen back, selects the start directory (Esc) or the listed one
// (q) and ends the program with status 0.
[[noreturn]] void leave_program();

}  // namespace zivo

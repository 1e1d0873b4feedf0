// The ways out of the key loop.
#pragma once

namespace zivo {

// Gives the screen back, selects the start directory (Esc) or the listed one
// (q) and ends the program with status 0.
[[noreturn]] void leave_program();

// Ends the program with status 1 when the terminal cannot show the screen:
// nothing is asked and nothing deleted; the platform says why.
[[noreturn]] void leave_without_screen();

}  // namespace zivo

// The end of the program.
#pragma once

namespace zivo {

// INT 21h 4Ch: ends the program with the exit status, the screen left as it
// is and the terminal given back.
[[noreturn]] void dos_exit(int status);

}  // namespace zivo

// The end of the program.
#pragma once

namespace zivo {

// INT 21h 4Ch: ends the program with the exit status, the screen left as it
// is and the terminal given back. When the user's terminal could not be used
// (terminal_unusable), says so on standard error first.
[[noreturn]] void dos_exit(int status);

// Hands the current directory of the current drive to the shell: when
// ZIVO_CWD_FILE names a file, its host path is written there (a program
// cannot change its shell's directory), in one piece: never through a link
// or into anything but a regular file, and an empty file when the write
// fails. Nothing is written when the directory no longer exists.
void dos_hand_back_directory();

}  // namespace zivo

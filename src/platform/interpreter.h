// The DOS command interpreter: one command line run and waited for, with the
// terminal handed to it meanwhile.
#pragma once

#include <cstddef>

namespace zivo {

// Runs one command line. COMSPEC, when set and runnable, gets the arguments
// "/c" and the line; else command.com along PATH does; else the built-in
// interpreter runs it: cd, copy, and any other program started with an
// argument vector (never a shell string), DOS paths handed over as host
// paths, tepo and list falling back to the user's pager. On the program's
// screen the built-in interpreter's own texts (its messages, the copy's
// question, "file(s) copied") stand in a box there (command_box.h); another
// program gets the terminal, and after it texts go to the terminal. A command
// that could not run or failed leaves its message up until a key is pressed. Returns the command's exit status (-1 when nothing could run).
int run_command(const char *line);

// Whether a command of that name would be found: always true where COMSPEC
// or command.com run commands (they look for it themselves); for the
// built-in interpreter, whether the program or batch file is there (the
// user's batch file zivouser.bat in the config folder, else along PATH).
// When it is not, the folder it was looked for in first, the home shortened
// to "~" ("~/.config/zivo"), for a message.
bool dos_command_found(const char *name, char *looked_in, std::size_t size);

// The words of a command line as the built-in interpreter takes them: the
// command, then its arguments. cd, tepo and list take the rest of the line
// as one argument; copy takes a source word and the rest as the target;
// other commands split at blanks. Returns the number of words (at most
// max_words), each a NUL-terminated text in storage.
std::size_t split_command_line(const char *line, char *storage, std::size_t storage_size, const char **words,
                               std::size_t max_words);

}  // namespace zivo

// Inside the platform only: the commands the built-in interpreter runs itself
// (builtin_commands.cpp), and what they use of the interpreter
// (interpreter.cpp). The program folders use interpreter.h instead.
#pragma once

#include <string>
#include <vector>

namespace zivo::interpreter {

// cd and chdir: with no argument, prints the current drive and directory;
// else changes to the directory. Returns 0, or 1 after "Invalid directory".
int change_directory(const std::string &argument);

// copy: one file to a file or into a directory, asking before it replaces a
// file or a link (the link itself, never its target), with the source's
// times, and its mode on a new file. The copy takes the target's name only
// when it is whole. Returns 0 after "1 file(s) copied", or 1 after what went
// wrong and "0 file(s) copied".
int copy(const std::string &source, const std::string &target);

// tepo and list: shows the file with the program of that name along PATH,
// else with $PAGER, less or more. Returns the viewer's exit status, or
// not_run after "Bad command or file name" when no file is named or no
// viewer could run.
int view(const std::string &viewer, const std::string &file);

// What an interpreter returns when nothing could run.
constexpr int not_run = -1;

// Writes the text where the interpreter's texts go: while run_command runs
// on the program's screen and no other program has had the terminal, into
// the box there; else to standard output, after what stdio still holds.
void say(const std::string &text);

// Waits for the answer to a question that say() asked: a key's character,
// '\0' for a key without one.
char read_answer();

// Says "Bad command or file name"; returns not_run.
int bad_command();

// The executable file of that name along PATH, skipping empty and relative
// elements of PATH; a name holding '/' as it is when absolute, never when
// relative. Empty when none.
std::string find_program(const std::string &name);

// Starts a program with an argument vector and waits for it, the terminal
// handed to it (and taken back at the end of run_command). Returns its
// exit status, 128 + the signal that ended it, or not_run when it could not
// start.
int spawn(const std::vector<std::string> &arguments);

// The host path that a DOS path resolves to; empty when it does not.
std::string host_path_of(const std::string &dos_path);

}  // namespace zivo::interpreter

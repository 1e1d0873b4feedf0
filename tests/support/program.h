// Runs the program in-process for tests: its globals as at program start, a
// headless screen, drives mapped on host directories and start-up as main
// calls it.
#pragma once

#include <string>
#include <vector>

namespace zivo::test {

// Switches the cursor off with its direction, moves and scrolls as at program start.
void reset_cursor();

// Puts back the program globals that start-up and the keys read and leave
// behind: settings, output and case, the title, summary and space columns,
// the cursor, the marks, the protect toggle, the report target and the
// listed path and drive.
void reset_program();

// reset_program(), then the drives of map (as ZIVO_DRIVES) started in the host
// directory cwd, then start_up with "zivo" and the arguments, on the screen
// already selected.
void start_program(const std::string &map, const std::string &cwd,
                   const std::vector<std::string> &arguments = {});

// start_program() on a fresh headless screen of rows by 80.
void start_headless(int rows, const std::string &map, const std::string &cwd,
                    const std::vector<std::string> &arguments = {});

// The characters shown on a row from column from up to column to.
std::string screen_text(int row, int from, int to);

}  // namespace zivo::test

// Runs the program in-process for tests: its globals as at program start, a
// headless screen, drives mapped on host directories and start-up as main
// calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zivo::test {

// Every program global as at program start (reset_state), then the drives of map (as ZIVO_DRIVES) started in
// the host directory cwd, then start_up with "zivo" and the arguments, on the screen already selected.
void start_program(const std::string &map, const std::string &cwd,
                   const std::vector<std::string> &arguments = {});

// start_program() on a fresh headless screen of rows by 80.
void start_headless(int rows, const std::string &map, const std::string &cwd,
                    const std::vector<std::string> &arguments = {});

// Hands each scan code to the main loop's handle_key, in order.
void press(const std::vector<std::int16_t> &keys);

}  // namespace zivo::test

/*
 * Starts the program inside the test process in a fixed order: state reset, drives, then start-up.
 * The headless screen must be selected before that, as start_headless() does.
 */
#include "program.h"

#include "control/loop.h"
#include "control/startup.h"
#include "fixture.h"
#include "platform/terminal/terminal.h"
#include "zivo.h"

namespace zivo::test {

void start_program(const std::string &map, const std::string &cwd,
                   const std::vector<std::string> &arguments) {
    reset_state();
    start_drives_in(map, cwd);
    std::vector<std::string> words{"zivo"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into words, which must not change until start_up returns; the closing
    // null is not counted in argc.
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    start_up(static_cast<int>(words.size()), argv.data());
}

void start_headless(int rows, const std::string &map, const std::string &cwd,
                    const std::vector<std::string> &arguments) {
    terminal_use_headless(rows, 80);
    start_program(map, cwd, arguments);
}

void press(const std::vector<std::int16_t> &keys) {
    for (const std::int16_t key : keys) handle_key(key);
}

}  // namespace zivo::test

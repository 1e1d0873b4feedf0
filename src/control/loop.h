// The key loop.
#pragma once

#include <cstdint>

namespace zivo {

// Acts on one key, given by its scan code; Esc and q end the program.
void handle_key(std::int16_t key);

// Reads keys and acts on them until the program ends.
[[noreturn]] void run_key_loop();

}  // namespace zivo

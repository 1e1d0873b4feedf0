/*
 * Puts keys on the headless terminal's script; typed text is turned into key words byte by byte,
 * unsigned so that none is negative.
 */
#include "keys.h"

#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"

namespace zivo::test {

void script_keys(const std::vector<std::uint16_t> &keys) { terminal_script_keys(keys.data(), keys.size()); }

void script_typing(const std::string &text) {
    std::vector<std::uint16_t> keys;
    for (const char c : text) keys.push_back(key_of_character(static_cast<unsigned char>(c)));
    script_keys(keys);
}

}  // namespace zivo::test

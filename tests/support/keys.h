// The keys tests press and script: short names of the scan codes the main
// loop handles, whole key words as the keyboard gives them (scan code high,
// character low), and scripts of them for the headless terminal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/scan_codes.h"

namespace zivo::test {

// The keys that type no letter, by the short names handle_key is called with;
// letters go by their scan_ names.
namespace scan_keys {
enum : std::int16_t {
    tab = scan_tab,
    enter = scan_enter,
    equals = scan_equals,
    space = scan_space,
    f1 = scan_f1,
    f10 = scan_f10,
    home = scan_home,
    up = scan_up,
    page_up = scan_page_up,
    left = scan_left,
    right = scan_right,
    end = scan_end,
    down = scan_down,
    page_down = scan_page_down,
    del = scan_delete,
};
}  // namespace scan_keys

// Key words.
constexpr std::uint16_t key_escape = 0x011B;
constexpr std::uint16_t key_return = 0x1C0D;
constexpr std::uint16_t key_space = 0x3920;
constexpr std::uint16_t key_y = 0x1579;
constexpr std::uint16_t key_capital_y = 0x1559;
constexpr std::uint16_t key_n = 0x316E;
constexpr std::uint16_t key_capital_n = 0x314E;
constexpr std::uint16_t key_x = 0x2D78;
constexpr std::uint16_t key_page_up = 0x4900;
constexpr std::uint16_t key_page_down = 0x5100;

// Adds the key words to the headless terminal's script, after what it holds.
void script_keys(const std::vector<std::uint16_t> &keys);

// Adds the keys that typing the text gives (key_of_character: '\r' is Enter,
// '\x1b' Esc, '\b' Backspace).
void script_typing(const std::string &text);

}  // namespace zivo::test

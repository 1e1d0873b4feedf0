// The BIOS scan codes of the PC keyboard's keys, as bios_read_key gives them
// in its high byte.
#pragma once

#include <cstdint>

namespace zivo {

// The main keyboard, row by row.
constexpr std::uint8_t scan_escape = 1;
// The zero key follows nine, so digits 1 to 9 are the digit plus one and zero is 11. The row table
// in key_sequences.cpp counts on from scan_one, which puts '=' at index 11, code 13.
constexpr std::uint8_t scan_one = 2, scan_two = 3, scan_three = 4, scan_four = 5, scan_five = 6, scan_six = 7,
                       scan_seven = 8, scan_eight = 9, scan_nine = 10, scan_zero = 11;
constexpr std::uint8_t scan_equals = 13;
constexpr std::uint8_t scan_backspace = 14;
constexpr std::uint8_t scan_tab = 15;
// Codes run left to right along the row, not alphabetically: 't' is at index 4, so 16 + 4 = 20.
constexpr std::uint8_t scan_q = 16, scan_w = 17, scan_e = 18, scan_r = 19, scan_t = 20, scan_y = 21,
                       scan_u = 22, scan_i = 23, scan_o = 24, scan_p = 25;
constexpr std::uint8_t scan_enter = 28;
constexpr std::uint8_t scan_a = 30, scan_s = 31, scan_d = 32, scan_f = 33, scan_g = 34, scan_h = 35,
                       scan_j = 36, scan_k = 37, scan_l = 38;
// Sits one below scan_z, so a row table can start here: '/' at index 10 gives 43 + 10 = 53,
// scan_slash.
constexpr std::uint8_t scan_backslash = 43;
constexpr std::uint8_t scan_z = 44, scan_x = 45, scan_c = 46, scan_v = 47, scan_b = 48, scan_n = 49,
                       scan_m = 50;
constexpr std::uint8_t scan_slash = 53;
constexpr std::uint8_t scan_space = 57;

// The function keys.
constexpr std::uint8_t scan_f1 = 59, scan_f2 = 60, scan_f3 = 61, scan_f4 = 62, scan_f5 = 63, scan_f6 = 64,
                       scan_f7 = 65, scan_f8 = 66, scan_f9 = 67, scan_f10 = 68;
// These do not follow scan_f10 (68), so arithmetic from scan_f1 holds only up to F10.
constexpr std::uint8_t scan_f11 = 133, scan_f12 = 134;

// The cursor keys and the keypad.
constexpr std::uint8_t scan_keypad_star = 55;
// From here to 81 the codes follow the keypad's three rows, with minus (74) and plus (78) closing
// the upper two.
constexpr std::uint8_t scan_home = 71;
constexpr std::uint8_t scan_up = 72;
constexpr std::uint8_t scan_page_up = 73;
constexpr std::uint8_t scan_keypad_minus = 74;
constexpr std::uint8_t scan_left = 75;
constexpr std::uint8_t scan_keypad_five = 76;
constexpr std::uint8_t scan_right = 77;
constexpr std::uint8_t scan_keypad_plus = 78;
constexpr std::uint8_t scan_end = 79;
constexpr std::uint8_t scan_down = 80;
constexpr std::uint8_t scan_page_down = 81;
constexpr std::uint8_t scan_insert = 82;
constexpr std::uint8_t scan_delete = 83;

}  // namespace zivo

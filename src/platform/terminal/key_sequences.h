// What a terminal sends for a key press, turned into the BIOS form of the key
// (scan code << 8 | character). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scan_codes.h"

namespace zivo {

// The key that types a character on the PC keyboard, by its position: the
// letters in either case, the digits and their shifted signs, the control
// characters of Ctrl with a letter, Backspace (8 or 127), Tab, Enter (13 or
// 10), Esc and the blank. 0 for a byte that no key types.
std::uint16_t key_of_character(unsigned char c);

// Decodes the first key in bytes: a character, a UTF-8 character that code
// page 437 holds (scan code 0), or an escape sequence of xterm, the VT220 or
// the Linux console (cursor and keypad keys in normal and application mode,
// Home, End, Insert, Delete, PgUp, PgDn, F1 to F12, with or without
// modifiers), whatever the terminal type says it sends. Returns
// how many bytes it took, and 0 when the bytes may still grow into a longer
// sequence and complete is false; a lone Esc is a key only when complete.
// Esc before a byte that starts no sequence is Alt with that key, and gives
// the key itself; Esc before Esc is Esc. *key is 0 when the bytes taken make
// no key (an unknown sequence).
std::size_t decode_key(const unsigned char *bytes, std::size_t length, bool complete, std::uint16_t *key);

}  // namespace zivo

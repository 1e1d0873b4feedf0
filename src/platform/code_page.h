// Code page 437, the PC character set, against Unicode.
#pragma once

#include <cstdint>

namespace zivo {

// The glyph a PC shows for a byte: the smileys, suits and arrows of 1 to 31,
// the house of 127, and the letters, lines and symbols of 128 to 255. Byte 0
// shows as a blank.
char32_t cp437_to_unicode(std::uint8_t byte);

// The nearest ASCII character to a byte's glyph, for a terminal that shows
// only ASCII: letters without their accents, lines as + - | =, shades and
// blocks as #, '?' for a glyph that has none. 32 to 126 are themselves.
char cp437_to_ascii(std::uint8_t byte);

// The character of the DEC line-drawing set that shows a byte's glyph (the
// corners, tees, crosses and lines, single and double alike, the shades and
// the full block), or 0 for a glyph outside the set.
char cp437_line_drawing(std::uint8_t byte);

// The byte that shows a character: 32 to 126 as themselves, 128 to 255 by the
// table; 0 for every other character, the control glyphs included, since a
// name or a typed text never holds a control byte.
std::uint8_t unicode_to_cp437(char32_t character);

}  // namespace zivo

// Code page 437, the PC character set, against Unicode and UTF-8, and
// whether the user's locale writes UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Writes the UTF-8 form of a character below U+10000 to out, which has room
// for 3 bytes; returns how many it took.
std::size_t encode_utf8(char32_t character, char *out);

// The UTF-8 form of the byte's glyph (cp437_to_unicode); returns its length.
std::size_t cp437_to_utf8(std::uint8_t byte, char *out);

// A NUL-terminated code page 437 text as UTF-8: ASCII as it is, every byte
// from 128 up as its glyph.
std::string cp437_text_to_utf8(const char *text);

// true when the user's locale writes UTF-8: by its name where that tells
// (a codeset in it, or C and POSIX), else the locale is looked at and put
// back, so that nothing else in the program depends on it; a locale that is
// named but not installed is judged by its name.
bool locale_is_utf8();

}  // namespace zivo

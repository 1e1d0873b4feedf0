// Inside the platform only: the user's character set, and code page 437
// bytes as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo::host {

// true when the user's locale writes UTF-8: by its name where that tells
// (a codeset in it, or C and POSIX), else the locale is looked at and put
// back, so that nothing else in the program depends on it; a locale that is
// named but not installed is judged by its name.
bool locale_is_utf8();

// Writes the UTF-8 form of the byte's glyph (cp437_to_unicode) to out, which
// has room for 3 bytes; returns how many it took.
std::size_t cp437_to_utf8(std::uint8_t byte, char *out);

}  // namespace zivo::host

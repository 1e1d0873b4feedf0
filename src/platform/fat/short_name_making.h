// Inside the platform only: the 8.3 name a new entry takes, made from a host
// name as DOS with long names makes one, and whether it needs a long name.
// Pure functions, no host calls.
#pragma once

#include <cstdint>

namespace zivo::fat {

// true when the UTF-8 host name is already a valid upper-case 8.3 name
// (one to eight characters, optionally a dot and one to three more, each a
// character DOS allows in a name and none a lower-case letter, ASCII or code
// page 437 as unicode_to_cp437 maps it): such a name is stored as it is,
// without long-name entries.
bool is_plain_short_name(const char *utf8_name);

// The basis of the short name of a UTF-8 host name, blank-padded as stored
// (eight bytes of name, three of extension): the name in upper case as code
// page 437, blanks removed, leading dots removed, the extension the part
// after the last dot, the name cut to eight and the extension to three, and
// every character code page 437 lacks or DOS forbids in a name (+ , ; = [ ]
// and the others) as '_'. *needs_tail is true when the basis lost anything
// (a character changed, dropped or cut away): the entry then takes a ~N
// tail; false when the basis is the whole name in upper case. A basis that
// comes out empty is "_"; a first byte E5h is stored as 05h.
void short_name_basis(const char *utf8_name, std::uint8_t basis[11], bool *needs_tail);

// The basis with the tail ~n (n from 1 to 999999) in its name part: the
// name cut so that it and the tail fit eight bytes, the extension kept.
void short_name_with_tail(const std::uint8_t basis[11], std::uint32_t n, std::uint8_t out[11]);

}  // namespace zivo::fat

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
// without long-name entries. A lower-case letter is one that has a capital
// in the code page (a to z, é and the others upper_case_cp437 folds); a
// small letter without one, such as á, stands for itself.
bool is_plain_short_name(const char *utf8_name);

// The basis of the short name of a UTF-8 host name, blank-padded as stored
// (eight bytes of name, three of extension): the name in upper case as code
// page 437, blanks removed, leading dots removed, the extension the part
// after the last dot, the name cut to eight and the extension to three, and
// every character code page 437 lacks or DOS forbids in a name (+ , ; = [ ]
// and the others, control characters, bytes of invalid UTF-8) as '_'. Upper
// case is as DOS folds names (upper_case_cp437, after unicode_to_cp437): é
// becomes É (90h), while a small letter whose capital the code page lacks
// stays as it is, and one the code page lacks altogether is '_'. The dots
// before the last one are dropped, and so is a last dot with nothing after
// it. *needs_tail is true when the basis lost anything (a character changed
// to '_', dropped or cut away): the entry then takes a ~N tail; false when
// the basis is the whole name in upper case. A basis that comes out empty
// is "_"; a first byte E5h is stored as 05h.
void short_name_basis(const char *utf8_name, std::uint8_t basis[11], bool *needs_tail);

// The basis with the tail ~n (n from 1 to 999999) in its name part: the
// name cut so that it and the tail fit eight bytes, the extension kept
// ("ABCDEFGHTXT" with 10 is "ABCDE~10TXT", "AB      TXT" with 1
// "AB~1    TXT"). n is held to that range (0 as 1), so that the first
// character of the name always stays.
void short_name_with_tail(const std::uint8_t basis[11], std::uint32_t n, std::uint8_t out[11]);

// true when the name part of eleven stored bytes is a DOS device (CON, PRN,
// AUX, NUL, CLOCK$, COM1 to COM9, LPT1 to LPT9), whatever the extension: DOS
// opens the device for such a name, so a new file never takes one as it is.
bool is_device_name(const std::uint8_t name[11]);

}  // namespace zivo::fat

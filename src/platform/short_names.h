// 8.3 names as DOS sees them: host names in code page 437, the rules of a
// valid name, the basis an alias is made from, and FCB-style wildcard
// matching. Pure functions on byte strings; no host calls. The aliases of a
// whole directory, with their ~N tails, are in platform/host/aliases.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_types.h"

namespace zivo {

// Converts a host name (UTF-8, or any bytes) to code page 437: every character
// that has a glyph in the code page becomes that byte; control bytes, invalid
// UTF-8 and characters without a glyph become the replacement ('_' for an
// alias, '?' for a name shown as it is). Writes at most out_size - 1 bytes and
// a NUL; returns the number of bytes written.
std::size_t host_name_to_cp437(const char *host_name, char *out, std::size_t out_size,
                               char replacement = '_');

// Upper-cases a code page 437 text in place as DOS does: a to z, and the
// accented small letters that have a capital in the code page.
void upper_case_cp437(char *text);

// True when the code page 437 name is a valid DOS 8.3 name as it stands:
// 1 to 8 name characters, optionally a dot and 1 to 3 extension characters,
// every character upper case and from the DOS set.
bool is_valid_short_name(const char *name);

// One code page 437 byte that DOS allows in an 8.3 name as it stands.
bool is_short_name_char(unsigned char c);

// The basis of the 8.3 name made for a host name, blank-padded in FCB form
// (eight bytes of name, three of extension): the characters converted to
// code page 437 and upper-cased, each that does not convert or that DOS
// does not allow in a name as '_', blanks and leading dots dropped, the
// extension from the characters after the last dot and the name from those
// before it (the dots among them dropped), each cut to its field; "_" for a
// name that comes out empty. true when nothing was replaced, dropped or cut:
// the basis is then the name itself upper-cased, a valid 8.3 name.
bool host_name_basis(const char *host_name, char basis[fcb_name_size]);

// The extension field of that basis alone, for a caller that looks at many
// names' extensions and few of their names.
void host_name_basis_extension(const char *host_name, char extension[3]);

// Converts the character at text (NUL-terminated) to code page 437 and moves
// text past it, as host_name_to_cp437 converts each: 0 for one it replaces.
unsigned char next_cp437_char(const unsigned char *&text);

// One code page 437 byte upper-cased as upper_case_cp437 does.
unsigned char upper_case_cp437_char(unsigned char c);

// True when the text holds '*' or '?'.
bool has_wildcards(const char *text);

// The FCB form of an 8.3 name ("." and ".." stay in the name field), and of a
// search pattern ('*' fills the rest of its field with '?', each field cut to
// its width, letters upper-cased). Neither writes a NUL.
void short_name_to_fcb(const char *name, char fcb[fcb_name_size]);
void pattern_to_fcb(const char *pattern, char fcb[fcb_name_size]);

// True when the 8.3 name matches the search pattern as DOS find-first matches:
// position by position in FCB form, '?' matching any character or the blank
// fill, letters without regard to case.
bool matches_pattern(const char *pattern, const char *short_name);

// The same for a pattern already in FCB form, for matching many names.
bool matches_fcb(const char pattern[fcb_name_size], const char *short_name);

// Decodes the well-formed UTF-8 sequence at text (NUL-terminated) and
// returns its length, or 0 when the lead byte starts none (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences and stray
// continuation bytes).
std::size_t decode_utf8(const unsigned char *text, char32_t &code_point);

}  // namespace zivo

// 8.3 names as DOS sees them: aliases for host names and FCB-style wildcard
// matching. Pure functions on byte strings; no host calls.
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

// Gives each of count host names of one directory ("." and ".." excluded) its
// unique 8.3 alias in aliases[i]. A name that converts without a replaced
// character and is then, upper-cased, a valid 8.3 name keeps that form; the
// others get a basis name (valid characters upper-cased, invalid ones as '_',
// blanks and leading dots dropped, the extension from the last dot) and the
// lowest free tail ~1, ~2, ... Names are served in byte order of the host
// names, valid 8.3 names before the others, so the result depends only on the
// set of names.
void assign_short_names(const char *const *names, std::size_t count, char (*aliases)[short_name_size]);

// The same aliases for a directory whose names stand in one text (name i at
// text + starts[i]), as tails: 0 for a name that keeps its own form, else
// the number after its '~'. short_name_with_tail makes the alias of a name
// from its tail.
void short_name_tails(const char *text, const std::uint32_t *starts, std::size_t count, std::uint32_t *tails);
void short_name_with_tail(const char *host_name, std::uint32_t tail, char alias[short_name_size]);

// The tail of name index alone, as short_name_tails gives it, worked out
// from the names that can meet it only (those of its own form, or whose
// basis agrees with its own as far as its tails reach).
std::uint32_t short_name_tail(const char *text, const std::uint32_t *starts, std::size_t count,
                              std::size_t index);

// true, with the form in form, for a host name that converts without a
// replaced character and is then, upper-cased, a valid 8.3 name: its alias
// is that form unless a name of the same form comes before it in byte order.
bool own_short_name(const char *host_name, char form[short_name_size]);

// The host names of the same form as such a name that come before it in
// byte order: its spellings with capitals for some of its small letters.
// Writes them and returns how many; capacity + 1, writing nothing, when
// there are more than capacity.
constexpr std::size_t spelling_size = 40;  // 12 characters of up to 3 bytes, NUL
std::size_t earlier_spellings(const char *host_name, char (*spellings)[spelling_size], std::size_t capacity);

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

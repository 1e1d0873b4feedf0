// The 8.3 aliases of a directory's host names: each name that is not a
// valid 8.3 name as it stands gets the basis host_name_basis makes and a ~N
// tail that no other name of the directory holds. Pure functions on byte
// strings; no host calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/short_names.h"

namespace zivo {

// Gives each of count host names of one directory ("." and ".." excluded) its
// unique 8.3 alias in aliases[i]. A name that converts without a replaced
// character and is then, upper-cased, a valid 8.3 name keeps that form; the
// others get their basis (host_name_basis, the name cut to leave room for
// the tail) and the lowest free tail ~1, ~2, ... Names are served in byte order of the host
// names, valid 8.3 names before the others, so the result depends only on the
// set of names. A name left without a tail (no_alias_tail) gets an empty alias.
void assign_short_names(const char *const *names, std::size_t count, char (*aliases)[short_name_size]);

// Tails run up to ~9999999, the longest that fits the 8-character name
// field. A name whose basis finds every tail up to there taken gets no
// alias: its tail is no_alias_tail, and it has no DOS name at all.
constexpr std::uint32_t max_short_name_tail = 9999999;
constexpr std::uint32_t no_alias_tail = 0xFFFFFFFF;

// The same aliases for a directory whose names stand in one text (name i at
// text + starts[i]), as tails: 0 for a name that keeps its own form,
// no_alias_tail for one that gets none, else the number after its '~'.
// short_name_with_tail makes the alias of a name from its tail (an empty
// text for no_alias_tail). highest lowers the last tail given, for trying
// the end of the tails on a small directory.
void short_name_tails(const char *text, const std::uint32_t *starts, std::size_t count, std::uint32_t *tails,
                      std::uint32_t highest = max_short_name_tail);
void short_name_with_tail(const char *host_name, std::uint32_t tail, char alias[short_name_size]);

// short_name_tails in room the caller gives, which is most of the room it
// takes: work holds count 8-byte words of 0 (8-byte aligned, as fresh pages
// are), and on return its first count * 4 bytes are the tails as 32-bit
// numbers, the rest unused. In a directory where every name keeps its own
// form only those first bytes are touched.
void short_name_tails_in_place(const char *text, const std::uint32_t *starts, std::size_t count, void *work,
                               std::uint32_t highest = max_short_name_tail);

// The tail of name index alone, as short_name_tails gives it, worked out
// from the names that can meet it only (those of its own form, or whose
// basis agrees with its own as far as its tails reach).
std::uint32_t short_name_tail(const char *text, const std::uint32_t *starts, std::size_t count,
                              std::size_t index, std::uint32_t highest = max_short_name_tail);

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

}  // namespace zivo

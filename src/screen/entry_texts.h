// The texts an entry shows in the list and the report: its size, space and
// waste, time and date. The scan keeps the numbers; the texts are made when
// the entry is first drawn, reported or sorted by them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zivo.h"

namespace zivo {

// Fills the entry's size, space, time and date texts and keys from its
// numbers, once: later calls find them made.
void make_entry_texts(FileEntry &entry);

// The same for every entry of the table, for a sort by those texts.
void make_all_entry_texts();

// text := an amount of 1,024 bytes or more in KiB with a K, or in MiB, GiB,
// TiB or PiB while the number has more than 7 digits: 8 characters at most.
void write_in_units(char *text, std::size_t size, std::uint64_t amount);

}  // namespace zivo

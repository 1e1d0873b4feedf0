// The reference aliases, as zivo made them before: the tails of a whole
// directory and of one name alone, with tails up to highest (~9999999 in
// the program). The property test holds the program's aliases against them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivo::reference {

void short_name_tails(const char *text, const std::uint32_t *starts, std::size_t count, std::uint32_t *tails,
                      std::uint32_t highest = 9999999);
std::uint32_t short_name_tail(const char *text, const std::uint32_t *starts, std::size_t count,
                              std::size_t index, std::uint32_t highest = 9999999);

}  // namespace zivo::reference

// What the tests of the DOS services share: searches collected whole, the
// current directory as DOS names it, and the texts the built-in commands
// write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zivo::test {

constexpr std::uint8_t all_but_volumes = attr_read_only | attr_hidden | attr_system | attr_directory;

// Every record a search of the pattern finds, in the order found.
std::vector<FindRecord> find_all(const std::string &pattern, std::uint8_t mask = all_but_volumes);
std::vector<std::string> names_of(const std::vector<FindRecord> &records);

// The current directory of the drive (0 the current drive), as
// dos_get_directory gives it; "<fails>" when it fails.
std::string current_directory(std::int16_t drive = 0);

constexpr const char *press_any_key = "Press any key to continue . . .\n";
constexpr const char *one_copied = "        1 file(s) copied\n";
constexpr const char *none_copied = "        0 file(s) copied\n";

}  // namespace zivo::test

// Inside the platform only: writing as DOS text mode does.
#pragma once

#include <cstddef>

namespace zivo {

// Writes every byte to fd, going on after interruptions; false on an error.
bool write_all(int fd, const char *data, std::size_t size);

// Writes the bytes with each '\n' as a carriage return and a line feed.
bool write_text_mode(int fd, const char *buffer, std::size_t size);

}  // namespace zivo

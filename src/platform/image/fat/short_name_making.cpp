#include "platform/image/fat/short_name_making.h"

#include <cstring>
#include <string_view>

#include "platform/short_names.h"

namespace zivo::fat {

bool is_plain_short_name(const char *utf8_name) {
    // A character that does not convert becomes '?', which no valid name
    // holds; a name too long for 8.3 fills the buffer and fails as well.
    char name[short_name_size + 1];
    host_name_to_cp437(utf8_name, name, sizeof name, '?');
    return is_valid_short_name(name);
}

void short_name_basis(const char *utf8_name, std::uint8_t basis[11], bool *needs_tail) {
    *needs_tail = !host_name_basis(utf8_name, reinterpret_cast<char *>(basis));
    // E5h first would mark the entry deleted; DOS stores 05h in its place.
    if (basis[0] == 0xE5) basis[0] = 0x05;
}

void short_name_with_tail(const std::uint8_t basis[11], std::uint32_t n, std::uint8_t out[11]) {
    // Beyond the range the first character of the name could not stay.
    if (n < 1) n = 1;
    if (n > 999999) n = 999999;
    char tail[8];
    int tail_length = 0;
    for (std::uint32_t rest = n; rest != 0; rest /= 10)
        tail[tail_length++] = static_cast<char>('0' + rest % 10);
    tail[tail_length++] = '~';

    int length = 8;
    while (length > 0 && basis[length - 1] == ' ') --length;
    if (length > 8 - tail_length) length = 8 - tail_length;
    std::memset(out, ' ', 8);
    std::memcpy(out, basis, static_cast<std::size_t>(length));
    // The tail was made last digit first.
    for (int i = 0; i < tail_length; ++i)
        out[length + i] = static_cast<std::uint8_t>(tail[tail_length - 1 - i]);
    std::memcpy(out + 8, basis + 8, 3);
}

bool is_device_name(const std::uint8_t name[11]) {
    std::size_t length = 8;
    while (length > 0 && name[length - 1] == ' ') --length;
    const std::string_view part(reinterpret_cast<const char *>(name), length);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"})
        if (part == device) return true;
    return length == 4 && (part.substr(0, 3) == "COM" || part.substr(0, 3) == "LPT") && part[3] >= '1' &&
           part[3] <= '9';
}

}  // namespace zivo::fat

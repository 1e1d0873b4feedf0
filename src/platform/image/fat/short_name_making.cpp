#include "platform/image/fat/short_name_making.h"

#include <cstring>
#include <string_view>

#include "platform/code_page.h"
#include "platform/short_names.h"

namespace zivo::fat {

namespace {

constexpr std::uint8_t substitute = '_';

// ASCII characters DOS refuses in a short name, besides the blank and the
// dot, which the basis drops.
bool forbidden(std::uint8_t c) {
    return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

// One character of a host name as it goes into a short name.
struct Converted {
    std::uint8_t byte;  // code page 437, upper case
    bool exact;         // the character itself, not '_' for one lost
    bool cased;         // upper-casing changed it
};

// Converts the character at *text and moves *text past it. The upper case is
// the one DOS folds names to (upper_case_cp437: a to z and the accented small
// letters whose capitals the code page has, é to É); a small letter without
// a capital there stays as it is.
Converted convert(const unsigned char **text) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(*text, c);
    *text += length == 0 ? 1 : length;
    const std::uint8_t byte = length == 0 ? 0 : unicode_to_cp437(c);
    if (byte == 0 || forbidden(byte)) return {substitute, false, false};
    char folded[2] = {static_cast<char>(byte), '\0'};
    upper_case_cp437(folded);
    const auto upper = static_cast<std::uint8_t>(folded[0]);
    return {upper, true, upper != byte};
}

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// Fills a field of the basis (width bytes) from the characters in [p, end),
// dropping blanks and dots; sets *lost when a character is dropped, replaced
// or cut away. How many bytes it filled.
int fill_field(const unsigned char *p, const unsigned char *end, std::uint8_t *field, int width, bool *lost) {
    int length = 0;
    while (p < end) {
        if (*p == ' ' || *p == '.') {
            ++p;
            *lost = true;
            continue;
        }
        const Converted c = convert(&p);
        if (!c.exact || length == width) *lost = true;
        if (length < width) field[length++] = c.byte;
    }
    return length;
}

}  // namespace

bool is_plain_short_name(const char *utf8_name) {
    const unsigned char *p = bytes(utf8_name);
    int name = 0, extension = 0;
    bool dotted = false;
    while (*p != '\0') {
        if (*p == '.') {
            if (dotted || name == 0) return false;
            dotted = true;
            ++p;
            continue;
        }
        if (*p == ' ') return false;
        const Converted c = convert(&p);
        if (!c.exact || c.cased) return false;
        int &count = dotted ? extension : name;
        if (++count > (dotted ? 3 : 8)) return false;
    }
    return name > 0 && (!dotted || extension > 0);
}

void short_name_basis(const char *utf8_name, std::uint8_t basis[11], bool *needs_tail) {
    std::memset(basis, ' ', 11);
    bool lost = false;
    const unsigned char *p = bytes(utf8_name);
    while (*p == ' ' || *p == '.') {
        ++p;
        lost = true;
    }
    // A dot is one byte in UTF-8 and never part of a longer sequence, so the
    // last one splits the name cleanly.
    const char *dot = std::strrchr(reinterpret_cast<const char *>(p), '.');
    const unsigned char *end = p + std::strlen(reinterpret_cast<const char *>(p));
    const unsigned char *name_end = dot != nullptr ? bytes(dot) : end;
    const int length = fill_field(p, name_end, basis, 8, &lost);
    if (dot != nullptr) {
        // A dot with nothing after it goes with its empty extension.
        if (name_end + 1 == end) lost = true;
        fill_field(name_end + 1, end, basis + 8, 3, &lost);
    }
    if (length == 0) {
        // Nothing was left of the name ("", "...", "  "), and no entry has an empty one.
        basis[0] = substitute;
        lost = true;
    }
    // E5h first would mark the entry deleted; DOS stores 05h in its place.
    if (basis[0] == 0xE5) basis[0] = 0x05;
    *needs_tail = lost;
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

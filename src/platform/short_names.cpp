#include "platform/short_names.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page.h"

namespace zivo {
namespace {

constexpr unsigned char substitute = '_';

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// Converts the character at text and advances text past it; clears exact
// when the character had to be replaced.
unsigned char next_cp437(const unsigned char *&text, bool &exact) {
    // ASCII as it stands, controls replaced: what the table below gives them.
    if (*text < 0x80) {
        const unsigned char c = *text++;
        if (c >= 0x20 && c < 0x7F) return c;
        exact = false;
        return substitute;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, code_point);
    if (length == 0) {
        ++text;
        exact = false;
        return substitute;
    }
    text += length;
    const unsigned char byte = unicode_to_cp437(code_point);
    if (byte == 0) {
        exact = false;
        return substitute;
    }
    return byte;
}

constexpr unsigned char upper_byte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    switch (c) {
        case 0x87:
            return 0x80;  // ç
        case 0x81:
            return 0x9A;  // ü
        case 0x82:
            return 0x90;  // é
        case 0x84:
            return 0x8E;  // ä
        case 0x86:
            return 0x8F;  // å
        case 0x91:
            return 0x92;  // æ
        case 0x94:
            return 0x99;  // ö
        case 0xA4:
            return 0xA5;  // ñ
        default:
            return c;
    }
}

// A character DOS accepts in an 8.3 name; lower case letters are not.
constexpr bool short_name_char(unsigned char c) {
    if (c >= 0x80) return upper_byte(c) == c;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char *p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p)
        if (c == static_cast<unsigned char>(*p)) return true;
    return false;
}

struct ShortNameChars {
    bool valid[256];
};

constexpr ShortNameChars short_name_chars = [] {
    ShortNameChars table{};
    for (int c = 0; c < 256; ++c) table.valid[c] = short_name_char(static_cast<unsigned char>(c));
    return table;
}();


// The form character of each ASCII byte: upper-cased, 0 for a control byte,
// which is replaced.
struct AsciiForms {
    unsigned char form[128];
};

constexpr AsciiForms ascii_forms = [] {
    AsciiForms table{};
    for (int c = 0x20; c < 0x7F; ++c) table.form[c] = upper_byte(static_cast<unsigned char>(c));
    return table;
}();

// upper_byte(next_cp437(text, exact)), ASCII straight from the table.
inline unsigned char next_form_char(const unsigned char *&text, bool &exact) {
    if (*text < 0x80) {
        const unsigned char c = ascii_forms.form[*text++];
        if (c != 0) return c;
        exact = false;
        return substitute;
    }
    return upper_byte(next_cp437(text, exact));
}

// Fills a field of a basis, width bytes, from the characters in [p, end):
// blanks and dots dropped, the others converted and upper-cased, those that
// do not convert or that DOS does not allow in a name as '_'. Clears whole when it drops, replaces or cuts
// anything; once the field is full, whatever is left is cut. Returns how
// many bytes it filled.
std::size_t fill_basis_field(const unsigned char *p, const unsigned char *end, char *field, std::size_t width,
                             bool &whole) {
    std::size_t length = 0;
    while (p < end) {
        if (length == width) {
            whole = false;
            break;
        }
        if (*p == ' ' || *p == '.') {
            ++p;
            whole = false;
            continue;
        }
        bool exact = true;
        const unsigned char c = next_form_char(p, exact);
        const bool valid = exact && is_short_name_char(c);
        if (!valid) whole = false;
        field[length++] = static_cast<char>(valid ? c : substitute);
    }
    return length;
}

// What a basis is made from: the characters after the leading blanks and
// dots up to end, the last dot among them (or nullptr), and whether nothing
// was dropped before them.
struct BasisParts {
    const unsigned char *start;
    const unsigned char *dot;
    const unsigned char *end;
    bool whole;
};

BasisParts basis_parts(const char *host_name) {
    BasisParts parts{bytes(host_name), nullptr, nullptr, true};
    while (*parts.start == ' ' || *parts.start == '.') {
        ++parts.start;
        parts.whole = false;
    }
    // A dot is one byte in UTF-8 and never part of a longer sequence, so the
    // last one splits the name cleanly.
    parts.end = parts.start + std::strlen(reinterpret_cast<const char *>(parts.start));
    parts.dot = static_cast<const unsigned char *>(
        ::memrchr(parts.start, '.', static_cast<std::size_t>(parts.end - parts.start)));
    return parts;
}

// Fills a blank-padded field from text up to stop or NUL; '*' fills the rest
// with '?'. Returns where it stopped.
const unsigned char *fill_field(const unsigned char *text, char *field, std::size_t width,
                                unsigned char stop) {
    std::size_t pos = 0;
    for (; *text != 0 && *text != stop; ++text) {
        if (*text == '*') {
            while (pos < width) field[pos++] = '?';
        } else if (pos < width) {
            field[pos++] = static_cast<char>(upper_byte(*text));
        }
    }
    return text;
}

// "." and ".." sit in the name field as they are.
bool fill_dot_entry(const char *name, char fcb[fcb_name_size]) {
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return false;
    std::memcpy(fcb, name, std::strlen(name));
    return true;
}

}  // namespace

bool is_short_name_char(unsigned char c) { return short_name_chars.valid[c]; }

std::size_t decode_utf8(const unsigned char *text, char32_t &code_point) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The NUL terminator is below every range, so this never reads past it.
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = text[i];
        if (c < low || c > high) return 0;
        value = (value << 6) | (c & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    code_point = value;
    return length;
}

std::size_t host_name_to_cp437(const char *host_name, char *out, std::size_t out_size, char replacement) {
    if (out_size == 0) return 0;
    const unsigned char *p = bytes(host_name);
    std::size_t written = 0;
    while (*p != 0 && written < out_size - 1) {
        bool exact = true;
        const unsigned char byte = next_cp437(p, exact);
        out[written++] = exact ? static_cast<char>(byte) : replacement;
    }
    out[written] = '\0';
    return written;
}

void upper_case_cp437(char *text) {
    for (; *text != '\0'; ++text) *text = static_cast<char>(upper_byte(static_cast<unsigned char>(*text)));
}

bool is_valid_short_name(const char *name) {
    const unsigned char *p = bytes(name);
    std::size_t length = 0;
    for (; p[length] != 0 && p[length] != '.'; ++length) {
        if (!is_short_name_char(p[length])) return false;
    }
    if (length == 0 || length > 8) return false;
    if (p[length] == 0) return true;
    const unsigned char *ext = p + length + 1;
    std::size_t ext_length = 0;
    // A second dot is no short name character, so it fails here.
    for (; ext[ext_length] != 0; ++ext_length) {
        if (!is_short_name_char(ext[ext_length])) return false;
    }
    return ext_length >= 1 && ext_length <= 3;
}

bool host_name_basis(const char *host_name, char basis[fcb_name_size]) {
    std::memset(basis, ' ', fcb_name_size);
    const BasisParts parts = basis_parts(host_name);
    bool whole = parts.whole;
    if (fill_basis_field(parts.start, parts.dot != nullptr ? parts.dot : parts.end, basis, 8, whole) == 0) {
        // Nothing was left of the name ("", "...", "  "), and no 8.3 name
        // has an empty one.
        basis[0] = static_cast<char>(substitute);
        whole = false;
    }
    if (parts.dot != nullptr) {
        // A dot with nothing after it goes with its empty extension.
        if (parts.dot + 1 == parts.end) whole = false;
        fill_basis_field(parts.dot + 1, parts.end, basis + 8, 3, whole);
    }
    return whole;
}

void host_name_basis_extension(const char *host_name, char extension[3]) {
    std::memset(extension, ' ', 3);
    const BasisParts parts = basis_parts(host_name);
    bool whole = parts.whole;
    if (parts.dot != nullptr) fill_basis_field(parts.dot + 1, parts.end, extension, 3, whole);
}

unsigned char next_cp437_char(const unsigned char *&text) {
    bool exact = true;
    const unsigned char c = next_cp437(text, exact);
    return exact ? c : 0;
}

unsigned char upper_case_cp437_char(unsigned char c) { return upper_byte(c); }

bool has_wildcards(const char *text) { return std::strpbrk(text, "*?") != nullptr; }

void short_name_to_fcb(const char *name, char fcb[fcb_name_size]) {
    std::memset(fcb, ' ', fcb_name_size);
    if (fill_dot_entry(name, fcb)) return;
    const char *dot = std::strchr(name, '.');
    const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    std::memcpy(fcb, name, std::min<std::size_t>(length, 8));
    if (dot != nullptr) std::memcpy(fcb + 8, dot + 1, std::min<std::size_t>(std::strlen(dot + 1), 3));
}

void pattern_to_fcb(const char *pattern, char fcb[fcb_name_size]) {
    std::memset(fcb, ' ', fcb_name_size);
    if (fill_dot_entry(pattern, fcb)) return;
    const unsigned char *rest = fill_field(bytes(pattern), fcb, 8, '.');
    if (*rest == '.') fill_field(rest + 1, fcb + 8, 3, 0);
}

bool matches_fcb(const char pattern[fcb_name_size], const char *short_name) {
    // "*.*", the pattern of nearly every listing, takes every name as it is.
    if (std::memcmp(pattern, "???????????", fcb_name_size) == 0) return true;
    char have[fcb_name_size];
    short_name_to_fcb(short_name, have);
    for (std::size_t i = 0; i < fcb_name_size; ++i) {
        if (pattern[i] == '?') continue;
        if (upper_byte(static_cast<unsigned char>(pattern[i])) !=
            upper_byte(static_cast<unsigned char>(have[i])))
            return false;
    }
    return true;
}

bool matches_pattern(const char *pattern, const char *short_name) {
    char want[fcb_name_size];
    pattern_to_fcb(pattern, want);
    return matches_fcb(want, short_name);
}

}  // namespace zivo

#include "platform/short_names.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zivo {
namespace {

constexpr unsigned char substitute = '_';

// Tails run up to ~9999999, the longest that fits the 8-character name field.
constexpr unsigned long max_tail = 9999999;

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// Decodes the well-formed UTF-8 sequence at text and returns its length, or 0
// when the lead byte starts none (overlong forms, surrogates, values above
// U+10FFFF, truncated sequences and stray continuation bytes all fail here).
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

// Converts the character at text and advances text past it; clears exact
// when the character had to be replaced.
unsigned char next_cp437(const unsigned char *&text, bool &exact) {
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

unsigned char upper_byte(unsigned char c) {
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
bool is_short_name_char(unsigned char c) {
    if (c >= 0x80) return upper_byte(c) == c;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The upper-cased code page 437 form of host_name; exact tells whether every
// character converted without replacement.
std::string dos_form(const char *host_name, bool &exact) {
    std::string form;
    exact = true;
    const unsigned char *p = bytes(host_name);
    while (*p != 0) form.push_back(static_cast<char>(upper_byte(next_cp437(p, exact))));
    return form;
}

struct Basis {
    std::string name;  // at most 6 characters: a tail takes at least 2
    std::string ext;   // at most 3 characters
};

Basis make_basis(const std::string &form) {
    std::string squeezed;
    for (char c : form) {
        if (c != ' ') squeezed.push_back(c);
    }
    std::string_view rest(squeezed);
    const std::size_t start = rest.find_first_not_of('.');
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    const std::size_t dot = rest.rfind('.');
    const std::string_view name_part = rest.substr(0, dot);
    const std::string_view ext_part =
        dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);

    Basis basis;
    for (char c : name_part) {
        if (basis.name.size() == 6) break;
        if (c == '.') continue;
        basis.name.push_back(is_short_name_char(static_cast<unsigned char>(c)) ? c : '_');
    }
    for (char c : ext_part) {
        if (basis.ext.size() == 3) break;
        basis.ext.push_back(is_short_name_char(static_cast<unsigned char>(c)) ? c : '_');
    }
    if (basis.name.empty()) basis.name.push_back(substitute);
    return basis;
}

std::string tail_key(const Basis &basis) {
    std::string key = basis.name;
    key += '.';
    key += basis.ext;
    return key;
}

std::string tailed(const Basis &basis, unsigned long tail) {
    char digits[24];
    const auto digit_count = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%lu", tail));
    char alias[short_name_size + 16];
    std::size_t length = std::min(basis.name.size(), 7 - std::min<std::size_t>(digit_count, 7));
    std::memcpy(alias, basis.name.data(), length);
    alias[length++] = '~';
    std::memcpy(alias + length, digits, digit_count);
    length += digit_count;
    if (!basis.ext.empty()) {
        alias[length++] = '.';
        std::memcpy(alias + length, basis.ext.data(), std::min<std::size_t>(basis.ext.size(), 3));
        length += std::min<std::size_t>(basis.ext.size(), 3);
    }
    return std::string(alias, length);
}

void store(const std::string &alias, char *out) { std::memcpy(out, alias.c_str(), alias.size() + 1); }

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

void assign_short_names(const char *const *names, std::size_t count, char (*aliases)[short_name_size]) {
    std::vector<std::string> forms(count);
    std::vector<bool> exact(count);
    for (std::size_t i = 0; i < count; ++i) {
        bool is_exact = true;
        forms[i] = dos_form(names[i], is_exact);
        exact[i] = is_exact;
    }

    // Byte order of the host names; the index only breaks ties between
    // duplicates, which get distinct aliases either way.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [names](std::size_t a, std::size_t b) {
        const int c = std::strcmp(names[a], names[b]);
        return c != 0 ? c < 0 : a < b;
    });

    // Aliases are upper case, so plain comparison is case-insensitive here.
    std::unordered_set<std::string> taken;
    taken.reserve(count * 2);
    std::vector<std::size_t> pending;
    for (std::size_t i : order) {
        // A replaced character makes the form lossy: it gets a tail so that
        // it cannot take the name of a host file that really is spelled so.
        if (exact[i] && is_valid_short_name(forms[i].c_str()) && taken.insert(forms[i]).second) {
            store(forms[i], aliases[i]);
        } else {
            pending.push_back(i);
        }
    }

    // The candidates of a basis only ever get taken, so each basis resumes
    // its search at the tail it reached last time.
    std::unordered_map<std::string, unsigned long> next_tail;
    for (std::size_t i : pending) {
        const Basis basis = make_basis(forms[i]);
        unsigned long &tail = next_tail.try_emplace(tail_key(basis), 1).first->second;
        std::string alias = tailed(basis, tail);
        // A FAT directory holds 65,536 entries, so the tails of one basis
        // cannot run out there; past max_tail the last candidate is reused.
        while (!taken.insert(alias).second && tail < max_tail) alias = tailed(basis, ++tail);
        store(alias, aliases[i]);
    }
}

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

bool matches_pattern(const char *pattern, const char *short_name) {
    char want[fcb_name_size];
    char have[fcb_name_size];
    pattern_to_fcb(pattern, want);
    short_name_to_fcb(short_name, have);
    for (std::size_t i = 0; i < fcb_name_size; ++i) {
        if (want[i] == '?') continue;
        if (upper_byte(static_cast<unsigned char>(want[i])) !=
            upper_byte(static_cast<unsigned char>(have[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace zivo

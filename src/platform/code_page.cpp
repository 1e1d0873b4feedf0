#include "platform/code_page.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace zivo {

namespace {

constexpr char32_t lower_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t upper_glyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// cp437_to_ascii of 0 to 31 and of 128 to 255, sixteen a line; '_' stands
// for a glyph with no ASCII likeness, shown as '?'.
constexpr char lower_ascii[] = " ______*_o_____*><|!__-|^v><_-^v";
constexpr char upper_ascii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao_--__!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "asGpSsutFOOd_fen"
    "=+><__/~o..vn2# ";

// cp437_line_drawing of 176 to 223: the shades as the checkerboard (a), the
// corners (j k l m), tees (t u v w), crosses (n) and lines (q x) by their
// shape, the full block (0); ' ' where the set has no glyph.
constexpr char line_drawing[] =
    "aaaxuuukkuxkjjjk"
    "mvwtqnttmlvwtqnv"
    "vwwmmllnnjl0    ";

static_assert(sizeof lower_ascii == 33 && sizeof upper_ascii == 129 && sizeof line_drawing == 49);

}  // namespace

char cp437_to_ascii(std::uint8_t byte) {
    if (byte >= 32 && byte < 127) return static_cast<char>(byte);
    const char c = byte < 32 ? lower_ascii[byte] : byte == 127 ? '_' : upper_ascii[byte - 128];
    return c == '_' ? '?' : c;
}

char cp437_line_drawing(std::uint8_t byte) {
    if (byte < 176 || byte > 223) return 0;
    const char c = line_drawing[byte - 176];
    return c == ' ' ? 0 : c;
}

char32_t cp437_to_unicode(std::uint8_t byte) {
    if (byte < 32) return lower_glyphs[byte];
    if (byte == 127) return 0x2302;
    if (byte < 128) return byte;
    return upper_glyphs[byte - 128];
}

std::uint8_t unicode_to_cp437(char32_t character) {
    if (character >= 0x20 && character <= 0x7E) return static_cast<std::uint8_t>(character);
    for (int i = 0; i < 128; ++i)
        if (upper_glyphs[i] == character) return static_cast<std::uint8_t>(128 + i);
    return 0;
}

std::size_t encode_utf8(char32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

std::size_t cp437_to_utf8(std::uint8_t byte, char *out) { return encode_utf8(cp437_to_unicode(byte), out); }

std::string cp437_text_to_utf8(const char *text) {
    std::string utf8;
    char bytes[3];
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<std::uint8_t>(*c);
        if (byte < 0x80)
            utf8 += *c;
        else
            utf8.append(bytes, cp437_to_utf8(byte, bytes));
    }
    return utf8;
}

namespace {

// The locale that LC_CTYPE takes from the environment, as setlocale picks it.
const char *ctype_locale_name() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

bool names_utf8(const char *name) {
    return strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "utf8") != nullptr;
}

}  // namespace

bool locale_is_utf8() {
    // The name settles it in nearly every case, without loading the locale:
    // a codeset in the name is the locale's codeset, and C and POSIX are ASCII.
    const char *name = ctype_locale_name();
    if (names_utf8(name)) return true;
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return false;
    char saved[128];
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    std::snprintf(saved, sizeof saved, "%s", current != nullptr ? current : "C");
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, saved);
    return utf8;
}

}  // namespace zivo

/*
 * Turns the raw bytes a terminal sends into BIOS key words, scan code in the high byte and
 * character in the low one. decode_key looks at the first bytes and passes them to the UTF-8, CSI
 * or SS3 decoder, or to key_of_character for a single byte. Each decoder returns how many bytes it
 * used. Zero asks for more input, while a nonzero count with key 0 means the bytes were consumed
 * but stand for no key. Once complete is true, nonempty input yields at least one byte used, so a
 * caller's loop moves on.
 */
#include "platform/terminal/key_sequences.h"

#include <cstring>
#include <initializer_list>

#include "platform/code_page.h"

namespace zivo {

namespace {

// Escape, for example, is 1 << 8 | 0x1B = 0x011B. Keys without a character keep 0 in the low byte.
constexpr std::uint16_t bios_key(int scan, int character = 0) {
    return static_cast<std::uint16_t>(scan << 8 | character);
}

// Scan codes of the rows of the main keyboard, unshifted and shifted.
struct KeyRow {
    // Both strings must list the keys in the same order, since a character's index is added to
    // first_scan.
    const char *plain;
    const char *shifted;
    int first_scan;
};

// Each row needs consecutive scan codes. 'd' and 'D' are both at index 2 of their strings, so both
// give 30 + 2 = 32.
constexpr KeyRow keyboard_rows[] = {
    {"1234567890-=", "!@#$%^&*()_+", scan_one},
    {"qwertyuiop[]", "QWERTYUIOP{}", scan_q},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", scan_a},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", scan_backslash},
};

// Gives 0 for a character on no row. c must not be 0, because strchr would match the string's
// terminating NUL and return a false scan code.
int scan_of_printable(unsigned char c) {
    if (c == ' ') return scan_space;
    for (const KeyRow &row : keyboard_rows) {
        for (const char *keys : {row.plain, row.shifted}) {
            const char *at = std::strchr(keys, c);
            if (at != nullptr) return row.first_scan + static_cast<int>(at - keys);
        }
    }
    return 0;
}

// A key of the "CSI number ~" family.
std::uint16_t tilde_key(int number) {
    switch (number) {
        case 1:
        case 7:
            return bios_key(scan_home);
        case 2:
            return bios_key(scan_insert);
        case 3:
            return bios_key(scan_delete);
        case 4:
        case 8:
            return bios_key(scan_end);
        case 5:
            return bios_key(scan_page_up);
        case 6:
            return bios_key(scan_page_down);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            // The numbers skip 16 and 22, hence the separate groups: 15 gives 59 + 4 = 63, F5, and
            // 17 starts again at F6.
            return bios_key(scan_f1 + number - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return bios_key(scan_f6 + number - 17);
        case 23:
            return bios_key(scan_f11);
        case 24:
            return bios_key(scan_f12);
        default:
            return 0;
    }
}

// The keys that end both the CSI and the SS3 forms.
std::uint16_t final_key(unsigned char final) {
    switch (final) {
        case 'A':
            return bios_key(scan_up);
        case 'B':
            return bios_key(scan_down);
        case 'C':
            return bios_key(scan_right);
        case 'D':
            return bios_key(scan_left);
        case 'H':
            return bios_key(scan_home);
        case 'F':
            return bios_key(scan_end);
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            // 'R' is two past 'P', so it gives 59 + 2 = 61, F3.
            return bios_key(scan_f1 + final - 'P');
        default:
            return 0;
    }
}

// The keypad in application mode: ESC O and one of these letters.
std::uint16_t keypad_key(unsigned char letter) {
    switch (letter) {
        case 'p':
            return bios_key(scan_insert);
        case 'q':
            return bios_key(scan_end);
        case 'r':
            return bios_key(scan_down);
        case 's':
            return bios_key(scan_page_down);
        case 't':
            return bios_key(scan_left);
        case 'u':
            return bios_key(scan_keypad_five);
        case 'v':
            return bios_key(scan_right);
        case 'w':
            return bios_key(scan_home);
        case 'x':
            return bios_key(scan_up);
        case 'y':
            return bios_key(scan_page_up);
        case 'n':
            return bios_key(scan_delete);
        case 'M':
            return bios_key(scan_enter, '\r');
        case 'k':
            return bios_key(scan_keypad_plus, '+');
        case 'm':
            return bios_key(scan_keypad_minus, '-');
        case 'j':
            return bios_key(scan_keypad_star, '*');
        case 'o':
            return bios_key(scan_slash, '/');
        default:
            // Arrows, Home, End and F1 to F4 arrive after ESC O too, with the same letters as in
            // CSI.
            return final_key(letter);
    }
}

std::size_t decode_csi(const unsigned char *bytes, std::size_t length, bool complete, std::uint16_t *key) {
    *key = 0;
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (length >= 3 && bytes[2] == '[') {
        // This form is caught before the general scan because '[' is itself in the range of final
        // bytes: the sequence would end there and the letter after it would be read as typed.
        if (length < 4) return complete ? length : 0;
        if (bytes[3] >= 'A' && bytes[3] <= 'E') *key = bios_key(scan_f1 + bytes[3] - 'A');
        return 4;
    }
    std::size_t i = 2;
    int number = 0;
    bool first_parameter = true;
    while (i < length && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
        // Only the first parameter picks the key; later ones, such as modifiers, are skipped. ESC
        // [ 15 ; 2 ~ leaves number at 15, plain F5.
        if (bytes[i] == ';') first_parameter = false;
        // The limit keeps number at 9999 or less, so a long run of digits cannot overflow it.
        if (first_parameter && bytes[i] >= '0' && bytes[i] <= '9' && number < 1000)
            number = number * 10 + (bytes[i] - '0');
        ++i;
    }
    while (i < length && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i == length) return complete ? length : 0;
    const unsigned char final = bytes[i];
    // The byte at i is not consumed, so an Esc that interrupts a sequence begins the next key.
    if (final < 0x40 || final > 0x7E) return i;  // a broken sequence: drop what came before
    // 'P' counts as F1 only when the first parameter is missing, 0 or 1; with a larger one the key
    // stays 0.
    if (final == '~')
        *key = tilde_key(number);
    else if (final == 'Z')
        *key = bios_key(scan_tab);
    else if (final != 'P' || number <= 1)
        *key = final_key(final);
    return i + 1;
}

std::size_t decode_ss3(const unsigned char *bytes, std::size_t length, bool complete, std::uint16_t *key) {
    *key = 0;
    std::size_t i = 2;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') ++i;  // modifier digits
    if (i == length) return complete ? length : 0;
    *key = keypad_key(bytes[i]);
    return i + 1;
}

std::size_t decode_utf8(const unsigned char *bytes, std::size_t length, bool complete, std::uint16_t *key) {
    *key = 0;
    const unsigned char lead = bytes[0];
    std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Continuation bytes and leads that start no valid sequence are dropped one at a time.
    if (lead < 0xC2 || lead > 0xF4) return 1;
    char32_t value = lead & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < size; ++i) {
        if (i == length) return complete ? i : 0;
        // The byte that breaks the sequence is left to be decoded afresh.
        if ((bytes[i] & 0xC0) != 0x80) return i;
        value = value << 6 | (bytes[i] & 0x3F);
    }
    // The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, é, which is 0x82 in the code page, so the key is
    // 0x0082 with no scan code.
    const std::uint8_t byte = unicode_to_cp437(value);
    if (byte >= 0x80) *key = bios_key(0, byte);
    return size;
}

}  // namespace

std::uint16_t key_of_character(unsigned char c) {
    // These cases come before the Ctrl range below, so Ctrl-H, Ctrl-I, Ctrl-J and Ctrl-M come out
    // as Backspace, Tab, Enter and Enter.
    switch (c) {
        case 0x1B:
            return bios_key(scan_escape, 0x1B);
        case 0x08:
        case 0x7F:
            return bios_key(scan_backspace, 0x08);
        case 0x09:
            return bios_key(scan_tab, 0x09);
        case 0x0D:
        case 0x0A:
            return bios_key(scan_enter, 0x0D);
        default:
            break;
    }
    // Ctrl with a letter keeps the control code as its character and takes the letter's scan code:
    // 3 becomes 'c', scan 46, key 0x2E03.
    if (c >= 0x01 && c <= 0x1A)
        return bios_key(scan_of_printable(static_cast<unsigned char>('a' + c - 1)), c);
    if (c < 0x20 || c >= 0x7F) return 0;
    return bios_key(scan_of_printable(c), c);
}

std::size_t decode_key(const unsigned char *bytes, std::size_t length, bool complete, std::uint16_t *key) {
    *key = 0;
    if (length == 0) return 0;
    if (bytes[0] >= 0x80) return decode_utf8(bytes, length, complete, key);
    if (bytes[0] != 0x1B) {
        *key = key_of_character(bytes[0]);
        return 1;
    }
    if (length == 1) {
        // A lone Esc may be the start of a longer sequence, so it counts as the Esc key only when
        // no more bytes are to come.
        if (!complete) return 0;
        *key = key_of_character(0x1B);
        return 1;
    }
    if (bytes[1] == '[') return decode_csi(bytes, length, complete, key);
    if (bytes[1] == 'O') return decode_ss3(bytes, length, complete, key);
    // Only the first Esc is used; the second may start a sequence of its own. This also keeps the
    // recursion below to one level.
    if (bytes[1] == 0x1B) {
        *key = key_of_character(0x1B);
        return 1;
    }
    // Alt with a key: the terminal sends Esc before the key's own bytes, and
    // a PC gives the key's scan code for it.
    const std::size_t used = decode_key(bytes + 1, length - 1, complete, key);
    // A 0 is passed on as it is, so the leading Esc is not consumed while the character after it
    // is still incomplete.
    return used == 0 ? 0 : used + 1;
}

}  // namespace zivo

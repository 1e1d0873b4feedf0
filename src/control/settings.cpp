/*
 * Reads the settings as a plain row of integers, one character at a time. load_settings finds the
 * file and read_settings fills the fields in order until read_integer fails, so a short file
 * changes only the leading ones.
 */
#include "control/settings.h"

#include <cctype>

#include "platform/files.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

int next_non_blank(std::FILE *file) {
    int c;
    do c = std::fgetc(file);
    while (c != EOF && std::isspace(c));
    return c;
}

// One "%d" conversion: white space, an optional sign, at least one digit.
bool read_integer(std::FILE *file, std::int16_t *value) {
    int c = next_non_blank(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    std::uint16_t magnitude = 0;
    while (c != EOF && std::isdigit(c)) {
        // Wraps at 16 bits: 70000 is kept as 4464.
        magnitude = static_cast<std::uint16_t>(magnitude * 10u + static_cast<unsigned>(c - '0'));
        c = std::fgetc(file);
    }
    // The character after the digits belongs to the next number: "12-5" gives 12, then -5.
    if (c != EOF) std::ungetc(c, file);
    if (negative) magnitude = static_cast<std::uint16_t>(0u - magnitude);
    *value = static_cast<std::int16_t>(magnitude);
    return true;
}

}  // namespace

int read_settings(std::FILE *file, Settings *values) {
    // The order here is the order in the file; moving a field changes what existing files mean.
    std::int16_t *const fields[settings_count] = {
        &values->normal_attr,    &values->highlight_attr, &values->frame_attr,  &values->date_style,
        &values->force_25_lines, &values->sort_mode,      &values->delete_attr, &values->cursor_attr,
    };
    int read = 0;
    while (read < settings_count && read_integer(file, fields[read])) ++read;
    return read;
}

void load_settings(const char *name) {
    // The start folder's file first; without one there, the user's own.
    std::FILE *file = dos_open_start_file(name);
    if (file == nullptr) file = dos_open_config(name);
    if (file == nullptr) return;
    read_settings(file, &settings);
    std::fclose(file);
}

}  // namespace zivo

#include <cstdio>
#include <cstring>

#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// What a message box holds: columns 7 to 73, on up to three rows.
constexpr std::size_t message_room = 67;
constexpr std::int16_t max_message_lines = 3;

}  // namespace

void fit_name(const char *name, std::size_t room, bool keep_start, char *out) {
    const std::size_t length = std::strlen(name);
    if (length <= room) {
        std::memcpy(out, name, length + 1);
        return;
    }
    if (room < 3) room = 3;
    const std::size_t kept = room - 3;
    const std::size_t head = keep_start ? kept / 2 : 0;
    const std::size_t tail = kept - head;
    std::memcpy(out, name, head);
    std::memcpy(out + head, "...", 3);
    std::memcpy(out + head + 3, name + length - tail, tail + 1);
}

std::int16_t message_box(const char *text) {
    // A text longer than a line is broken at blanks into up to three lines,
    // and the box grows downwards to hold them.
    char lines[max_message_lines][message_room + 1];
    std::int16_t count = 0;
    const char *rest = text;
    while (count < max_message_lines) {
        std::size_t length = std::strlen(rest);
        if (length > message_room && count + 1 < max_message_lines) {
            length = message_room;
            while (length > 0 && rest[length] != ' ') --length;
            if (length == 0) length = message_room;
        }
        std::snprintf(lines[count++], message_room + 1, "%.*s", static_cast<int>(length), rest);
        rest += length;
        while (*rest == ' ') ++rest;
        if (*rest == '\0') break;
    }
    draw_box(12, 5, static_cast<std::int16_t>(13 + count), 75, settings.normal_attr, settings.frame_attr);
    for (std::int16_t i = 0; i < count; ++i) {
        set_cursor(static_cast<std::int16_t>(13 + i), 7);
        write_text(bios_output, settings.highlight_attr, lines[i]);
    }
    return read_key();
}

std::int16_t message_box_with(const char *before, const char *name, const char *after, bool keep_start) {
    const std::size_t around = std::strlen(before) + std::strlen(after);
    // Texts around the name that fill a line leave it a line of its own.
    const std::size_t room = around + 3 < message_room ? message_room - around : message_room;
    char fitted[message_room + 1];
    char text[max_message_lines * message_room + message_room];
    fit_name(name, room < message_room ? room : message_room, keep_start, fitted);
    std::snprintf(text, sizeof text, "%s%s%s", before, fitted, after);
    return message_box(text);
}

}  // namespace zivo

#include <cstdio>
#include <cstring>

#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

// What a message box holds: columns 7 to 73.
constexpr std::size_t message_room = 67;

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
    char shown[message_room + 1];
    std::snprintf(shown, sizeof shown, "%s", text);
    draw_box(12, 5, 14, 75, settings.normal_attr, settings.frame_attr);
    set_cursor(13, 7);
    write_text(bios_output, settings.highlight_attr, shown);
    return read_key();
}

std::int16_t message_box_with(const char *before, const char *name, const char *after, bool keep_start) {
    const std::size_t around = std::strlen(before) + std::strlen(after);
    const std::size_t room = around + 3 < message_room ? message_room - around : 3;
    char fitted[message_room + 1];
    char text[3 * message_room];
    fit_name(name, room < message_room ? room : message_room, keep_start, fitted);
    std::snprintf(text, sizeof text, "%s%s%s", before, fitted, after);
    return message_box(text);
}

}  // namespace zivo

/*
 * Passes the screen code's keyboard, terminal and DOS calls on to the platform layer, narrowing
 * keys and file lengths to what callers expect.
 */
#include <cstdint>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"

namespace zivo {

// The scan code is the high byte: 5100h gives 51h, and the character below it is dropped.
std::int16_t read_key() { return static_cast<std::int16_t>(bios_read_key() >> 8); }

bool screen_unusable() { return terminal_unusable(); }

void screen_set_bar_attribute(std::int16_t attribute) { terminal_set_bar_attribute(attribute & 0xFF); }

bool screen_too_small() { return terminal_too_small(); }

bool screen_bottom_row_hidden() { return terminal_hides_bottom_row(); }

bool screen_in_use() { return terminal_started() || video_drawn(); }

void get_date(std::int16_t *day, std::int16_t *month, std::int16_t *year) { dos_get_date(day, month, year); }

std::uint32_t file_size(const char *name) {
    std::uint64_t length = 0;
    if (!dos_file_length(name, &length)) return 0;
    // 5 GiB gives 4,294,967,295, where a bare cast would wrap to 1,073,741,824.
    return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
}

}  // namespace zivo

/*
 * Asks the video BIOS about the display and leaves the answers in video_segment, startup_attr and
 * bios_columns for the drawing code.
 */
#include "platform/video.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

namespace {

constexpr std::uint8_t monochrome_mode = 7;

void choose_segment_from_mode(std::uint8_t *columns) {
    std::uint8_t mode;
    bios_get_video_mode(&mode, columns);
    video_segment = mode == monochrome_mode ? monochrome_segment : colour_segment;
}

// Takes the attribute of the cell under the cursor, so it must run before the program draws or
// moves the cursor.
void read_startup_attr() {
    std::uint8_t character, attribute;
    bios_read_char(&character, &attribute);
    startup_attr = attribute;
}

}  // namespace

void probe_video_mode() {
    std::uint8_t columns;
    choose_segment_from_mode(&columns);
    read_startup_attr();
}

std::int16_t detect_adapter() {
    std::uint8_t monochrome;
    if (!bios_ega_information(&monochrome)) return 0;
    video_segment = monochrome == 0 ? colour_segment : monochrome_segment;
    return bios_display_combination() ? 2 : 1;
}

// The mode chooses the segment first; an EGA or VGA then overrides that choice through
// detect_adapter.
std::int16_t detect_screen() {
    std::int16_t last_row = 24;
    std::uint8_t columns;
    choose_segment_from_mode(&columns);
    bios_columns = columns;
    if (detect_adapter() != 0) {
        last_row = bios_font_rows();
        // An unlisted value such as 29 falls back to 24, the same as without an EGA.
        if (last_row != 24 && last_row != 27 && last_row != 43 && last_row != 49) last_row = 24;
    }
    read_startup_attr();
    return last_row;
}

}  // namespace zivo

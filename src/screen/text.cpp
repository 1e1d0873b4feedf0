#include <cstring>

#include "platform/video.h"
#include "screen/screen.h"
#include "zivo.h"

namespace zivo {

// The BIOS's write-string call puts each character as a write of one
// character at the next column would, to the end of the row.
void bios_write(std::int16_t attribute, const char *text) {
    std::int16_t row, column;
    get_cursor(&row, &column);
    const std::int16_t length = static_cast<std::int16_t>(std::strlen(text));
    bios_write_string(text, static_cast<std::size_t>(length), static_cast<std::uint8_t>(attribute & 0xFF));
    set_cursor(row, static_cast<std::int16_t>(column + length));
}

void write_text(std::int16_t use_bios, std::int16_t attribute, const char *text) {
    if (use_bios != 0) {
        bios_write(attribute, text);
        return;
    }
    std::int16_t row, column;
    get_cursor(&row, &column);
    const std::int16_t length = static_cast<std::int16_t>(std::strlen(text));
    if (length == 0) return;
    std::uint16_t *cells = video_memory(video_segment);
    const long first = static_cast<long>(row) * bios_columns + column;
    for (std::int16_t i = 0; i < length; ++i) {
        const long index = first + i;
        // The real window is 32 KiB; what would fall outside it is dropped.
        if (index >= 0 && index < static_cast<long>(video_memory_cells))
            cells[index] =
                static_cast<std::uint16_t>((attribute & 0xFF) << 8 | static_cast<std::uint8_t>(text[i]));
    }
    set_cursor(row, static_cast<std::int16_t>(column + length));
}

void lower_case_line(char *text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void write_centred(std::int16_t row, std::int16_t width, std::int16_t use_bios, std::int16_t attribute,
                   const char *text) {
    const std::int16_t length = static_cast<std::int16_t>(std::strlen(text));
    set_cursor(row, static_cast<std::int16_t>((width - length) / 2));
    write_text(use_bios, attribute, text);
}

}  // namespace zivo

#include "platform/console.h"

#include <unistd.h>

#include <cstring>

#include "platform/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/text_mode.h"
#include "platform/video.h"

namespace zivo {

namespace {

void cursor(int *row, int *column) {
    std::uint8_t r, c;
    std::uint16_t shape;
    bios_get_cursor(&r, &c, &shape);
    *row = r;
    *column = c;
}

// Writes a character at the cursor in the colour already there.
void echo(std::uint8_t character) {
    std::uint8_t old_character, attribute;
    bios_read_char(&old_character, &attribute);
    bios_write_char(character, attribute, 1);
}

void step_forward() {
    int row, column;
    cursor(&row, &column);
    if (++column >= video_columns) {
        column = 0;
        ++row;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

void step_back() {
    int row, column;
    cursor(&row, &column);
    if (column > 0) {
        --column;
    } else if (row > 0) {
        --row;
        column = video_columns - 1;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

void erase_last() {
    step_back();
    echo(' ');
}

void teletype(char c) {
    int row, column;
    cursor(&row, &column);
    const int last_row = video_rows() - 1;
    if (c == '\r') {
        column = 0;
    } else if (c == '\n') {
        ++row;
    } else if (c == '\b') {
        if (column > 0) --column;
    } else {
        bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
        std::uint8_t old_character, attribute;
        bios_read_char(&old_character, &attribute);
        bios_write_char(static_cast<std::uint8_t>(c), attribute, 1);
        if (++column >= video_columns) {
            column = 0;
            ++row;
        }
    }
    if (row > last_row) {
        bios_scroll_up(1, 0x07, 0, 0, static_cast<std::uint8_t>(last_row), video_columns - 1);
        row = last_row;
    }
    bios_set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

}  // namespace

std::size_t dos_read_line(char *buffer, std::size_t size) {
    std::size_t length = 0;
    if (size == 0) return 0;
    for (;;) {
        const std::uint16_t key = bios_read_key();
        const std::uint8_t scan = static_cast<std::uint8_t>(key >> 8);
        const std::uint8_t character = static_cast<std::uint8_t>(key & 0xFF);
        if (scan == scan_enter) break;
        if (scan == scan_backspace) {
            if (length > 0) {
                --length;
                erase_last();
            }
        } else if (scan == scan_escape) {
            while (length > 0) {
                --length;
                erase_last();
            }
            // With no more keys to come the line ends here, empty.
            if (terminal_lost()) break;
        } else if (character >= 0x20 && character != 0x7F && length + 1 < size) {
            echo(character);
            buffer[length++] = static_cast<char>(character);
            step_forward();
        }
    }
    buffer[length] = '\0';
    return length;
}

void dos_write_stderr(const char *text) { write_all(STDERR_FILENO, text, std::strlen(text)); }

void dos_write_stdout(const char *text) {
    if (!terminal_shows_stdout() || (!terminal_started() && !video_drawn())) {
        write_all(STDOUT_FILENO, text, std::strlen(text));
        return;
    }
    for (; *text != '\0'; ++text) {
        if (*text == '\n') teletype('\r');
        teletype(*text);
    }
}

}  // namespace zivo

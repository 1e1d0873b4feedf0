// A small program that draws through the screen operations and shows every
// key it reads, for end-to-end tests of the terminal.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"
#include "screen/screen.h"
#include "zivo.h"

using namespace zivo;

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "quiet") == 0) {
        // Probes the mode and touches the cursor without drawing; the test of this run expects the
        // one line below to be the whole output.
        probe_video_mode();
        const std::uint16_t shape = hide_cursor();
        set_cursor_shape(shape);
        dos_write_stdout("nothing drawn\n");
        terminal_end();
        return 0;
    }
    const std::int16_t last_row = detect_screen();
    const std::uint16_t shape = hide_cursor();
    clear_screen(last_row, 80);
    fill_window(0, 0, 0, 79, 0x1F);
    write_centred(0, 80, 1, 0x1F, "screen demo");
    draw_box(2, 2, 6, 40, 0x07, 0x0F);
    set_cursor(4, 4);
    write_text(0, 0x0E, "bright yellow");
    set_cursor(4, 20);
    write_text(1, 0x70, "black on grey");
    set_cursor(8, 0);
    // Some of these bytes are control codes, which have to show as glyphs instead of acting on the
    // terminal.
    write_text(1, 0x07, "\xDA\xBF\xC0\xD9\xC4\xB3\xCD\xD1\x18\x19\x1A\x1B \x1b\x07\x0a\x00");
    char text[80];
    std::snprintf(text, sizeof text, "last row %d", last_row);
    set_cursor(last_row, 0);
    write_text(1, 0x07, text);

    int count = 0;
    for (;;) {
        // The high byte is the scan code and the low byte the character: Enter, scan 28 and
        // character 13, arrives as 0x1C0D.
        const std::uint16_t key = bios_read_key();
        const int scan = key >> 8;
        std::snprintf(text, sizeof text, "key %3d char %3d count %d   ", scan, key & 0xFF, ++count);
        set_cursor(20, 0);
        write_text(1, 0x07, text);
        if (scan == 16) break;  // q
        if (scan == 38) {       // l: read a line
            set_cursor(22, 0);
            write_text(1, 0x0E, "Line? ");
            fill_window(22, 6, 22, 30, 0x1E);
            set_cursor(22, 6);
            // Room for ten characters and the closing zero, so "hello world and more" comes back
            // as "hello worl".
            char line[11];
            dos_read_line(line, sizeof line);
            std::snprintf(text, sizeof text, "got [%s]", line);
            set_cursor(23, 0);
            write_text(1, 0x07, text);
        }
        if (scan == 35) {  // h: hand the terminal to another program
            // The other program's text lands on row 10, where the test looks to see that the
            // repaint has covered it. The write goes past the screen functions, as a foreign
            // program's would.
            set_cursor(10, 0);
            terminal_release();
            const char outside[] = "outside\r\n";
            [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, outside, sizeof outside - 1);
            terminal_reclaim();
        }
    }
    set_cursor_shape(shape);
    fill_window(last_row, 0, last_row, 79, startup_attr);
    // One row above the last, so that ending the line puts the shell's prompt on the cleared last
    // row.
    set_cursor(static_cast<std::int16_t>(last_row - 1), 0);
    terminal_end();
    return 0;
}

/*
 * Sends each terminal call to one of three backends: the one chosen last, or the user's terminal
 * until a choice is made. The headless one keeps its size, start flag and keys in variables here,
 * while the other two share the drawing state behind tty. Scripted keys serve both the headless
 * and the output backend, and choosing either empties the queue, so keys must be queued after that
 * choice.
 */
#include "platform/terminal/terminal.h"

#include <unistd.h>

#include <deque>

#include "platform/terminal/tty.h"
#include "platform/video.h"

namespace zivo {

namespace {

enum class Backend { user, headless, output };

// Scan code 1 in the high byte, character 27 in the low one.
constexpr std::uint16_t escape_key = 0x011B;

Backend backend = Backend::user;
// Set before the attempt, so that a failed open is not tried again.
bool user_terminal_tried = false;
int headless_rows = 25;
int headless_columns = 80;
bool headless_started = false;
std::deque<std::uint16_t> script;

// The user's terminal is opened when it is first needed; opening sends nothing.
void user_terminal() {
    if (!user_terminal_tried) {
        user_terminal_tried = true;
        tty::open_user();
    }
}

// Tells whether the last scripted read found the queue empty: taking the final key leaves it
// false, and the next read sets it.
bool script_ran_out = false;

std::uint16_t next_scripted_key() {
    script_ran_out = script.empty();
    if (script.empty()) return escape_key;
    const std::uint16_t key = script.front();
    script.pop_front();
    return key;
}

}  // namespace

void terminal_use_headless(int rows, int columns) {
    backend = Backend::headless;
    headless_rows = rows;
    headless_columns = columns;
    headless_started = false;
    script.clear();
    video_reset();
}

// A failed open still leaves this backend chosen and the old script gone.
bool terminal_use_output(int fd, const char *term, int rows, int columns, bool utf8) {
    backend = Backend::output;
    script.clear();
    const bool ok = tty::open_output(fd, term, rows, columns, utf8);
    video_reset();
    return ok;
}

void terminal_set_bar_attribute(int attribute) { tty::set_bar_attribute(attribute); }

void terminal_size(int *rows, int *columns) {
    *rows = 25;
    *columns = 80;
    switch (backend) {
        case Backend::headless:
            *rows = headless_rows;
            *columns = headless_columns;
            break;
        case Backend::user:
            user_terminal();
            tty::size(rows, columns);
            break;
        case Backend::output:
            tty::size(rows, columns);
            break;
    }
}

// In a mode of 25 rows this holds at 24 rows but not at 25 or 23; at 23 terminal_too_small is true
// instead.
bool terminal_hides_bottom_row() {
    int rows, columns;
    terminal_size(&rows, &columns);
    return columns >= video_columns && rows == video_rows() - 1;
}

bool terminal_too_small() {
    int rows, columns;
    terminal_size(&rows, &columns);
    return columns < video_columns || rows < video_rows() - 1;
}

void terminal_present() {
    if (backend == Backend::headless) {
        headless_started = true;
        return;
    }
    if (backend == Backend::user) user_terminal();
    tty::present();
}

std::uint16_t terminal_read_key() {
    switch (backend) {
        case Backend::headless:
            // A read counts as the first frame here, just as a present does.
            headless_started = true;
            return next_scripted_key();
        case Backend::output:
            tty::present();
            return next_scripted_key();
        case Backend::user:
            break;
    }
    user_terminal();
    return tty::read_key();
}

void terminal_release() {
    if (backend != Backend::headless) tty::release();
}

void terminal_reclaim() {
    if (backend != Backend::headless) tty::reclaim();
}

char terminal_read_answer() {
    // Keeps the character and drops the scan code: 0x011B gives 27, and 0x3B00 would give '\0'.
    if (backend != Backend::user) return static_cast<char>(next_scripted_key() & 0xFF);
    user_terminal();
    return tty::read_answer();
}

void terminal_end() {
    if (backend != Backend::headless) tty::end();
}

bool terminal_started() { return backend == Backend::headless ? headless_started : tty::started(); }

bool terminal_shows_stdout() { return backend != Backend::user || ::isatty(STDOUT_FILENO) != 0; }

std::uint64_t terminal_bytes_sent() { return backend == Backend::headless ? 0 : tty::bytes_sent(); }

void terminal_script_keys(const std::uint16_t *keys, std::size_t count) {
    script.insert(script.end(), keys, keys + count);
}

std::size_t terminal_keys_left() { return script.size(); }

bool terminal_lost() { return backend == Backend::user ? tty::lost() : script_ran_out; }

bool terminal_unusable() { return backend == Backend::user && tty::unusable(); }

// An open that failed earlier stays unreported until a present has marked the terminal unusable.
const char *terminal_failure() { return backend == Backend::user && tty::unusable() ? tty::failure() : ""; }

}  // namespace zivo

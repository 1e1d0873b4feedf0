// Runs a program in a pseudo-terminal and reads its screen back through libvterm, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace zivo::test {

struct ScreenCell {
    std::string text;  // the character as UTF-8; "" for an empty cell or the right half of a wide one
    int fg = -1;       // palette index 0-255; -1 for the terminal's default, -2 for a direct RGB colour
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
};

enum class Key {
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    Enter,
    Tab,
    Escape,
    Backspace,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12
};

// What xterm sends for a key in normal (not application) cursor mode.
std::string xterm_sequence(Key key);
// What the Linux console sends for a key.
std::string linux_console_sequence(Key key);

// One program in a pty of rows x columns. Errors in the harness itself (cannot start, cannot deliver
// input) throw std::runtime_error, which fails the test that runs into them.
class PtySession {
public:
    // Starts argv[0] (looked up in the child's PATH if it has no '/') with TERM=term, then the entries of
    // env applied to the current environment: "NAME=value" sets NAME, a bare "NAME" removes it. LINES
    // and COLUMNS are removed unless env sets them, so that the window size decides. The locale is
    // LC_ALL=C.UTF-8 unless env sets LC_ALL, LC_CTYPE or LANG; then the inherited variables that would
    // override the test's choice (LC_ALL, and LC_CTYPE over LANG) are removed. cwd empty: current.
    PtySession(const std::vector<std::string> &argv, int rows, int columns,
               const std::string &term = "xterm-256color", const std::vector<std::string> &env = {},
               const std::string &cwd = "");
    // Hangs up the terminal, then kills the child's process group if the child has not ended within a
    // short grace, and reaps the child.
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // Writes raw bytes, as a terminal sends them, reading output meanwhile so that neither side stalls.
    void send(const std::string &bytes);
    void send_key(Key key) { send(xterm_sequence(key)); }

    // Reads output until ready holds or timeout_ms passes; returns whether it held. Stops early once
    // the program's side of the terminal is closed and ready still fails.
    bool wait_until(const std::function<bool(const PtySession &)> &ready, int timeout_ms = 5000);
    bool wait_for_text(const std::string &utf8, int timeout_ms = 5000);  // anywhere within one row
    // Reads until no output arrived for quiet_ms; false when output kept coming for timeout_ms.
    bool settle(int quiet_ms = 100, int timeout_ms = 5000);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // The row as UTF-8, empty cells as blanks, trailing blanks kept: `columns` cells, a wide
    // character counting for its two.
    std::string row_text(int row) const;
    std::string screen_text() const;  // all rows joined with '\n'
    // The length cells of the row from the column, as row_text gives them.
    std::string text_at(int row, int column, int length) const;
    ScreenCell cell(int row, int column) const;
    void cursor(int *row, int *column) const;
    bool cursor_visible() const { return cursor_visible_; }

    // Resizes the pty (the program gets SIGWINCH) and the screen.
    void resize(int rows, int columns);

    const std::string &output() const { return output_; }  // every byte the program wrote so far
    std::size_t bytes_received() const { return output_.size(); }
    pid_t pid() const { return pid_; }

    // Waits for the program to end, reading its output to the end; returns its exit status (0-255),
    // 128+signal when a signal ended it, -1 on timeout.
    int wait_exit(int timeout_ms = 5000);

    // The terminal settings as the program left them.
    bool echo_on() const;
    bool canonical_on() const;

private:
    struct Callbacks;

    void start(const std::vector<std::string> &argv, const std::string &term,
               const std::vector<std::string> &env, const std::string &cwd);
    void release();
    // Waits up to timeout_ms for the master to have output (or room for pending input), then reads
    // all there is and writes what it can; returns whether output arrived. With watch_child it also
    // wakes when the child ends.
    bool pump(int timeout_ms, bool watch_child = false);
    void read_available();
    void write_pending();
    bool try_reap();
    bool wait_child_ended(int timeout_ms) const;

    int rows_;
    int columns_;
    int master_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    bool eof_ = false;
    bool cursor_visible_ = true;
    std::string output_;
    std::string pending_;  // bytes on their way to the program: sent input and the terminal's answers
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
};

}  // namespace zivo::test

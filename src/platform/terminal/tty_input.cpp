#include "platform/terminal/tty.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/terminal/key_sequences.h"
#include "platform/terminal/tty_state.h"

namespace zivo::tty {

namespace {

constexpr std::uint16_t escape_key = 0x011B;
// How long the rest of an escape sequence may take to follow its Esc before
// the Esc counts as a key of its own.
constexpr int escape_wait_ms = 40;

void queue_key(std::uint16_t key) {
    // Behind the notice only the keys that end the program count.
    const int scan = key >> 8;
    if (key == 0 || (too_small_now() && scan != scan_escape && scan != scan_q)) return;
    t.keys[t.key_count++] = key;
}

// Turns the bytes read into keys while the queue has room; what is left, a
// sequence still incomplete or keys the queue cannot take yet, waits in t.in.
// complete: the Esc wait is over, and the bytes make keys as they are.
void decode_input(bool complete) {
    while (t.in_length > 0 && t.key_count < std::size(t.keys)) {
        std::uint16_t key = 0;
        const std::size_t used = decode_key(t.in, t.in_length, complete, &key);
        if (used == 0) break;
        queue_key(key);
        std::memmove(t.in, t.in + used, t.in_length - used);
        t.in_length -= used;
    }
}

}  // namespace

std::uint16_t read_key() {
    present();
    if (!t.opened) return escape_key;
    for (;;) {
        present();
        decode_input(false);
        if (t.key_count > 0) {
            const std::uint16_t key = t.keys[0];
            std::memmove(t.keys, t.keys + 1, (t.key_count - 1) * sizeof t.keys[0]);
            --t.key_count;
            return key;
        }
        // The queue is empty, so what t.in holds is the start of a sequence.
        // One that fills t.in grows into no key this program knows.
        if (t.in_length == sizeof t.in) {
            decode_input(true);
            continue;
        }
        pollfd fds[2] = {{t.in_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, t.in_length > 0 ? escape_wait_ms : -1);
        if (ready < 0 && errno != EINTR) {
            t.lost = true;
            return escape_key;
        }
        if (ready == 0) {
            decode_input(true);
            continue;
        }
        if (ready > 0 && wake_pipe[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        // Only what t.in has room for: the rest stays with the terminal until
        // the program has taken the keys before it.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::read(t.in_fd, t.in + t.in_length, sizeof t.in - t.in_length);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                t.lost = true;
                return escape_key;
            }
            if (got > 0) t.in_length += static_cast<std::size_t>(got);
        }
    }
}

char read_answer() {
    if (!t.opened) return '\0';
    termios single = t.saved;
    single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(t.in_fd, TCSANOW, &single);
    unsigned char first = 0;
    ssize_t got;
    do got = ::read(t.in_fd, &first, 1);
    while (got < 0 && errno == EINTR);
    // The rest of an escape sequence belongs to the same key.
    pollfd more = {t.in_fd, POLLIN, 0};
    unsigned char rest[32];
    while (got > 0 && ::poll(&more, 1, escape_wait_ms) > 0 && ::read(t.in_fd, rest, sizeof rest) > 0) {
    }
    ::tcsetattr(t.in_fd, TCSANOW, t.released || !t.started ? &t.saved : &t.raw);
    return got > 0 && first != 0x1B ? static_cast<char>(first) : '\0';
}

}  // namespace zivo::tty

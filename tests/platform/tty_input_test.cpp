#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scan_codes.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/tty.h"

namespace zivo {
namespace {

constexpr std::uint16_t right = scan_right << 8;
constexpr std::uint16_t del = scan_delete << 8;
constexpr std::uint16_t esc = scan_escape << 8 | 0x1B;

// The keys that the user's terminal gives for bytes typed ahead in one go.
// The terminal is one end of a socket pair: the test writes the bytes at the
// other end and closes it, and the frames go there too (left unread). The
// close comes after the bytes, and ends the keys with Esc for a lost
// terminal, so a key lost is a key missing and never a wait.
std::vector<std::uint16_t> keys_of(const std::string &bytes, std::size_t count) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_TRUE(terminal_use_output(ends[0], "xterm-256color", 25, 80));
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(ends[1], SHUT_WR);
    std::vector<std::uint16_t> keys;
    while (keys.size() < count && !tty::lost()) keys.push_back(tty::read_key());
    EXPECT_EQ(tty::read_key(), esc);
    EXPECT_TRUE(tty::lost()) << "more keys came";
    ::close(ends[0]);
    ::close(ends[1]);
    return keys;
}

std::string times(const std::string &bytes, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all += bytes;
    return all;
}

// More keys than the queue holds and more bytes than one read takes: every
// key comes, in order, and the sequence that the end of the first read cuts
// in two comes whole.
TEST(TtyInput, KeysTypedAheadAllComeAndSplitSequencesStayWhole) {
    const std::uint16_t x = key_of_character('x');
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::uint16_t> keys;
    };
    std::vector<Case> cases;
    cases.push_back({"200 Rights", times("\x1b[C", 200) + "x", std::vector<std::uint16_t>(200, right)});
    cases.back().keys.push_back(x);
    // Del's four bytes cut after each of its first three.
    for (int before : {253, 254, 255}) {
        Case c{"Del after " + std::to_string(before) + " letters",
               std::string(static_cast<std::size_t>(before), 'x') + "\x1b[3~x",
               std::vector<std::uint16_t>(static_cast<std::size_t>(before), x)};
        c.keys.push_back(del);
        c.keys.push_back(x);
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keys_of(c.bytes, c.keys.size()), c.keys);
    }
}

}  // namespace
}  // namespace zivo

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal/terminal.h"

namespace zivo {
namespace {

// The user's terminal is the backend a process starts with, so each case runs
// in a process of its own; an unknown terminal type keeps it from ever
// touching a real terminal.
class UnusableTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_style); }

    std::string saved_style;
};

// In the child: a session of its own, with a new pseudo-terminal as its
// controlling terminal or with none, and standard input and output on
// /dev/null; standard error stays for the message.
void new_session(bool with_terminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::setsid() < 0) std::_Exit(20);
    if (with_terminal && ::open(::ptsname(master), O_RDWR) < 0) std::_Exit(21);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::_Exit(22);
}

TEST_F(UnusableTerminalTest, FramesAreSkippedKeysAreEscAndTheExitSaysWhy) {
    struct Case {
        bool with_terminal;
        const char *message;
    };
    const Case cases[] = {
        {true, "^zivo: terminal type \"no-such-terminal\" is not known to terminfo\n$"},
        {false,
         "^zivo: no terminal to show the screen on \\(/dev/tty cannot be opened and standard input and "
         "output are not a terminal\\)\n$"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                new_session(c.with_terminal);
                ::setenv("TERM", "no-such-terminal", 1);
                terminal_present();
                if (!terminal_unusable()) std::_Exit(10);
                terminal_present();
                if (bios_read_key() != 0x011B || bios_read_key() != 0x011B) std::_Exit(11);
                dos_exit(5);
            },
            ::testing::ExitedWithCode(5), c.message);
    }
}

TEST_F(UnusableTerminalTest, NothingIsSaidUntilAFrameWasToBeShown) {
    EXPECT_EXIT(
        {
            new_session(true);
            ::setenv("TERM", "no-such-terminal", 1);
            int rows = 0;
            int columns = 0;
            terminal_size(&rows, &columns);
            terminal_end();
            if (terminal_unusable() || *terminal_failure() != '\0') std::_Exit(10);
            dos_exit(4);
        },
        ::testing::ExitedWithCode(4), "^$");
}

}  // namespace
}  // namespace zivo

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"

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

TEST_F(UnusableTerminalTest, FramesAreSkippedKeysAreEscAndTheExitSaysWhy) {
    EXPECT_EXIT(
        {
            ::setenv("TERM", "no-such-terminal", 1);
            terminal_present();
            if (!terminal_unusable()) std::_Exit(10);
            terminal_present();
            if (bios_read_key() != 0x011B || bios_read_key() != 0x011B) std::_Exit(11);
            dos_exit(5);
        },
        ::testing::ExitedWithCode(5), "zivo: no usable terminal \\(TERM=no-such-terminal\\)");
}

TEST_F(UnusableTerminalTest, NothingIsSaidUntilAFrameWasToBeShown) {
    EXPECT_EXIT(
        {
            ::setenv("TERM", "no-such-terminal", 1);
            int rows = 0;
            int columns = 0;
            terminal_size(&rows, &columns);
            terminal_end();
            if (terminal_unusable()) std::_Exit(10);
            dos_exit(4);
        },
        ::testing::ExitedWithCode(4), "^$");
}

}  // namespace
}  // namespace zivo

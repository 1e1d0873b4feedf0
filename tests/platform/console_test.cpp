#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "platform/terminal/key_sequences.h"
#include "platform/terminal/terminal.h"
#include "platform/video.h"

namespace zivo {
namespace {

std::uint16_t cell(int row, int column) { return video_shown_cells()[row * video_columns + column]; }

std::string row_text(int row, int from, int to) {
    std::string text;
    for (int column = from; column < to; ++column) text += static_cast<char>(cell(row, column) & 0xFF);
    return text;
}

class LineInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal_use_headless(25, 80);
        // A prompt row painted in two colours, as the program's boxes are.
        bios_set_cursor(14, 0);
        bios_write_char(' ', 0x0E, 40);
        bios_set_cursor(14, 40);
        bios_write_char(' ', 0x07, 40);
        bios_set_cursor(14, 36);
    }
    char line[80] = {};
};

TEST_F(LineInputTest, EchoesInTheColourOfTheCellsAndEndsAtEnter) {
    test::script_typing("a:\\x.txt\rmore");
    EXPECT_EQ(dos_read_line(line, sizeof line), 8u);
    EXPECT_STREQ(line, "a:\\x.txt");
    EXPECT_EQ(row_text(14, 36, 44), "a:\\x.txt");
    EXPECT_EQ(cell(14, 37) >> 8, 0x0E);
    EXPECT_EQ(cell(14, 41) >> 8, 0x07);
    EXPECT_EQ(terminal_keys_left(), 4u);  // what follows Enter stays for later
}

TEST_F(LineInputTest, BackspaceAndEscEdit) {
    test::script_typing("abc\b\bxy\x1bnew\b\r");
    EXPECT_EQ(dos_read_line(line, sizeof line), 2u);
    EXPECT_STREQ(line, "ne");
    EXPECT_EQ(row_text(14, 36, 41), "ne   ");
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    EXPECT_EQ(column, 38);
}

TEST_F(LineInputTest, LimitHoldsWhateverIsTyped) {
    test::script_typing(std::string(100, 'z') + "\b!\r");
    char small[64];
    EXPECT_EQ(dos_read_line(small, sizeof small), 63u);
    EXPECT_EQ(std::string(small), std::string(62, 'z') + "!");
    EXPECT_EQ(row_text(15, 0, 19), std::string(18, 'z') + "!");  // the echo ran on into the next row
}

TEST_F(LineInputTest, KeysWithoutCharactersAreIgnored) {
    const std::uint16_t keys[] = {0x4800, 0x3B00, 0x0F09, key_of_character('k'), 0x1C0D};
    terminal_script_keys(keys, std::size(keys));
    EXPECT_EQ(dos_read_line(line, sizeof line), 1u);
    EXPECT_STREQ(line, "k");
}

TEST(ConsoleOutput, WritesAtTheCursorOnceTheScreenIsInUse) {
    terminal_use_headless(25, 80);
    bios_set_cursor(24, 70);
    bios_write_char(' ', 0x1F, 10);  // the screen is in use from now on
    bios_set_cursor(24, 75);
    dos_write_stdout("abcdefg\nend");
    // Wrapped at the last column and scrolled up twice at the bottom.
    EXPECT_EQ(row_text(22, 75, 80), "abcde");
    EXPECT_EQ(row_text(23, 0, 5), "fg   ");
    EXPECT_EQ(row_text(24, 0, 5), "end  ");
    EXPECT_EQ(cell(22, 76) >> 8, 0x1F);
}

// Standard error is the real one while the screen is drawn: the cells and the
// cursor stay as they are.
TEST(ConsoleOutput, StandardErrorNeverLandsOnTheScreen) {
    terminal_use_headless(25, 80);
    bios_set_cursor(24, 0);
    bios_write_char(' ', 0x1F, 80);
    const std::vector<std::uint16_t> before(video_shown_cells(), video_shown_cells() + 25 * video_columns);
    testing::internal::CaptureStderr();
    dos_write_stderr("Not ready reading drive D\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not ready reading drive D\n");
    EXPECT_EQ(std::vector<std::uint16_t>(video_shown_cells(), video_shown_cells() + 25 * video_columns),
              before);
    std::uint8_t row, column;
    std::uint16_t shape;
    bios_get_cursor(&row, &column, &shape);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 0);
}

}  // namespace
}  // namespace zivo

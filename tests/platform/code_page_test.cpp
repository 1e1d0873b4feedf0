/*
 * Checks the two replacements for code page 437 glyphs, an ASCII character and a DEC line-drawing
 * letter. One test walks all 256 bytes for general rules and adds sample pairs, and the other
 * starts from Unicode glyphs and goes through their byte to the expected letter.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zivo {
namespace {

bool box_drawing(char32_t c) { return c >= 0x2500 && c <= 0x257F; }

TEST(CodePage, EveryGlyphHasAnAsciiStandIn) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = cp437_to_ascii(static_cast<std::uint8_t>(byte));
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << byte;
        // Printable ASCII has to stand for itself, so plain text passes through unchanged.
        if (byte >= 0x20 && byte <= 0x7E) {
            EXPECT_EQ(c, byte);
        }
        // Box lines become + - | =, and only they and the block glyphs are drawn with lines.
        const char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(byte));
        if (box_drawing(glyph)) {
            EXPECT_NE(std::strchr("+-|=", c), nullptr) << byte;
            EXPECT_NE(cp437_line_drawing(static_cast<std::uint8_t>(byte)), 0) << byte;
        } else if (glyph < 0x2580 || glyph > 0x259F) {
            // A result of 0 means that no line-drawing letter exists. Block glyphs are left out of
            // both branches, since some have one, such as 0x2588 with '0' below.
            EXPECT_EQ(cp437_line_drawing(static_cast<std::uint8_t>(byte)), 0) << byte;
        }
    }
    const std::pair<std::uint8_t, char> letters[] = {
        {130, 'e'}, {142, 'A'}, {225, 's'}, {164, 'n'}, {165, 'N'}, {154, 'U'}, {128, 'C'}, {148, 'o'},
        {205, '='}, {186, '|'}, {196, '-'}, {201, '+'}, {177, '#'}, {24, '^'},  {1, '?'},   {0, ' '},
    };
    for (const auto &[byte, ascii] : letters) EXPECT_EQ(cp437_to_ascii(byte), ascii) << int(byte);
}

// The single lines have the glyph of the DEC line-drawing character they get.
TEST(CodePage, SingleLinesMapToTheirLineDrawingCharacters) {
    const std::pair<char, char32_t> dec[] = {
        {'q', 0x2500}, {'x', 0x2502}, {'l', 0x250C}, {'k', 0x2510}, {'m', 0x2514},
        {'j', 0x2518}, {'t', 0x251C}, {'u', 0x2524}, {'w', 0x252C}, {'v', 0x2534},
        {'n', 0x253C}, {'a', 0x2592}, {'0', 0x2588},
    };
    for (const auto &[letter, glyph] : dec) {
        const std::uint8_t byte = unicode_to_cp437(glyph);
        // A 0 here would mean that the glyph has no byte, and the lookup below would then test the
        // wrong character.
        ASSERT_NE(byte, 0) << letter;
        EXPECT_EQ(cp437_line_drawing(byte), letter) << int(byte);
    }
}

}  // namespace
}  // namespace zivo

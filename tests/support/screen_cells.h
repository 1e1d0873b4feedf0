// The cells of the emulated screen as tests read them: characters,
// attributes, rows and whole snapshots, and a scribbled screen that tells
// the cells a drawing left alone from those it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video.h"

namespace zivo::test {

// The colours the tests of the list screen give use_list_screen, each unlike
// the others, so that a cell tells which one it got.
namespace list_colours {
constexpr std::int16_t normal = 0x17;
constexpr std::int16_t highlight = 0x1E;
constexpr std::int16_t frame = 0x3F;
}  // namespace list_colours

// A fresh headless screen of rows by 80 in colour text mode.
void use_screen(int rows = 25);

// use_screen(rows) with the program state as at start, but for the colours
// given and a list that fills those rows: screen_last_row rows - 1, the window
// at the first screen.
void use_list_screen(int rows, std::int16_t normal, std::int16_t highlight, std::int16_t frame);

std::uint16_t cell(int row, int column);
std::uint8_t character_at(int row, int column);
std::uint8_t attribute_at(int row, int column);

// The characters shown on a row from column from up to column to.
std::string row_text(int row, int from = 0, int to = video_columns);

// true when every cell of the row from `from` to `to` - 1 has the attribute.
bool all_in(int row, int from, int to, std::uint8_t attribute);

// Every cell of the screen's rows, and where two such screens first differ
// ("" when they are the same).
std::vector<std::uint16_t> snapshot();
std::string first_difference(const std::vector<std::uint16_t> &a, const std::vector<std::uint16_t> &b);

// Fills video memory with a pattern no drawing makes: a letter and an
// attribute of 40h to 47h that change with the place.
std::uint16_t scribble_cell(int row, int column);
void scribble();
// true when the cells of the row from `from` to `to` - 1 still hold the pattern.
bool untouched(int row, int from, int to);

}  // namespace zivo::test

// The terminal heat map: ANSI 24-bit colour, two pixel rows per text line
// (the upper-half block takes the upper row as foreground and the lower row
// as background), and a colour bar labelled with the count range.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/formats/image.h"

namespace orvane::tool {

// ceil(rows / 2) lines of 32 cells, each line ending in a colour reset and a
// newline. Empty pixels (NaN) take the terminal's own background.
std::string renderHeatMap(const Image &image, ValueRange range);

// One line: "LOW <cells coloured low to high> HIGH UNIT", ending in a newline.
std::string renderColourBar(ValueRange range, std::size_t cells, std::string_view unit);

// Moves the cursor up `lines` lines, to redraw a map in place.
std::string cursorUp(std::size_t lines);

}  // namespace orvane::tool

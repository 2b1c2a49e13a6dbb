/*
 * Builds terminal text, without printing it, for a map, its colour bar and the cursor move that
 * allows redrawing in place. Both map and bar turn values into viridis colours and write them as
 * ANSI codes. Colours persist in a terminal from cell to cell, so each cell sets or clears what it
 * relies on.
 */
#include "orvane/formats/heat_map.h"

#include <cmath>
#include <optional>

#include "orvane/formats/colour_map.h"

namespace orvane::tool {

namespace {

constexpr std::string_view upperHalfBlock = "\u2580";
constexpr std::string_view lowerHalfBlock = "\u2584";
constexpr std::string_view resetColours = "\x1b[0m";

std::string colourCode(int layer, const Rgb &colour) {  // layer 38: foreground, 48: background
    return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(colour.red) + ";" + std::to_string(colour.green) +
           ";" + std::to_string(colour.blue) + "m";
}

std::optional<Rgb> pixelColour(const Image &image, uint32_t row, uint32_t column, ValueRange range) {
    // With an odd number of rows the last text line asks for one row past the image; it counts as
    // empty.
    if (row >= image.rows) return std::nullopt;
    const double value = image.at(row, column);
    if (std::isnan(value)) return std::nullopt;
    return viridis(normalised(value, range.low, range.high));
}

}  // namespace

std::string renderHeatMap(const Image &image, ValueRange range) {
    std::string text;
    for (uint32_t row = 0; row < image.rows; row += 2) {
        for (uint32_t column = 0; column < imageColumns; ++column) {
            const std::optional<Rgb> upper = pixelColour(image, row, column, range);
            const std::optional<Rgb> lower = pixelColour(image, row + 1, column, range);
            if (upper && lower) {
                text += colourCode(38, *upper) + colourCode(48, *lower) + std::string(upperHalfBlock);
            } else if (upper) {
                // Code 49 restores the default background, which would otherwise still be the
                // previous cell's lower colour.
                text += colourCode(38, *upper) + "\x1b[49m" + std::string(upperHalfBlock);
            } else if (lower) {
                // The lower block carries the colour as foreground, leaving the upper half to the
                // terminal's background.
                text += colourCode(38, *lower) + "\x1b[49m" + std::string(lowerHalfBlock);
            } else {
                text += std::string(resetColours) + " ";
            }
        }
        text += std::string(resetColours) + "\n";
    }
    return text;
}

std::string renderColourBar(ValueRange range, std::size_t cells, std::string_view unit) {
    std::string text = formatValue(range.low) + " ";
    for (std::size_t i = 0; i < cells; ++i) {
        // Five cells give 0, 0.25, 0.5, 0.75 and 1, so both ends of the map show; a single cell
        // takes 0 instead of dividing by zero.
        const double t = cells > 1 ? static_cast<double>(i) / static_cast<double>(cells - 1) : 0.0;
        text += colourCode(48, viridis(t)) + " ";
    }
    text += std::string(resetColours) + " " + formatValue(range.high);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text + "\n";
}

// Zero lines must give no code at all, as terminals commonly read a count of 0 as 1.
std::string cursorUp(std::size_t lines) { return lines == 0 ? "" : "\x1b[" + std::to_string(lines) + "A"; }

}  // namespace orvane::tool

/*
 * Draws heat maps and phasor plots into an RgbRaster in memory and saves such a raster as a PNG.
 * pictureLayout works out where everything sits, and both pictureSizeProblem and renderPicture use
 * it, so the size check and the drawing agree. renderPicture does not check the size itself, so a
 * caller has to ask pictureSizeProblem first. All drawing goes through Canvas, which paints over
 * what is there: the background comes first and later shapes cover earlier ones.
 */
#include "orvane/formats/png_picture.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "orvane/formats/colour_map.h"
#include "orvane/cli/output_check.h"

namespace orvane::tool {

namespace {

// The background also marks pixels without a value, because renderPicture leaves NaN pixels
// unpainted.
constexpr Rgb background{32, 32, 32};
constexpr Rgb ink{230, 230, 230};
constexpr Rgb axis{120, 120, 120};
constexpr uint32_t glyphWidth = 3;
constexpr uint32_t glyphHeight = 5;

// Each row uses its three low bits: 0b101 paints the left and right columns and leaves the middle
// one empty.
struct Glyph {
    char character;
    std::array<uint8_t, glyphHeight> rows;  // bit 2 is the left column
};

// The characters a formatted count and its unit can hold.
constexpr std::array<Glyph, 16> glyphs{{
    {'0', {0b111, 0b101, 0b101, 0b101, 0b111}},
    {'1', {0b010, 0b110, 0b010, 0b010, 0b111}},
    {'2', {0b111, 0b001, 0b111, 0b100, 0b111}},
    {'3', {0b111, 0b001, 0b111, 0b001, 0b111}},
    {'4', {0b101, 0b101, 0b111, 0b001, 0b001}},
    {'5', {0b111, 0b100, 0b111, 0b001, 0b111}},
    {'6', {0b111, 0b100, 0b111, 0b101, 0b111}},
    {'7', {0b111, 0b001, 0b001, 0b001, 0b001}},
    {'8', {0b111, 0b101, 0b111, 0b101, 0b111}},
    {'9', {0b111, 0b101, 0b111, 0b001, 0b111}},
    {'.', {0b000, 0b000, 0b000, 0b000, 0b010}},
    {'-', {0b000, 0b000, 0b111, 0b000, 0b000}},
    {'+', {0b000, 0b010, 0b111, 0b010, 0b000}},
    {'e', {0b000, 0b011, 0b111, 0b100, 0b011}},
    {'n', {0b000, 0b110, 0b101, 0b101, 0b101}},
    {'s', {0b000, 0b011, 0b110, 0b011, 0b110}},
}};

// Null means the character has no drawing; Canvas::text then leaves a blank of normal width, which
// is how the space in " ns" comes out.
const Glyph *findGlyph(char character) {
    for (const Glyph &glyph : glyphs) {
        if (glyph.character == character) return &glyph;
    }
    return nullptr;
}

// Keeps a reference to the raster, which must outlive it and must already have its width, height
// and pixels set.
class Canvas {
  public:
    explicit Canvas(RgbRaster &raster) : raster_(raster) {}

    // Clips at the right and bottom edges, so a shape that runs over is cut and one that starts
    // outside paints nothing. Coordinates are unsigned, so there is no clipping for positions left
    // of or above the picture.
    void fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const Rgb &colour) {
        for (uint32_t row = y; row < std::min(y + height, raster_.height); ++row) {
            for (uint32_t column = x; column < std::min(x + width, raster_.width); ++column) {
                // Three bytes per pixel, row after row: in a raster 100 wide, row 2, column 5
                // starts at (2 * 100 + 5) * 3 = 615.
                uint8_t *pixel = &raster_.pixels[(static_cast<std::size_t>(row) * raster_.width + column) * 3];
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
            }
        }
    }

    void text(uint32_t x, uint32_t y, std::string_view characters, uint32_t glyphScale) {
        for (const char character : characters) {
            if (const Glyph *glyph = findGlyph(character)) {
                for (uint32_t row = 0; row < glyphHeight; ++row) {
                    for (uint32_t column = 0; column < glyphWidth; ++column) {
                        // The leftmost column is the highest of the three bits, so column 0 shifts
                        // by 2 and column 2 by 0.
                        if ((glyph->rows[row] >> (glyphWidth - 1 - column)) & 1u) {
                            fill(x + column * glyphScale, y + row * glyphScale, glyphScale, glyphScale, ink);
                        }
                    }
                }
            }
            // Each character takes its three columns plus one of space: at glyphScale 2 the next
            // one starts 8 pixels further on.
            x += (glyphWidth + 1) * glyphScale;
        }
    }

  private:
    RgbRaster &raster_;
};

}  // namespace

// A scale of 0 is treated as 1. At scale 8 the margin is 8, the glyph scale 2 and the bar 16 wide,
// and a label of 6 characters takes 6 * 4 * 2 = 48 pixels.
PictureLayout pictureLayout(uint32_t rows, uint32_t scale, std::size_t longestLabel) {
    PictureLayout layout;
    layout.scale = std::max<uint32_t>(scale, 1);
    layout.margin = std::max<uint32_t>(layout.scale, 4);
    layout.glyphScale = std::max<uint32_t>(layout.scale / 4, 1);
    layout.mapX = layout.margin;
    layout.mapY = layout.margin;
    layout.mapWidth = imageColumns * layout.scale;
    layout.mapHeight = rows * layout.scale;
    // The bar needs room for both labels, one above the other.
    const uint32_t labelsHeight = (2 * glyphHeight + 2) * layout.glyphScale;
    // A low image gets a bar taller than its map: one row at scale 8 is 8 pixels high, but the
    // labels need (2 * 5 + 2) * 2 = 24, so the bar and the picture height follow the 24.
    layout.barHeight = std::max(layout.mapHeight, labelsHeight);
    layout.barX = layout.mapX + layout.mapWidth + layout.margin;
    layout.barWidth = std::max<uint32_t>(2 * layout.scale, 8);
    layout.labelX = layout.barX + layout.barWidth + layout.margin / 2;
    const uint32_t labelWidth = static_cast<uint32_t>(longestLabel) * (glyphWidth + 1) * layout.glyphScale;
    layout.width = layout.labelX + labelWidth + layout.margin;
    layout.height = layout.mapY + layout.barHeight + layout.margin;
    return layout;
}

std::string pictureSizeProblem(const Image &image, ValueRange range, uint32_t scale) {
    const std::size_t labels = std::max(formatValue(range.low).size(), formatValue(range.high).size());
    // Only the map is measured, so the length of the labels does not affect the answer.
    const auto fits = [&](const PictureLayout &layout) {
        return layout.mapWidth <= maxPictureSide && layout.mapHeight <= maxPictureSide;
    };
    const PictureLayout asked = pictureLayout(image.rows, scale, labels);
    if (fits(asked)) return {};
    std::string text = "the image would be drawn " + std::to_string(asked.mapWidth) + " pixels wide and " +
                       std::to_string(asked.mapHeight) + " high; pictures draw at most " +
                       std::to_string(maxPictureSide) + " x " + std::to_string(maxPictureSide) + " pixels";
    // Tries one scale less at a time down to 1. With 1000 rows, scale 5 gives 5000 pixels, over
    // the limit of 4096, and scale 4 gives 4000, which is suggested if the width fits too.
    uint32_t smaller = scale;
    while (smaller > 1 && !fits(pictureLayout(image.rows, smaller, labels))) --smaller;
    if (fits(pictureLayout(image.rows, smaller, labels))) {
        text += ": use --scale " + std::to_string(smaller) + " or less";
    } else {
        text += " and this image (" + std::to_string(image.rows) + " rows) does not fit even at --scale 1";
    }
    return text;
}

RgbRaster renderPicture(const Image &image, ValueRange range, uint32_t scale, std::string_view unit) {
    const std::string lowLabel = formatValue(range.low) + std::string(unit);
    const std::string highLabel = formatValue(range.high) + std::string(unit);
    const PictureLayout layout = pictureLayout(image.rows, scale, std::max(lowLabel.size(), highLabel.size()));
    RgbRaster raster;
    raster.width = layout.width;
    raster.height = layout.height;
    // The buffer gets its full size before any drawing, as Canvas::fill writes into it without
    // growing it.
    raster.pixels.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
    Canvas canvas(raster);
    canvas.fill(0, 0, raster.width, raster.height, background);

    for (uint32_t row = 0; row < image.rows; ++row) {
        for (uint32_t column = 0; column < imageColumns; ++column) {
            const double value = image.at(row, column);
            if (std::isnan(value)) continue;
            canvas.fill(layout.mapX + column * layout.scale, layout.mapY + row * layout.scale, layout.scale,
                        layout.scale, viridis(normalised(value, range.low, range.high)));
        }
    }
    // High counts at the top of the bar, low at the bottom.
    for (uint32_t y = 0; y < layout.barHeight; ++y) {
        // Dividing by barHeight - 1 makes both ends exact: in a bar 101 high, row 0 gives 1, row
        // 50 gives 0.5 and row 100 gives 0.
        const double t = layout.barHeight > 1 ? 1.0 - static_cast<double>(y) / (layout.barHeight - 1) : 1.0;
        canvas.fill(layout.barX, layout.mapY + y, layout.barWidth, 1, viridis(t));
    }
    canvas.text(layout.labelX, layout.mapY, highLabel, layout.glyphScale);
    // Placed so that the last row of the glyphs is level with the last row of the bar.
    canvas.text(layout.labelX, layout.mapY + layout.barHeight - glyphHeight * layout.glyphScale, lowLabel,
                layout.glyphScale);
    return raster;
}

RgbRaster renderPhasorPicture(std::span<const double> g, std::span<const double> s) {
    // The plot spans g from -0.05 to 1.05 and s from -0.05 to 0.6, at
    // phasorScale picture pixels per unit; each cell counts the pixels whose
    // phasor falls in it, coloured on a square-root scale.
    constexpr double low = -0.05, gHigh = 1.05, sHigh = 0.6;
    constexpr uint32_t scale = 400;
    constexpr uint32_t margin = 24;
    // These come to 440 x 260 picture pixels, so the raster is 488 x 308 with its margins and the
    // histogram below has 110 x 65 cells.
    const auto plotWidth = static_cast<uint32_t>((gHigh - low) * scale);
    const auto plotHeight = static_cast<uint32_t>((sHigh - low) * scale);
    RgbRaster raster;
    raster.width = plotWidth + 2 * margin;
    raster.height = plotHeight + 2 * margin;
    raster.pixels.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
    Canvas canvas(raster);
    canvas.fill(0, 0, raster.width, raster.height, background);
    constexpr uint32_t cell = 4;  // picture pixels per histogram cell
    const uint32_t cellsX = plotWidth / cell, cellsY = plotHeight / cell;
    std::vector<uint32_t> histogram(static_cast<std::size_t>(cellsX) * cellsY, 0);
    uint32_t most = 0;
    for (std::size_t i = 0; i < std::min(g.size(), s.size()); ++i) {
        // NaN must go here, because it would pass every range comparison below and reach the casts
        // to an index. If one span is longer, its surplus values are ignored.
        if (!std::isfinite(g[i]) || !std::isfinite(s[i])) continue;
        // s grows upwards and rows downwards, so y is measured from sHigh. The pair (0.505, 0.415)
        // gives x = 55.5 and y = 18.5, so cell 55 of row 18, index 18 * 110 + 55 = 2035.
        const double x = (g[i] - low) * scale / cell, y = (sHigh - s[i]) * scale / cell;
        // Points outside the plot are dropped, not moved to its edge. The test comes before the
        // casts, since a negative double has no valid unsigned value.
        if (x < 0 || y < 0 || x >= cellsX || y >= cellsY) continue;
        uint32_t &count = histogram[static_cast<std::size_t>(y) * cellsX + static_cast<std::size_t>(x)];
        most = std::max(most, ++count);
    }
    // Rounds to the nearest pixel: g = 0 lands on column 24 + 20 = 44, g = 1 on 444, and s = 0 on
    // row 24 + 240 = 264.
    const auto toX = [&](double value) { return margin + static_cast<uint32_t>(std::lround((value - low) * scale)); };
    const auto toY = [&](double value) { return margin + static_cast<uint32_t>(std::lround((sHigh - value) * scale)); };
    // The axis s = 0 from g = 0 to 1, and the universal semicircle, where a
    // single lifetime lies: (g - 1/2)^2 + s^2 = 1/4.
    canvas.fill(toX(0), toY(0), toX(1) - toX(0) + 1, 1, axis);
    // The arc has a radius of 200 pixels and is about 628 long, so 2001 dots of 2 x 2 leave no
    // gaps.
    for (int step = 0; step <= 2000; ++step) {
        const double angle = std::numbers::pi * step / 2000;
        canvas.fill(toX(0.5 + 0.5 * std::cos(angle)), toY(0.5 * std::sin(angle)), 2, 2, ink);
    }
    for (uint32_t y = 0; y < cellsY; ++y) {
        for (uint32_t x = 0; x < cellsX; ++x) {
            const uint32_t count = histogram[static_cast<std::size_t>(y) * cellsX + x];
            // Empty cells are skipped so that the axis and the semicircle show through; filled
            // cells cover them. Any count above 0 also means `most` is at least 1, so the division
            // is sound.
            if (count == 0) continue;
            // With a peak of 100, a cell of 25 gives sqrt(0.25) = 0.5 and the colour 0.15 + 0.85 *
            // 0.5 = 0.575. The offset keeps the lowest 0.15 of the colour map out of the plot.
            const double t = std::sqrt(static_cast<double>(count) / most);
            canvas.fill(margin + x * cell, margin + y * cell, cell, cell, viridis(0.15 + 0.85 * t));
        }
    }
    canvas.text(toX(0) - 2, toY(0) + 6, "0", 2);
    canvas.text(toX(1) - 2, toY(0) + 6, "1", 2);
    canvas.text(toX(0.5) - 6, toY(0) + 6, "0.5", 2);
    return raster;
}

// writeWholeFile supplies the open file, and the callback reports success or sets `failure`.
bool writePng(const std::string &path, const RgbRaster &raster, std::string &error) {
    return writeWholeFile(
        path,
        [&raster](FILE *file, std::string &failure) {
            // libpng's simplified interface requires the structure zeroed and its version set
            // before use.
            png_image picture{};
            picture.version = PNG_IMAGE_VERSION;
            picture.width = raster.width;
            picture.height = raster.height;
            picture.format = PNG_FORMAT_RGB;
            // The row stride counts components, not pixels, hence width * 3. Nonzero means
            // success.
            if (png_image_write_to_stdio(&picture, file, 0, raster.pixels.data(),
                                         static_cast<png_int_32>(raster.width * 3), nullptr) != 0) {
                return true;
            }
            failure = picture.message[0] != '\0' ? picture.message : "libpng could not write the file";
            png_image_free(&picture);
            return false;
        },
        error);
}

}  // namespace orvane::tool

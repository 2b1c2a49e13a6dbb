// A picture of one image for people: the heat map scaled up, a vertical
// colour bar beside it and the count range written at the bar's ends, saved
// as an 8-bit RGB PNG through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "orvane/formats/image.h"

namespace orvane::tool {

struct RgbRaster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height x 3, row after row
};

// Where the parts of a picture sit, in picture pixels. `scale` picture pixels
// per camera pixel; the labels use a 3 x 5 font scaled by glyphScale.
struct PictureLayout {
    uint32_t scale = 0;
    uint32_t margin = 0;
    uint32_t mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
    uint32_t barX = 0, barWidth = 0, barHeight = 0;
    uint32_t labelX = 0, glyphScale = 0;
    uint32_t width = 0, height = 0;
};

PictureLayout pictureLayout(uint32_t rows, uint32_t scale, std::size_t longestLabel);

// The largest heat map a picture draws, in either direction (the margins,
// bar and labels come on top): a camera image fits at every scale, an image
// from a strange file at a large scale would otherwise take gigabytes.
inline constexpr uint32_t maxPictureSide = 4096;

// Empty when the heat map of `image` at `scale` fits within maxPictureSide
// both ways; otherwise the reason, with the largest scale that fits.
std::string pictureSizeProblem(const Image &image, ValueRange range, uint32_t scale);

// `unit` follows the values at the bar's ends (" ns": lifetimes).
RgbRaster renderPicture(const Image &image, ValueRange range, uint32_t scale, std::string_view unit = "");

// The phasor plot of per-pixel (g, s) pairs: a 2D histogram over g from 0 to
// 1 and s from 0 to 0.6 with the universal semicircle, where single
// lifetimes lie, and the g axis. Pairs that are not finite are left out.
RgbRaster renderPhasorPicture(std::span<const double> g, std::span<const double> s);

// Writes `raster` as a PNG file, complete or not at all; a target that is
// not a regular file is refused. On failure returns false and says why.
bool writePng(const std::string &path, const RgbRaster &raster, std::string &error);

}  // namespace orvane::tool

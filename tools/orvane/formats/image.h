// One camera image as the tool shows it: 32 pixels wide, row after row, the
// counts as doubles (so mean images fit too). A sub-array leaves the end of
// its last row empty (NaN).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::tool {

inline constexpr uint32_t imageColumns = 32;

struct Image {
    uint32_t rows = 0;
    std::vector<double> values;  // rows x 32, NaN where the image has no pixel

    double at(uint32_t row, uint32_t column) const { return values[row * imageColumns + column]; }
};

struct ValueRange {
    double low = 0.0;
    double high = 0.0;
};

// Counts of one image as the camera delivered them; with `signedValues` each
// value is read as a two's-complement number of `bitsPerPixel` (8 or 16) bits.
Image imageFromCounts(std::span<const uint16_t> pixels, bool signedValues, unsigned bitsPerPixel);
// Values that are already numbers (a mean image).
Image imageFromValues(std::span<const double> pixels);

// Smallest and largest value, NaN skipped; {0, 0} for an image without values.
ValueRange valueRange(const Image &image);

// A count or mean for labels: whole numbers without decimals, others with
// four significant digits.
std::string formatValue(double value);

}  // namespace orvane::tool

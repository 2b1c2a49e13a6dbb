/*
 * Brings raw counts or computed values into the common 32-column image, and finds the range and
 * label text for showing it. Both builders start from a grid of NaN, which valueRange then skips.
 */
#include "orvane/formats/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::tool {

namespace {

Image emptyImage(std::size_t pixelCount) {
    Image image;
    // Rounded up to whole rows: 40 pixels make 2 rows, and the last 24 values stay NaN.
    image.rows = static_cast<uint32_t>((pixelCount + imageColumns - 1) / imageColumns);
    image.values.assign(static_cast<std::size_t>(image.rows) * imageColumns, std::numeric_limits<double>::quiet_NaN());
    return image;
}

}  // namespace

Image imageFromCounts(std::span<const uint16_t> pixels, bool signedValues, unsigned bitsPerPixel) {
    Image image = emptyImage(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const uint16_t raw = pixels[i];
        double value = raw;
        if (signedValues) {
            // The low byte alone is read for 8 bits, so 0x00FF becomes -1; any other width is read
            // as 16 bits.
            value = bitsPerPixel == 8 ? static_cast<double>(static_cast<int8_t>(static_cast<uint8_t>(raw)))
                                      : static_cast<double>(static_cast<int16_t>(raw));
        }
        image.values[i] = value;
    }
    return image;
}

Image imageFromValues(std::span<const double> pixels) {
    Image image = emptyImage(pixels.size());
    std::copy(pixels.begin(), pixels.end(), image.values.begin());
    return image;
}

ValueRange valueRange(const Image &image) {
    bool any = false;
    ValueRange range;
    for (const double value : image.values) {
        if (std::isnan(value)) continue;
        // The first number seeds both ends, so values from -3 to -1 do not give a high of 0.
        if (!any || value < range.low) range.low = value;
        if (!any || value > range.high) range.high = value;
        any = true;
    }
    return range;
}

std::string formatValue(double value) {
    char text[32];
    // The limit keeps whole numbers within the buffer; larger ones, fractions and non-finite
    // values take the short form, as 12345.6 becomes 1.235e+04.
    if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::floor(value)) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.4g", value);
    }
    return text;
}

}  // namespace orvane::tool

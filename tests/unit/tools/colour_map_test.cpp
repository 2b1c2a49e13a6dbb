/*
 * Pins the colour map's first, middle and last colours, its rising luminance, and how a value is
 * scaled and clamped to a position from 0 to 1.
 */
#include "orvane/formats/colour_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::tool {
namespace {

// Undoes the sRGB encoding, since luminance weights hold for linear light only. Channel 10
// (0.0392) takes the straight segment, channel 11 (0.0431) the power curve.
double linear(uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb &colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

TEST(Viridis, RunsFromDarkPurpleToYellowWithRisingLightness) {
    EXPECT_EQ(viridis(0.0), (Rgb{68, 1, 84}));
    EXPECT_EQ(viridis(0.5), (Rgb{33, 145, 140}));
    EXPECT_EQ(viridis(1.0), (Rgb{253, 231, 37}));
    // Perceptual: the lightness rises with the count, so brighter means more
    // (sampled coarser than the 8-bit rounding of neighbouring colours).
    double previous = -1.0;
    for (int i = 0; i <= 64; ++i) {
        const double y = luminance(viridis(i / 64.0));
        EXPECT_GT(y, previous) << i;
        previous = y;
    }
}

TEST(Viridis, ClampsPositionsOutsideTheMap) {
    EXPECT_EQ(viridis(-3.0), viridis(0.0));
    EXPECT_EQ(viridis(7.0), viridis(1.0));
    // NaN fails every comparison, so a clamp has to treat it on purpose to land at the start.
    EXPECT_EQ(viridis(std::numeric_limits<double>::quiet_NaN()), viridis(0.0));
}

TEST(Normalised, PlacesValuesInTheirRange) {
    EXPECT_DOUBLE_EQ(normalised(15, 10, 20), 0.5);
    EXPECT_DOUBLE_EQ(normalised(5, 10, 20), 0.0);
    EXPECT_DOUBLE_EQ(normalised(25, 10, 20), 1.0);
    // (-2 + 4) / (0 + 4) = 0.5: the range may lie below zero.
    EXPECT_DOUBLE_EQ(normalised(-2, -4, 0), 0.5);
    // Equal bounds would otherwise divide zero by zero.
    EXPECT_DOUBLE_EQ(normalised(7, 7, 7), 0.0);  // a flat image
    EXPECT_DOUBLE_EQ(normalised(std::numeric_limits<double>::quiet_NaN(), 0, 1), 0.0);
}

}  // namespace
}  // namespace orvane::tool

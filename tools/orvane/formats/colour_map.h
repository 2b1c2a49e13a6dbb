// A perceptual colour map (viridis: dark blue through green to yellow, its
// lightness rising steadily), sampled from control points and interpolated.
#pragma once

#include <cstdint>

namespace orvane::tool {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// The colour of position `t` along the map: 0 is the low end, 1 the high end;
// values outside are clamped, NaN gives the low end.
Rgb viridis(double t);

// Where `value` lies between `low` and `high`, clamped to [0, 1]; 0 when the
// range is empty (all values equal) or not a number.
double normalised(double value, double low, double high);

}  // namespace orvane::tool

/*
 * Maps a number to a colour in two independent steps: normalised places a value within a range as
 * 0 to 1, and viridis blends the two control points around such a position. Neither keeps state,
 * and both turn NaN into the low end.
 */
#include "orvane/formats/colour_map.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::tool {

namespace {

struct ControlPoint {
    double red, green, blue;  // 0..1
};

// Nine evenly spaced samples of viridis; linear interpolation between them
// stays within a few levels of the full 256-entry table.
constexpr std::array<ControlPoint, 9> viridisPoints{{
    {0.267004, 0.004874, 0.329415},
    {0.282623, 0.140926, 0.457517},
    {0.229739, 0.322361, 0.545706},
    {0.172719, 0.448791, 0.557885},
    {0.127568, 0.566949, 0.550556},
    {0.157851, 0.683765, 0.501686},
    {0.369214, 0.788888, 0.382914},
    {0.678489, 0.863742, 0.189503},
    {0.993248, 0.906157, 0.143936},
}};

uint8_t toByte(double channel) { return static_cast<uint8_t>(std::lround(channel * 255.0)); }

}  // namespace

Rgb viridis(double t) {
    if (!(t > 0.0)) t = 0.0;  // also catches NaN
    if (t > 1.0) t = 1.0;
    const double position = t * static_cast<double>(viridisPoints.size() - 1);
    // Capped at 7 so that t = 1 blends points 7 and 8 with fraction 1 instead of reading past the
    // table. For t = 0.3 the position is 2.4: point 2, fraction 0.4.
    const std::size_t lower = std::min(static_cast<std::size_t>(position), viridisPoints.size() - 2);
    const double fraction = position - static_cast<double>(lower);
    const ControlPoint &a = viridisPoints[lower];
    const ControlPoint &b = viridisPoints[lower + 1];
    const auto mix = [fraction](double from, double to) { return from + (to - from) * fraction; };
    return {toByte(mix(a.red, b.red)), toByte(mix(a.green, b.green)), toByte(mix(a.blue, b.blue))};
}

double normalised(double value, double low, double high) {
    // Written as a negation so that a NaN bound is caught too.
    if (!(high > low) || std::isnan(value)) return 0.0;
    const double t = (value - low) / (high - low);
    return t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
}

}  // namespace orvane::tool

// The blinking scene: three regions of the array whose pixels blink on and
// off, each pixel on its own, with correlation times of 10, 100 and 1000
// frame periods, over the ambient light. A check of measured correlation
// times against a known truth: a pixel's intensity is a + b s(n) with s a
// two-state process (photon_counts.h), so g(lag) - 1 of a region's pixel is
// (b^2 / 4) e^(-lag / T) (1 - lag / epoch) / (a + b / 2)^2 at lags of
// one frame period or more.
#include "scenes.h"

namespace vcam {
namespace {

struct Region {
    uint32_t firstRow, rows, firstColumn, columns;
    double correlationFrames;
};

// Rows 24..39; columns 0..9, 11..20, 22..31.
constexpr Region kRegions[] = {{24, 16, 0, 10, 10}, {24, 16, 11, 10, 100}, {24, 16, 22, 10, 1000}};
constexpr double kOnRate = 2.0e6;  // counts per second of a pixel switched on, fully open gate

}  // namespace

SceneLight blinkingRegionsLight(uint32_t pixels) {
    SceneLight light;
    light.steadyRate.assign(pixels, 0.0);
    light.switchingRate.assign(pixels, 0.0);
    light.process.assign(pixels, -1);
    for (uint32_t p = 0; p < pixels; ++p) {
        const uint32_t row = p / 32, column = p % 32;
        for (const Region &r : kRegions) {
            if (row < r.firstRow || row >= r.firstRow + r.rows || column < r.firstColumn ||
                column >= r.firstColumn + r.columns) {
                continue;
            }
            light.switchingRate[p] = kOnRate;
            light.process[p] = static_cast<int32_t>(light.processFrames.size());
            light.processFrames.push_back(r.correlationFrames);
        }
    }
    return light;
}

}  // namespace vcam

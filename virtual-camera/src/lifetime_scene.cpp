/*
 * Computes the photon rate one pixel sends through a gate: uniform ambient light plus, inside a
 * region, one or two exponential decays. The gate becomes a share of the period or of the
 * integration, and for a fine gate each decay is integrated over the wrapped window. Everything is
 * constant tables and pure functions, so calls need no order.
 */
#include "lifetime_scene.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace vcam {
namespace {

constexpr double kPeriodBins = 1000;  // the 20 ns gate period in bins of 20 ps
constexpr double kBinNs = 0.02;

struct Component {
    double share;  // of the region's rate
    double lifetimeNs;
};

struct Region {
    uint32_t firstRow, lastRow, firstColumn, lastColumn;
    Component components[2];
    uint32_t componentCount;
};

constexpr Region kRegions[] = {
    {4, 27, 2, 13, {{1.0, 1.0}, {0, 0}}, 1},
    {4, 27, 18, 29, {{1.0, 2.5}, {0, 0}}, 1},
    {36, 59, 2, 13, {{1.0, 4.0}, {0, 0}}, 1},
    {36, 59, 18, 29, {{0.5, 1.0}, {0.5, 4.0}}, 2},
};

const Region *regionOf(uint32_t pixel) {
    const uint32_t row = pixel / 32;
    const uint32_t column = pixel % 32;
    for (const Region &r : kRegions)
        if (row >= r.firstRow && row <= r.lastRow && column >= r.firstColumn && column <= r.lastColumn) return &r;
    return nullptr;
}

// Share of a periodic decay of `lifetime` bins (pulse at bin 0) inside
// [start, start + width).
double periodicDecayShare(double start, double width, double lifetime) {
    width = std::clamp(width, 0.0, kPeriodBins);
    // Normalising to one period accounts for the tails of all earlier pulses, so a window of the
    // full period gives exactly 1.
    const double norm = 1 - std::exp(-kPeriodBins / lifetime);
    const auto cdf = [&](double t) { return (1 - std::exp(-t / lifetime)) / norm; };
    double a = std::fmod(start, kPeriodBins);
    // fmod keeps the sign of its argument: a start of -100 becomes bin 900 here.
    if (a < 0) a += kPeriodBins;
    if (a + width <= kPeriodBins) return cdf(a + width) - cdf(a);
    // The window crosses the period's end: start 900 and width 300 take bins 900 to 1000 plus 0 to
    // 200.
    return (1 - cdf(a)) + cdf(a + width - kPeriodBins);
}

}  // namespace

double lifetimeSceneRate(uint32_t pixel, const GateSetting &gate, uint32_t integration) {
    const Region *region = regionOf(pixel);
    double ambientShare = 1;
    double coarseShare = 1;
    double width = kPeriodBins;
    if (gate.mode == GateSetting::Fine) {
        width = std::clamp(static_cast<double>(gate.end - gate.shift + 500), 0.0, kPeriodBins);
        ambientShare = width / kPeriodBins;
    } else if (gate.mode == GateSetting::Coarse) {
        // Cycles 100 to 300 of an integration of 400 give 0.5; the max avoids a division by zero.
        coarseShare = std::clamp(static_cast<double>(gate.coarseStop - gate.coarseStart) / std::max(1u, integration),
                                 0.0, 1.0);
        ambientShare = coarseShare;
    }
    double rate = kLifetimeSceneAmbientRate * ambientShare;
    if (region == nullptr) return rate;
    // The unused second component must not be visited: its lifetime of 0 would give 0/0 for a
    // window starting at bin 0.
    for (const Component &c : std::span(region->components, region->componentCount)) {
        const double share = gate.mode == GateSetting::Fine
                                 ? periodicDecayShare(gate.shift, width, c.lifetimeNs / kBinNs)
                                 : coarseShare;
        rate += kLifetimeSceneRegionRate * c.share * share;
    }
    return rate;
}

double lifetimeSceneTotalRate(uint32_t pixel) {
    return kLifetimeSceneAmbientRate + (regionOf(pixel) != nullptr ? kLifetimeSceneRegionRate : 0.0);
}

}  // namespace vcam

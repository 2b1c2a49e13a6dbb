/*
 * Projects a pixel's counts over the gate positions onto one cosine and one sine of the excitation
 * period and divides by their total, giving a point in the complex plane. summedPhasor pools
 * pixels into one such point, phasorCalibration turns a point and its known lifetime into a
 * modulus and an angle, and phasorMaps applies these pixel by pixel. No state outlasts a call.
 */
#include "processing/phasor.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "processing/lifetime_fit.h"

namespace orvane {
namespace {

constexpr double kOmega = 2 * std::numbers::pi / kExcitationPeriodBins;  // per bin

struct Harmonic {
    std::vector<double> cosine, sine;
};

Harmonic harmonicOf(std::span<const double> positions) {
    Harmonic h;
    h.cosine.resize(positions.size());
    h.sine.resize(positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
        h.cosine[k] = std::cos(kOmega * positions[k]);
        h.sine[k] = std::sin(kOmega * positions[k]);
    }
    return h;
}

}  // namespace

bool coversPeriod(std::span<const double> positions) {
    const size_t steps = positions.size();
    // Two positions half a period apart cannot tell the harmonic from its mirror image, so three
    // is the least.
    if (steps < 3) return false;
    for (size_t k = 1; k < steps; ++k)
        if (!(positions[k] > positions[k - 1])) return false;
    const double gap = (positions.back() - positions.front()) / static_cast<double>(steps - 1);
    // With a period of 1000 bins, 50 positions 20 apart give 20 x 50 = 1000 and pass; 49 give 980,
    // off by more than half a gap, and fail.
    return std::abs(gap * static_cast<double>(steps) - kExcitationPeriodBins) <= gap / 2;
}

std::complex<double> lifetimePhasor(double lifetimeBins) {
    // The minus sign puts decays at positive s: omega tau = 1 gives 1 / (1 - i) = 0.5 + 0.5i.
    return 1.0 / std::complex<double>(1.0, -kOmega * lifetimeBins);
}

std::optional<std::complex<double>> summedPhasor(const GateScan &scan, std::span<const uint8_t> mask) {
    const Harmonic h = harmonicOf(scan.positions);
    double total = 0, re = 0, im = 0;
    for (uint32_t k = 0; k < scan.steps(); ++k) {
        double image = 0;
        for (size_t p = 0; p < scan.pixels(); ++p)
            if (mask.empty() || mask[p] != 0) image += scan.count(k, p);
        total += image;
        re += image * h.cosine[k];
        im += image * h.sine[k];
    }
    if (!(total > 0)) return std::nullopt;
    return std::complex<double>(re / total, im / total);
}

PhasorCalibration phasorCalibration(std::complex<double> measured, double lifetimeBins) {
    // measured is the divisor and must not be zero.
    const std::complex<double> factor = lifetimePhasor(lifetimeBins) / measured;
    return {std::abs(factor), std::arg(factor)};
}

void phasorMaps(const GateScan &scan, const PhasorCalibration &calibration, double minCounts, uint32_t threads,
                const PhasorMaps &maps) {
    const Harmonic h = harmonicOf(scan.positions);
    const std::complex<double> factor = std::polar(calibration.modulation, calibration.phase);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    forEachShare(scan.pixels(), threads, [&](size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
            double total = 0, re = 0, im = 0;
            bool saturated = false;
            for (uint32_t k = 0; k < scan.steps(); ++k) {
                const double n = scan.count(k, p);
                total += n;
                re += n * h.cosine[k];
                im += n * h.sine[k];
                saturated = saturated || scan.saturatedAt(k, p);
            }
            // The first test drops an empty pixel even when minCounts is 0.
            const bool few = !(total > 0) || total < minCounts;
            const std::complex<double> z = few || saturated ? std::complex<double>(kNaN, kNaN)
                                                            : std::complex<double>(re / total, im / total) * factor;
            if (!maps.g.empty()) maps.g[p] = z.real();
            if (!maps.s.empty()) maps.s[p] = z.imag();
            if (!maps.intensity.empty()) maps.intensity[p] = total;
            // Saturation takes precedence over a low count. The intensity is written even where g
            // and s are NaN.
            if (!maps.flags.empty()) maps.flags[p] = saturated ? kSaturated : few ? kFewCounts : 0;
        }
    });
}

}  // namespace orvane

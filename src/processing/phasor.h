// Phasor coordinates of a gate scan that covers the 20 ns excitation period
// (processing/gate_scan.h), at its first harmonic (omega = 2 pi / 1000 bins):
//     g = sum(n_k cos(omega s_k)) / sum(n_k),  s = sum(n_k sin(omega s_k)) / sum(n_k)
// over every position s_k the camera delivered.
//
// What the camera records is the decay convolved with the gate (a window of
// W bins), the instrument's response and the delay of the pulse; by the
// convolution theorem each multiplies the decay's phasor by one complex
// factor of the instrument. A reference of known lifetime tau, whose decay's
// phasor is 1 / (1 - i omega tau), measures that factor; the calibration
// divides it out of every pixel: z' = z x modulation x exp(i phase). The
// factor holds for the gate width and positions it was measured with.
// Single-lifetime pixels then lie on the universal semicircle
// (g - 1/2)^2 + s^2 = 1/4, mixtures on the chord between their components.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>

#include "processing/gate_scan.h"

namespace orvane {

struct PhasorCalibration {
    double modulation = 1;
    double phase = 0;  // radians
};

// True when the positions step evenly through one period: steps x the mean
// gap is the period within half a gap.
bool coversPeriod(std::span<const double> positions);

// The phasor of a single exponential decay of `lifetimeBins`.
std::complex<double> lifetimePhasor(double lifetimeBins);

// The phasor of the counts of the pixels where mask is nonzero (all pixels
// for an empty mask), summed; nothing when they hold no count.
std::optional<std::complex<double>> summedPhasor(const GateScan &scan, std::span<const uint8_t> mask);

// The calibration that moves `measured` onto the phasor of `lifetimeBins`.
PhasorCalibration phasorCalibration(std::complex<double> measured, double lifetimeBins);

// Per-pixel g and s (calibrated) and the pixel's counts over the scan; a
// pixel with fewer than minCounts counts (or none) gets NaN and flag
// kFewCounts of processing/lifetime_fit.h. Empty outputs are skipped.
struct PhasorMaps {
    std::span<double> g;
    std::span<double> s;
    std::span<double> intensity;
    std::span<uint32_t> flags;
};
void phasorMaps(const GateScan &scan, const PhasorCalibration &calibration, double minCounts, uint32_t threads,
                const PhasorMaps &maps);

}  // namespace orvane

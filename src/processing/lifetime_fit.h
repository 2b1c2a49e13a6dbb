// Per-pixel fluorescence lifetimes of a gate scan (processing/gate_scan.h):
// the maximum-likelihood fit of the decay and the rapid two-sum estimate.
//
// Over the window's positions s_0..s_{m-1} (offsets d_k = s_k - s_0) a
// pixel's counts n_k are Poisson with mean
//     lambda_k = A exp(-d_k / tau) + B        (B = 0 without background),
// and the fit maximises sum(n_k ln lambda_k - lambda_k) over A > 0, tau > 0,
// B >= 0: Levenberg-Marquardt steps on the Fisher information from a start
// the three-sum estimate gives (below), each step kept only when the
// likelihood grows (near the optimum, full steps while the decrement
// shrinks). The lifetime's uncertainty is the square root of its entry in
// the inverse Fisher information of every fitted parameter at the
// optimum (B's too where it ended at 0); the goodness of
// fit the reduced chi-square sum((n_k - lambda_k)^2 / lambda_k) / (m - p).
//
// The rapid estimate splits the window in two halves of h positions (an
// odd last one left out): tau = D / ln(S0 / S1), with S0, S1 the halves'
// sums and D the mean offset between them. It ignores the background.
// The start of the fit takes three such sums S0, S1, S2, for which the
// background cancels: exp(-D / tau) = (S1 - S2) / (S0 - S1).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "processing/gate_scan.h"

namespace orvane {

// What a pixel's result says beside its numbers (the values of orvane.h's
// ORVANE_LIFETIME_* flags).
inline constexpr uint32_t kFewCounts = 1;     // the window holds fewer counts than asked: not fitted
inline constexpr uint32_t kNoFit = 2;         // no decay to fit (its error above the lifetime), or no convergence
inline constexpr uint32_t kOutsideRange = 4;  // the lifetime came out outside kMin..kMaxLifetimeBins
inline constexpr uint32_t kSaturated = 8;     // a count of the window clipped at the counter's top: not fitted

inline constexpr double kMaxLifetimeBins = 5000;  // 100 ns

// The window's offsets and what the decay's terms need of them: the
// distinct gaps between neighbours, so exp(-d_k / tau) takes one exp per
// distinct gap (one for an even scan) and a product per position.
class DecayGrid {
  public:
    explicit DecayGrid(std::span<const double> positions);
    std::span<const double> offsets() const { return offsets_; }
    size_t size() const { return offsets_.size(); }
    // e[k] = exp(-d_k / tau) for every offset.
    void terms(double tau, std::span<double> e) const;
    // The smallest lifetime reported: a twentieth of the mean gap.
    double minLifetime() const { return minLifetime_; }

  private:
    static constexpr size_t kMaxGaps = 16;
    std::vector<double> offsets_;
    std::vector<double> gaps_;
    std::vector<uint8_t> gapOf_;  // k >= 1: the gap from k - 1 to k
    double minLifetime_ = 0;
};

struct DecayFit {
    double lifetime = 0;  // bins
    double lifetimeError = 0;
    double amplitude = 0;
    double background = 0;
    double chiSquare = 0;
    uint32_t flags = 0;
};

// The maximum-likelihood fit of one pixel's window counts (grid.size()
// values). Pixels with fewer than minCounts counts (or none) get
// kFewCounts; any flag leaves the numbers NaN.
DecayFit fitDecay(std::span<const double> counts, const DecayGrid &grid, bool background, double minCounts);

// The rapid estimate of one pixel, bins; NaN with a flag in *flags.
double rapidLifetime(std::span<const double> counts, const DecayGrid &grid, double minCounts, uint32_t &flags);

struct LifetimeOptions {
    ScanWindow window;
    double minCounts = 0;
    bool background = true;
    uint32_t threads = 1;
};

// Per-pixel outputs, each empty or scan.pixels() long; lifetimes in ns,
// amplitude and background in counts per position.
struct LifetimeMaps {
    std::span<double> lifetimeNs;
    std::span<double> lifetimeErrorNs;
    std::span<double> amplitude;
    std::span<double> background;
    std::span<double> chiSquare;
    std::span<double> rapidLifetimeNs;
    std::span<uint32_t> flags;
};

// Fits every pixel (fit = false: only the rapid estimate, with its flags);
// a pixel saturated at a position of the window gets NaN and kSaturated.
void lifetimeMaps(const GateScan &scan, const LifetimeOptions &options, const LifetimeMaps &maps, bool fit);

}  // namespace orvane

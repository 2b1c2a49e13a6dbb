// The multi-tau correlator's lag layout and normalisation, shared by the
// exported correlator (CorrChannels) and correlation imaging, which runs the
// same arithmetic for many pixels at once.
//
// Lags, in samples: level 0 has 16 channels at lags 1..16; level k >= 1 sums
// bins of w = 2^k samples and has 8 channels at lags w x (9..16). L levels
// give 8 L + 8 channels, level 0's first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "orvane.h"

namespace orvane {

inline constexpr int32_t kMaxCorrelatorLevels = 32;  // bins of up to 2^31 samples
inline constexpr uint32_t kLevel0Channels = 16;
inline constexpr uint32_t kLevelChannels = 8;

constexpr bool validCorrelatorLevels(int32_t levels) { return levels >= 1 && levels <= kMaxCorrelatorLevels; }
constexpr uint32_t multiTauChannelCount(int32_t levels) { return kLevelChannels * static_cast<uint32_t>(levels) + 8u; }

// Turns the product sums of one trace of N samples into g(tau) in place and
// writes the lag times: G[i] /= (m x w x norm) with m = N - lag while that is
// at least 1, else 1, and tau[i] = lag x dt. `G` and `tau` hold
// multiTauChannelCount(levels) entries.
void normalizeMultiTau(std::span<double> G, int32_t levels, double *tau, uint32_t N, double norm, double dt);

}  // namespace orvane

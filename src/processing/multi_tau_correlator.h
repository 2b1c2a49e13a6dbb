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
constexpr size_t multiTauLineLength(size_t level) { return level == 0 ? kLevel0Channels : kLevelChannels; }

// Channel i (level 0's first): its bin width w in samples and its lag less
// one bin width, lag - w. In 64 bits: the last of 32 levels has bins of 2^31.
struct MultiTauChannel {
    int64_t binWidth;
    int64_t lagLessWidth;
};
constexpr MultiTauChannel multiTauChannel(size_t i) {
    if (i < kLevel0Channels) return {1, static_cast<int64_t>(i)};
    const size_t level = 1 + (i - kLevel0Channels) / kLevelChannels;
    const auto w = int64_t{1} << level;
    // Level k starts at lag 9 w, so its first channel has lag - w = 8 w.
    return {w, w * static_cast<int64_t>(kLevelChannels + (i - kLevel0Channels) % kLevelChannels)};
}
static_assert(multiTauChannel(15).lagLessWidth == 15 && multiTauChannel(16).lagLessWidth == 16 &&
              multiTauChannel(23).lagLessWidth == 30 && multiTauChannel(24).lagLessWidth == 32);

// True when a trace of `samples` samples holds a pair of whole bins of
// channel i's width as far apart as its lag: the channels no pair reaches
// sum no product, and their g(tau) is no measurement. With lag = w x j, a
// pair needs samples / w >= j + 1.
constexpr bool multiTauLagReached(size_t i, uint64_t samples) {
    const MultiTauChannel channel = multiTauChannel(i);
    const auto width = static_cast<uint64_t>(channel.binWidth);
    return samples / width >= static_cast<uint64_t>(channel.lagLessWidth) / width + 2;
}
static_assert(multiTauLagReached(15, 17) && !multiTauLagReached(15, 16) && multiTauLagReached(16, 20) &&
              !multiTauLagReached(16, 19));

// Turns the product sums of one trace of N samples into g(tau) in place and
// writes the lag times: G[i] /= (m x w x norm) with m = N - lag while that is
// at least 1, else 1, and tau[i] = lag x dt. `G` and `tau` hold
// multiTauChannelCount(levels) entries.
void normalizeMultiTau(std::span<double> G, int32_t levels, double *tau, uint32_t N, double norm, double dt);

}  // namespace orvane

#include "processing/multi_tau_correlator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_stdout.h"

namespace orvane {
namespace {

// Lets a failed ASSERT leave a test without leaking the correlator. unique_ptr does not call the
// deleter for a null pointer, so a refused construction needs no special case.
struct CorrelatorDeleter {
    void operator()(CorrChannels *c) const { DestrCorrChannels(c); }
};
using Correlator = std::unique_ptr<CorrChannels, CorrelatorDeleter>;

Correlator makeCorrelator(int32_t levels) { return Correlator(ConstrCorrChannels(levels)); }

std::vector<int32_t> randomTrace(size_t n, uint32_t seed, int32_t maxValue) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(0, maxValue);
    std::vector<int32_t> trace(n);
    for (int32_t &x : trace) x = value(random);
    return trace;
}

// Lag in samples of channel i.
uint64_t lagOf(size_t i) {
    if (i < kLevel0Channels) return i + 1;
    const size_t level = 1 + (i - kLevel0Channels) / kLevelChannels, j = (i - kLevel0Channels) % kLevelChannels;
    // Level 0 has lags 1 to 16. Channel 16 is the first of level 1, with lag 2 x 9 = 18, and
    // channel 31 the last of level 2, with lag 4 x 16 = 64. Each lag is a multiple of its level's
    // bin width.
    return (uint64_t{1} << level) * (9 + j);
}

// The sums by their definition: level 0 adds x(t) x(t - lag) at every t;
// level k adds S(t) S(t - lag) whenever t + 1 is a multiple of w = 2^k, S(t)
// being the sum of the w samples ending at t (samples before the start are 0).
std::vector<double> directSums(const std::vector<int32_t> &x, int32_t levels) {
    std::vector<double> G(multiTauChannelCount(levels), 0.0);
    // The arguments are signed because t - lag goes below zero near the start of the trace, where
    // samples count as 0.
    const auto binSum = [&x](int64_t end, int64_t w) {
        double s = 0;
        for (int64_t t = end - w + 1; t <= end; ++t) s += t >= 0 ? x[static_cast<size_t>(t)] : 0;
        return s;
    };
    for (size_t i = 0; i < G.size(); ++i) {
        const auto lag = static_cast<int64_t>(lagOf(i));
        const int64_t w = i < kLevel0Channels ? 1 : int64_t{1} << (1 + (i - kLevel0Channels) / kLevelChannels);
        if (i >= kLevel0Channels + kLevelChannels * static_cast<size_t>(levels - 1)) continue;  // past the last level
        // Only complete bins count: with 37 samples and w = 2, t runs 1, 3, ... 35 and the last
        // sample enters no level 1 sum. As lag is a multiple of w, both factors are sums over bins
        // of the same grid.
        for (int64_t t = w - 1; t < static_cast<int64_t>(x.size()); t += w) G[i] += binSum(t, w) * binSum(t - lag, w);
    }
    return G;
}

TEST(MultiTauCorrelator, SumsMatchTheirDefinitionAtEveryLevel) {
    struct Case {
        int32_t levels;
        size_t samples;
        int32_t maxValue;
    };
    // Integer samples keep every sum exact, so the comparison is exact too.
    for (const Case c : {Case{1, 40, 9}, Case{2, 37, 9}, Case{3, 200, 255}, Case{5, 1001, 65535}, Case{8, 3000, 3},
                         Case{12, 5000, 1}}) {
        SCOPED_TRACE("levels " + std::to_string(c.levels) + ", samples " + std::to_string(c.samples));
        const std::vector<int32_t> trace = randomTrace(c.samples, 7 + c.levels, c.maxValue);
        Correlator correlator = makeCorrelator(c.levels);
        ASSERT_EQ(CheckMemCorrChannels(correlator.get()), 1);
        for (int32_t x : trace) MultiTauCorr(x, correlator.get());
        // Levels whose lags exceed the trace must still be 0. With 12 levels and 5000 samples the
        // widest bin is 2048 samples and its shortest lag 2048 x 9 = 18432.
        const std::vector<double> expected = directSums(trace, c.levels);
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(correlator->G[i], expected[i]) << "channel " << i;
    }
}

TEST(MultiTauCorrelator, AlternatingOnesCorrelateAtEvenLagsOnly) {
    Correlator c = makeCorrelator(2);
    for (int i = 0; i < 100; ++i) MultiTauCorr(i % 2 == 0 ? 1 : 0, c.get());
    EXPECT_EQ(c->G[0], 0.0);   // lag 1
    EXPECT_EQ(c->G[1], 49.0);  // lag 2: 50 ones, 49 pairs two apart
    EXPECT_EQ(c->G[2], 0.0);   // lag 3
}

TEST(MultiTauCorrelator, ClearStartsTheNextTraceAfresh) {
    const std::vector<int32_t> first = randomTrace(500, 1, 50), second = randomTrace(300, 2, 50);
    Correlator reused = makeCorrelator(4), fresh = makeCorrelator(4);
    for (int32_t x : first) MultiTauCorr(x, reused.get());
    // The first trace ends in the middle of a bin: 500 samples are 62 level 3 bins of 8 and 4
    // samples more. Without a full clear that remainder would shift every later bin of the level.
    CorrChannels_Clear(reused.get());
    for (int32_t x : second) {
        MultiTauCorr(x, reused.get());
        MultiTauCorr(x, fresh.get());
    }
    for (size_t i = 0; i < multiTauChannelCount(4); ++i) EXPECT_EQ(reused->G[i], fresh->G[i]);
    // These hold the bins still waiting for their second half, which G alone doesn't show.
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(reused->Zi[k], fresh->Zi[k]);
        EXPECT_EQ(reused->conti[k], fresh->conti[k]);
    }
}

// Both ends of the accepted range and their outer neighbours are tried; a refused count gives a
// null pointer, which CheckMemCorrChannels() answers with 0.
TEST(MultiTauCorrelator, LevelCountsOutsideOneToThirtyTwoAreRefused) {
    for (int32_t levels : {0, -1, 33, 1 << 30}) EXPECT_EQ(ConstrCorrChannels(levels), nullptr) << levels;
    EXPECT_EQ(CheckMemCorrChannels(nullptr), 0);
    for (int32_t levels : {1, 32}) {
        Correlator c = makeCorrelator(levels);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(CheckMemCorrChannels(c.get()), 1);
        EXPECT_EQ(c->levelCount, levels);
    }
}

// NormalizeG on sums of 1: every G becomes 1 / divisor, so the divisors show.
struct Normalized {
    std::vector<double> G, tau;
};
// Returns copies, since the correlator is destroyed on return. The -7 prefilled into tau can't be
// mistaken for a lag time, which is never negative.
Normalized normalizeOnes(int32_t levels, uint32_t N, double norm, double dt) {
    Correlator c = makeCorrelator(levels);
    const size_t channels = multiTauChannelCount(levels);
    std::fill_n(c->G, channels, 1.0);
    std::vector<double> tau(channels + 4, -7.0);  // the tail shows any write past the lags
    NormalizeG(c.get(), tau.data(), N, norm, dt);
    return {std::vector<double>(c->G, c->G + channels), tau};
}

TEST(MultiTauCorrelator, NormalizeDividesByTheProductsOfEachLag) {
    struct Case {
        uint32_t N;
        uint64_t lag;
        double divisor;  // before norm
    };
    // N - lag times the bin width while N - lag >= 1, else 1 x the width:
    // N = 22, lag 20 (width 2) keeps N - lag = 2 although it is not above
    // the width.
    for (const Case c : {Case{100, 1, 99}, Case{100, 16, 84}, Case{100, 18, 82 * 2}, Case{100, 64, 36 * 4},
                         Case{100, 72, 28 * 8}, Case{100, 128, 1 * 8}, Case{22, 18, 4 * 2}, Case{22, 20, 2 * 2},
                         Case{22, 22, 1 * 2}, Case{21, 20, 1 * 2}, Case{18, 18, 1 * 2}, Case{17, 16, 1}, Case{16, 16, 1}}) {
        const Normalized n = normalizeOnes(4, c.N, 2.5, 1.0);
        // The search ends only at a match, so each lag in the table must belong to a channel: 16,
        // 18 and 20 do, 17 does not.
        size_t i = 0;
        while (lagOf(i) != c.lag) ++i;
        // For N = 100 and lag 72 the divisor is 28 x 8 = 224, times the norm 2.5 is 560, so G must
        // be 1 / 560.
        EXPECT_EQ(n.G[i], 1.0 / (c.divisor * 2.5)) << "N " << c.N << ", lag " << c.lag;
    }
}

TEST(MultiTauCorrelator, NormalizeOfTooShortTracesStaysFinite) {
    for (uint32_t N : {0u, 1u}) {
        const Normalized n = normalizeOnes(2, N, 1.0, 1.0);
        for (double g : n.G) EXPECT_TRUE(std::isfinite(g)) << "N " << N;
        // N is unsigned, so a plain N - 1 would wrap for N = 0 and give a tiny but still finite G.
        // Expecting exactly 1 shows that the number of products was held at 1.
        EXPECT_EQ(n.G[0], 1.0);
    }
}

TEST(MultiTauCorrelator, LagTimesAreLagsTimesTheSampleTime) {
    const double dt = 1e-5;
    const Normalized three = normalizeOnes(3, 1000, 1.0, dt);
    for (size_t i = 0; i < multiTauChannelCount(3); ++i) EXPECT_DOUBLE_EQ(three.tau[i], static_cast<double>(lagOf(i)) * dt) << i;
    EXPECT_EQ(three.tau[31], 64 * dt);
    for (size_t i = multiTauChannelCount(3); i < three.tau.size(); ++i) EXPECT_EQ(three.tau[i], -7.0);
    // One level: the 16 lags of level 0 and nothing beyond them.
    const Normalized one = normalizeOnes(1, 1000, 1.0, dt);
    EXPECT_EQ(one.tau[15], 16 * dt);
    for (size_t i = 16; i < one.tau.size(); ++i) EXPECT_EQ(one.tau[i], -7.0);
}

TEST(MultiTauCorrelator, PrintShowsLinesAndSums) {
    Correlator c = makeCorrelator(2);
    for (int32_t x : {1, 2, 3}) MultiTauCorr(x, c.get());
    test::StdoutCapture capture;
    CorrChannels_Print(c.get());
    const std::string text = capture.text();
    // The newest sample comes first, and the unused places of the 16 are 0.
    EXPECT_EQ(text.substr(0, text.find('\n')), "ch0 3 2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 ");
    EXPECT_NE(text.find("\nG:\n8 3 0 "), std::string::npos) << text;  // lag 1: 2x1 + 3x2; lag 2: 3x1
    // Samples 1 and 2 have already formed a level 1 bin; the 3 waits in Zi[1] for its partner, and
    // conti[1] counts it.
    EXPECT_NE(text.find("\nZi:\n0 3 \nconti:\n0 1 \n"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane

// Which lags of the multi-tau layout a run reaches: worked out by hand at
// the edges of the levels, the same lags the streaming analysis leaves NaN,
// and the arguments refused without a byte written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "orvane.h"
#include "support/streamed_trace_curve.h"

namespace orvane {
namespace {

constexpr int32_t lagsOf(int32_t levels) { return 8 * levels + 8; }

std::vector<uint8_t> reachedLags(int32_t levels, uint64_t frames) {
    std::vector<uint8_t> reached(static_cast<size_t>(lagsOf(levels)), 2);
    EXPECT_EQ(OrvaneMultiTauLagsReached(levels, frames, reached.data(), lagsOf(levels)), STATUS_OK);
    return reached;
}

// Lag 16 (the last of level 0) needs 17 frames; level 1 pairs bins of 2
// frames at lags 18..32, lag 2 j needing 2 (j + 1) frames; level 2 bins of 4
// at lags 36..64.
TEST(MultiTauLagsReached, ALagIsReachedOnceTwoWholeBinsOfItsLevelLieThatFarApart) {
    struct Case {
        uint64_t frames;
        int32_t lastReached;  // index of the last lag reached, -1: none
    };
    for (const Case c : {Case{0, -1}, Case{1, -1}, Case{2, 0}, Case{16, 14}, Case{17, 15}, Case{19, 15},
                         Case{20, 16}, Case{21, 16}, Case{34, 23}, Case{39, 23}, Case{40, 24}, Case{68, 31},
                         Case{1'000'000'000'000, 39}}) {
        SCOPED_TRACE(c.frames);
        const std::vector<uint8_t> reached = reachedLags(4, c.frames);
        for (int32_t i = 0; i < lagsOf(4); ++i) EXPECT_EQ(reached[static_cast<size_t>(i)], i <= c.lastReached ? 1 : 0) << i;
    }
}

TEST(MultiTauLagsReached, AreTheLagsTheStreamingAnalysisMeasures) {
    constexpr int32_t levels = 12;
    for (const uint32_t frames : {3u, 17u, 40u, 333u, 4096u, 70001u}) {
        SCOPED_TRACE(frames);
        const std::vector<double> curve = test::streamedTraceCurve(levels, frames, 5);
        const std::vector<uint8_t> reached = reachedLags(levels, frames);
        for (size_t i = 0; i < curve.size(); ++i) EXPECT_EQ(reached[i] == 1, !std::isnan(curve[i])) << i;
    }
}

TEST(MultiTauLagsReached, RefusesWithoutWritingAnything) {
    struct Case {
        int32_t levels;
        int32_t count;
        bool array;
        int32_t status;
    };
    for (const Case c : {Case{2, 24, false, ERR_NULL_POINTER}, Case{0, 40, true, ERR_OUT_OF_RANGE},
                         Case{-1, 40, true, ERR_OUT_OF_RANGE}, Case{33, 300, true, ERR_OUT_OF_RANGE},
                         Case{2, 23, true, ERR_OUT_OF_RANGE}, Case{2, -1, true, ERR_OUT_OF_RANGE},
                         Case{32, 263, true, ERR_OUT_OF_RANGE}}) {
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << ", room for " << c.count);
        std::vector<uint8_t> reached(300, 7);
        EXPECT_EQ(OrvaneMultiTauLagsReached(c.levels, 100, c.array ? reached.data() : nullptr, c.count), c.status);
        EXPECT_EQ(reached, std::vector<uint8_t>(300, 7));
    }
    // More room than the layout needs: only its lags are written.
    std::vector<uint8_t> reached(30, 7);
    ASSERT_EQ(OrvaneMultiTauLagsReached(1, 100, reached.data(), 30), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(reached.begin(), reached.begin() + 16), std::vector<uint8_t>(16, 1));
    EXPECT_EQ(std::vector<uint8_t>(reached.begin() + 16, reached.end()), std::vector<uint8_t>(14, 7));
}

}  // namespace
}  // namespace orvane

// The streaming analysis's g(tau) of one pixel that counted `count` in each
// of `frames` frames: NaN exactly at the lags no pair of frames reaches, the
// reference for every other place that marks them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvane.h"

namespace orvane::test {

inline std::vector<double> streamedTraceCurve(int32_t levels, uint32_t frames, uint8_t count = 3) {
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = 1;
    config.imagesPerFrame = 1;
    config.bitsPerPixel = 8;
    config.image = 1;
    config.frameSeconds = 1e-5;
    config.levels = levels;
    OrvaneStreamAnalysis *analysis = nullptr;
    std::vector<double> curve(8 * static_cast<size_t>(levels) + 8);
    EXPECT_EQ(OrvaneStreamAnalysisCreate(&config, &analysis), STATUS_OK);
    const std::vector<uint8_t> counts(frames, count);
    EXPECT_EQ(OrvaneStreamAnalysisFeed(analysis, counts.data(), counts.size()), STATUS_OK);
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(analysis, 1, nullptr, static_cast<int32_t>(curve.size()), curve.data(),
                                              nullptr, 1),
              STATUS_OK);
    OrvaneStreamAnalysisDestroy(analysis);
    return curve;
}

}  // namespace orvane::test

// The exact sums of the streaming statistics: sums of any split of a run's
// frames over several objects add up to those of one object fed them all,
// and the library's conversion of the total gives that object's mean and
// deviation to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "orvane.h"

namespace orvane {
namespace {

// Frees the analysis even when an ASSERT returns early. An Owner that holds an analysis must not
// be copied, since both copies would destroy it.
struct Owner {
    OrvaneStreamAnalysis *analysis = nullptr;
    ~Owner() { OrvaneStreamAnalysisDestroy(analysis); }
};

constexpr uint32_t kPixels = 1024;
constexpr uint32_t kImages = 3;
// Two bytes for each 16-bit pixel: 1024 x 3 x 2 = 6144 bytes a frame.
constexpr size_t kFrameBytes = size_t{kPixels} * kImages * 2;

// Fields not set here stay zero through the braces. The thread count is a parameter so that the
// tests can vary it without changing what is computed.
OrvaneStreamConfig statisticsConfig(uint32_t threads) {
    OrvaneStreamConfig c{};
    c.structBytes = sizeof c;
    c.pixelsPerImage = kPixels;
    c.imagesPerFrame = kImages;
    c.bitsPerPixel = 16;
    c.frameSeconds = 1e-5;
    c.statistics = 1;
    c.threads = threads;
    return c;
}

struct Sums {
    uint64_t frames = 0;
    // Sized and zeroed at once, so a Sums serves both as an output buffer and as the start of a
    // running total. Braces around kPixels would make a vector of one element instead.
    std::vector<uint64_t> values = std::vector<uint64_t>(kPixels), squares = std::vector<uint64_t>(kPixels);
};

Sums sumsOf(OrvaneStreamAnalysis *a, uint32_t image) {
    Sums s;
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function returning
    // void.
    EXPECT_EQ(OrvaneStreamAnalysisSums(a, image, s.values.data(), s.squares.data(), kPixels, &s.frames), STATUS_OK);
    return s;
}

// Compares bit patterns because == would take 0.0 and -0.0 as equal and a NaN as different from
// itself.
void expectSameBits(const std::vector<double> &a, const std::vector<double> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << i;
}

TEST(StreamSums, AnySplitOfTheFramesAddsUpToTheWholeRunsStatisticsBitForBit) {
    // Counts up to 65535 with little spread: the deviation's exact arithmetic matters.
    const uint32_t frames = 1500;
    std::vector<uint8_t> data(frames * kFrameBytes);
    // A fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(27);
    for (size_t i = 0; i < data.size(); i += 2) {
        // Every seventh value is 65533 to 65535 and the rest are 0 to 199. The square of 65535 is
        // 4294836225, so two such squares already overflow 32 bits.
        const uint16_t value = static_cast<uint16_t>((i / 2) % 7 == 0 ? 65535 - random() % 3 : random() % 200);
        std::memcpy(&data[i], &value, 2);
    }
    Owner whole;
    const OrvaneStreamConfig one = statisticsConfig(1);
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&one, &whole.analysis), STATUS_OK);
    ASSERT_EQ(OrvaneStreamAnalysisFeed(whole.analysis, data.data(), data.size()), STATUS_OK);

    // Neighbouring cuts bound the parts, which hold 1, 699, 1 and 799 frames, 1500 in all.
    const std::vector<uint32_t> cuts{0, 1, 700, 701, frames};  // a part of one frame, one of none
    std::vector<Owner> parts(cuts.size() - 1);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        // The parts run with 1, 2, 3 and 1 threads, so the sums must not depend on the thread
        // count either.
        const OrvaneStreamConfig config = statisticsConfig(static_cast<uint32_t>(p % 3 + 1));
        ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &parts[p].analysis), STATUS_OK);
        // Part 1 starts at byte 6144 and is 699 x 6144 = 4294656 bytes long. Cutting at whole
        // frames keeps each part free of a partial frame.
        ASSERT_EQ(OrvaneStreamAnalysisFeed(parts[p].analysis, data.data() + cuts[p] * kFrameBytes,
                                           (cuts[p + 1] - cuts[p]) * kFrameBytes),
                  STATUS_OK);
    }
    // Images are numbered from 1.
    for (uint32_t image = 1; image <= kImages; ++image) {
        SCOPED_TRACE(image);
        Sums total;
        for (const Owner &part : parts) {
            const Sums s = sumsOf(part.analysis, image);
            total.frames += s.frames;
            for (uint32_t p = 0; p < kPixels; ++p) {
                // These are integer additions, so the order and grouping of the parts cannot
                // change the total, as rounding could with doubles.
                total.values[p] += s.values[p];
                total.squares[p] += s.squares[p];
            }
        }
        const Sums all = sumsOf(whole.analysis, image);
        EXPECT_EQ(total.frames, frames);
        EXPECT_EQ(total.values, all.values);
        EXPECT_EQ(total.squares, all.squares);
        std::vector<double> mean(kPixels), deviation(kPixels), wantMean(kPixels), wantDeviation(kPixels);
        ASSERT_EQ(OrvaneStatisticsFromSums(total.frames, total.values.data(), total.squares.data(), kPixels,
                                           mean.data(), deviation.data()),
                  STATUS_OK);
        // The reference comes from the undivided run's own statistics call, not from its sums, so
        // the two routes to the result are compared.
        ASSERT_EQ(OrvaneStreamAnalysisStatistics(whole.analysis, image, wantMean.data(), wantDeviation.data(), kPixels),
                  STATUS_OK);
        expectSameBits(mean, wantMean);
        expectSameBits(deviation, wantDeviation);
    }
}

TEST(StreamSums, CallsAreChecked) {
    Owner statistics, correlation;
    OrvaneStreamConfig config = statisticsConfig(1);
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &statistics.analysis), STATUS_OK);
    config.statistics = 0;
    config.levels = 4;
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &correlation.analysis), STATUS_OK);
    // The non-zero fill, and the 9 below, show that the call really writes its zeros.
    std::vector<uint64_t> values(kPixels, 7), squares(kPixels, 7);
    uint64_t frames = 9;
    // No frame yet: zero sums of zero frames, which add to nothing.
    EXPECT_EQ(OrvaneStreamAnalysisSums(statistics.analysis, 2, values.data(), squares.data(), kPixels, &frames),
              STATUS_OK);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(values, std::vector<uint64_t>(kPixels, 0));
    // Null outputs are accepted here, and the pixel count of 0 that goes with them is not refused.
    EXPECT_EQ(OrvaneStreamAnalysisSums(statistics.analysis, 1, nullptr, nullptr, 0, nullptr), STATUS_OK);
    EXPECT_EQ(OrvaneStreamAnalysisSums(nullptr, 1, values.data(), squares.data(), kPixels, &frames), ERR_NULL_POINTER);
    // Image 4 is one past the last of the three.
    EXPECT_EQ(OrvaneStreamAnalysisSums(statistics.analysis, 4, values.data(), squares.data(), kPixels, &frames),
              ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStreamAnalysisSums(statistics.analysis, 1, values.data(), squares.data(), kPixels - 1, &frames),
              ERR_OUT_OF_RANGE);
    // This analysis was created with statistics off, so it has no sums to give.
    EXPECT_EQ(OrvaneStreamAnalysisSums(correlation.analysis, 1, values.data(), squares.data(), kPixels, &frames),
              ERR_INVALID_OPERATION);

    std::vector<double> mean(kPixels), deviation(kPixels);
    EXPECT_EQ(OrvaneStatisticsFromSums(0, values.data(), squares.data(), kPixels, mean.data(), deviation.data()),
              ERR_OUT_OF_RANGE);
    // 2^32 is one more than a 32-bit frame count can hold.
    EXPECT_EQ(OrvaneStatisticsFromSums(uint64_t{1} << 32, values.data(), squares.data(), kPixels, mean.data(),
                                       deviation.data()),
              ERR_OUT_OF_RANGE);
    // Each of these two calls asks for one result and withholds an input it needs: the values for
    // the mean, then the squares for the deviation.
    EXPECT_EQ(OrvaneStatisticsFromSums(3, nullptr, squares.data(), kPixels, mean.data(), nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStatisticsFromSums(3, values.data(), nullptr, kPixels, nullptr, deviation.data()),
              ERR_NULL_POINTER);
    // A square sum below what the values allow is no run's: refused, not a NaN.
    values.assign(kPixels, 30);
    // Three frames that add up to 30 have a square sum of at least 30 x 30 / 3 = 300, so 1 would
    // make the variance negative.
    squares.assign(kPixels, 1);
    EXPECT_EQ(OrvaneStatisticsFromSums(3, values.data(), squares.data(), kPixels, mean.data(), deviation.data()),
              ERR_OUT_OF_RANGE);
    // 300 is exactly that lower bound, where the variance is zero and must still be accepted.
    squares.assign(kPixels, 300);  // three frames of 10
    ASSERT_EQ(OrvaneStatisticsFromSums(3, values.data(), squares.data(), kPixels, mean.data(), deviation.data()),
              STATUS_OK);
    EXPECT_EQ(mean[0], 10.0);
    EXPECT_EQ(deviation[0], 0.0);
}

}  // namespace
}  // namespace orvane

#include "processing/frame_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

struct Shape {
    uint32_t pixelCount;
    uint32_t counterCount;
    uint32_t frameCount;
    uint32_t bytesPerValue;
};

// Snap data one byte past an aligned address, as after the width byte.
struct SnapData {
    SnapData(Shape l, uint32_t seed) : layout(l), storage(1 + bytes()) {
        std::mt19937 random(seed);
        for (size_t i = 1; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(random());
    }
    size_t bytes() const {
        return static_cast<size_t>(layout.frameCount) * layout.counterCount * layout.pixelCount * layout.bytesPerValue;
    }
    std::span<const uint8_t> span() const { return {storage.data() + 1, bytes()}; }
    SnapView view() const {
        SnapView v;
        v.data = span();
        v.pixelBits = 8 * layout.bytesPerValue;
        v.bytesPerPixel = layout.bytesPerValue;
        v.pixelCount = layout.pixelCount;
        v.frameCount = layout.frameCount;
        v.counterCount = layout.counterCount;
        v.imagesPerFrame = layout.counterCount;
        return v;
    }
    void set(uint32_t frame, uint32_t counter, uint32_t pixel, uint32_t value) {
        const size_t at = 1 + ((static_cast<size_t>(frame) * layout.counterCount + counter - 1) * layout.pixelCount + pixel) *
                                  layout.bytesPerValue;
        storage[at] = static_cast<uint8_t>(value);
        if (layout.bytesPerValue == 2) storage[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    Shape layout;
    Bytes storage;
};

// Pixel by pixel, as the values are defined: start at the pixel's value in
// frame 0 and step one frame at a time until the end of the data.
std::vector<double> referenceMean(const SnapData &snap, uint32_t counter) {
    const Shape l = snap.layout;
    const size_t b = l.bytesPerValue, stride = static_cast<size_t>(l.counterCount) * l.pixelCount * b;
    const std::span<const uint8_t> d = snap.span();
    const double r = 1.0 / l.frameCount;
    std::vector<double> mean(l.pixelCount, 0.0);
    for (size_t p = 0; p < l.pixelCount; ++p) {
        for (size_t at = (counter - 1) * l.pixelCount * b + p * b; at < d.size(); at += stride) {
            mean[p] += b == 2 ? d[at] + 256.0 * d[at + 1] : d[at];
        }
        mean[p] *= r;
    }
    return mean;
}

std::vector<double> referenceDeviation(const SnapData &snap, uint32_t counter, const std::vector<double> &mean) {
    const Shape l = snap.layout;
    const size_t b = l.bytesPerValue, stride = static_cast<size_t>(l.counterCount) * l.pixelCount * b;
    const std::span<const uint8_t> d = snap.span();
    const double f = 1.0 / static_cast<uint32_t>(l.frameCount - 1u);
    std::vector<double> deviation(l.pixelCount, 0.0);
    for (size_t p = 0; p < l.pixelCount; ++p) {
        for (size_t at = (counter - 1) * l.pixelCount * b + p * b; at < d.size(); at += stride) {
            const double x = b == 2 ? d[at] + 256.0 * d[at + 1] : d[at];
            deviation[p] += (x - mean[p]) * (x - mean[p]);
        }
        deviation[p] = std::sqrt(f * deviation[p]);
    }
    return deviation;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class StatisticsPaths : public ::testing::TestWithParam<StatisticsPath> {
  protected:
    void SetUp() override {
        if (!statisticsPathAvailable(GetParam())) GTEST_SKIP() << "processor lacks " << statisticsPathName(GetParam());
    }
};

TEST_P(StatisticsPaths, BitIdenticalToThePixelByPixelSums) {
    const Shape layouts[] = {
        {2048, 3, 37, 2}, {2048, 1, 20, 1}, {1024, 2, 9, 2}, {100, 1, 53, 2}, {7, 1, 11, 1}, {256, 1, 2, 1},
    };
    for (const Shape &l : layouts) {
        const SnapData snap(l, l.pixelCount + l.frameCount);
        for (uint32_t counter = 1; counter <= l.counterCount; ++counter) {
            SCOPED_TRACE(::testing::Message() << "P " << l.pixelCount << " K " << l.counterCount << " N "
                                              << l.frameCount << " B " << l.bytesPerValue << " counter " << counter);
            std::vector<double> mean(l.pixelCount, -1.0), deviation(l.pixelCount, -1.0);
            frameMean(snap.view(), counter, mean, GetParam());
            const std::vector<double> expectedMean = referenceMean(snap, counter);
            EXPECT_TRUE(sameBits(mean, expectedMean));
            frameDeviation(snap.view(), counter, mean, deviation, GetParam());
            EXPECT_TRUE(sameBits(deviation, referenceDeviation(snap, counter, expectedMean)));
        }
    }
}

TEST_P(StatisticsPaths, KnownValues) {
    // Pixel 0 takes 1, 2, 3, 4; pixel 1 is constant; pixel 2 is 65535 in 16-bit.
    SnapData snap({20, 2, 4, 2}, 1);
    const uint32_t sequence[] = {1, 2, 3, 4};
    for (uint32_t f = 0; f < 4; ++f) {
        snap.set(f, 2, 0, sequence[f]);
        snap.set(f, 2, 1, 777);
        snap.set(f, 2, 2, 65535);
    }
    std::vector<double> mean(20), deviation(20);
    frameMean(snap.view(), 2, mean, GetParam());
    frameDeviation(snap.view(), 2, mean, deviation, GetParam());
    EXPECT_EQ(mean[0], 10.0 * 0.25);  // sum times 1/N
    EXPECT_EQ(mean[1], 777.0);
    EXPECT_EQ(mean[2], 65535.0);
    EXPECT_DOUBLE_EQ(deviation[0], std::sqrt(5.0 / 3.0));  // Bessel: divided by N - 1
    EXPECT_EQ(deviation[1], 0.0);
    EXPECT_EQ(deviation[2], 0.0);
}

TEST_P(StatisticsPaths, OneFrameGivesTheFrameAndNaNDeviations) {
    const SnapData snap({64, 1, 1, 1}, 3);
    std::vector<double> mean(64), deviation(64);
    frameMean(snap.view(), 1, mean, GetParam());
    frameDeviation(snap.view(), 1, mean, deviation, GetParam());
    for (size_t p = 0; p < 64; ++p) {
        EXPECT_EQ(mean[p], snap.span()[p]);
        EXPECT_TRUE(std::isnan(deviation[p])) << p;
    }
}

TEST_P(StatisticsPaths, SixteenBitSumsBeyondThirtyTwoBitsStayExact) {
    // 70000 frames of 65535 sum to 4587450000, past what 32 bits hold.
    SnapData snap({16, 1, 70000, 2}, 4);
    std::fill(snap.storage.begin() + 1, snap.storage.end(), 0xFF);
    std::vector<double> mean(16), deviation(16);
    frameMean(snap.view(), 1, mean, GetParam());
    frameDeviation(snap.view(), 1, mean, deviation, GetParam());
    for (size_t p = 0; p < 16; ++p) {
        EXPECT_EQ(mean[p], 65535.0 * 70000.0 * (1.0 / 70000.0));
        EXPECT_EQ(deviation[p], 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, StatisticsPaths,
                         ::testing::Values(StatisticsPath::Plain, StatisticsPath::Sse2, StatisticsPath::Avx2),
                         [](const ::testing::TestParamInfo<StatisticsPath> &path) {
                             return std::string(statisticsPathName(path.param));
                         });

TEST(FrameStatistics, CounterOutsideTheFrameLeavesTheOutputAlone) {
    const SnapData snap({32, 2, 3, 1}, 6);
    std::vector<double> out(32, -1.0);
    frameMean(snap.view(), 0, out);
    frameMean(snap.view(), 3, out);
    frameDeviation(snap.view(), 3, out, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), -1.0), 32);
}

}  // namespace
}  // namespace orvane

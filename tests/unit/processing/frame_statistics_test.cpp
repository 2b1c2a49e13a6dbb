#include "processing/frame_statistics.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/instruction_sets.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

struct Shape {
    uint32_t pixelCount;
    uint32_t counterCount;
    uint32_t frameCount;
    uint32_t bytesPerValue;
};

// Snap data one byte past an aligned address, as after the width byte. The
// data may hold fewer frames than the shape's N.
struct SnapData {
    SnapData(Shape l, uint32_t seed, uint32_t held) : layout(l), heldFrames(held), storage(1 + bytes()) {
        std::mt19937 random(seed);
        for (size_t i = 1; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(random());
    }
    SnapData(Shape l, uint32_t seed) : SnapData(l, seed, l.frameCount) {}
    size_t bytes() const {
        return static_cast<size_t>(heldFrames) * layout.counterCount * layout.pixelCount * layout.bytesPerValue;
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
    uint32_t heldFrames;
    Bytes storage;
};

// The values of one pixel, as the walk is defined: start at the pixel's value
// in frame 0 and step one frame at a time until the end of the data.
std::vector<unsigned long> pixelValues(const SnapData &snap, uint32_t counter, uint32_t pixel) {
    const Shape l = snap.layout;
    const size_t b = l.bytesPerValue, stride = static_cast<size_t>(l.counterCount) * l.pixelCount * b;
    const std::span<const uint8_t> d = snap.span();
    std::vector<unsigned long> values;
    for (size_t at = (counter - 1) * l.pixelCount * b + pixel * b; at < d.size(); at += stride) {
        values.push_back(b == 2 ? d[at] + 256ul * d[at + 1] : d[at]);
    }
    return values;
}

// The values added one by one in doubles, then times 1/N.
std::vector<double> referenceMean(const SnapData &snap, uint32_t counter) {
    std::vector<double> mean(snap.layout.pixelCount, 0.0);
    for (uint32_t p = 0; p < snap.layout.pixelCount; ++p) {
        for (const unsigned long x : pixelValues(snap, counter, p)) mean[p] += static_cast<double>(x);
        mean[p] *= 1.0 / snap.layout.frameCount;
    }
    return mean;
}

// Whether the exact sample deviation of a pixel lies strictly within one ulp
// of `deviation`: the mean is the rational sum / N, and the variance and the
// squares of the neighbouring doubles are compared as rationals (GMP), so
// nothing in the reference rounds.
::testing::AssertionResult withinAnUlpOfExact(const SnapData &snap, uint32_t counter, uint32_t pixel,
                                              double deviation) {
    mpz_class s1 = 0, s2 = 0, m = 0;
    for (const unsigned long x : pixelValues(snap, counter, pixel)) {
        s1 += x;
        s2 += x * x;
        m += 1;
    }
    const mpq_class mean(s1, mpz_class(snap.layout.frameCount));
    const mpq_class variance = (s2 - 2 * mean * s1 + m * mean * mean) / (snap.layout.frameCount - 1);
    if (variance == 0) {
        if (deviation == 0.0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel " << pixel << ": " << deviation << " for an exact 0";
    }
    const mpq_class below(std::nextafter(deviation, 0.0)), above(std::nextafter(deviation, INFINITY));
    if (below * below < variance && variance < above * above) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << pixel << ": " << deviation << " is more than an ulp from "
                                         << std::sqrt(variance.get_d());
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> deviationOn(InstructionSet path, const SnapData &snap, uint32_t counter) {
    std::vector<double> deviation(snap.layout.pixelCount, -1.0);
    frameDeviation(snap.view(), counter, deviation, path);
    return deviation;
}

class StatisticsPaths : public ::testing::TestWithParam<InstructionSet> {
  protected:
    void SetUp() override { test::skipUnlessOwnKernels(GetParam(), statisticsKernelSet); }
};

// Every layout the walk meets: full, half and sub-arrays, pixel counts that
// leave a tail after the vectors, frame counts that leave a tail after the
// groups of frames, data that hold fewer frames than N.
TEST_P(StatisticsPaths, MeanBitIdenticalToTheDoubleSumsAndDeviationWithinAnUlpOfExact) {
    struct Case {
        Shape layout;
        uint32_t heldFrames;
    };
    const Case cases[] = {
        {{2048, 3, 37, 2}, 37}, {{2048, 1, 20, 1}, 20}, {{1024, 2, 9, 2}, 9}, {{100, 1, 53, 2}, 53},
        {{7, 1, 11, 1}, 11},    {{256, 1, 2, 1}, 2},    {{64, 2, 10, 2}, 7},   {{33, 1, 10, 1}, 6},
        {{72, 2, 600, 1}, 600},  // 8-bit sums cross the 16-bit partial sums of 256 frames
    };
    for (const Case &c : cases) {
        const Shape l = c.layout;
        const SnapData snap(l, l.pixelCount + l.frameCount, c.heldFrames);
        for (uint32_t counter = 1; counter <= l.counterCount; ++counter) {
            SCOPED_TRACE(::testing::Message() << "P " << l.pixelCount << " K " << l.counterCount << " N "
                                              << l.frameCount << " held " << c.heldFrames << " B " << l.bytesPerValue
                                              << " counter " << counter);
            std::vector<double> mean(l.pixelCount, -1.0);
            frameMean(snap.view(), counter, mean, GetParam());
            EXPECT_TRUE(sameBits(mean, referenceMean(snap, counter)));
            const std::vector<double> deviation = deviationOn(GetParam(), snap, counter);
            EXPECT_TRUE(sameBits(deviation, deviationOn(InstructionSet::Plain, snap, counter)));
            for (uint32_t p = 0; p < l.pixelCount; ++p) EXPECT_TRUE(withinAnUlpOfExact(snap, counter, p, deviation[p]));
        }
    }
}

// Counts near the top of the range that barely change: the sums of squares
// are huge beside the variance, where subtracting a rounded mean loses most
// digits. 70000 frames also cross the point where the 32-bit partial sums
// are added into the 64-bit ones.
TEST_P(StatisticsPaths, LargeCountsWithTinyVarianceStayWithinAnUlp) {
    struct Scene {
        const char *name;
        Shape layout;
        std::function<uint32_t(uint32_t frame, uint32_t pixel)> value;
    };
    const Scene scenes[] = {
        {"65535 with one frame at 65534", {40, 1, 4096, 2}, [](uint32_t f, uint32_t p) { return f == p ? 65534u : 65535u; }},
        {"65535 and 65534 alternating", {40, 1, 1001, 2}, [](uint32_t f, uint32_t p) { return 65535u - (f + p) % 2; }},
        {"60000 plus one in every 97th frame", {40, 1, 70000, 2},
         [](uint32_t f, uint32_t p) { return 60000u + ((f + p) % 97 == 0); }},
        {"255 with one frame at 254, 8-bit", {40, 1, 70000, 1}, [](uint32_t f, uint32_t p) { return f == p ? 254u : 255u; }},
        {"255 and 0 alternating, 8-bit", {40, 1, 70000, 1}, [](uint32_t f, uint32_t p) { return (f + p) % 2 ? 255u : 0u; }},
        {"65535 with one frame at 0", {40, 1, 3000, 2}, [](uint32_t f, uint32_t p) { return f == 7 * p ? 0u : 65535u; }},
    };
    for (const Scene &scene : scenes) {
        SCOPED_TRACE(scene.name);
        SnapData snap(scene.layout, 0);
        for (uint32_t f = 0; f < scene.layout.frameCount; ++f) {
            for (uint32_t p = 0; p < scene.layout.pixelCount; ++p) snap.set(f, 1, p, scene.value(f, p));
        }
        const std::vector<double> deviation = deviationOn(GetParam(), snap, 1);
        for (uint32_t p = 0; p < scene.layout.pixelCount; ++p) EXPECT_TRUE(withinAnUlpOfExact(snap, 1, p, deviation[p]));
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
    frameDeviation(snap.view(), 2, deviation, GetParam());
    EXPECT_EQ(mean[0], 10.0 * 0.25);  // sum times 1/N
    EXPECT_EQ(mean[1], 777.0);
    EXPECT_EQ(mean[2], 65535.0);
    EXPECT_EQ(deviation[0], std::sqrt(5.0 / 3.0));  // Bessel: divided by N - 1
    EXPECT_EQ(deviation[1], 0.0);
    EXPECT_EQ(deviation[2], 0.0);
}

TEST_P(StatisticsPaths, OneFrameGivesTheFrameAndNaNDeviations) {
    const SnapData snap({64, 1, 1, 1}, 3);
    std::vector<double> mean(64), deviation(64);
    frameMean(snap.view(), 1, mean, GetParam());
    frameDeviation(snap.view(), 1, deviation, GetParam());
    for (size_t p = 0; p < 64; ++p) {
        EXPECT_EQ(mean[p], snap.span()[p]);
        EXPECT_TRUE(std::isnan(deviation[p])) << p;
    }
}

TEST_P(StatisticsPaths, SumsAtTheEndsOfTheRangeStayExact) {
    // 70000 frames of 65535 sum to 4587450000, past what 32 bits hold; the
    // squares of 70000 frames of 255 too. Frames of 0 are the other end:
    // the square sums of 16-bit pairs meet their largest shifted value there.
    for (const uint32_t bytes : {1u, 2u}) {
        for (const uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
            SCOPED_TRACE(::testing::Message() << "B " << bytes << " fill " << int{fill});
            SnapData snap({72, 1, 70000, bytes}, 4);
            std::fill(snap.storage.begin() + 1, snap.storage.end(), fill);
            const double value = fill == 0 ? 0.0 : bytes == 2 ? 65535.0 : 255.0;
            std::vector<double> mean(72), deviation(72);
            frameMean(snap.view(), 1, mean, GetParam());
            frameDeviation(snap.view(), 1, deviation, GetParam());
            for (size_t p = 0; p < 72; ++p) {
                EXPECT_EQ(mean[p], value * 70000.0 * (1.0 / 70000.0));
                EXPECT_EQ(deviation[p], 0.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, StatisticsPaths, test::everyInstructionSet(), test::instructionSetParamName);

TEST(FrameStatistics, CounterOutsideTheFrameLeavesTheOutputAlone) {
    const SnapData snap({32, 2, 3, 1}, 6);
    std::vector<double> out(32, -1.0);
    frameMean(snap.view(), 0, out);
    frameMean(snap.view(), 3, out);
    frameDeviation(snap.view(), 3, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), -1.0), 32);
}

}  // namespace
}  // namespace orvane

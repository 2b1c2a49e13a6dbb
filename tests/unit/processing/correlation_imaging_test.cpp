#include "processing/correlation_imaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "processing/multi_tau_correlator.h"
#include "support/instruction_sets.h"

namespace orvane {
namespace {

// Frames of `counters` images of `pixels` values, one byte past an aligned
// address as after the width byte; counter 2's traces are the ones used.
struct Frames {
    Frames(uint32_t pixels, uint32_t frames, uint32_t bytes, uint32_t seed, uint32_t counters = 2)
        : storage(1 + size_t{frames} * counters * pixels * bytes + 64) {
        std::mt19937 random(seed);
        // Mostly small counts with rare large ones: zero samples and the
        // largest values both occur.
        for (uint8_t &b : storage) b = random() % 16 == 0 ? static_cast<uint8_t>(random()) : random() % 4;
        traces.first = storage.data() + 1 + size_t{pixels} * bytes;  // counter 2
        traces.frameStride = size_t{counters} * pixels * bytes;
        traces.frames = frames;
        traces.pixels = pixels;
        traces.bytesPerValue = bytes;
    }
    std::vector<uint8_t> storage;
    CounterTraces traces;
};

std::vector<double> means(const CounterTraces &traces) {
    std::vector<double> m(traces.pixels, 0.0);
    for (uint32_t p = 0; p < traces.pixels; ++p) {
        for (uint32_t f = 0; f < traces.frames; ++f) m[p] += traces.value(f, p);
        m[p] *= 1.0 / traces.frames;
    }
    return m;
}

// Every lane path gives the curves of the pixel-by-pixel correlator to the
// bit, over vector, group and stretch edges (1024 frames), for 8- and 16-bit
// counts: whole and partial stretches, fewer levels than the first pass
// bins, more vectors than a stretch has frames (2050 pixels in pairs), and
// groups of vectors that end on whole stretches, the last one short.
TEST(CorrelationLanes, MultiTauGivesThePlainCurvesBitForBit) {
    struct Case {
        uint32_t pixels, frames, bytes;
        int32_t levels;
    };
    for (const Case c : {Case{130, 1000, 2, 12}, Case{7, 300, 1, 5}, Case{256, 513, 2, 1}, Case{33, 4100, 2, 32},
                         Case{64, 1, 2, 3}, Case{129, 2048, 1, 9}, Case{2050, 2049, 2, 3},
                         Case{300, 3072, 2, 12}, Case{301, 1100, 1, 11}}) {
        const Frames frames(c.pixels, c.frames, c.bytes, c.pixels + c.frames);
        const std::vector<double> average = means(frames.traces);
        const size_t lags = multiTauChannelCount(c.levels);
        CorrChannels *correlator = ConstrCorrChannels(c.levels);
        std::vector<double> plain(c.pixels * lags), plainTau(lags);
        ASSERT_TRUE(multiTauImage(frames.traces, *correlator, average, 1e-5, plain.data(), plainTau.data(),
                                  InstructionSet::Plain));
        for (InstructionSet path : test::setsWithOwnKernels(correlationKernelSet)) {
            if (path == InstructionSet::Plain) continue;
            SCOPED_TRACE(std::string(instructionSetName(path)) + ": " + std::to_string(c.pixels) + " pixels, " +
                         std::to_string(c.frames) + " frames, " + std::to_string(c.levels) + " levels");
            std::vector<double> curves(c.pixels * lags, -1.0), tau(lags);
            ASSERT_TRUE(multiTauImage(frames.traces, *correlator, average, 1e-5, curves.data(), tau.data(), path));
            for (uint32_t p = 0; p < c.pixels; ++p) {
                ASSERT_EQ(std::memcmp(curves.data() + p * lags, plain.data() + p * lags, 8 * lags), 0) << "pixel " << p;
            }
            EXPECT_EQ(tau, plainTau);
        }
        DestrCorrChannels(correlator);
    }
}

// The FFT lanes reproduce the transform's every operation: the curves of
// the pixel-by-pixel autocorrelation to the bit, for working lengths from 2
// to past one row of the early stages (rows of 2048 points, columns of 1 to
// 16), and lags that end within the first column of the inverse's last
// stages (1, 33, 1024), past one row of it (9000) or take every value.
TEST(CorrelationLanes, FftGivesThePlainCurvesBitForBit) {
    struct Case {
        uint32_t pixels, M, lags, bytes;
    };
    for (const Case c : {Case{9, 2, 2, 2}, Case{16, 4, 3, 1}, Case{17, 8, 8, 2}, Case{24, 64, 10, 2},
                         Case{130, 1024, 100, 2}, Case{5, 4096, 1, 2}, Case{3, 8192, 8192, 2},
                         Case{8, 16384, 33, 2}, Case{10, 32768, 300, 1}, Case{9, 65536, 1024, 2},
                         Case{5, 65536, 9000, 1}}) {
        const Frames frames(c.pixels, c.M + 3, c.bytes, c.M);
        const std::vector<double> average = means(frames.traces);
        std::vector<double> plain(size_t{c.pixels} * c.lags), plainTau(c.lags);
        ASSERT_TRUE(fftImage(frames.traces, c.M, c.lags, average, 1e-5, plain.data(), plainTau.data(),
                             InstructionSet::Plain));
        for (InstructionSet path : test::setsWithOwnKernels(correlationKernelSet)) {
            if (path == InstructionSet::Plain) continue;
            SCOPED_TRACE(std::string(instructionSetName(path)) + ": " + std::to_string(c.pixels) + " pixels, M " +
                         std::to_string(c.M));
            std::vector<double> curves(plain.size(), -1.0), tau(c.lags);
            ASSERT_TRUE(fftImage(frames.traces, c.M, c.lags, average, 1e-5, curves.data(), tau.data(), path));
            for (uint32_t p = 0; p < c.pixels; ++p) {
                ASSERT_EQ(std::memcmp(curves.data() + size_t{p} * c.lags, plain.data() + size_t{p} * c.lags, 8 * c.lags), 0)
                    << "pixel " << p;
            }
        }
    }
}

}  // namespace
}  // namespace orvane

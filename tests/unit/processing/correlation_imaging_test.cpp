#include "processing/correlation_imaging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "processing/correlation_lanes.h"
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

// Every path's stream (the plain one-lane walk included) resumes the walk
// piece by piece: whole stretches, a trace's short last piece, a copy read
// mid-trace and new traces after gaps give the product sums of the
// one-pixel correlator fed each trace anew, to the bit (small counts keep
// every sum an exact integer, so the traces' totals do not depend on the
// order of the additions). Values of 1, 2 and 4 bytes (binned sums), fewer
// pixels than a vector, groups cut short, fewer levels than the first pass
// bins.
TEST(CorrelationLanes, StreamsResumeTheCorrelatorOverStretchesAndGaps) {
    struct Case {
        uint32_t pixels, bytes;
        int32_t levels;
        std::vector<uint32_t> traces;  // frames of each trace, a gap after all but the last
    };
    const Case cases[] = {{130, 2, 12, {2500, 1030, 1}}, {7, 1, 5, {3100}}, {64, 4, 9, {2048, 700}},
                          {300, 2, 3, {1024, 1025}}, {33, 1, 11, {5, 4100}}};
    for (const Case &c : cases) {
        uint32_t frames = 0;
        for (uint32_t n : c.traces) frames += n;
        // Counts of 0..3, now and then one of up to 255 (8 bit) or 65535 (wider).
        std::vector<uint8_t> data(size_t{frames} * c.pixels * c.bytes);
        std::mt19937 random(c.pixels + c.bytes);
        for (size_t i = 0; i < data.size(); i += c.bytes) {
            const auto v = static_cast<uint32_t>(random() % 64 == 0 ? random() % (c.bytes == 1 ? 256 : 65536) : random() % 4);
            for (uint32_t b = 0; b < c.bytes; ++b) data[i + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        const size_t frameBytes = size_t{c.pixels} * c.bytes, lags = multiTauChannelCount(c.levels);
        const auto piece = [&](uint32_t from, uint32_t count) {
            CounterTraces t;
            t.first = data.data() + from * frameBytes;
            t.frameStride = frameBytes;
            t.frames = count;
            t.pixels = c.pixels;
            t.bytesPerValue = c.bytes;
            return t;
        };
        // The correlator's sums over the first `traces` traces, each from a cleared correlator.
        const auto expected = [&](size_t traces) {
            std::vector<double> sums(c.pixels * lags, 0.0);
            CorrChannels *correlator = ConstrCorrChannels(c.levels);
            for (uint32_t p = 0; p < c.pixels; ++p) {
                uint32_t from = 0;
                for (size_t s = 0; s < traces; ++s) {
                    CorrChannels_Clear(correlator);
                    const CounterTraces t = piece(from, c.traces[s]);
                    for (uint32_t f = 0; f < t.frames; ++f) MultiTauCorr(t.value(f, p), correlator);
                    for (size_t i = 0; i < lags; ++i) sums[p * lags + i] += correlator->G[i];
                    from += c.traces[s];
                }
            }
            DestrCorrChannels(correlator);
            return sums;
        };
        const std::vector<double> afterFirst = expected(1), afterAll = expected(c.traces.size());
        for (InstructionSet path : test::setsWithOwnKernels(correlationKernelSet)) {
            SCOPED_TRACE(std::string(instructionSetName(path)) + ": " + std::to_string(c.pixels) + " pixels, " +
                         std::to_string(c.bytes) + " bytes, " + std::to_string(c.levels) + " levels");
            std::unique_ptr<MultiTauStream> stream = laneKernels(path).multiTauStream(c.pixels, c.levels, c.bytes);
            ASSERT_TRUE(stream);
            std::vector<double> sums(c.pixels * lags);
            uint32_t from = 0;
            for (size_t s = 0; s < c.traces.size(); ++s) {
                const uint32_t n = c.traces[s];
                uint32_t start = 0;
                for (; start + kMultiTauStretchFrames <= n; start += kMultiTauStretchFrames) {
                    stream->advance(piece(from + start, kMultiTauStretchFrames), start);
                }
                if (s == 0) {
                    // Read mid-trace: the short last piece goes into a copy, the stream waits.
                    const std::unique_ptr<MultiTauStream> copy = stream->clone();
                    ASSERT_TRUE(copy);
                    copy->advance(piece(from + start, n - start), start);
                    copy->sums(sums.data());
                    ASSERT_EQ(std::memcmp(sums.data(), afterFirst.data(), sums.size() * sizeof(double)), 0);
                }
                stream->advance(piece(from + start, n - start), start);
                stream->restart();
                from += n;
            }
            stream->sums(sums.data());
            for (uint32_t p = 0; p < c.pixels; ++p) {
                ASSERT_EQ(std::memcmp(sums.data() + p * lags, afterAll.data() + p * lags, lags * sizeof(double)), 0)
                    << "pixel " << p;
            }
        }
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

// The streaming analysis against the snap path: snaps of the in-process
// virtual camera fed in random pieces give OrvaneCorrelationImg's curves and
// OrvaneAverageImg's and OrvaneStDevImg's images to the bit; binned pixels
// and gaps against the pixel-by-pixel correlator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/camera_handle.h"
#include "orvane.h"
#include "processing/correlation_imaging.h"
#include "processing/multi_tau_correlator.h"
#include "processing/stream_analysis.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

// 2^23 bytes, so feedInPieces draws its exponents between 0 and 23.
constexpr size_t kMostPiece = size_t{8} << 20;

// Frees the analysis when the scope ends, also when a failed ASSERT returns early from the test.
// The pointer stays null until Create fills it in, and the destructor passes it on to Destroy even
// then.
struct Owner {
    OrvaneStreamAnalysis *analysis = nullptr;
    ~Owner() { OrvaneStreamAnalysisDestroy(analysis); }
};

// A valid starting point that the tests alter field by field: one image of 4096 bytes per frame.
// The fields not set here are 0, which the tests use as "all images" for image and "up to the end"
// for lastPixel.
OrvaneStreamConfig baseConfig() {
    OrvaneStreamConfig c{};
    c.structBytes = sizeof c;
    c.pixelsPerImage = 2048;
    c.imagesPerFrame = 1;
    c.bitsPerPixel = 16;
    c.frameSeconds = 1e-5;
    // Twelve levels give 16 + 11 x 8 = 104 lags, the count that the checks on array room further
    // down rely on.
    c.levels = 12;
    c.statistics = 1;
    return c;
}

// Feeds `data` in pieces of random length, 1 byte to 8 MiB (log-uniform:
// many short pieces, some long enough to hold whole stretches).
void feedInPieces(OrvaneStreamAnalysis *a, const uint8_t *data, size_t bytes, uint32_t seed) {
    std::mt19937_64 random(seed);
    // A uniform exponent makes each doubling of the length equally likely. A uniform length would
    // hardly ever give a piece shorter than a frame.
    std::uniform_real_distribution<double> exponent(0.0, std::log2(static_cast<double>(kMostPiece)));
    for (size_t at = 0; at < bytes;) {
        // The exponent is at least 0, so the truncated length is at least 1 and the loop moves on
        // each time; 2^0.9 = 1.87, for example, gives 1 byte. The minimum cuts the last piece to
        // what is left.
        const size_t piece = std::min(bytes - at, static_cast<size_t>(std::exp2(exponent(random))));
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_EQ(OrvaneStreamAnalysisFeed(a, data + at, piece), STATUS_OK);
        at += piece;
    }
}

// The lags some pair of frames of an n-frame trace reaches: a pair of whole bins of the lag's level.
bool reached(size_t lagIndex, uint64_t n) {
    // lag and width follow the channel layout step by step: indices 0 to 15 are lags 1 to 16 at
    // width 1, index 16 is lag 18 at width 2, index 24 is lag 36 at width 4.
    uint64_t lag = 0, width = 1;
    for (size_t i = 0;; ++i) {
        lag += width;
        // A pair needs the newer bin and the one lag / width bins before it, and samples short of
        // a whole bin do not count. Lag 18 at width 2 needs 9 + 1 = 10 bins: 20 frames reach it,
        // 19 give 9 bins and do not.
        if (i == lagIndex) return n / width >= lag / width + 1;
        // The width doubles after the last index of a level, which is 15, 23, 31 and so on, so the
        // new width already applies to the next step of the lag.
        if (i == 15 || (i > 15 && (i - 15) % 8 == 0)) width *= 2;
    }
}

class StreamAgainstSnap : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so the tests never work on a
    // camera that did not open.
    void SetUp() override { ASSERT_EQ(camera_.status(), STATUS_OK); }
    CameraHandle *h() const { return camera_.handle(); }

    // Takes a snap and returns its images.
    std::vector<uint8_t> snap(uint32_t pixels, uint32_t counters, uint32_t bits, uint32_t frames) {
        // The bit depth is not set directly: it follows from this value, and the check of gotBits
        // below confirms that the snap really has the depth asked for.
        const auto summed = static_cast<uint16_t>(bits == 8 ? 1 : 2);
        // The frame limit comes from the call before: twice.
        for (int i = 0; i < 2; ++i) {
            // Widths below 1024 go through the sub-array call, which takes no counter count, so
            // such cases must use one counter. Otherwise the caller would get a size computed from
            // counters that were never set.
            const int32_t status = pixels < 1024 ? OrvaneSetCameraParSubArray(h(), 1, frames, summed, 0, static_cast<uint16_t>(pixels))
                                                 : OrvaneSetCameraPar(h(), 1, frames, summed, static_cast<uint16_t>(counters), 0,
                                                                      pixels == 1024 ? 1 : 0, 0);
            // EXPECT instead of ASSERT in this function, because ASSERT needs a void return type.
            EXPECT_EQ(status, STATUS_OK);
        }
        // The settings have to be applied before the snap is prepared and acquired, and the buffer
        // is fetched only after that.
        EXPECT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        EXPECT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
        EXPECT_EQ(OrvaneSnapAcquire(h()), STATUS_OK);
        uint8_t *data = nullptr;
        uint32_t gotBits = 0;
        EXPECT_EQ(OrvaneSnapGetImageBuffer(h(), &data, &gotBits), STATUS_OK);
        EXPECT_EQ(gotBits, bits);
        // Copies the images, so the returned data does not depend on the camera's buffer. Starting
        // the product with size_t keeps it from being computed in 32 bits; the first case already
        // takes 2600 x 3 x 2048 x 2 = 31,948,800 bytes.
        return {data, data + size_t{frames} * counters * pixels * (bits / 8)};
    }

    // Members are built in this order and destroyed in reverse, so the virtual camera is there
    // before camera_ and outlives it.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// Every width, counter count and sub-array, one image or all, a pixel
// range, 1, 2 and 4 threads, whole stretches read in place and pieces
// copied: the curves at every lag a pair reaches, the mean and the
// deviation are the snap's to the bit; the other lags are NaN (0 in the snap).
TEST_F(StreamAgainstSnap, CurvesMeanAndDeviationAreTheSnapsBitForBit) {
    struct Case {
        // image counts from 1, with 0 for all counters of the frame.
        uint32_t pixels, counters, bits, frames, image;
        int32_t levels;
        // The range is half open and last = 0 means up to the image's end: 2 and 6 select the four
        // pixels 2 to 5.
        uint32_t first, last, threads;
        bool whole;  // one piece: every whole stretch read where it lies
    };
    // The traces are short for their level counts on purpose, so that both kinds of lag occur.
    // With 2600 frames and 12 levels, index 72 (lag 2304, width 256) needs 10 bins or 2560 frames
    // and is reached; index 73 needs 2816 and is not.
    const Case cases[] = {
        {2048, 3, 16, 2600, 0, 12, 0, 0, 4, false},  {2048, 1, 8, 3100, 1, 5, 0, 0, 1, false},
        {2048, 1, 16, 4100, 1, 12, 0, 0, 2, true},   {2048, 2, 16, 2100, 2, 12, 100, 1900, 4, false},
        {1024, 2, 16, 2100, 0, 12, 0, 0, 2, false},  {1024, 3, 8, 1500, 3, 9, 5, 700, 1, true},
        {100, 1, 16, 5120, 1, 9, 0, 0, 2, false},    {256, 1, 8, 3000, 0, 12, 0, 0, 4, true},
        {7, 1, 16, 1024, 1, 4, 2, 6, 1, false},
    };
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " px, " << c.counters << " counters, " << c.bits << " bit, "
                                        << c.frames << " frames, image " << c.image << ", [" << c.first << ", "
                                        << c.last << "), " << c.threads << " threads");
        const std::vector<uint8_t> images = snap(c.pixels, c.counters, c.bits, c.frames);
        OrvaneStreamConfig config = baseConfig();
        config.pixelsPerImage = c.pixels;
        config.imagesPerFrame = c.counters;
        config.bitsPerPixel = c.bits;
        config.image = c.image;
        config.levels = c.levels;
        config.firstPixel = c.first;
        config.lastPixel = c.last;
        config.threads = c.threads;
        // The snap's lag unit (its first lag is one frame).
        ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, c.levels, 1), STATUS_OK);
        // The snap call takes one counter, so image 0 falls back to counter 1. Only the lag times
        // are used here, and those are compared again for every analysed counter below.
        ASSERT_EQ(OrvaneCorrelationImg(h(), static_cast<uint16_t>(c.image == 0 ? 1 : c.image)), STATUS_OK);
        // Taking the snap's own first lag as the frame time is what allows the lag times to be
        // compared byte for byte later; a constant typed in here could differ in the last bit.
        config.frameSeconds = h()->correlationResult->tau[0];
        Owner owner;
        ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &owner.analysis), STATUS_OK);
        if (c.whole) {
            ASSERT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, images.data(), images.size()), STATUS_OK);
        } else {
            feedInPieces(owner.analysis, images.data(), images.size(), seed++);
        }
        OrvaneStreamInfo info{};
        info.structBytes = sizeof info;
        ASSERT_EQ(OrvaneStreamAnalysisInfo(owner.analysis, &info), STATUS_OK);
        EXPECT_EQ(info.frames, c.frames);
        // The pieces cut through frames but add up to whole ones, so nothing may be left waiting.
        EXPECT_EQ(info.pendingBytes, 0u);
        const uint32_t first = c.first, pixels = c.last == 0 ? c.pixels : c.last - c.first;
        // Fatal, because this count sizes the arrays that the analysis fills below.
        ASSERT_EQ(info.pixels, pixels);
        const size_t lags = multiTauChannelCount(c.levels);
        for (uint32_t counter = 1; counter <= c.counters; ++counter) {
            if (c.image != 0 && counter != c.image) continue;
            SCOPED_TRACE(testing::Message() << "counter " << counter);
            // curves holds one pixel after another, so lag i of pixel p is at p * lags + i.
            std::vector<double> tau(lags), curves(pixels * lags), decay(pixels), mean(pixels), deviation(pixels);
            // Twice: reading leaves the state as it was.
            for (int read = 0; read < 2; ++read) {
                ASSERT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, counter, tau.data(), static_cast<int32_t>(lags),
                                                          curves.data(), decay.data(), pixels),
                          STATUS_OK);
            }
            ASSERT_EQ(OrvaneStreamAnalysisStatistics(owner.analysis, counter, mean.data(), deviation.data(), pixels),
                      STATUS_OK);
            // Recomputes the snap's curves for this counter. The reference to the result is taken
            // after the call, so it refers to this counter's curves and not to those of an earlier
            // one.
            ASSERT_EQ(OrvaneCorrelationImg(h(), static_cast<uint16_t>(counter)), STATUS_OK);
            const CorrelationResult &snapCurves = *h()->correlationResult;
            ASSERT_EQ(std::memcmp(tau.data(), snapCurves.tau.get(), lags * sizeof(double)), 0);
            // The snap functions fill the whole image, while the analysis returns only the chosen
            // range. Hence the full size here and the offset by first in the comparisons.
            std::vector<double> snapMean(c.pixels), snapDeviation(c.pixels);
            ASSERT_EQ(OrvaneAverageImg(h(), snapMean.data(), static_cast<uint16_t>(counter)), STATUS_OK);
            ASSERT_EQ(OrvaneStDevImg(h(), snapDeviation.data(), static_cast<uint16_t>(counter)), STATUS_OK);
            ASSERT_EQ(std::memcmp(mean.data(), snapMean.data() + first, pixels * sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(deviation.data(), snapDeviation.data() + first, pixels * sizeof(double)), 0);
            for (uint32_t p = 0; p < pixels; ++p) {
                const std::span<const double> expected = snapCurves.curve(first + p);
                for (size_t i = 0; i < lags; ++i) {
                    const double got = curves[p * lags + i];
                    if (reached(i, c.frames)) {
                        // Comparing bytes is stricter than ==, which would let 0.0 and -0.0 pass
                        // as equal.
                        ASSERT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0) << "pixel " << p << " lag " << i;
                    } else {
                        ASSERT_TRUE(std::isnan(got)) << "pixel " << p << " lag " << i;
                        ASSERT_EQ(expected[i], 0.0) << "pixel " << p << " lag " << i;
                    }
                }
                const double expectedDecay = decayTime(std::span(curves).subspan(p * lags, lags), tau);
                // NaN is not equal to itself, so whether both are NaN is checked first and the
                // values only when there is one.
                ASSERT_EQ(std::isnan(decay[p]), std::isnan(expectedDecay));
                if (!std::isnan(expectedDecay)) {
                    ASSERT_EQ(decay[p], expectedDecay);
                }
            }
        }
    }
}

// The lags a pair reaches are exactly those whose snap sums grow from 0 on
// a trace of ones: the NaN lags above are the right ones.
TEST(StreamLags, ReachedLagsAreThoseWithProducts) {
    // One correlator takes one more sample per step, so after step n it holds the sums of an
    // n-sample trace. Up to 600 samples show both outcomes: level 5 needs at most 17 x 32 = 544,
    // while level 6 needs at least 10 x 64 = 640 and stays at 0.
    CorrChannels *c = ConstrCorrChannels(7);
    for (uint32_t n = 1; n <= 600; ++n) {
        MultiTauCorr(1, c);
        for (size_t i = 0; i < multiTauChannelCount(7); ++i) ASSERT_EQ(c->G[i] > 0, reached(i, n)) << n << " " << i;
    }
    DestrCorrChannels(c);
}

// Frames of synthetic counts: `images` images of 2048 16-bit values.
std::vector<uint8_t> countFrames(uint32_t frames, uint32_t images, uint32_t seed) {
    std::vector<uint8_t> data(size_t{frames} * images * 2048 * 2);
    std::mt19937 random(seed);
    for (size_t i = 0; i < data.size(); i += 2) {
        // About one value in eight may go up to 59999, the others stay below 40. Sums of 3 x 3
        // pixels can thus reach 539,991, beyond 16 bits.
        const auto v = static_cast<uint32_t>(random() % 8 == 0 ? random() % 60000 : random() % 40);
        // Low byte first, the order in which binnedTrace puts the values together again.
        data[i] = static_cast<uint8_t>(v);
        data[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return data;
}

// A binned image's pixel q over frames [f0, f1) of image `image`.
std::vector<int32_t> binnedTrace(const std::vector<uint8_t> &data, uint32_t images, uint32_t image, uint32_t b,
                                 uint32_t q, uint32_t f0, uint32_t f1) {
    // The image is 32 columns wide, and columns that do not fill a bin are left out: 3 x 3 binning
    // has 10 binned columns and ignores the last two. Pixel q = 25 is then row 2, column 5, and
    // its bin starts at pixel 6 x 32 + 15 = 207. Here image counts from 0, unlike in the
    // configuration.
    const uint32_t columns = 32 / b, row = q / columns, column = q % columns;
    std::vector<int32_t> trace;
    for (uint32_t f = f0; f < f1; ++f) {
        int32_t sum = 0;
        for (uint32_t i = 0; i < b; ++i) {
            for (uint32_t j = 0; j < b; ++j) {
                const size_t p = (row * b + i) * 32 + column * b + j;
                const uint8_t *at = data.data() + ((size_t{f} * images + image) * 2048 + p) * 2;
                sum += at[0] | at[1] << 8;
            }
        }
        trace.push_back(sum);
    }
    return trace;
}

// Binning 2 x 2 and 3 x 3, with a gap or two: each pixel's curve is what
// the one-pixel correlator gives for the binned sums, its product sums over
// the traces between the gaps added, N - lag the pairs of those traces; the
// mean and deviation take every frame.
TEST(StreamAnalysisBinning, BinnedPixelsAndGapsFollowTheOnePixelCorrelator) {
    struct Case {
        uint32_t binning, frames;
        std::vector<uint32_t> gaps;  // frames after which a gap is marked
        uint32_t threads;
    };
    // The gaps at 1030 and 1031 enclose a trace of a single frame. It has no pair at any lag and
    // must add nothing to the curves, yet it still counts in the mean and deviation.
    const Case cases[] = {{2, 2500, {}, 2}, {3, 2100, {}, 1}, {1, 3000, {700}, 4}, {2, 3000, {1030, 1031, 2048}, 2}};
    constexpr int32_t kLevels = 8;
    constexpr uint32_t kImages = 2;
    const size_t lags = multiTauChannelCount(kLevels);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "binning " << c.binning << ", " << c.gaps.size() << " gaps");
        const std::vector<uint8_t> data = countFrames(c.frames, kImages, c.binning + c.frames);
        OrvaneStreamConfig config = baseConfig();
        config.imagesPerFrame = kImages;
        config.image = 2;
        config.levels = kLevels;
        config.binning = c.binning;
        config.threads = c.threads;
        Owner owner;
        ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &owner.analysis), STATUS_OK);
        const size_t frameBytes = size_t{kImages} * 2048 * 2;
        // Start, gaps and end bound the traces: a gap after frame 700 of 3000 gives [0, 700) and
        // [700, 3000).
        std::vector<uint32_t> edges{0};
        for (uint32_t g : c.gaps) edges.push_back(g);
        edges.push_back(c.frames);
        for (size_t s = 0; s + 1 < edges.size(); ++s) {
            if (s > 0) {
                // The trace before the gap was fed in whole frames, so no bytes are dropped and
                // the null count is accepted.
                ASSERT_EQ(OrvaneStreamAnalysisMarkGap(owner.analysis, nullptr), STATUS_OK);
            }
            feedInPieces(owner.analysis, data.data() + edges[s] * frameBytes, (edges[s + 1] - edges[s]) * frameBytes,
                         static_cast<uint32_t>(s));
        }
        OrvaneStreamInfo info{};
        info.structBytes = sizeof info;
        ASSERT_EQ(OrvaneStreamAnalysisInfo(owner.analysis, &info), STATUS_OK);
        EXPECT_EQ(info.gaps, c.gaps.size());
        const uint32_t pixels = info.pixels;
        // Incomplete bins at the right and lower edges do not count: 32 x 64 pixels give 16 x 32 =
        // 512 at binning 2 and 10 x 21 = 210 at binning 3.
        EXPECT_EQ(pixels, c.binning == 1 ? 2048u : c.binning == 2 ? 512u : 210u);
        std::vector<double> tau(lags), curves(pixels * lags), mean(pixels), deviation(pixels);
        ASSERT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, 2, tau.data(), static_cast<int32_t>(lags),
                                                  curves.data(), nullptr, pixels),
                  STATUS_OK);
        ASSERT_EQ(OrvaneStreamAnalysisStatistics(owner.analysis, 2, mean.data(), deviation.data(), pixels), STATUS_OK);
        CorrChannels *correlator = ConstrCorrChannels(kLevels);
        std::vector<double> unusedTau(lags);
        // Seven shares no factor with 32, 16 or 10 columns, so the sampled pixels still fall in
        // every column.
        for (uint32_t q = 0; q < pixels; q += 7) {
            // Index 1 is the second image, the one configured as image 2.
            const std::vector<int32_t> all = binnedTrace(data, kImages, 1, c.binning, q, 0, c.frames);
            double sum = 0, squares = 0;
            for (int32_t x : all) sum += x;
            const double m = sum / c.frames;
            for (int32_t x : all) squares += (x - m) * (x - m);
            ASSERT_NEAR(mean[q], m, 1e-12 * m);
            // The divisor is frames - 1, the sample deviation, over all frames regardless of gaps.
            ASSERT_NEAR(deviation[q], std::sqrt(squares / (c.frames - 1)), 1e-9 * m);
            std::vector<double> products(lags, 0.0), pairs(lags, 0.0);
            for (size_t s = 0; s + 1 < edges.size(); ++s) {
                // Clearing before each trace keeps samples from before a gap from being paired
                // with samples after it.
                CorrChannels_Clear(correlator);
                for (uint32_t f = edges[s]; f < edges[s + 1]; ++f) MultiTauCorr(all[f], correlator);
                for (size_t i = 0; i < lags; ++i) {
                    products[i] += correlator->G[i];
                    const uint64_t n = edges[s + 1] - edges[s];
                    // Dividing the times gives a lag that may be off in the last digits, so it is
                    // rounded to the whole number of frames.
                    const auto lag = static_cast<uint64_t>(std::llround(tau[i] / config.frameSeconds));
                    // A reached lag has n >= lag + width, so the unsigned difference cannot wrap.
                    // For traces of 700 and 2300 frames, lag 18 collects 682 + 2282 = 2964 pairs.
                    if (reached(i, n)) pairs[i] += static_cast<double>(n - lag);
                }
            }
            NormalizeG(correlator, unusedTau.data(), c.frames, 1.0, 1.0);  // for the bin widths only
            uint64_t width = 1;
            for (size_t i = 0; i < lags; ++i) {
                // The width doubles before it is used here, at indices 16, 24, 32, which yields
                // the same widths as in reached().
                if (i == 16 || (i > 16 && (i - 16) % 8 == 0)) width *= 2;
                const double got = curves[q * lags + i];
                if (pairs[i] == 0) {
                    ASSERT_TRUE(std::isnan(got)) << q << " " << i;
                    continue;
                }
                // At width w about (n - lag) / w products are summed, each near (w m)^2 for
                // uncorrelated counts. Dividing by (n - lag) w m^2 therefore brings such a curve
                // to 1.
                const double expected = products[i] / (pairs[i] * static_cast<double>(width) * m * m);
                ASSERT_NEAR(got, expected, 1e-12 * expected) << "pixel " << q << " lag " << i;
            }
        }
        DestrCorrChannels(correlator);
    }
}

// A run that ends inside a frame reports the bytes left, also before a gap;
// a frame completed across pieces counts once.
TEST(StreamAnalysisEdges, IncompleteFramesAreReportedNotDropped) {
    const std::vector<uint8_t> data = countFrames(4, 1, 5);
    OrvaneStreamConfig config = baseConfig();
    config.levels = 2;
    Owner owner;
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &owner.analysis), STATUS_OK);
    // One frame is 4096 bytes, so this leaves 10 bytes of the second.
    ASSERT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, data.data(), 4096 + 10), STATUS_OK);
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    ASSERT_EQ(OrvaneStreamAnalysisInfo(owner.analysis, &info), STATUS_OK);
    EXPECT_EQ(info.frames, 1u);
    EXPECT_EQ(info.pendingBytes, 10u);
    uint64_t dropped = 0;
    {
        StdoutCapture capture;
        // The error reports the loss but does not refuse the gap: the 10 bytes are discarded and
        // the gap is counted, as the checks below show.
        EXPECT_EQ(OrvaneStreamAnalysisMarkGap(owner.analysis, &dropped), ERR_PARTIAL_FRAME);
        EXPECT_NE(capture.text().find("OrvaneStreamAnalysisMarkGap: The data ended inside a frame"), std::string::npos);
    }
    EXPECT_EQ(dropped, 10u);
    ASSERT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, data.data() + 4096, 4000), STATUS_OK);
    // The first 96 bytes complete the frame begun with 4000, the next 4096 are a whole frame and 1
    // byte is left over. With the frame before the gap that makes 3. Had the 10 dropped bytes been
    // kept, 11 would be left.
    ASSERT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, data.data() + 8096, 4096 + 96 + 1), STATUS_OK);
    ASSERT_EQ(OrvaneStreamAnalysisInfo(owner.analysis, &info), STATUS_OK);
    EXPECT_EQ(info.frames, 3u);
    EXPECT_EQ(info.gaps, 1u);
    uint64_t left = 0;
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneStreamAnalysisFinish(owner.analysis, &left), ERR_PARTIAL_FRAME);
    }
    EXPECT_EQ(left, 1u);
    // The first call discarded the leftover byte, so a second one finds nothing incomplete and
    // sets the count back to 0.
    EXPECT_EQ(OrvaneStreamAnalysisFinish(owner.analysis, &left), STATUS_OK);
    EXPECT_EQ(left, 0u);
}

TEST(StreamAnalysisEdges, ConfigurationsAndCallsAreChecked) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(OrvaneStreamConfig &);
    };
    // Each entry spoils one aspect of a configuration that is otherwise accepted. Some values are
    // wrong only in context: image 2 with one image per frame, or lastPixel 513 at binning 2,
    // where the range counts the 512 binned pixels.
    const Case refused[] = {
        {"short layout", [](OrvaneStreamConfig &c) { c.structBytes = 8; }},
        {"pixels", [](OrvaneStreamConfig &c) { c.pixelsPerImage = 512; }},
        {"no pixels", [](OrvaneStreamConfig &c) { c.pixelsPerImage = 0; }},
        {"images", [](OrvaneStreamConfig &c) { c.imagesPerFrame = 0; }},
        {"bits", [](OrvaneStreamConfig &c) { c.bitsPerPixel = 12; }},
        {"image", [](OrvaneStreamConfig &c) { c.image = 2; }},
        {"frame time", [](OrvaneStreamConfig &c) { c.frameSeconds = 0; }},
        {"levels", [](OrvaneStreamConfig &c) { c.levels = 33; }},
        {"nothing to do", [](OrvaneStreamConfig &c) { c.levels = 0, c.statistics = 0; }},
        {"range", [](OrvaneStreamConfig &c) { c.firstPixel = 10, c.lastPixel = 10; }},
        {"range end", [](OrvaneStreamConfig &c) { c.lastPixel = 2049; }},
        {"threads", [](OrvaneStreamConfig &c) { c.threads = 65; }},
        {"binning", [](OrvaneStreamConfig &c) { c.binning = 4; }},
        {"binned sub-array", [](OrvaneStreamConfig &c) { c.pixelsPerImage = 256, c.binning = 2; }},
        {"binned range", [](OrvaneStreamConfig &c) { c.binning = 2, c.lastPixel = 513; }},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        OrvaneStreamConfig config = baseConfig();
        c.change(config);
        OrvaneStreamAnalysis *analysis = nullptr;
        StdoutCapture capture;
        EXPECT_EQ(OrvaneStreamAnalysisCreate(&config, &analysis), ERR_OUT_OF_RANGE);
        // A refused configuration must leave the caller's pointer null, so there is nothing to
        // destroy.
        EXPECT_EQ(analysis, nullptr);
    }
    StdoutCapture capture;
    const OrvaneStreamConfig config = baseConfig();
    OrvaneStreamAnalysis *none = nullptr;
    EXPECT_EQ(OrvaneStreamAnalysisCreate(nullptr, &none), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStreamAnalysisFeed(nullptr, nullptr, 0), ERR_NULL_POINTER);
    Owner owner;
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &owner.analysis), STATUS_OK);
    EXPECT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, nullptr, 4), ERR_NULL_POINTER);
    // Room for all 104 lags of all 2048 pixels, so the refusals below come from the sizes passed
    // in and not from the array itself.
    std::vector<double> values(2048 * 104);
    // No frame yet, an image not analysed, too little room.
    EXPECT_EQ(OrvaneStreamAnalysisStatistics(owner.analysis, 1, values.data(), nullptr, 2048), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, 1, values.data(), 104, nullptr, nullptr, 0),
              ERR_INVALID_OPERATION);
    const std::vector<uint8_t> data = countFrames(2, 1, 1);
    ASSERT_EQ(OrvaneStreamAnalysisFeed(owner.analysis, data.data(), data.size()), STATUS_OK);
    EXPECT_EQ(OrvaneStreamAnalysisStatistics(owner.analysis, 2, values.data(), nullptr, 2048), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStreamAnalysisStatistics(owner.analysis, 1, values.data(), nullptr, 2047), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, 1, values.data(), 103, nullptr, nullptr, 0),
              ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, 1, nullptr, 104, values.data(), nullptr, 2047),
              ERR_OUT_OF_RANGE);
    // The same call with room for one more pixel succeeds, which pins the limit at exactly 2048
    // and shows that the lag times and decay times may be left out.
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(owner.analysis, 1, nullptr, 104, values.data(), nullptr, 2048),
              STATUS_OK);
}

// The measure is the curve's excess over 1: the result is the first later lag whose excess is
// below the first one's divided by e. A NaN met on the way ends the search without a result.
TEST(StreamDecayTime, FirstLagBelowTheFirstOnesShareOverE) {
    const std::vector<double> tau{1, 2, 3, 4};
    const double nan = std::nan("");
    struct Case {
        std::vector<double> curve;
        double expected;
    };
    // With a first value of 2.0 the threshold is 1/e = 0.368. In the last case the first lag's own
    // excess of -0.5 is already below -0.18, yet the result is 2, so the search starts at the
    // second lag.
    const Case cases[] = {
        {{2.0, 1.5, 1.36, 1.0}, 3},       // 0.36 < 1/e
        {{2.0, 1.5, 1.37, 1.3}, 4},       // 0.37 is not below
        {{2.0, 1.9, 1.8, 1.7}, nan},      // never
        {{2.0, 1.9, nan, 1.0}, nan},      // not before the lags no pair reaches
        {{nan, nan, nan, nan}, nan},      // a pixel that never counted
        {{0.5, 0.0, 1.0, 1.0}, 2},        // anticorrelated: -1 is below -0.18
    };
    for (const Case &c : cases) {
        const double got = decayTime(c.curve, tau);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

}  // namespace
}  // namespace orvane

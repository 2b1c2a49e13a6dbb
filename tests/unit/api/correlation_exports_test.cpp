/*
 * Checks the correlation exports against values worked out apart from them: multi-tau curves
 * against a correlator fed pixel by pixel, FFT curves against a direct circular sum. The fixture
 * writes a made-up snap into the frame buffer of an offline handle and fills in the records that
 * describe it, so the exports can read it without a camera. The order the calls need is snap,
 * correlation mode, computation, and only then size query, copy or save, which work on the result
 * kept in the handle. The refusals test what happens when a step is left out, and the file tests
 * add a scratch folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "files/correlation_file.h"
#include "orvane.h"
#include "processing/fft_correlation.h"
#include "support/capture_stdout.h"
#include "support/offline_handle.h"
#include "support/taken_targets.h"

namespace orvane {
namespace {

// A 16-bit snap put straight into the frame buffer: `counters` images of
// `pixels` pixels per frame, seeded counts that differ per counter, and a
// dark pixel 3 that never counts.
class CorrelationImaging : public ::testing::Test {
  protected:
    // Samples are laid out by frame, then counter, then pixel, two bytes each, low byte first.
    // With 40 pixels and 2 counters, frame 1, counter 2, pixel 5 is sample (1 * 2 + 1) * 40 + 5 =
    // 125 and starts at byte 1 + 250 = 251.
    void takeSnap(uint32_t frames, uint32_t pixels = 40, uint32_t counters = 2) {
        uint8_t *buffer = handle->deviceRecord->frameBuffer.get();
        // The first byte of the buffer holds the sample width, which is why each offset below
        // starts with 1. It has to agree with snapPixelBits further down.
        buffer[0] = 16;
        // Seeding with the frame count makes the counts repeatable from run to run for a given
        // geometry.
        std::mt19937 random(frames);
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 1; c <= counters; ++c) {
                for (uint32_t p = 0; p < pixels; ++p) {
                    // The modulus gives counter 1 of pixel 0 the values 0 to 49 and counter 2 of
                    // pixel 39 the values 0 to 138. It cannot be zero, since c starts at 1. Pixel
                    // 3 draws no random number at all.
                    const uint32_t v = p == 3 ? 0 : static_cast<uint32_t>(random() % (50 * c + p));
                    uint8_t *at = buffer + 1 + 2 * ((size_t{f} * counters + c - 1) * pixels + p);
                    at[0] = static_cast<uint8_t>(v);
                    at[1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        SettingsRecord &snap = handle->snapSettings;
        snap.pixelCount = pixels;
        snap.counterCount = counters;
        snap.frameCount = frames;
        // Three summed frames and 2000 cycles differ from each other and from 1, so a lag time
        // that leaves either factor out shows up in the tests below.
        snap.summedFrames = 3;
        snap.integrationTime = 2000;
        handle->snapPixelBits = 16;
        handle->runFlags.snapValid = true;
    }
    // Pixel p of counter c in every frame of the snap, frame 0 first.
    std::vector<int32_t> trace(uint32_t c, uint32_t p) const {
        // Uses the snap's own geometry, so it stays right when a test changes the current
        // settings. Counters count from 1, pixels and frames from 0.
        const SettingsRecord &snap = handle->snapSettings;
        const uint8_t *buffer = handle->deviceRecord->frameBuffer.get();
        std::vector<int32_t> values(snap.frameCount);
        for (uint32_t f = 0; f < snap.frameCount; ++f) {
            const uint8_t *at = buffer + 1 + 2 * ((size_t{f} * snap.counterCount + c - 1) * snap.pixelCount + p);
            // The shift binds tighter than the or: bytes 0x2C and 0x01 give 44 | 256 = 300.
            values[f] = at[0] | at[1] << 8;
        }
        return values;
    }
    // Takes the mean from the export under the same snap, because the expected curves are
    // normalised with it. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    std::vector<double> mean(uint16_t counter) {
        std::vector<double> average(handle->snapSettings.pixelCount);
        EXPECT_EQ(OrvaneAverageImg(handle.get(), average.data(), counter), STATUS_OK);
        return average;
    }
    // Dereferences without a check, so call it only after a computation that succeeded; a failed
    // one leaves the pointer null.
    const CorrelationResult &result() const { return *handle->correlationResult; }
    CameraHandle *h() { return handle.get(); }

    // GoogleTest builds a new fixture object for each test, so snap, mode and result do not carry
    // over from one test to the next.
    std::unique_ptr<CameraHandle> handle = test::makeOfflineHandle();
};

TEST_F(CorrelationImaging, ModeArgumentsAreChecked) {
    struct Case {
        uint32_t mode;
        int32_t size, enable, expected;
    };
    // The size means lags in mode 0, where 2 is refused and 3 accepted, and levels in mode 1,
    // where 1 and 32 pass while 0 and 33 do not. The enable flag takes 0 or 1.
    for (const Case c : {Case{0, 2, 1, ERR_OUT_OF_RANGE}, Case{0, 0, 1, ERR_OUT_OF_RANGE}, Case{0, -5, 1, ERR_OUT_OF_RANGE},
                         Case{0, 3, 1, STATUS_OK}, Case{1, 2, 1, STATUS_OK}, Case{1, 1, 1, STATUS_OK},
                         Case{1, 32, 1, STATUS_OK}, Case{1, 0, 1, ERR_OUT_OF_RANGE}, Case{1, -1, 1, ERR_OUT_OF_RANGE},
                         Case{1, 33, 1, ERR_OUT_OF_RANGE}, Case{2, 8, 1, ERR_OUT_OF_RANGE},
                         Case{0, 8, 2, ERR_OUT_OF_RANGE}, Case{1, 8, -1, ERR_OUT_OF_RANGE}, Case{1, 8, 0, STATUS_OK}}) {
        // Created anew for each case, so the text searched below comes from this one call.
        test::StdoutCapture capture;
        EXPECT_EQ(OrvaneSetCorrelationMode(h(), c.mode, c.size, c.enable), c.expected)
            << "mode " << c.mode << ", size " << c.size << ", enable " << c.enable;
        const std::string text = capture.text();
        if (c.expected == ERR_OUT_OF_RANGE) {
            EXPECT_NE(text.find("OrvaneSetCorrelationMode: The parameters"), std::string::npos);
        }
    }
    EXPECT_EQ(OrvaneSetCorrelationMode(nullptr, 1, 4, 1), ERR_NULL_POINTER);
    // With FLIM on in the current settings, even arguments accepted above are refused, with a
    // different code. This comes last because the state would spoil the cases before it.
    handle->deviceRecord->settings->flimState = 1;
    EXPECT_EQ(OrvaneSetCorrelationMode(h(), 1, 4, 1), ERR_INVALID_OPERATION);
}

TEST_F(CorrelationImaging, ComputingNeedsASnapCorrelationOnAndNoFlim) {
    EXPECT_EQ(OrvaneCorrelationImg(nullptr, 1), ERR_NULL_POINTER);
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 4, 1), STATUS_OK);
    EXPECT_EQ(OrvaneCorrelationImg(h(), 1), ERR_INVALID_OPERATION);  // no snap yet
    takeSnap(64);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    handle->deviceRecord->settings->flimState = 1;
    EXPECT_EQ(OrvaneCorrelationImg(h(), 1), ERR_INVALID_OPERATION);
    // The current setting is put back before the snap's own flag is raised, so each of the two
    // FLIM flags is shown to be enough by itself.
    handle->deviceRecord->settings->flimState = 0;
    handle->snapSettings.flimState = 1;  // a FLIM snap: its frames are gate positions, not a time series
    EXPECT_EQ(OrvaneCorrelationImg(h(), 1), ERR_INVALID_OPERATION);
    handle->snapSettings.flimState = 0;
    // Switching the mode off also drops the correlator. The snap is still there, so the refusal
    // after it is due to the correlation being off.
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 4, 0), STATUS_OK);
    EXPECT_EQ(handle->correlator, nullptr);
    EXPECT_EQ(OrvaneCorrelationImg(h(), 1), ERR_INVALID_OPERATION);
}

// Every curve is the selected counter's trace fed to a fresh correlator and
// normalised by the squared mean, bit for bit; the snap's own settings give
// the geometry and the frame time, whatever the current settings say.
TEST_F(CorrelationImaging, MultiTauCurvesAreThePixelsOwnCorrelations) {
    takeSnap(1000);
    // In advanced mode the frame time follows from the integration time; the end of this test
    // covers the other case.
    handle->runFlags.advancedMode = 1;
    SettingsRecord &live = *handle->deviceRecord->settings;
    // These values contradict the snap on purpose. A computation that read them would give 2048
    // pixels instead of 40 and a third of the frame time.
    live.pixelCount = 2048;
    live.counterCount = 1;
    live.summedFrames = 1;
    for (int32_t levels : {1, 3, 7}) {
        ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, levels, 1), STATUS_OK);
        for (const uint16_t counter : {uint16_t{1}, uint16_t{2}}) {
            ASSERT_EQ(OrvaneCorrelationImg(h(), counter), STATUS_OK);
            // One level gives 16 lags, three give 32 and seven give 64.
            const uint32_t lags = 8 * levels + 8;
            ASSERT_EQ(result().lagCount, static_cast<int32_t>(lags));
            ASSERT_EQ(result().pixelCount, 40u);
            EXPECT_EQ(result().mode, 1u);
            const std::vector<double> average = mean(counter);
            // Three summed frames of 2000 cycles at 10 ns each make 60 microseconds.
            const double frameTime = 3 * 2000 * 1e-8;
            for (uint32_t p = 0; p < 40; ++p) {
                // A correlator keeps the history of what it was fed, so each pixel needs its own.
                // The checks up to its release do not return early, so it is freed even when one
                // fails.
                CorrChannels *c = ConstrCorrChannels(levels);
                for (int32_t x : trace(counter, p)) MultiTauCorr(x, c);
                std::vector<double> tau(lags);
                // Normalises c->G in place and fills tau with the lag times, so it has to run
                // before either is compared.
                NormalizeG(c, tau.data(), 1000, average[p] * average[p], frameTime);
                const std::span<const double> curve = result().curve(p);
                // Comparing bytes also works for the dark pixel, whose values are not finite: a
                // NaN would not equal itself under a comparison of doubles.
                EXPECT_EQ(std::memcmp(curve.data(), c->G, 8 * lags), 0) << "levels " << levels << ", pixel " << p;
                if (p == 0) {
                    EXPECT_EQ(std::memcmp(result().tau.get(), tau.data(), 8 * lags), 0);
                }
                DestrCorrChannels(c);
            }
            EXPECT_DOUBLE_EQ(result().tau[0], frameTime);
            // The mean of pixel 3 is 0, so its normalisation divides by zero.
            EXPECT_FALSE(std::isfinite(result().curve(3)[0]));  // the dark pixel
        }
    }
    // Outside advanced mode a frame is 1040 cycles per counter: the snap's
    // two counters make each sample of a trace 2080 cycles apart.
    handle->runFlags.advancedMode = 0;
    // The mode is still the seven levels of the last pass. The first lag is now 3 * 2 * 1040 =
    // 6240 cycles or 62.4 microseconds, and half of that once the snap has a single counter.
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    EXPECT_DOUBLE_EQ(result().tau[0], 3 * 2 * 1040 * 1e-8);
    takeSnap(1000, 40, 1);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    EXPECT_DOUBLE_EQ(result().tau[0], 3 * 1040 * 1e-8);
}

// Reference for the FFT result, summed term by term with the index wrapping at n. For x = {1, 2,
// 3} and n = 3, lag 1 is 1*2 + 2*3 + 3*1 = 11. x must hold at least n values; later ones are
// ignored. The cast makes the product a double, so large counts cannot overflow an int.
std::vector<double> directCircular(const std::vector<int32_t> &x, size_t n) {
    std::vector<double> out(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        for (size_t j = 0; j < n; ++j) out[k] += static_cast<double>(x[j]) * x[(j + k) % n];
    }
    return out;
}

TEST_F(CorrelationImaging, FftCurvesUseTheLargestPowerOfTwoOfFrames) {
    takeSnap(1000);
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 0, 100, 1), STATUS_OK);
    // The two warnings go to different streams, the one about unused images to stderr and the one
    // about overflow to stdout, so both are captured.
    test::StdoutCapture out;
    testing::internal::CaptureStderr();
    ASSERT_EQ(OrvaneCorrelationImg(h(), 2), STATUS_OK);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning,
              "(WARNING) OrvaneCorrelationImg: Not all the acquired images can be used to calculate the correlation "
              "function. Only 512 images are used. Look at the manualfor further details.\n");
    EXPECT_EQ(out.text(), "(WARNING) OrvaneCorrelationImg: overflow in the autocorrelation function!\n");
    ASSERT_EQ(result().lagCount, 100);
    EXPECT_EQ(result().mode, 0u);
    const std::vector<double> average = mean(2);
    // Pixel 3 is left out, since its expected value would be 0 divided by 0.
    for (uint32_t p : {0u, 17u, 39u}) {
        const std::vector<double> direct = directCircular(trace(2, p), 512);
        for (uint32_t j = 0; j < 100; ++j) {
            // The sum has 512 terms, so it is divided by 512 as well as by the squared mean.
            const double expected = direct[j] / (average[p] * average[p] * 512);
            // The transform rounds differently from the direct sum, so the match is relative and
            // not bit for bit as for multi-tau.
            EXPECT_NEAR(result().curve(p)[j], expected, 1e-12 * expected) << "pixel " << p << ", lag " << j;
        }
    }
    // FFT curves start at lag 0, whereas the multi-tau lags above start at one frame time.
    EXPECT_EQ(result().tau[0], 0.0);
    EXPECT_DOUBLE_EQ(result().tau[99], 99 * 3 * 2 * 1040 * 1e-8);  // two counters
    EXPECT_TRUE(std::isnan(result().curve(3)[5]));
}

TEST_F(CorrelationImaging, FftNeedsMoreFramesThanLags) {
    struct Case {
        uint32_t frames;
        int32_t lags, expected;
    };
    // 300 and 257 frames are both cut to 256 usable ones: that is refused for 256 lags and enough
    // for 255. Exactly 256 frames do serve 256 lags, but not 257.
    for (const Case c : {Case{256, 256, STATUS_OK}, Case{300, 256, ERR_TOO_FEW_IMAGES}, Case{256, 257, ERR_TOO_FEW_IMAGES},
                         Case{257, 255, STATUS_OK}}) {
        takeSnap(c.frames, 8, 1);
        // Setting the mode does not look at the snap: 257 lags are accepted here with 256 frames,
        // and the refusal comes from the computation.
        ASSERT_EQ(OrvaneSetCorrelationMode(h(), 0, c.lags, 1), STATUS_OK);
        test::StdoutCapture out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(OrvaneCorrelationImg(h(), 1), c.expected) << c.frames << " frames, " << c.lags << " lags";
        // The text is not needed, but the capture has to be ended: GoogleTest allows one stderr
        // capture at a time, and the next pass starts another.
        testing::internal::GetCapturedStderr();
        if (c.expected == ERR_TOO_FEW_IMAGES) {
            EXPECT_NE(out.text().find("(ERROR) OrvaneCorrelationImg: The acquired number of images is not sufficient"),
                      std::string::npos);
        }
    }
}

// A counter the snap did not record has no mean: the call fails and leaves
// no curves, not even those of an earlier call.
TEST_F(CorrelationImaging, ACounterOutsideTheSnapFailsAndLeavesNoCurves) {
    takeSnap(64);
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 3, 1), STATUS_OK);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    // The snap has counters 1 and 2, so these lie just below and above them. Only the first pass
    // has curves to lose; the later ones show that the refusal repeats.
    for (const uint16_t counter : {uint16_t{0}, uint16_t{3}, uint16_t{4}}) {
        test::StdoutCapture out;
        EXPECT_EQ(OrvaneCorrelationImg(h(), counter), ERR_OUT_OF_RANGE) << counter;
        EXPECT_EQ(handle->correlationResult, nullptr);
        EXPECT_EQ(OrvaneSaveCorrelationImg(h(), "/tmp/never-written"), ERR_INVALID_OPERATION);
    }
}

// The curves handed over in memory are the kept ones to the bit; arrays too
// small by one value are refused and left as they were.
TEST_F(CorrelationImaging, CurvesCopyIntoCallerArraysOfTheSizeTheQueryGives) {
    // 9 is no valid mode, so the comparison below proves that the query wrote it.
    uint32_t lags = 0, pixels = 0, mode = 9;
    std::vector<double> tau(64), curves(64 * 40);
    {
        test::StdoutCapture out;
        EXPECT_EQ(OrvaneCorrelationSize(h(), &lags, &pixels, &mode), ERR_INVALID_OPERATION);
        EXPECT_EQ(OrvaneGetCorrelationCurves(h(), tau.data(), 64, curves.data(), curves.size()), ERR_INVALID_OPERATION);
        EXPECT_EQ(out.text(), "(ERROR) OrvaneCorrelationSize: The required operation is not valid. Please check the "
                              "manual for further details.\n(ERROR) OrvaneGetCorrelationCurves: The required operation "
                              "is not valid. Please check the manual for further details.\n");
    }
    takeSnap(256);
    // Three levels give 32 lags and the FFT case 50, so the arrays need a different size in each
    // pass.
    for (const auto &[method, size] : {std::pair{1u, 3}, std::pair{0u, 50}}) {
        ASSERT_EQ(OrvaneSetCorrelationMode(h(), method, size, 1), STATUS_OK);
        test::StdoutCapture quiet;  // the dark pixel's FFT warning
        ASSERT_EQ(OrvaneCorrelationImg(h(), 2), STATUS_OK);
        ASSERT_EQ(OrvaneCorrelationSize(h(), &lags, &pixels, &mode), STATUS_OK);
        EXPECT_EQ(lags, static_cast<uint32_t>(result().lagCount));
        EXPECT_EQ(pixels, 40u);
        EXPECT_EQ(mode, method);
        tau.assign(lags, -1.0);
        curves.assign(size_t{lags} * pixels, -1.0);
        ASSERT_EQ(OrvaneGetCorrelationCurves(h(), tau.data(), lags, curves.data(), curves.size()), STATUS_OK);
        EXPECT_EQ(std::memcmp(tau.data(), result().tau.get(), 8 * tau.size()), 0);
        EXPECT_EQ(std::memcmp(curves.data(), result().curves.get(), 8 * curves.size()), 0);

        // The marker 7.0 shows any write. One size is too small at a time, and both arrays must
        // keep all their markers, so both sizes have to be checked before either copy starts.
        std::vector<double> shortTau(lags, 7.0), shortCurves(curves.size(), 7.0);
        EXPECT_EQ(OrvaneGetCorrelationCurves(h(), shortTau.data(), lags - 1, shortCurves.data(), shortCurves.size()),
                  ERR_OUT_OF_RANGE);
        EXPECT_EQ(OrvaneGetCorrelationCurves(h(), shortTau.data(), lags, shortCurves.data(), shortCurves.size() - 1),
                  ERR_OUT_OF_RANGE);
        EXPECT_EQ(std::count(shortTau.begin(), shortTau.end(), 7.0), static_cast<long>(lags));
        EXPECT_EQ(std::count(shortCurves.begin(), shortCurves.end(), 7.0), static_cast<long>(shortCurves.size()));
    }
    test::StdoutCapture out;
    EXPECT_EQ(OrvaneCorrelationSize(h(), &lags, nullptr, &mode), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneCorrelationSize(nullptr, &lags, &pixels, &mode), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneGetCorrelationCurves(h(), nullptr, lags, curves.data(), curves.size()), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneGetCorrelationCurves(h(), tau.data(), lags, nullptr, curves.size()), ERR_NULL_POINTER);
    // A computation that fails takes the curves with it.
    EXPECT_EQ(OrvaneCorrelationImg(h(), 4), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneCorrelationSize(h(), &lags, &pixels, &mode), ERR_INVALID_OPERATION);
}

class CorrelationFile : public CorrelationImaging {
  protected:
    void SetUp() override {
        // The process number keeps test processes running side by side out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("orvane-correlation-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(CorrelationFile, HoldsTheCountsTheCurvesAndTheLagTimes) {
    EXPECT_EQ(OrvaneSaveCorrelationImg(h(), (dir / "c").c_str()), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSaveCorrelationImg(h(), nullptr), ERR_NULL_POINTER);
    takeSnap(128);
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 2, 1), STATUS_OK);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    const auto path = dir / "curves.bin";
    ASSERT_EQ(OrvaneSaveCorrelationImg(h(), path.c_str()), STATUS_OK);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three 4-byte words, then 40 curves and one row of lag times, each of 24 doubles: 12 + 8 * 41
    // * 24 = 7884 bytes.
    ASSERT_EQ(bytes.size(), 12 + 8 * (40 + 1) * 24u);
    // Puts the word together from its bytes, lowest first, so the check does not depend on the
    // host's byte order. The top byte is widened first to keep the shift out of an int's sign bit.
    const auto u32 = [&bytes](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24; };
    const auto f64 = [&bytes](size_t at) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = word << 8 | bytes[at + static_cast<size_t>(b)];
        double v;
        std::memcpy(&v, &word, 8);
        return v;
    };
    EXPECT_EQ(u32(0), 24u);
    EXPECT_EQ(u32(4), 40u);
    EXPECT_EQ(u32(8), 1u);
    // Curves are stored pixel after pixel: pixel 7, lag 5 is double 24 * 7 + 5 = 173. The lag
    // times follow the last curve, and the one read next ends the file.
    EXPECT_EQ(f64(12 + 8 * (24 * 7 + 5)), result().curve(7)[5]);
    EXPECT_EQ(f64(12 + 8 * (40 * 24 + 23)), result().tau[23]);
}

// A name that a FIFO, a folder or a link to one or to a device holds is
// refused before anything is opened, and stays as it was.
TEST_F(CorrelationFile, NamesTakenByNoRegularFileAreRefusedUnopened) {
    takeSnap(128);
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 2, 1), STATUS_OK);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    for (const test::TakenTarget &target : test::takenTargets()) {
        SCOPED_TRACE(target.what);
        // Emptied for each target, so that nothing the last one created is counted or stands in
        // the way.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string taken = (dir / "curves.bin").string();
        ASSERT_TRUE(target.make(taken));
        const auto entries = [this] { return std::distance(std::filesystem::directory_iterator(dir), {}); };
        const auto before = entries();
        // Looks at the link itself and not at what it points to, so a link replaced by a regular
        // file would be noticed.
        const auto type = std::filesystem::symlink_status(taken).type();
        // With a reader present, opening the FIFO for writing would succeed, so a save that did so
        // would leave bytes to find below.
        const int reader = test::openFifoReader(taken);
        test::StdoutCapture out;
        EXPECT_EQ(OrvaneSaveCorrelationImg(h(), taken.c_str()), ERR_FILE_CREATE);
        EXPECT_EQ(out.text(), "(ERROR) OrvaneSaveCorrelationImg: Unable to create a file.\n");
        EXPECT_EQ(std::filesystem::symlink_status(taken).type(), type);
        EXPECT_EQ(entries(), before);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the save wrote into it";
            ::close(reader);
        }
    }
}

// A write that stops short (the file-size limit here) fails the save and
// leaves no partial file.
TEST_F(CorrelationFile, AShortWriteFailsAndRemovesThePartialFile) {
    takeSnap(128);
    // Eight levels give 72 lags and a file of 12 + 8 * 41 * 72 = 23628 bytes, well past the limit
    // of 4096 set below.
    ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 8, 1), STATUS_OK);
    ASSERT_EQ(OrvaneCorrelationImg(h(), 1), STATUS_OK);
    const auto path = dir / "short.bin";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the save can report, so it has to be set before the limit.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    test::StdoutCapture out;
    // The status is kept and checked later, so that the limit and the signal handler are back in
    // place before any check can fail and print.
    const int32_t status = OrvaneSaveCorrelationImg(h(), path.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, ERR_FILE_CREATE);
    EXPECT_EQ(out.text(), "(ERROR) OrvaneSaveCorrelationImg: Unable to create a file.\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(OrvaneSaveCorrelationImg(h(), (dir / "missing" / "x.bin").c_str()), ERR_FILE_CREATE);
}

}  // namespace
}  // namespace orvane

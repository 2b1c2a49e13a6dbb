// Snaps and live frames of the virtual camera's pattern scene, end to end:
// every pixel of every image must land where its row and column say. Pixel
// p = 32 row + column of image i (counted from the start of the run) carries
// the low 8 or 16 bits of H(seed, i) + G(p), with
//   H(seed, i) = mix32(mix32(seed) ^ i),  G(p) = mix32(0x68E31DA4 ^ p),
// mix32 the murmur3 finaliser.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/frame_readout.h"
#include "acquisition/run_control.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/pattern_scene.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t kSeed = 7;

uint32_t imageHash(uint64_t image) { return patternImageHash(kSeed, image); }

// Built once on first use, because firstMismatch() asks for millions of pixels. The 2048 entries
// cover the full array, the largest image, so a pixel index must stay below 2048.
const std::array<uint32_t, 2048> &pixelHashes() {
    static const std::array<uint32_t, 2048> hashes = [] {
        std::array<uint32_t, 2048> h{};
        for (uint32_t p = 0; p < h.size(); ++p) h[p] = patternPixelHash(p);
        return h;
    }();
    return hashes;
}

// The 32-bit sum may wrap, which is harmless as only its low 16 or 8 bits are kept. The 8-bit
// value is therefore the low byte of the 16-bit one.
uint32_t patternValue(uint64_t image, uint32_t pixel, bool wide) {
    const uint32_t v = imageHash(image) + pixelHashes()[pixel];
    return wide ? v & 0xFFFFu : v & 0xFFu;
}

// First pixel (image, pixel) whose bytes differ from the pattern, or "".
std::string firstMismatch(const uint8_t *images, uint64_t count, uint32_t pixels, bool wide, uint64_t firstImage = 0) {
    // images points at the first pixel, past any width byte, and holds count * pixels * p bytes in
    // row order. The image number in the result counts from that pointer, while firstImage shifts
    // only the expected pattern.
    const uint32_t p = wide ? 2 : 1;
    for (uint64_t k = 0; k < count; ++k) {
        const uint8_t *image = images + k * pixels * p;
        for (uint32_t px = 0; px < pixels; ++px) {
            // Put together byte by byte, low byte first: behind the width byte, 16-bit pixels sit
            // at odd offsets of the frame buffer, where reading them as uint16_t could be
            // misaligned.
            const uint32_t got = wide ? image[2 * px] | image[2 * px + 1] << 8 : image[px];
            if (got != patternValue(firstImage + k, px, wide)) {
                return "image " + std::to_string(k) + " pixel " + std::to_string(px);
            }
        }
    }
    return "";
}

// Joins a virtual camera showing the pattern scene with a handle on it. A test calls arm(),
// acquires, then compares the frame buffer through images() and the transfers through pipeReads().
class SnapPatternTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        ASSERT_TRUE(vcam_.setScene("pattern", kSeed));
    }
    SettingsRecord &settings() { return camera_.settings(); }
    // Byte 0 of the frame buffer holds the pixel width of a snap, 16 or 8, so the images start at
    // byte 1.
    const uint8_t *images() { return camera_.record().frameBuffer.get() + 1; }

    // Frame parameters for `pixels` (2048, 1024 or a sub-array), 16-bit data
    // unless `summed` is 1; applied and armed, the trace cleared.
    void arm(uint32_t pixels, uint16_t counters, uint32_t frames, uint16_t summed) {
        settings().maxFrames = 1u << 30;  // the limits are the setters' business
        // counters is used for the full and half array only; the sub-array call takes none, and
        // its images count as one counter.
        if (pixels >= 1024) {
            ASSERT_EQ(OrvaneSetCameraPar(camera_.handle(), 1, frames, summed, counters, 0, pixels == 1024, 0), STATUS_OK);
        } else {
            ASSERT_EQ(OrvaneSetCameraParSubArray(camera_.handle(), 1, frames, summed, 0, static_cast<uint16_t>(pixels)),
                      STATUS_OK);
        }
        ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
        ASSERT_EQ(settings().is16Bit, summed == 1 ? 0u : 1u);
        ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
        // Cleared last, so that a test's trace starts with its own acquire and not with the
        // settings written here.
        vcam_.clearTrace();
    }
    Lines pipeReads() const {
        Lines reads;
        for (const std::string &l : vcam_.trace()) {
            if (l.rfind("po ", 0) == 0) reads.push_back(l);
        }
        return reads;
    }

    // Declared before camera_, so it is built first, destroyed last and outlives the handle.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

TEST_F(SnapPatternTest, EveryPixelLandsInItsRowAndColumn) {
    struct Case {
        const char *what;
        uint32_t pixels;
        uint16_t counters;
        uint32_t frames;
        uint16_t summed;
        uint32_t chunks;  // whole 8 MiB transfers
        long rest;        // bytes of the last (or only) transfer
    };
    // chunks and rest follow from the bytes on the wire: frames * counters * pixels * bytes per
    // pixel, doubled for a sub-array because each pixel travels with a padding unit. 2100 frames
    // of 2048 16-bit pixels are 8601600 bytes, one transfer of 8388608 and a rest of 212992; 21056
    // sub-array frames of 100 pixels are 21056 * 400 = 8422400, leaving 33792. In each case the
    // rest is a multiple of the 1024-byte block.
    const Case cases[] = {
        {"full 16-bit", 2048, 1, 3, 2, 0, 12288},
        {"full 8-bit, three counters", 2048, 3, 2, 1, 0, 12288},
        {"half 16-bit, two counters", 1024, 2, 5, 2, 0, 20480},
        {"half 8-bit", 1024, 1, 4, 1, 0, 4096},
        {"sub-array 256, 16-bit", 256, 1, 4, 2, 0, 4096},
        {"sub-array 100, 8-bit", 100, 1, 128, 1, 0, 25600},
        {"sub-array 1, 16-bit", 1, 1, 256, 2, 0, 1024},
        {"exactly one transfer", 2048, 1, 4096, 1, 0, 8388608},
        {"one transfer and a rest", 2048, 1, 2100, 2, 1, 212992},
        {"two transfers and a rest, three counters", 2048, 3, 1500, 2, 2, 1654784},
        {"two transfers, no rest", 1024, 1, 8192, 2, 2, 0},
        {"sub-array over one transfer", 256, 1, 9000, 2, 1, 827392},
        // 8 MiB holds no whole number of 400-byte images: one straddles the transfers.
        {"sub-array of 100 over one transfer", 100, 1, 21056, 2, 1, 33792},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        arm(c.pixels, c.counters, c.frames, c.summed);
        ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
        const bool wide = c.summed != 1;
        Lines expectedReads(c.chunks, pipe("po", 0xa1, 1024, 8388608, 8388608));
        if (c.rest > 0) expectedReads.push_back(pipe("po", 0xa1, 1024, c.rest, c.rest));
        EXPECT_EQ(pipeReads(), expectedReads);
        EXPECT_EQ(camera_.record().frameBuffer[0], wide ? 16 : 8);
        EXPECT_EQ(camera_->snapPixelBits, wide ? 16u : 8u);
        // Each counter adds an image per frame: 1500 frames with three counters are 4500 images.
        const uint64_t count = static_cast<uint64_t>(c.frames) * (c.pixels >= 1024 ? c.counters : 1);
        EXPECT_EQ(firstMismatch(images(), count, c.pixels, wide), "");
        // A successful acquire uses up the arming and makes the snap readable, so each case has to
        // arm again.
        EXPECT_TRUE(camera_->runFlags.snapValid);
        EXPECT_FALSE(camera_->runFlags.snapPrepared);
    }
}

TEST_F(SnapPatternTest, AcquireReadsStopsAndRecordsTheSnapSettings) {
    arm(1024, 2, 5, 2);
    camera_->runFlags.triggerOutState = 2;
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    // The width, the memory fill (the 5 frames of 20.8 us are still to come),
    // the burst's time, then the transfer of data the camera holds.
    const Lines expected = {timeout(10000), latch, latch, wait(1), pipe("po", 0xa1, 1024, 20480, 20480), latch, wait(0),
                            wi(0x00, 0x0022, 0x39ff), send, latch};
    EXPECT_EQ(vcam_.trace(), expected);
    EXPECT_EQ(camera_->snapSettings.pixelCount, 1024u);
    EXPECT_EQ(camera_->snapSettings.counterCount, 2u);
    EXPECT_EQ(camera_->snapSettings.frameCount, 5u);
    EXPECT_EQ(camera_.record().status, STATUS_OK);
}

TEST_F(SnapPatternTest, ImagePositionReadsTheSnapAsItWasTaken) {
    arm(2048, 2, 3, 2);
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    // Settings changed after the snap do not change what is read.
    settings().pixelCount = 256;
    settings().counterCount = 3;
    settings().frameCount = 1;
    settings().is16Bit = 0;
    std::vector<uint16_t> image(2048 + 1, 0xBEEF);
    struct Read {
        uint32_t position;
        uint16_t counter;
        uint64_t index;
    };
    // index is position + counter - 2: images are stored one after another, and the position moves
    // on by one image, not by one frame. Position 2 of counter 1 and position 1 of counter 2 both
    // name image 1.
    for (const Read r : {Read{1, 1, 0}, Read{1, 2, 1}, Read{2, 1, 1}, Read{5, 2, 5}, Read{6, 1, 5}}) {
        SCOPED_TRACE(::testing::Message() << "position " << r.position << " counter " << r.counter);
        ASSERT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), image.data(), r.position, r.counter), STATUS_OK);
        for (uint32_t p = 0; p < 2048; ++p) ASSERT_EQ(image[p], patternValue(r.index, p, true)) << p;
        EXPECT_EQ(image[2048], 0xBEEF);
    }
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(OrvaneSnapGetImageBuffer(camera_.handle(), &data, &bits), STATUS_OK);
    EXPECT_EQ(bits, 16u);  // the snap's width, not the changed setting
    EXPECT_EQ(data, images());

    // Pairs that name no image of the snap (6 images) are refused.
    StdoutCapture capture;
    // The last valid index is 5, so 6 + 2 - 2 = 6 is one past the end, and so is 7 + 1 - 2.
    // Position and counter start at 1. Counter 3 is refused although the sum gives image 2,
    // because the snap had two counters; the changed setting of 3 does not count.
    for (const Read r : {Read{6, 2, 0}, Read{1, 0, 0}, Read{1, 3, 0}, Read{0, 1, 0}, Read{7, 1, 0}}) {
        EXPECT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), image.data(), r.position, r.counter), ERR_OUT_OF_RANGE)
            << r.position << " " << r.counter;
    }
    // The refused calls leave the output alone: it still shows image 5 from the last good read.
    EXPECT_EQ(image[0], patternValue(5, 0, true));
}

TEST_F(SnapPatternTest, EightBitImagesAreWidened) {
    arm(256, 1, 8, 1);
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    std::vector<uint16_t> image(256);
    ASSERT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), image.data(), 8, 1), STATUS_OK);
    for (uint32_t p = 0; p < 256; ++p) ASSERT_EQ(image[p], patternValue(7, p, false)) << p;
}

TEST_F(SnapPatternTest, PipeFailureMidBurstKeepsEarlierChunksAndTheArming) {
    arm(2048, 3, 1500, 2);  // two whole transfers and a rest
    // Cleared so that bytes the failed transfer left alone can be told from earlier contents; 3 *
    // 8 MiB covers the whole burst of 18432000 bytes.
    std::memset(camera_.record().frameBuffer.get() + 1, 0, 3 * 8388608);
    ASSERT_TRUE(vcam_.failPipeRead(2));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_PIPE_READ);
    EXPECT_EQ(capture.text(), "");
    // The third transfer, the rest, must not be tried after the second has failed.
    EXPECT_EQ(pipeReads(), (Lines{pipe("po", 0xa1, 1024, 8388608, 8388608), pipe("po", 0xa1, 1024, 8388608, -1)}));
    EXPECT_EQ(firstMismatch(images(), 2048, 2048, true), "");  // the first transfer: 2048 images
    const uint8_t *second = images() + 8388608;
    EXPECT_EQ(std::count(second, second + 8388608, 0), 8388608);
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_FALSE(camera_->runFlags.snapValid);
    EXPECT_EQ(camera_.record().status, ERR_PIPE_READ);
}

TEST_F(SnapPatternTest, ForbiddenOperationIsPrintedOnceAndFailsTheSnap) {
    arm(2048, 1, 10, 1);
    ASSERT_TRUE(vcam_.forceStatusBit(5, VIRTUAL_CAMERA_FAULT_STICKY));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_PIPE_READ);
    EXPECT_EQ(capture.text(), "forbidden\n");
    EXPECT_EQ(camera_.record().status, ERR_PIPE_READ);
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_FALSE(camera_->runFlags.snapValid);
    ASSERT_TRUE(vcam_.forceStatusBit(5, VIRTUAL_CAMERA_FAULT_OFF));
}

TEST_F(SnapPatternTest, FaultAfterTheStopInvalidatesThePreviousSnap) {
    arm(1024, 1, 4, 2);
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    arm(2048, 2, 3, 2);
    ASSERT_TRUE(vcam_.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_STICKY));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_TOO_MUCH_LIGHT);
    EXPECT_NE(capture.text().find("(ERROR) OrvaneSnapAcquire: Too much light"), std::string::npos);
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_FALSE(camera_->runFlags.snapValid);  // the buffer holds the new burst, not the 1024-pixel snap
    EXPECT_EQ(camera_.record().status, ERR_TOO_MUCH_LIGHT);
    ASSERT_TRUE(vcam_.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_OFF));
}

// A good snap, then an acquire that fails: the readers of the snap refuse once
// the frame buffer holds other data, and go on serving it when it does not.
TEST_F(SnapPatternTest, FailedAcquireThatWroteTheFrameBufferEndsThePreviousSnap) {
    struct Case {
        const char *what;
        bool (*inject)(InProcessCamera &);
        void (*undo)(InProcessCamera &);
        uint32_t frames;  // of the second snap, 16-bit, two counters
        int32_t result;
        bool stillValid;
    };
    // 1500 frames of 2 * 4096 bytes are 12288000, more than one transfer, so there is a second one
    // to fail. 16385 frames come to 8192 bytes more than 128 MiB and are refused before anything
    // is written, which leaves the old snap valid.
    const Case cases[] = {
        {"pipe fails in the second transfer", [](InProcessCamera &v) { return v.failPipeRead(2); },
         [](InProcessCamera &) {}, 1500, ERR_PIPE_READ, false},
        {"too much light at the stop", [](InProcessCamera &v) { return v.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_STICKY); },
         [](InProcessCamera &v) { v.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_OFF); }, 3, ERR_TOO_MUCH_LIGHT, false},
        {"burst refused before any transfer", [](InProcessCamera &) { return true; }, [](InProcessCamera &) {},
         16385, ERR_OUT_OF_RANGE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An error stays in the record, so the one from the previous case is removed before arming
        // again.
        camera_.record().status = STATUS_OK;
        arm(1024, 1, 4, 2);
        ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
        arm(2048, 2, c.frames, 2);
        ASSERT_TRUE(c.inject(vcam_));
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), c.result);
        c.undo(vcam_);
        EXPECT_EQ(camera_->runFlags.snapValid, c.stillValid);
        std::vector<uint16_t> image(2048);
        std::vector<double> mean(2048);
        const int32_t expectedRead = c.stillValid ? STATUS_OK : ERR_OUT_OF_RANGE;
        EXPECT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), image.data(), 4, 1), expectedRead);
        EXPECT_EQ(OrvaneAverageImg(camera_.handle(), mean.data(), 1), c.stillValid ? STATUS_OK : ERR_INVALID_OPERATION);
        if (c.stillValid) {
            // Position 4 of counter 1 is image 3 of the first snap, still read as 1024 pixels
            // although arm() has since set 2048.
            for (uint32_t p = 0; p < 1024; p += 101) EXPECT_EQ(image[p], patternValue(3, p, true)) << p;
        }
    }
}

TEST_F(SnapPatternTest, SnapStatisticsOfThePattern) {
    arm(2048, 2, 20, 2);
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    std::vector<double> mean(2048), deviation(2048);
    ASSERT_EQ(OrvaneAverageImg(camera_.handle(), mean.data(), 2), STATUS_OK);
    ASSERT_EQ(OrvaneStDevImg(camera_.handle(), deviation.data(), 2), STATUS_OK);
    for (uint32_t p = 0; p < 2048; p += 97) {
        // Integer sums of the counts and their squares: exact for 20 frames.
        uint64_t sum = 0, squares = 0;
        for (uint64_t f = 0; f < 20; ++f) {
            // With two counters the images alternate, so frame f of counter 2 is image 2 * f + 1.
            const uint64_t x = static_cast<uint64_t>(patternValue(2 * f + 1, p, true));
            sum += x;
            squares += x * x;
        }
        // Compared exactly, so the rounding has to match: multiplying by 1.0 / 20 can differ in
        // the last bit from dividing by 20.
        EXPECT_EQ(mean[p], static_cast<double>(sum) * (1.0 / 20)) << p;
        // Sample variance with n - 1: (n * sum of squares - square of the sum) / (n * (n - 1)) for
        // n = 20. The unsigned difference cannot go below zero, and 20 * 20 * 65535^2, about
        // 1.7e12, fits easily in 64 bits.
        const long double variance = static_cast<long double>(20 * squares - sum * sum) / (20 * 19);
        EXPECT_DOUBLE_EQ(deviation[p], static_cast<double>(std::sqrt(variance))) << p;
    }
}

// The continuous readers on a continuous run started by hand (its exports
// belong to the continuous operations): chunks and partial reads from offset 0
// of the frame buffer, no width byte.
TEST_F(SnapPatternTest, ContinuousReadersReorderChunksAndPartialReads) {
    vcam_.setLinkBandwidth(0);
    struct Case {
        uint32_t pixels;
        uint16_t summed;
        bool subArray;
    };
    for (const Case c : {Case{2048, 1, false}, Case{1024, 2, false}, Case{256, 2, true}}) {
        SCOPED_TRACE(c.pixels);
        arm(c.pixels, 1, 10, c.summed);  // loads the settings; the snap arming is replaced below
        const bool wide = c.summed != 1;
        DeviceRecord &record = camera_.record();
        // HOLD is set in the first write and dropped in the second, which takes the camera from
        // the snap arming to a continuous run.
        WriteRunRegisters(record, ComposeModeWord(camera_->runFlags, camera_.settings(), mode_word::CONTINUOUS | mode_word::HOLD));
        WriteRunRegisters(record, ComposeModeWord(camera_->runFlags, camera_.settings(), mode_word::CONTINUOUS));
        // A positive count asks for that many 8 MiB chunks, a negative one for that many bytes;
        // both return the amount read as a positive number.
        const auto read = [&](int32_t count) {
            return c.subArray ? ReadStreamChunksSubArray(record, count) : ReadStreamChunks(record, count);
        };
        const uint32_t imageBytes = c.pixels * (wide ? 2 : 1);
        const uint32_t wirePerImage = imageBytes * (c.subArray ? 2 : 1);
        const uint64_t perChunk = 8388608 / wirePerImage;

        ASSERT_EQ(read(2), 2);
        EXPECT_EQ(record.status, STATUS_OK);
        EXPECT_EQ(firstMismatch(record.frameBuffer.get(), 2 * perChunk, c.pixels, wide), "");
        const int32_t partial = static_cast<int32_t>(3 * wirePerImage + (wide ? 4096 : 2048));
        // The partial read starts again at byte 0, over the chunks, and its first image follows
        // the last one of those chunks.
        ASSERT_EQ(read(-partial), partial);
        // Whole images only: the three after the two chunks.
        EXPECT_EQ(firstMismatch(record.frameBuffer.get(), 3, c.pixels, wide, 2 * perChunk), "");
        WriteRunRegisters(record, ComposeModeWord(camera_->runFlags, camera_.settings(), mode_word::STOPPED | mode_word::HOLD));
    }
}

TEST_F(SnapPatternTest, SnapReaderKeepsAnEarlierFaultAndIgnoresTheMemoryBit) {
    arm(2048, 1, 2, 1);
    DeviceRecord &record = camera_.record();
    record.status = ERR_VOLTAGE_DROP;
    ASSERT_TRUE(vcam_.forceStatusBit(3, VIRTUAL_CAMERA_FAULT_STICKY));
    // The reader returns 0, and the error already recorded wins over whatever bit 3 would report.
    EXPECT_EQ(ReadSnapFrames(record, 2), 0);
    EXPECT_EQ(record.status, ERR_VOLTAGE_DROP);
    ASSERT_TRUE(vcam_.forceStatusBit(3, VIRTUAL_CAMERA_FAULT_OFF));
    arm(2048, 1, 2, 1);
    ASSERT_TRUE(vcam_.forceStatusBit(8, VIRTUAL_CAMERA_FAULT_STICKY));
    EXPECT_EQ(ReadSnapFrames(record, 2), 0);
    EXPECT_EQ(record.status, ERR_PROTECTION_LIMIT);
    ASSERT_TRUE(vcam_.forceStatusBit(8, VIRTUAL_CAMERA_FAULT_OFF));
}

class LivePatternTest : public SnapPatternTest {
  protected:
    // The image index whose pattern the live image `g` shows, or -1.
    int64_t imageIndexOf(const std::vector<uint16_t> &frame, uint32_t pixels, uint32_t g, bool wide) {
        const uint16_t *image = frame.data() + static_cast<size_t>(g) * pixels;
        // Live images come from a running camera, so the index is not known beforehand and is
        // searched for. The lowest match is returned; in 8-bit mode an image shows only the low
        // byte of its hash, so a later image with the same byte looks the same.
        for (int64_t i = 0; i < 100000; ++i) {
            bool match = true;
            // Stops at the first wrong pixel, so a wrong index usually costs a single comparison.
            for (uint32_t p = 0; p < pixels && match; ++p) match = image[p] == patternValue(i, p, wide);
            if (match) return i;
        }
        return -1;
    }
};

TEST_F(LivePatternTest, LiveFramesInRowOrderWithHighBytesZeroIn8Bit) {
    struct Case {
        uint32_t pixels;
        uint16_t counters;
        uint16_t summed;
    };
    for (const Case c : {Case{2048, 2, 2}, Case{2048, 3, 1}, Case{1024, 1, 2}, Case{256, 1, 1}, Case{32, 1, 2}}) {
        SCOPED_TRACE(::testing::Message() << "pixels " << c.pixels << " counters " << c.counters);
        settings().maxFrames = 1u << 30;
        if (c.pixels >= 1024) {
            ASSERT_EQ(OrvaneSetCameraPar(camera_.handle(), 1, 10, c.summed, c.counters, 0, c.pixels == 1024, 0),
                      STATUS_OK);
        } else {
            ASSERT_EQ(OrvaneSetCameraParSubArray(camera_.handle(), 1, 10, c.summed, 0, static_cast<uint16_t>(c.pixels)),
                      STATUS_OK);
        }
        ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
        vcam_.clearTrace();
        std::vector<uint16_t> frame(6144 + 1, 0xBEEF);
        ASSERT_EQ(OrvaneLiveGetImg(camera_.handle(), frame.data()), STATUS_OK);
        const bool wide = c.summed != 1;
        // Live pixels take two bytes on the wire even in 8-bit mode, and a sub-array pixel four
        // with its padding: 2 * 3 * 2048 = 12288 bytes for three counters, 4 * 32 = 128 for the
        // smallest case.
        const long bytes = c.pixels >= 1024 ? 2L * c.counters * c.pixels : 4L * c.pixels;
        const int block = static_cast<int>(c.pixels >= 1024 ? c.pixels / 2 : c.pixels);
        EXPECT_EQ(vcam_.trace(), (Lines{latch, pipe("po", 0xa0, block, bytes, bytes)}));
        const int64_t first = imageIndexOf(frame, c.pixels, 0, wide);
        ASSERT_GE(first, 0);
        for (uint32_t g = 1; g < c.counters; ++g) EXPECT_EQ(imageIndexOf(frame, c.pixels, g, wide), first + g);
        EXPECT_EQ(frame[static_cast<size_t>(c.counters) * c.pixels], 0xBEEF);  // nothing past the frame
        ASSERT_EQ(OrvaneLiveSetModeOFF(camera_.handle()), STATUS_OK);
    }
}

TEST_F(LivePatternTest, AFaultFailsEveryLiveImageUntilAControlWriteClearsIt) {
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    // The camera reports this fault a single time, so the second failure below can only come from
    // the error kept on the handle's side.
    ASSERT_TRUE(vcam_.forceStatusBit(0, VIRTUAL_CAMERA_FAULT_ONCE));
    std::vector<uint16_t> frame(2048, 7);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), frame.data()), ERR_VOLTAGE_DROP);
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), frame.data()), ERR_VOLTAGE_DROP);  // the camera is clean again
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 7), 2048);
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);  // its control writes read a clean word
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), frame.data()), STATUS_OK);
    EXPECT_GE(imageIndexOf(frame, 2048, 0, false), 0);
}

}  // namespace
}  // namespace orvane

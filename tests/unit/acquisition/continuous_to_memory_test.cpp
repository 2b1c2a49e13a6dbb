// Continuous acquisition to memory on the virtual camera: what each call
// hands over at exact fill levels, whole images across many calls, a full
// camera memory, camera faults, and the snap the frame buffer held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/continuous_fixture.h"

namespace orvane {
namespace {

using namespace test;

// Unsigned 32-bit, so integer products must stay below 4096 * MiB, which would wrap to 0; the
// larger byte expectations multiply by a double first.
constexpr uint32_t MiB = 1u << 20;

// Wraps the three exported calls of a run. start() comes first, getBuffer() may follow any number
// of times, and stop() ends the run. Each wrapper captures stdout, so error text reaches only the
// tests that look at it.
class ContinuousToMemory : public ContinuousFixture {
  protected:
    int32_t start() {
        StdoutCapture quiet;
        return OrvaneContAcqToMemoryStart(camera.handle());
    }
    int32_t stop() {
        StdoutCapture quiet;
        return OrvaneContAcqToMemoryStop(camera.handle());
    }
    // The defaults are markers, not results: a call that leaves its outputs alone is recognised by
    // bytes still -1 and data still null, while an empty but successful call reports 0 bytes.
    struct Buffer {
        int32_t status = 0;
        double bytes = -1;
        uint8_t *data = nullptr;
        std::string printed;
    };
    Buffer getBuffer() {
        Buffer buffer;
        StdoutCapture capture;
        buffer.status = OrvaneContAcqToMemoryGetBuffer(camera.handle(), &buffer.bytes, &buffer.data);
        buffer.printed = capture.text();
        return buffer;
    }
    // A view of the camera's own buffer, not a copy, so it must be compared before the next
    // getBuffer() writes there. bytes has to be 0 or more: the marker -1 has no defined conversion
    // to size_t.
    std::span<const uint8_t> images(const Buffer &buffer) const {
        return {buffer.data, static_cast<size_t>(buffer.bytes)};
    }
    const uint8_t *frameBuffer() const { return camera.record().frameBuffer.get(); }
};

// ---- What one call hands over --------------------------------------------------------

struct LevelCase {
    const char *name;
    StreamShape shape;
    uint32_t milliseconds;  // of acquisition before the call
    uint32_t memoryBytes;
    double expectedBytes;
};

// WithParamInterface rather than TestWithParam: the base is already a gtest fixture, and
// TestWithParam would bring in a second testing::Test.
class ContinuousToMemoryLevel : public ContinuousToMemory, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ContinuousToMemoryLevel, HandsOverChunksInEqualNumbersPerCounterOrOnePartialRead) {
    const LevelCase &c = GetParam();
    configure(c.shape);
    ASSERT_TRUE(vcam.setMemoryBytes(c.memoryBytes));
    ASSERT_EQ(start(), STATUS_OK);
    vcam.advanceClock(c.milliseconds);
    const Buffer buffer = getBuffer();
    EXPECT_EQ(buffer.status, STATUS_OK);
    EXPECT_EQ(buffer.data, frameBuffer());
    // Byte counts are whole numbers far below 2^53, so a double holds them exactly and needs no
    // tolerance.
    EXPECT_EQ(buffer.bytes, c.expectedBytes);
    EXPECT_EQ(patternMismatch(images(buffer), kStreamSeed, 0, c.shape.pixels, c.shape.wide), "");
    EXPECT_EQ(stop(), STATUS_OK);
}

// Chunks are 8 MiB. With three counters one read of 1365 frames is 1365 * 6144 = 8386560 bytes,
// 2048 short of a chunk; one more frame would pass it. Five chunks for two counters give 4, the
// largest multiple of 2. The last case needs more than 2 GiB of memory to reach its level, and its
// 128 MiB is 16 chunks: one call does not empty the memory.
INSTANTIATE_TEST_SUITE_P(
    Levels, ContinuousToMemoryLevel,
    ::testing::Values(
        // Less than one frame of 2048 pixels: nothing to read, and nothing new handed over.
        LevelCase{"BelowOnePartialUnit", {2048, 1, false, 1000}, 0, 512 * MiB, 0},
        // Three counters, 18 MiB: two chunks cannot be shared by three counters,
        // so one read of whole frames just under 8 MiB.
        LevelCase{"ThreeCountersTwoChunks", {2048, 3, false, 1000}, 30, 512 * MiB, 1365.0 * 6144},
        // Two counters, 41 MiB: five chunks, four of them read.
        LevelCase{"TwoCountersFiveChunks", {2048, 2, false, 1000}, 105, 512 * MiB, 4.0 * 8 * MiB},
        // A sub-array keeps half of each chunk.
        LevelCase{"SubArrayOneChunk", {256, 1, false, 1000}, 185, 512 * MiB, 4.0 * MiB},
        // A fill word of 2 GiB and more is a large count.
        LevelCase{"FillOf2GiBAndMore", {2048, 1, false, 1000}, 10500, 0xFFFFFFFFu, 128.0 * MiB}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- Many calls ----------------------------------------------------------------------

class ContinuousToMemoryStream : public ContinuousToMemory, public ::testing::WithParamInterface<StreamShape> {};

TEST_P(ContinuousToMemoryStream, EveryBufferHoldsTheNextWholeImages) {
    const StreamShape shape = GetParam();
    configure(shape);
    ASSERT_EQ(start(), STATUS_OK);
    uint64_t image = 0;
    // Uneven gaps, so that calls meet little data, much data (90 ms) and whatever an earlier call
    // left behind.
    for (uint32_t ms : {2u, 5u, 1u, 90u, 3u, 7u, 1u, 1u, 13u}) {
        vcam.advanceClock(ms);
        const Buffer buffer = getBuffer();
        ASSERT_EQ(buffer.status, STATUS_OK);
        ASSERT_EQ(static_cast<uint64_t>(buffer.bytes) % shape.imageBytes(), 0u);
        // Full and half arrays must also end on a frame boundary: with three counters at 16 bits
        // that is a multiple of 3 * 4096 = 12288 bytes, not just of 4096.
        if (shape.pixels >= 1024) {
            EXPECT_EQ(static_cast<uint64_t>(buffer.bytes) % shape.frameBytes(), 0u);
        }
        ASSERT_EQ(patternMismatch(images(buffer), kStreamSeed, image, shape.pixels, shape.wide), "");
        image += static_cast<uint64_t>(buffer.bytes) / shape.imageBytes();
    }
    // Without this the test would pass on empty buffers alone.
    EXPECT_GT(image, 0u);
    EXPECT_EQ(stop(), STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ContinuousToMemoryStream,
                         ::testing::Values(StreamShape{2048, 1, false, 1000}, StreamShape{2048, 3, true, 3000},
                                           StreamShape{1024, 2, false, 1000},
                                           // Images that end inside transfers.
                                           StreamShape{100, 1, false, 1000}, StreamShape{90, 1, true, 1000}));

// ---- Faults and state --------------------------------------------------------------------

TEST_F(ContinuousToMemory, AFullMemoryStillHandsOverTheFramesThatArrived) {
    const StreamShape shape{2048, 1, false, 1000};
    configure(shape);
    ASSERT_TRUE(vcam.setMemoryBytes(MiB));  // 512 frames
    ASSERT_EQ(start(), STATUS_OK);
    vcam.advanceClock(10);
    const Buffer buffer = getBuffer();
    // Unlike the faults in the next test, a full memory still fills both outputs: the 512 * 2048 =
    // 1048576 bytes that fitted are handed over along with the error.
    EXPECT_EQ(buffer.status, ERR_MEMORY_FULL);
    EXPECT_EQ(buffer.printed,
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: The Orvane internal memory got full during continous "
              "acquisition. Possible data loss.\n");
    EXPECT_EQ(buffer.data, frameBuffer());
    EXPECT_EQ(buffer.bytes, 512.0 * 2048);
    EXPECT_EQ(patternMismatch(images(buffer), kStreamSeed, 0, shape.pixels, false), "");
    EXPECT_EQ(stop(), STATUS_OK);
}

TEST_F(ContinuousToMemory, VoltageDropAndTooMuchLightHandNothingOver) {
    configure({2048, 1, false, 1000});
    ASSERT_EQ(start(), STATUS_OK);
    for (const int bit : {0, 1}) {
        // Gives the camera data to hand over, so that untouched outputs are due to the fault and
        // not to an empty memory.
        vcam.advanceClock(1);
        ASSERT_TRUE(vcam.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
        const Buffer buffer = getBuffer();
        // Cleared before the checks, so that the next bit is tested on its own and stop() meets no
        // fault.
        ASSERT_TRUE(vcam.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_OFF));
        EXPECT_EQ(buffer.status, bit == 0 ? ERR_VOLTAGE_DROP : ERR_TOO_MUCH_LIGHT);
        EXPECT_EQ(buffer.bytes, -1);
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_NE(buffer.printed.find("OrvaneContAcqToMemoryGetBuffer"), std::string::npos);
    }
    EXPECT_EQ(stop(), STATUS_OK);
}

TEST_F(ContinuousToMemory, AReadOverwritesTheSnapAndTheSnapIsNoLongerUsable) {
    configure({2048, 1, false, 1000});
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneSnapPrepare(camera.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapAcquire(camera.handle()), STATUS_OK);
    }
    std::vector<double> mean(2048);
    ASSERT_EQ(OrvaneAverageImg(camera.handle(), mean.data(), 1), STATUS_OK);
    ASSERT_EQ(start(), STATUS_OK);
    EXPECT_EQ(getBuffer().bytes, 0);  // nothing read yet: the snap is still there
    EXPECT_EQ(OrvaneAverageImg(camera.handle(), mean.data(), 1), STATUS_OK);
    vcam.advanceClock(1);
    // The first bytes land in the frame buffer that held the snap, and that ends the snap;
    // starting the run alone did not.
    EXPECT_GT(getBuffer().bytes, 0);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneAverageImg(camera.handle(), mean.data(), 1), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSaveImgDisk(camera.handle(), 1, 1, base().c_str(), ORVANE_FORMAT_RAW), ERR_INVALID_OPERATION);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{});
    EXPECT_EQ(stop(), STATUS_OK);
}

TEST_F(ContinuousToMemory, GetBufferNeedsARunThenItsOutputs) {
    configure({});
    double bytes = -1;
    uint8_t *data = nullptr;
    StdoutCapture capture;
    // Both outputs are null as well, so this fixes the order of checks: the missing run is
    // reported before the null pointers.
    EXPECT_EQ(OrvaneContAcqToMemoryGetBuffer(camera.handle(), nullptr, nullptr), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneContAcqToMemoryStart(camera.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneContAcqToMemoryGetBuffer(camera.handle(), &bytes, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneContAcqToMemoryGetBuffer(camera.handle(), nullptr, &data), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneContAcqToMemoryStop(camera.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneContAcqToMemoryGetBuffer(camera.handle(), &bytes, &data), ERR_INVALID_OPERATION);
    // No run is active here either, yet a null handle is reported as a null pointer: the handle is
    // checked before the run.
    EXPECT_EQ(OrvaneContAcqToMemoryGetBuffer(nullptr, &bytes, &data), ERR_NULL_POINTER);
    EXPECT_EQ(bytes, -1);
    // One message per refused call, in call order; the successful start and stop print nothing.
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: The required operation is not valid. Please check the "
              "manual for further details.\n"
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: The required operation is not valid. Please check the "
              "manual for further details.\n"
              "(ERROR) OrvaneContAcqToMemoryGetBuffer: A NULL pointer was passed to the function.\n");
}

}  // namespace
}  // namespace orvane

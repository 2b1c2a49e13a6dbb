// The readers' status handling and their refusals, on the in-process virtual
// camera. What the readers put into the buffers is checked on the pattern
// scene in snap_pattern_test.cpp.
#include "acquisition/frame_readout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

// Calls the readers directly on the device record and checks the channels through which they
// report: the return value, the status kept in the record, the printed text and the trace of
// camera traffic. These can disagree, since a reader may return 0 while the record holds a fault,
// or return an error and leave the record alone. The tests therefore plant a known status first
// and then look at both. The trace shows how far a refused call got. Setup clears it, so it holds
// only what the test itself causes.
class FrameReadoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        vcam_.clearTrace();
    }
    DeviceRecord &record() { return camera_.record(); }
    // The assertion leaves only this helper when it fails; the calling test records the failure
    // and carries on.
    void force(const std::vector<int> &bits, int mode) {
        for (int bit : bits) ASSERT_TRUE(vcam_.forceStatusBit(bit, mode));
    }

    // Declared before the camera so that it is built first and destroyed last, and is still there
    // while the camera is torn down.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// A count of 0 moves no data, which leaves just the status read. In the pairs 0 and 1, 1 and 3,
// and 3 and 8 the higher bit decides the status. Bits 5 and 8 together are a case of their own,
// which also prints a line.
TEST_F(FrameReadoutTest, ContinuousStatusStartsCleanAndSeesTheMemoryFullBit) {
    struct Case {
        std::vector<int> bits;
        int32_t status;
        bool forbidden;
    };
    const Case cases[] = {
        {{}, STATUS_OK, false},
        {{3}, ERR_MEMORY_FULL, false},
        {{3, 8}, ERR_PROTECTION_LIMIT, false},
        {{1, 3}, ERR_MEMORY_FULL, false},
        {{0, 1}, ERR_TOO_MUCH_LIGHT, false},
        {{5, 8}, ERR_PIPE_READ, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        record().status = ERR_VOLTAGE_DROP;  // an earlier fault does not survive a clean read
        force(c.bits, VIRTUAL_CAMERA_FAULT_STICKY);
        StdoutCapture capture;
        // The return value is 0 even when a fault is set, so a caller must look at the record's
        // status as well.
        EXPECT_EQ(ReadStreamChunks(record(), 0), 0);
        EXPECT_EQ(record().status, c.status);
        EXPECT_EQ(capture.text(), c.forbidden ? "forbidden\n" : "");
        force(c.bits, VIRTUAL_CAMERA_FAULT_OFF);
    }
}

TEST_F(FrameReadoutTest, PartialReadBelowTheMinimumMovesNothing) {
    struct Case {
        uint32_t is16Bit;
        int32_t count;
    };
    // A negative count asks for a partial read of that size. The minimum depends on the pixel
    // width: 2047 is too little at 8 bits, and 4095 is still too little at 16 bits.
    for (const Case c : {Case{0, -1024}, Case{0, -2047}, Case{1, -4095}, Case{1, -2048}}) {
        record().settings->is16Bit = c.is16Bit;
        vcam_.clearTrace();
        EXPECT_EQ(ReadStreamChunks(record(), c.count), 0) << c.count;
        EXPECT_EQ(ReadStreamChunksSubArray(record(), c.count), 0) << c.count;
        // One status read for each of the two calls and no transfer: too little data is not an
        // error.
        EXPECT_EQ(vcam_.trace(), (Lines{latch, latch}));  // status reads only
    }
}

TEST_F(FrameReadoutTest, ReadsThatWouldOverrunABufferAreRefused) {
    EXPECT_EQ(ReadStreamChunks(record(), 33), ERR_OUT_OF_RANGE);          // 33 x 8 MiB > the frame buffer
    EXPECT_EQ(ReadStreamChunks(record(), -0x800001), ERR_OUT_OF_RANGE);   // more than one transfer
    // INT32_MIN has no positive counterpart in 32 bits, so the size check must not depend on
    // simply negating the count.
    EXPECT_EQ(ReadStreamChunks(record(), INT32_MIN), ERR_OUT_OF_RANGE);
    // These refusals come before any camera traffic, even the status read.
    EXPECT_TRUE(vcam_.trace().empty());
    record().settings->pixelCount = 2048;
    record().settings->counterCount = 7;  // no setter stores this; the live image holds 3
    EXPECT_EQ(ReadLiveFrame(record()), ERR_OUT_OF_RANGE);
}

// Unlike the stream readers, this one reads the camera without replacing the recorded status, so
// asking for the fill cannot hide an earlier fault.
TEST_F(FrameReadoutTest, MemoryFillLeavesTheStatusAlone) {
    record().status = ERR_VOLTAGE_DROP;
    EXPECT_EQ(ReadMemoryFill(record()), 0);
    EXPECT_EQ(record().status, ERR_VOLTAGE_DROP);
    EXPECT_EQ(vcam_.trace(), Lines{latch});
}

TEST_F(FrameReadoutTest, FailedTransferLeavesStatusUntouched) {
    record().status = ERR_TOO_MUCH_LIGHT;
    ASSERT_TRUE(vcam_.failPipeRead(1));
    StdoutCapture capture;
    // The failure is reported through the return value alone; the record still shows the older
    // fault.
    EXPECT_EQ(ReadSnapFrames(record(), 1), ERR_PIPE_READ);
    EXPECT_EQ(record().status, ERR_TOO_MUCH_LIGHT);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(vcam_.trace(), (Lines{latch, pipe("po", 0xa1, 1024, 2048, -1)}));
    EXPECT_EQ(record().frameBuffer[0], 8);  // the width byte is written before the transfer
}

TEST_F(FrameReadoutTest, OversizeSnapIsRecordedInStatus) {
    record().status = STATUS_OK;
    // 65537 x 2048 = 134,219,776 bytes, 2047 over the limit of 134,217,729; one frame fewer would
    // fit.
    EXPECT_EQ(ReadSnapFrames(record(), 65537), ERR_OUT_OF_RANGE);  // 8-bit: 65537 x 2048 > 128 MiB + 1
    EXPECT_EQ(record().status, ERR_OUT_OF_RANGE);
    record().status = STATUS_OK;
    record().settings->pixelCount = 1;
    EXPECT_EQ(ReadSnapFramesSubArray(record(), 100), ERR_OUT_OF_RANGE);  // 200 bytes
    // This refusal is returned but not recorded, unlike the oversize ones before and after it.
    EXPECT_EQ(record().status, STATUS_OK);
    // At 2 bytes a frame this is 2^41 bytes, whose low 32 bits are all zero, so the size has to be
    // worked out in 64 bits.
    EXPECT_EQ(ReadSnapFramesSubArray(record(), 1ull << 40), ERR_OUT_OF_RANGE);  // no wrap to a small burst
    EXPECT_EQ(record().status, ERR_OUT_OF_RANGE);
    // Each snap read takes the status before it refuses, whereas the stream readers refuse first.
    EXPECT_EQ(vcam_.trace(), (Lines{latch, latch, latch}));
}

class LiveTest : public FrameReadoutTest {};

TEST_F(LiveTest, RefusedWhenLiveModeIsOff) {
    std::vector<uint16_t> image(2048, 7);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), image.data()), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    ASSERT_EQ(OrvaneLiveSetModeOFF(camera_.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), image.data()), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    // Applying the settings ends live mode, just as switching it off does.
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), image.data()), ERR_INVALID_OPERATION);
    // Live mode is off here, yet the null pointer is what gets reported: the pointers are checked
    // before the mode.
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneLiveGetImg(nullptr, image.data()), ERR_NULL_POINTER);
    const std::string invalid =
        "(ERROR) OrvaneLiveGetImg: The required operation is not valid. Please check the manual for further details.\n";
    const std::string null = "(ERROR) OrvaneLiveGetImg: A NULL pointer was passed to the function.\n";
    EXPECT_EQ(capture.text(), invalid + invalid + invalid + null + null);
    EXPECT_EQ(std::count(image.begin(), image.end(), 7), 2048);
}

TEST_F(LiveTest, FailedTransferIsSilentAndLeavesTheDestination) {
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    ASSERT_TRUE(vcam_.failPipeRead(1));
    // Drops the traffic of switching live mode on, so that the trace holds only the image read.
    vcam_.clearTrace();
    std::vector<uint16_t> image(2048, 7);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneLiveGetImg(camera_.handle(), image.data()), ERR_PIPE_READ);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(vcam_.trace(), (Lines{latch, pipe("po", 0xa0, 1024, 4096, -1)}));
    // The image keeps its old contents after a failure, so only the return value tells the caller
    // that it is not new.
    EXPECT_EQ(std::count(image.begin(), image.end(), 7), 2048);
}

}  // namespace
}  // namespace orvane

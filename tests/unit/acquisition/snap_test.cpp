// Snap acquisition on the in-process virtual camera: the state rules, the
// control words, the transfer time-out and the handling of the status word.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// Builds the text the library is expected to print for one error. The tests compare whole captured
// output with it, so the prefix, the context and the closing newline must match exactly.
std::string line(const char *context, const char *text) { return std::string("(ERROR) ") + context + ": " + text + "\n"; }
constexpr const char *kInvalid = "The required operation is not valid. Please check the manual for further details.";
constexpr const char *kVoltageDrop =
    "Voltage drop on internal power supply. Check connections and restart the camera. If problems persists contact KVT.";

// googletest constructs a new fixture for each test, so armed flags, forced faults and stored
// settings do not carry over from one test to the next.
class SnapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here skips the test body, so no test runs on a camera that did not
        // open.
        ASSERT_EQ(camera_.status(), STATUS_OK);
        // Drops the traffic recorded while the camera was opened. The tests compare complete
        // traces, which must start with their own calls.
        vcam_.clearTrace();
    }
    // A reference into the camera's own record: a write through it changes the stored settings
    // only. The camera follows them after OrvaneApplySettings.
    SettingsRecord &settings() { return camera_.settings(); }

    // Declared before camera_, so it is constructed first and destroyed last; camera_ needs the
    // virtual camera throughout its life.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

TEST_F(SnapTest, AcquireWithoutPrepareReadsNothing) {
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_INVALID_OPERATION);
    EXPECT_EQ(capture.text(), line("OrvaneSnapAcquire", kInvalid));
    EXPECT_TRUE(vcam_.trace().empty());
    EXPECT_FALSE(camera_->runFlags.snapValid);
}

TEST_F(SnapTest, PrepareDuringLiveIsRefused) {
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    // Removes the traffic of switching live on, so the empty trace below speaks for the refused
    // prepare alone.
    vcam_.clearTrace();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), ERR_INVALID_OPERATION);
    EXPECT_EQ(capture.text(), line("OrvaneSnapPrepare", kInvalid));
    EXPECT_TRUE(vcam_.trace().empty());
    EXPECT_FALSE(camera_->runFlags.snapPrepared);
}

TEST_F(SnapTest, PrepareWritesTheSnapWordHeldThenRunning) {
    camera_->runFlags.triggerOutState = 1;
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    // The two control words differ only in bit 0, the run bit: 0x0106 loads the snap setup with
    // the camera held, and 0x0107 lets it run after the 1 ms wait.
    const Lines expected = {latch, wi(0x00, 0x0106, 0x39ff), send, wait(1), wi(0x00, 0x0107, 0x39ff), send, latch};
    EXPECT_EQ(vcam_.trace(), expected);
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);  // re-arming is allowed
}

TEST_F(SnapTest, MoreThan65536SixteenBitImagesAreRefused) {
    settings().summedFrames = 2;  // the camera sends 16-bit pixels
    // One image above the limit; 65536 is accepted further down. Summing two frames is what makes
    // the pixels 16-bit, as the is16Bit check confirms after the apply.
    settings().frameCount = 65537;
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    ASSERT_EQ(settings().is16Bit, 1u);
    vcam_.clearTrace();
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), ERR_INVALID_OPERATION);
        EXPECT_EQ(capture.text(),
                  "(ERROR) When the background subtraction, dead-time correction or normal acquisition mode are "
                  "enabled, a maximum of 65536 images can be acquired\n" +
                      line("OrvaneSnapPrepare", kInvalid));
    }
    // This refusal comes after one latch, unlike the state refusals, which leave the trace empty.
    // No control word is written.
    EXPECT_EQ(vcam_.trace(), Lines{latch});
    EXPECT_FALSE(camera_->runFlags.snapPrepared);

    settings().frameCount = 65536;
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);

    settings().summedFrames = 1;  // 8-bit: the line does not apply
    settings().frameCount = 65537;
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
}

// The camera records by the settings the last apply loaded: a snap of other
// frames, counters, pixels, pixel width or FLIM would be read as the wrong
// shape, so it is refused until the settings are applied.
TEST_F(SnapTest, PrepareRefusesSettingsStoredButNotLoaded) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. It runs after
        // the apply, so what it stores differs from what is loaded.
        void (*store)(CameraHandle *, SettingsRecord &);
        bool refused;
    };
    // The OrvaneSetCameraPar rows vary one argument of the same base call (1, 10, 1, 1, 0, 0, 0):
    // 11 instead of 10 changes the frames, for example. The last two rows show that storing alone
    // is no reason to refuse; only a changed burst shape is.
    const Case cases[] = {
        {"frames", [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 11, 1, 1, 0, 0, 0); }, true},
        {"counters", [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 10, 1, 2, 0, 0, 0); }, true},
        {"half array", [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 10, 1, 1, 0, 1, 0); }, true},
        {"sub-array", [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraParSubArray(h, 1, 10, 1, 0, 256); }, true},
        {"16-bit pixels (two frames summed)",
         [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 10, 2, 1, 0, 0, 0); }, true},
        {"FLIM on", [](CameraHandle *, SettingsRecord &s) { s.flimState = 1; }, true},
        {"the same values stored again",
         [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 10, 1, 1, 0, 0, 0); }, false},
        {"signed data: no other burst", [](CameraHandle *h, SettingsRecord &) { OrvaneSetCameraPar(h, 1, 10, 1, 1, 0, 0, 1); },
         false},
    };
    const SettingsRecord defaults = settings();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from the same settings, loaded by the apply below, so the stored change
        // is the only difference and the cases do not add up.
        settings() = defaults;
        // The previous case ends with a successful prepare. Without this reset the flag check
        // after a refusal would see that old value.
        camera_->runFlags.snapPrepared = false;
        ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
        c.store(camera_.handle(), settings());
        vcam_.clearTrace();
        {
            StdoutCapture capture;
            EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), c.refused ? ERR_INVALID_OPERATION : STATUS_OK);
            EXPECT_EQ(capture.text(), c.refused ? line("OrvaneSnapPrepare", kInvalid) : "");
        }
        if (!c.refused) continue;
        EXPECT_TRUE(vcam_.trace().empty());  // nothing reaches the camera
        EXPECT_FALSE(camera_->runFlags.snapPrepared);
        // Loading the very settings that were refused makes the same call succeed, which shows
        // that the mismatch was the reason and not the values.
        ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
        EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);  // loaded now
    }
    settings() = defaults;
}

TEST_F(SnapTest, AFaultAfterArmingStaysAndRefusesTheNextPrepare) {
    ASSERT_TRUE(vcam_.forceStatusBit(0, VIRTUAL_CAMERA_FAULT_STICKY));
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), ERR_VOLTAGE_DROP);
        EXPECT_EQ(capture.text(), line("OrvaneSnapPrepare", kVoltageDrop));
    }
    // The fault is kept in the record as well as returned. That stored status drives the second
    // refusal below.
    EXPECT_EQ(camera_.record().status, ERR_VOLTAGE_DROP);
    EXPECT_FALSE(camera_->runFlags.snapPrepared);
    // Clears the fault in the virtual camera only; the record still holds ERR_VOLTAGE_DROP.
    ASSERT_TRUE(vcam_.forceStatusBit(0, VIRTUAL_CAMERA_FAULT_OFF));

    vcam_.clearTrace();
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), ERR_VOLTAGE_DROP);  // the camera is clean, the record is not
        EXPECT_EQ(capture.text(), line("OrvaneSnapPrepare", kVoltageDrop));
    }
    // No traffic at all: the second prepare was refused from the stored status, without asking the
    // camera again.
    EXPECT_TRUE(vcam_.trace().empty());

    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);  // a control write reads the clean word
    EXPECT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
}

TEST_F(SnapTest, TransferTimeOutIsTwiceTheBurstAndAtLeastTenSeconds) {
    struct Case {
        uint32_t frames, summed, integration;
        int timeoutMs;
    };
    // Integration counts in steps of 10 ns, so 1040 is 10.4 us. In the first row 10 x 1 x 10.4 us
    // is 0.104 ms, doubled 0.208 ms, far below 10000 ms. In the last row the doubled product in 10
    // ns steps no longer fits 64 bits, and the expected value is the largest 32-bit signed
    // integer.
    const Case cases[] = {
        {10, 1, 1040, 10000},               // 0.208 ms of burst: the floor
        {30000, 100, 1040, 62400},          // 2 x 30000 x 100 x 10.4 us
        {4294967295u, 65535, 65535, 2147483647},  // beyond what the time-out takes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        settings().frameCount = c.frames;
        settings().summedFrames = c.summed;
        settings().integrationTime = c.integration;
        // Set by hand so that the acquire passes its state check without a prepare, which would
        // refuse these unapplied settings.
        camera_->runFlags.snapPrepared = true;
        ASSERT_TRUE(vcam_.failPipeRead(1));
        vcam_.clearTrace();
        StdoutCapture capture;
        // Any negative code will do, since the test is about the first two trace lines, which come
        // before the transfer.
        EXPECT_LT(OrvaneSnapAcquire(camera_.handle()), 0);
        const Lines trace = vcam_.trace();
        // Guards the two indexed reads below.
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[0], timeout(c.timeoutMs));
        EXPECT_EQ(trace[1], latch);  // the pixel width, for the reader
    }
}

TEST_F(SnapTest, FailedTransferLeavesTheSnapArmedAndPrintsNothing) {
    ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    ASSERT_TRUE(vcam_.failPipeRead(1));
    vcam_.clearTrace();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_PIPE_READ);
    EXPECT_EQ(capture.text(), "");
    // The read asks for 20480 bytes, which is the default 10 frames of 2048 bytes, and -1 marks it
    // as failed. The trace ends there.
    const Lines expected = {timeout(10000), latch, latch, wait(1), pipe("po", 0xa1, 1024, 20480, -1)};
    EXPECT_EQ(vcam_.trace(), expected);  // no stop, no status read
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_FALSE(camera_->runFlags.snapValid);
    EXPECT_EQ(camera_.record().status, ERR_PIPE_READ);
}

// Whether the page holding `at` is resident.
bool resident(const uint8_t *at) {
    // mincore accepts only a page-aligned start, so the address is rounded down to its page. One
    // page is queried, hence one result byte, of which only the lowest bit has a meaning. A failed
    // call counts as not resident.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char vector = 0;
    void *start = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(at) / page * page);
    return mincore(start, 1, &vector) == 0 && (vector & 1) != 0;
}

// Whether this kernel faults pages in on request.
bool kernelPrefaults() {
    // Tries the request on a throwaway page, since kernels without MADV_POPULATE_WRITE reject it.
    // The residency checks run only where it works.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool done = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    return done;
}

// Arming faults in the pages the coming readout writes, and only those, and
// leaves the previous snap readable until that readout overwrites it.
TEST_F(SnapTest, ArmingFaultsInTheBurstsPagesAndKeepsThePreviousSnap) {
    constexpr uint32_t kFrames = 8192;                   // 16 MiB of 8-bit full-array images
    // The images start one byte into the frame buffer, so the burst ends at 1 + 8192 x 2048 =
    // 16777217 bytes.
    constexpr size_t kBurstEnd = 1 + size_t{kFrames} * 2048;
    ASSERT_EQ(OrvaneSetCameraPar(camera_.handle(), 1040, kFrames, 1, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    const uint8_t *frames = camera_.record().frameBuffer.get();
    ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    if (kernelPrefaults()) {
        // The first byte, the middle and the last byte of the burst.
        for (size_t at : {size_t{0}, kBurstEnd / 2, kBurstEnd - 1}) EXPECT_TRUE(resident(frames + at)) << at;
        // Past the burst (beyond any huge page it ends in) nothing was touched.
        for (size_t at : {kBurstEnd + (size_t{4} << 20), kFrameBufferBytes - 1}) EXPECT_FALSE(resident(frames + at)) << at;
    }
    ASSERT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    // A copy, because the second prepare works on the same buffer that `frames` points into.
    const std::vector<uint8_t> snap(frames, frames + kBurstEnd);
    // Skips the leading byte and counts zeros in the image bytes. Were they all zero, the
    // comparison below would also pass if arming had cleared the buffer.
    ASSERT_NE(std::count(snap.begin() + 1, snap.end(), 0), static_cast<long>(kBurstEnd - 1));  // the images are not all zero
    ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    EXPECT_EQ(std::memcmp(frames, snap.data(), kBurstEnd), 0);
}

TEST_F(SnapTest, OversizeBurstIsRefusedBeforeAnyTransfer) {
    settings().summedFrames = 2;  // 16-bit
    settings().counterCount = 2;
    // 32770 images of 4096 bytes make 134225920 bytes, against 134217728 in 128 MiB. The frame
    // count is below 65536, so the prepare accepts it and the size is refused only by the acquire.
    settings().frameCount = 16385;  // 2 x 16385 images of 4096 bytes: one image over 128 MiB
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    vcam_.clearTrace();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_OUT_OF_RANGE);
    EXPECT_EQ(capture.text(), line("OrvaneSnapAcquire",
                                   "The parameters provided to the function were outside the valid boundaries."));
    // The time-out is set and the pixel width latched before the size check; no pipe read follows.
    EXPECT_EQ(vcam_.trace(), (Lines{timeout(10000), latch}));
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
    EXPECT_EQ(camera_.record().status, ERR_OUT_OF_RANGE);
}

TEST_F(SnapTest, SubArrayBurstNotInWholeKilobytesIsRefused) {
    // One frame of 200 bytes is not a multiple of 1024, the unit in which the burst is read.
    ASSERT_EQ(OrvaneSetCameraParSubArray(camera_.handle(), 1, 1, 1, 0, 100), STATUS_OK);  // 200 wire bytes, 8-bit
    ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
    camera_.record().status = STATUS_OK;
    vcam_.clearTrace();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_OUT_OF_RANGE);
    EXPECT_EQ(vcam_.trace(), (Lines{timeout(10000), latch}));
    EXPECT_TRUE(camera_->runFlags.snapPrepared);
}

TEST_F(SnapTest, AccessorsRefuseBeforeASnapAndNullArguments) {
    std::vector<uint16_t> image(2048);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), image.data(), 1, 1), ERR_OUT_OF_RANGE);
    // The null check comes before the range check: the same position without a snap gave
    // ERR_OUT_OF_RANGE above.
    EXPECT_EQ(OrvaneSnapGetImgPosition(camera_.handle(), nullptr, 1, 1), ERR_NULL_POINTER);
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    EXPECT_EQ(OrvaneSnapGetImageBuffer(camera_.handle(), &data, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSnapPrepare(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSnapAcquire(nullptr), ERR_NULL_POINTER);
    // One line per refused call, in call order. The position accessor prints its name as
    // Orvane_Get_Image_Position, so the expected text must keep that spelling.
    EXPECT_EQ(capture.text(),
              line("Orvane_Get_Image_Position",
                   "The parameters provided to the function were outside the valid boundaries.") +
                  line("Orvane_Get_Image_Position", "A NULL pointer was passed to the function.") +
                  line("OrvaneSnapGetImageBuffer", "A NULL pointer was passed to the function.") +
                  line("OrvaneSnapPrepare", "A NULL pointer was passed to the function.") +
                  line("OrvaneSnapAcquire", "A NULL pointer was passed to the function."));
    // Before a snap the buffer pointer is handed out with the width the camera reports.
    EXPECT_EQ(OrvaneSnapGetImageBuffer(camera_.handle(), &data, &bits), STATUS_OK);
    // The caller gets a pointer into the record's own buffer, one byte in, where the images start.
    EXPECT_EQ(data, camera_.record().frameBuffer.get() + 1);
    EXPECT_EQ(bits, 8u);
}

}  // namespace
}  // namespace orvane

/*
 * Checks the register writes that load settings into the camera and start or stop a live run,
 * together with the status and flags they leave behind. Each test changes settings or run flags
 * directly on the constructed camera, calls a register function or an exported operation, and
 * compares the trace or the wire-in values recorded by the in-process camera. Order matters in the
 * traces: settings go out first, then the control word, then a status read. Forced status bits
 * drive the error paths, which must stop the sequence early and leave the live flag alone.
 */
#include "acquisition/run_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device/endpoints.h"
#include "orvane.h"
#include "settings/register_writers.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

class RunControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        // Drops what constructing the camera recorded, so that a trace holds only the calls of the
        // test itself.
        vcam_.clearTrace();
    }
    // The trace up to and including its first status read.
    Lines firstWrite() const {
        Lines trace = vcam_.trace();
        const auto end = std::find(trace.begin(), trace.end(), latch);
        return Lines(trace.begin(), end == trace.end() ? end : end + 1);
    }

    // Declared before the camera handle because members are built in this order and destroyed in
    // reverse, so the virtual camera outlives the handle.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

TEST_F(RunControlTest, ModeWordAddsTheFlagBitsOfTheHandle) {
    struct Case {
        uint32_t triggerOut, deadTime, background, syncIn;
        uint16_t base, expected;
    };
    // The second row comes to 0x299E, the word that the live-on test expects for the same four
    // flags. The third and fifth rows single out 0x0020 for a trigger output of 2 and 0x2000 for
    // the dead-time correction.
    const Case cases[] = {
        {0, 0, 0, 0, 0x0002, 0x0002},
        {1, 1, 1, 1, 0x080E, 0x080E | 0x0100 | 0x2000 | 0x0080 | 0x0010},
        {2, 0, 0, 0, 0x0003, 0x0023},
        {3, 0, 2, 2, 0x0806, 0x0806},  // only exactly 1 (or 2 for the trigger output) counts
        {0, 7, 0, 0, 0x0006, 0x2006},  // any nonzero dead-time correction
    };
    for (const Case &c : cases) {
        // One handle serves all the rows, so each row sets all four inputs and nothing carries
        // over from the row before.
        camera_->runFlags.triggerOutState = c.triggerOut;
        camera_.settings().deadTimeCorrection = c.deadTime;
        camera_->runFlags.backgroundSubtraction = c.background;
        camera_->runFlags.syncInState = c.syncIn;
        EXPECT_EQ(ComposeModeWord(camera_->runFlags, camera_.settings(), c.base), c.expected) << std::hex << c.base;
    }
}

TEST_F(RunControlTest, RunRegistersCarryEverySettingInItsField) {
    SettingsRecord &s = camera_.settings();
    s.integrationTime = 1040;
    s.summedFrames = 7;
    s.advancedFlag = 3;  // only bit 0 is sent
    // The largest value the 17-bit field can hold: the count itself goes out whole to register
    // 0x0f, while count + 1 = 0x20000 wraps to 0 in register 0x06.
    s.frameCount = 0x1FFFF;
    s.gateMode[0] = GateMode::Fine;
    s.gateDutyCycle[0] = 50;
    s.flimState = 1;
    s.flimSteps = 4;
    s.flimStepShift = 25;
    s.flimFrameLength = 123456;
    s.counterCount = 3;
    s.signedData = 1;
    s.syncInFrames = 3;
    // Shifts travel as sign and magnitude: -300 sets bit 31 and puts 300 in the bits below it,
    // while +200 sends a zero sign bit and 200.
    s.flimStartShift = -300;
    s.flimStopShift = 200;
    s.pixelCount = 256;
    WriteRunRegisters(camera_.record(), 0x0806);
    // Register, value and mask of each write, in order. Three counters appear as 2 in bits 3 and 4
    // (0x10 under mask 0x18), and a step shift of 25 goes out as 24. The control register has an
    // update of its own after the settings, and its lowest bit is inverted: mode 0x0806 is sent as
    // 0x0807.
    const Lines expected = {
        wi(0x01, 1040, 0x0000ffff),
        wi(0x02, 7, 0x0000ffff),
        wi(0x03, 1, 0x00000001),
        wi(0x03, 0, 0x00000002),
        wi(0x06, 0, 0x0001ffff),  // frameCount + 1 masked to 17 bits
        wi(0x0f, 0x1ffff, 0x0001ffff),
        wi(0x0a, 5 * 520, 0xffffffff),  // gate 1 on at 50 %
        wi(0x03, 4, 0x00000004),
        wi(0x07, 4, 0x0000ffff),
        wi(0x07, 24u << 16, 0xffff0000),
        wi(0x09, 123456, 0xffffffff),
        wi(0x03, 0x10, 0x00000018),
        wi(0x03, 0x40, 0x00000040),
        wi(0x03, 0x80, 0x00000080),
        wi(0x01, 12u << 16, 0xffff0000),  // sync-in frames times FLIM steps
        wi(0x02, 0x80000000, 0x80000000),
        wi(0x02, 300u << 16, 0x7fff0000),
        wi(0x08, 0, 0x80000000),
        wi(0x08, 200u << 16, 0x7fff0000),
        wi(0x04, 256, 0x0000ffff),
        wait(1), send, wait(1),
        wi(0x00, 0x0807, 0x39ff), send,
        latch,
    };
    EXPECT_EQ(vcam_.trace(), expected);
    EXPECT_EQ(vcam_.wireIn(0x02), 0x812C0007u);  // summed frames kept under the start shift
}

TEST_F(RunControlTest, PixelCountAndGateTimeForms) {
    struct Case {
        uint32_t pixels, gateMode, duty;
        uint32_t sentPixels, gateTime;
    };
    // Full and half array send half their pixel count, sub-arrays the count itself. The gate time
    // is five times the open part of the 1040 integration cycles: mode 0 ignores the duty cycle
    // and gives 5200, 50 % gives 5 * 520 = 2600, and 33 % gives 343.2 cycles, cut to 343.
    const Case cases[] = {{2048, 0, 50, 1024, 5200}, {1024, 2, 50, 512, 2600}, {256, 0, 100, 256, 5200},
                          {1, 1, 33, 1, 5 * 343}};
    for (const Case &c : cases) {
        camera_.settings().pixelCount = c.pixels;
        camera_.settings().gateMode[0] = GateMode{c.gateMode};
        camera_.settings().gateDutyCycle[0] = c.duty;
        WriteRunRegisters(camera_.record(), mode_word::STOPPED | mode_word::HOLD);
        EXPECT_EQ(vcam_.wireIn(0x04), c.sentPixels) << c.pixels;
        EXPECT_EQ(vcam_.wireIn(0x0a), c.gateTime) << c.pixels;
    }
}

TEST_F(RunControlTest, ControlWriteKeepsGateBitsAndClearsBitsSixAndTwelve) {
    const FrontPanelLink link = camera_.record().link();
    WriteGate(link, camera_.settings(), 1, GateOperation::Fine, 0, 500);
    WriteGate(link, camera_.settings(), 3, GateOperation::Coarse, 10, 20);
    link.setWireIn(WI_CONTROL, 0x1040 | control::BACKGROUND_UPLOAD, 0x1040 | control::BACKGROUND_UPLOAD);
    link.updateWireIns();
    WriteRunRegisters(camera_.record(), 0x0006);
    // The control write replaces only the bits under mask 0x39ff. Bits 6 and 12 lie inside it and
    // are absent from the mode word, so they fall to zero; bits 9, 10 and 18 lie outside it and
    // survive.
    EXPECT_EQ(vcam_.wireIn(0x00), 0x200u | 0x40000u | 0x400u | 0x0007u);
}

TEST_F(RunControlTest, StatusComesFromTheWordReadBackAndClearsWhenClean) {
    struct Case {
        std::vector<int> bits;
        int32_t expected;
    };
    // When several bits are set, bit 1 outranks bit 0 and bit 8 outranks bit 1. The last two rows
    // follow a fault on the same handle, so they also show that a clean word, or one with only bit
    // 6, resets the status.
    const Case cases[] = {
        {{0}, ERR_VOLTAGE_DROP}, {{0, 1}, ERR_TOO_MUCH_LIGHT}, {{1, 8}, ERR_PROTECTION_LIMIT}, {{6}, STATUS_OK}, {{}, STATUS_OK}};
    for (const Case &c : cases) {
        for (int bit : c.bits) ASSERT_TRUE(vcam_.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
        WriteRunRegisters(camera_.record(), mode_word::STOPPED | mode_word::HOLD);
        EXPECT_EQ(camera_.record().status, c.expected);
        for (int bit : c.bits) ASSERT_TRUE(vcam_.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_OFF));
    }
}

TEST_F(RunControlTest, ApplySettingsHoldsTheCameraAndSamplesTheDataWidth) {
    camera_->runFlags.triggerOutState = 2;
    camera_->runFlags.liveMode = true;
    EXPECT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    Sequence expected = defaultRunRegisterLines(0x0022);
    // One more status read follows the register write when that write reports no fault.
    expected += latch;
    EXPECT_EQ(vcam_.trace(), expected.lines());
    EXPECT_FALSE(camera_->runFlags.liveMode);
    EXPECT_EQ(camera_.settings().is16Bit, 0u);

    camera_.settings().summedFrames = 2;  // the camera then sends 16-bit pixels
    EXPECT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
    EXPECT_EQ(camera_.settings().is16Bit, 1u);
}

TEST_F(RunControlTest, ApplySettingsReportsACameraFault) {
    camera_->runFlags.liveMode = true;
    ASSERT_TRUE(vcam_.forceStatusBit(0, VIRTUAL_CAMERA_FAULT_STICKY));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneApplySettings(camera_.handle()), ERR_VOLTAGE_DROP);
    EXPECT_EQ(capture.text(),
              "(ERROR) Orvane_Apply_Settings: Voltage drop on internal power supply. Check connections and restart "
              "the camera. If problems persists contact KVT.\n");
    EXPECT_TRUE(camera_->runFlags.liveMode);
    EXPECT_EQ(firstWrite(), vcam_.trace());  // no further status read
}

TEST_F(RunControlTest, LiveOnWritesHeldThenRunningAndSetsTheTimeout) {
    camera_->runFlags.triggerOutState = 1;
    camera_.settings().deadTimeCorrection = 1;
    camera_->runFlags.backgroundSubtraction = 1;
    camera_->runFlags.syncInState = 1;
    EXPECT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    // Both writes carry the full register set and differ only in the lowest control bit, so the
    // settings are loaded while the camera is held and it runs only with the second write.
    Sequence expected = defaultRunRegisterLines(0x299E);  // m | hold, inverted: m itself
    expected += defaultRunRegisterLines(0x299F);          // m, inverted: running
    expected += timeout(10000);
    EXPECT_EQ(vcam_.trace(), expected.lines());
    EXPECT_TRUE(camera_->runFlags.liveMode);
}

TEST_F(RunControlTest, LiveTimeoutIsTwoFrameTimesAboveTenSeconds) {
    camera_.settings().summedFrames = 10000;
    camera_.settings().integrationTime = 65535;
    EXPECT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    // 10000 summed frames of 65535 cycles at 10 ns take 6.5535 s, and twice that is 13107 ms.
    EXPECT_EQ(vcam_.trace().back(), timeout(13107));
}

TEST_F(RunControlTest, LiveOnRefusesFlimAndOddPixelCounts) {
    for (uint32_t pixels : {32u, 64u, 128u, 256u, 1024u, 2048u}) {
        camera_.settings().pixelCount = pixels;
        EXPECT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK) << pixels;
    }
    vcam_.clearTrace();
    // The accepted calls above left the flag set; clearing it lets the last check show that a
    // refused call does not turn it on.
    camera_->runFlags.liveMode = false;
    for (int refused = 0; refused < 3; ++refused) {
        // Each round has a single reason for refusal: two unsupported pixel counts with FLIM off,
        // then a supported count with FLIM on.
        camera_.settings().pixelCount = refused == 0 ? 100 : refused == 1 ? 512 : 2048;
        camera_.settings().flimState = refused == 2 ? 1 : 0;
        StdoutCapture capture;
        EXPECT_EQ(OrvaneLiveSetModeON(camera_.handle()), ERR_INVALID_OPERATION);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneLiveSetModeON: The required operation is not valid. Please check the manual for "
                  "further details.\n");
    }
    EXPECT_TRUE(vcam_.trace().empty());
    EXPECT_FALSE(camera_->runFlags.liveMode);
}

TEST_F(RunControlTest, LiveOnStopsAtAFaultOfTheHeldWrite) {
    ASSERT_TRUE(vcam_.forceStatusBit(8, VIRTUAL_CAMERA_FAULT_STICKY));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneLiveSetModeON(camera_.handle()), ERR_PROTECTION_LIMIT);
    EXPECT_EQ(capture.text().rfind("(ERROR) OrvaneLiveSetModeON: The protection mechanism", 0), 0u);
    // Neither the running write nor the timeout follows, so the camera stays held.
    EXPECT_EQ(vcam_.trace(), defaultRunRegisterLines(0x080E).lines());
    EXPECT_FALSE(camera_->runFlags.liveMode);
}

TEST_F(RunControlTest, LiveOffStopsAfterOneFrameTime) {
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    vcam_.clearTrace();
    EXPECT_EQ(OrvaneLiveSetModeOFF(camera_.handle()), STATUS_OK);
    Sequence expected = defaultRunRegisterLines(0x0003);  // live bits cleared, still running
    expected += wait(0);                                  // 1040 cycles of 10 ns
    expected += defaultRunRegisterLines(0x0002);          // held
    EXPECT_EQ(vcam_.trace(), expected.lines());
    EXPECT_FALSE(camera_->runFlags.liveMode);
    EXPECT_EQ(vcam_.wireIn(0x00) & 0x080Fu, 0x0002u);

    camera_.settings().summedFrames = 3;
    camera_.settings().integrationTime = 50000;  // 1.5 ms a frame
    vcam_.clearTrace();
    EXPECT_EQ(OrvaneLiveSetModeOFF(camera_.handle()), STATUS_OK);
    const Lines trace = vcam_.trace();
    // Three frames of 50000 cycles at 10 ns take 1.5 ms, and the wait is cut to whole
    // milliseconds. It stands right after the status read that ends the first write.
    EXPECT_EQ(trace[firstWrite().size()], wait(1));
}

TEST_F(RunControlTest, LiveOffKeepsLiveModeWhenTheStopReportsAFault) {
    ASSERT_EQ(OrvaneLiveSetModeON(camera_.handle()), STATUS_OK);
    ASSERT_TRUE(vcam_.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_STICKY));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneLiveSetModeOFF(camera_.handle()), ERR_TOO_MUCH_LIGHT);
    EXPECT_EQ(capture.text().rfind("(ERROR) OrvaneLiveSetModeOFF: Too much light", 0), 0u);
    EXPECT_TRUE(camera_->runFlags.liveMode);
}

TEST_F(RunControlTest, NullHandleOrMissingDeviceIsRefusedWithTheContextName) {
    struct Case {
        int32_t (*call)(CameraHandle *);
        const char *context;
    };
    const Case cases[] = {{OrvaneApplySettings, "Orvane_Apply_Settings"},
                          {OrvaneLiveSetModeON, "OrvaneLiveSetModeON"},
                          {OrvaneLiveSetModeOFF, "OrvaneLiveSetModeOFF"}};
    CameraHandle empty;
    for (const Case &c : cases) {
        // A null handle and a handle without a device must give the same error and text, apart
        // from the name of the operation.
        for (CameraHandle *handle : {static_cast<CameraHandle *>(nullptr), &empty}) {
            StdoutCapture capture;
            EXPECT_EQ(c.call(handle), ERR_NULL_POINTER);
            EXPECT_EQ(capture.text(),
                      std::string("(ERROR) ") + c.context + ": A NULL pointer was passed to the function.\n");
        }
    }
    EXPECT_TRUE(vcam_.trace().empty());
}

}  // namespace
}  // namespace orvane

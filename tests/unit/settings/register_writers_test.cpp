/*
 * Checks the exact traffic that the gate and hold-off writers produce, as an ordered trace of wire
 * writes, sends, waits and trigger pulses on an in-process camera. The tests call a writer through
 * the link and compare the trace with the expected sequence, and beside it the values the camera
 * latched, its enable bits or the copy kept in the settings record. Where a test needs a preparing
 * write, it clears the trace afterwards so that the comparison covers the call under test alone.
 */
#include "settings/register_writers.h"

#include <gtest/gtest.h>

#include "device/front_panel_link.h"
#include "support/capture_stdout.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"
#include "virtual_camera.h"

namespace orvane {
namespace {

using namespace test;

class RegisterWritersTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, so no test runs on an unopened link. The trace is
    // cleared last because opening the device may leave entries that the exact comparisons would
    // trip over.
    void SetUp() override {
        ASSERT_TRUE(device_);
        ASSERT_TRUE(device_.link().openBySerial(""));
        camera_.clearTrace();
    }
    FrontPanelLink link() const { return device_.link(); }

    // Must stay above device_: members are built in order, and device_ is built from this camera's
    // api(). It is also destroyed after device_.
    InProcessCamera camera_;
    FrontPanelDevice device_{camera_.api()};
    SettingsRecord settings_;
};

TEST_F(RegisterWritersTest, FineGateLatchesShiftThenEndWithFlimHeldOff) {
    WriteGate(link(), settings_, 1, GateOperation::Fine, -3, 600);
    const Lines expected = Sequence{
        wi(0x03, 0, 0x4), send,
        wi(0x00, 0x200, 0x10200),
        wi(0x08, 0x8003, 0xffff), send, wait(10), trig(4), wait(10),   // shift -3: sign and magnitude
        wi(0x08, 97, 0xffff), send, wait(10), trig(5), wait(10),       // end -3 + 600 - 500
        wi(0x03, 0, 0x4), send,
    };
    EXPECT_EQ(camera_.trace(), expected);
    EXPECT_EQ(settings_.fineGateShift[0], -3);
    EXPECT_EQ(settings_.fineGateWidth[0], 600);
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_GATE1_SHIFT), -3);
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_GATE1_END), 97);
    EXPECT_EQ(camera_.wireIn(0x00) & 0x10200u, 0x200u);
}

TEST_F(RegisterWritersTest, FineGateRestoresFlimFromItsState) {
    settings_.flimState = 1;
    WriteGate(link(), settings_, 3, GateOperation::Fine, 250, 1000);
    const Lines trace = camera_.trace();
    // The indexed checks below rely on all 15 entries being there. The end latched here is 250 +
    // 1000 - 500 = 750.
    ASSERT_EQ(trace.size(), 15u);
    EXPECT_EQ(trace[2], wi(0x00, 0x8000, 0x48000));
    EXPECT_EQ(trace[6], trig(9));
    EXPECT_EQ(trace[8], wi(0x08, 750, 0xffff));
    EXPECT_EQ(trace[11], trig(10));
    EXPECT_EQ(trace[13], wi(0x03, 0x4, 0x4));
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_GATE3_END), 750);
    EXPECT_EQ(camera_.wireIn(0x03) & 0x4u, 0x4u);
}

TEST_F(RegisterWritersTest, CoarseGateLatchesItsWindowAndSwitchesFineOff) {
    WriteGate(link(), settings_, 2, GateOperation::Fine, 0, 500);
    camera_.clearTrace();
    WriteGate(link(), settings_, 2, GateOperation::Coarse, 100, 900);
    // The stop goes in the upper 16 bits and the start in the lower 16, so one write and one pulse
    // latch the whole window.
    const Lines expected = {wi(0x00, 0x20000, 0x24000), wi(0x07, (900u << 16) | 100u, 0xffffffff), send,
                            wait(10), trig(13), wait(10)};
    EXPECT_EQ(camera_.trace(), expected);
    EXPECT_EQ(settings_.coarseGateStart[1], 100u);
    EXPECT_EQ(settings_.coarseGateStop[1], 900u);
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_COARSE2_START), 100);
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_COARSE2_STOP), 900);
    EXPECT_EQ(camera_.wireIn(0x00) & 0x24000u, 0x20000u);
}

TEST_F(RegisterWritersTest, GateOffClearsBothEnablesAndPulsesNothing) {
    WriteGate(link(), settings_, 2, GateOperation::Coarse, 100, 900);
    WriteGate(link(), settings_, 1, GateOperation::Fine, 0, 500);
    camera_.clearTrace();
    const SettingsRecord before = settings_;
    // The 7 and 8 must not reach the settings: switching a gate off keeps its last window and
    // shift.
    WriteGate(link(), settings_, 2, GateOperation::Off, 7, 8);
    EXPECT_EQ(camera_.trace(), gateOffLines(2).lines());
    EXPECT_EQ(camera_.wireIn(0x00) & 0x24000u, 0u);
    EXPECT_EQ(camera_.wireIn(0x00) & 0x200u, 0x200u);  // gate 1 stays on
    EXPECT_EQ(settings_.coarseGateStart, before.coarseGateStart);
    EXPECT_EQ(settings_.fineGateShift, before.fineGateShift);

    // Gates are numbered from 1 to 3; any of these numbers would index outside the per-gate
    // arrays, so the call must add nothing to the trace.
    for (int gate : {0, 4, -1}) WriteGate(link(), settings_, gate, GateOperation::Fine, 1, 2);
    EXPECT_EQ(camera_.trace(), gateOffLines(2).lines());
}

TEST_F(RegisterWritersTest, HoldOffLatchesAfterThreeHundredMillisecondsAndRefusesSixtyFour) {
    {
        StdoutCapture capture;
        EXPECT_EQ(WriteHoldOff(link(), 64), -1);
        EXPECT_EQ(capture.text(), "Invalid hold-off value\n");
    }
    EXPECT_TRUE(camera_.trace().empty());
    EXPECT_EQ(camera_.latchCount(VIRTUAL_CAMERA_LATCH_HOLDOFF), 0);

    StdoutCapture capture;
    // 63 is the largest value accepted. The block above has already ended the first capture, so
    // this one starts with no text.
    EXPECT_EQ(WriteHoldOff(link(), 63), 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(camera_.trace(), holdOffLines(63).lines());
    EXPECT_EQ(camera_.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), 63);
}

}  // namespace
}  // namespace orvane

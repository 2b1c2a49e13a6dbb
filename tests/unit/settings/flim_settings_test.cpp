#include "settings/flim_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

class FlimSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        vcam_.clearTrace();
    }
    CameraHandle *h() const { return camera_.handle(); }
    SettingsRecord &settings() const { return camera_.settings(); }

    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// One FLIM frame: N exposures of F = summed x integration cycles, N - 1 gate
// moves of max(17 x step, 1040) cycles, 17 cycles per shift unit of the
// first position's start and end, and 6000 cycles; kept modulo 2^32, as
// the frame-length register holds it.
uint32_t expectedFrameLength(uint64_t summed, uint64_t integration, uint64_t steps, uint64_t step, int64_t start,
                             int64_t stop) {
    const uint64_t move = std::max<uint64_t>(17 * step, 1040);
    const uint64_t fixed = 17 * static_cast<uint64_t>(std::abs(start) + std::abs(stop)) + 6000;
    return static_cast<uint32_t>(steps * summed * integration + (steps - 1) * move + fixed);
}

TEST_F(FlimSettingsTest, FrameLengthAndTheFirstPosition) {
    struct Case {
        uint32_t summed, integration;
        uint16_t steps, step;
        int16_t start;
        uint16_t width;
        int32_t startRegister, widthRegister;  // the board's gate 1 calibration: entry i = 10 i
    };
    const Case cases[] = {
        {1, 1040, 10, 10, 0, 50, 0, 500},          // moves of 1040: (1040 + 1040) x 10 - 1040 + 6000
        {1, 1040, 5, 100, 0, 50, 0, 500},          // moves of 17 x 100 = 1700
        {1, 1040, 50, 10, 0, 50, 0, 500},          // the last position at 490
        {3, 2080, 7, 61, -200, 30, -200, 300},     // 17 x 61 = 1037 is below 1040
        {2, 1040, 4, 62, -1000, 100, -499, 1000},  // 17 x 62 = 1054; the start clamps to -499
        {65535, 65535, 2, 1, -3, 0, -3, 0},        // the exposures alone exceed 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps of " + std::to_string(c.step));
        settings().summedFrames = c.summed;
        settings().integrationTime = c.integration;
        uint32_t length = 0;
        ASSERT_EQ(OrvaneSetFlimPar(h(), c.steps, c.step, c.start, c.width, &length), STATUS_OK);
        EXPECT_EQ(settings().flimStartShift, c.startRegister);
        EXPECT_EQ(settings().fineGateWidth[0], c.widthRegister);
        EXPECT_EQ(settings().flimStopShift, c.startRegister + c.widthRegister - 500);
        EXPECT_EQ(settings().gateDutyCycle[0], c.width);
        EXPECT_EQ(settings().flimSteps, c.steps);
        EXPECT_EQ(settings().flimStepShift, c.step);
        EXPECT_EQ(length, expectedFrameLength(c.summed, c.integration, c.steps, c.step, c.startRegister,
                                              c.startRegister + c.widthRegister - 500));
        EXPECT_EQ(settings().flimFrameLength, length);
    }
    EXPECT_EQ(expectedFrameLength(1, 1040, 10, 10, 0, 0), (1040u + 1040) * 10 - 1040 + 6000);
    EXPECT_EQ(expectedFrameLength(1, 1040, 5, 100, 0, 0), 17u * 100 * 4 + 1040 * 5 + 6000);
}

TEST_F(FlimSettingsTest, TheWidthReachesGateOneInItsMode) {
    uint32_t length = 0;
    // Gate 1 off: written off again, the width only stored.
    ASSERT_EQ(OrvaneSetFlimPar(h(), 4, 20, 0, 40, &length), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateOffLines(1).lines());
    // FLIM on makes gate 1 fine in the handle's view: the next call writes it
    // as a fine gate, FLIM scanning back on after the latches.
    ASSERT_EQ(OrvaneSetGateValues(h(), 30, 40), STATUS_OK);
    ASSERT_EQ(OrvaneSetFlimState(h(), 1), STATUS_OK);
    vcam_.clearTrace();
    ASSERT_EQ(OrvaneSetFlimPar(h(), 4, 20, 0, 60, &length), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateFineLines(1, 30, 600, 1).lines());
}

TEST_F(FlimSettingsTest, ScanRefusalsStoreNothing) {
    struct Case {
        const char *what;
        uint16_t steps, step;
        int16_t start;
        uint16_t width;
        bool nullLength;
        int32_t code;
    };
    const Case cases[] = {
        {"null frame length", 10, 10, 0, 50, true, ERR_NULL_POINTER},
        {"null frame length before the ranges", 0, 0, 0, 500, true, ERR_NULL_POINTER},
        {"no steps", 0, 10, 0, 50, false, ERR_OUT_OF_RANGE},
        {"no step shift", 10, 0, 0, 50, false, ERR_OUT_OF_RANGE},
        {"51 steps of 10 pass 500", 51, 10, 0, 50, false, ERR_OUT_OF_RANGE},
        {"1001 steps", 1001, 1, -600, 50, false, ERR_OUT_OF_RANGE},
        {"step shift 1001", 1, 1001, -1000, 50, false, ERR_OUT_OF_RANGE},
        {"start -1001", 1, 1, -1001, 50, false, ERR_OUT_OF_RANGE},
        {"width 101", 1, 1, 0, 101, false, ERR_OUT_OF_RANGE},
        {"a product beyond 16 bits", 65535, 65535, 0, 50, false, ERR_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsRecord before = settings();
        uint32_t length = 77;
        std::string printed;
        {
            StdoutCapture capture;
            EXPECT_EQ(OrvaneSetFlimPar(h(), c.steps, c.step, c.start, c.width, c.nullLength ? nullptr : &length),
                      c.code);
            printed = capture.text();
        }
        EXPECT_EQ(printed.rfind("(ERROR) OrvaneSetFlimPar: ", 0), 0u) << printed;
        EXPECT_EQ(length, 77u);
        EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
        EXPECT_EQ(vcam_.trace(), Lines{});
    }
    uint32_t length = 0;
    EXPECT_EQ(OrvaneSetFlimPar(h(), 50, 10, 0, 50, &length), STATUS_OK);
    EXPECT_EQ(OrvaneSetFlimPar(h(), 1, 1, -1000, 0, &length), STATUS_OK);
}

TEST_F(FlimSettingsTest, StateOneNeedsTheFullIntegrationAndArray) {
    ASSERT_EQ(OrvaneSetCameraParSubArray(h(), 1, 10, 1, 0, 256), STATUS_OK);
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetFlimState(h(), 1), ERR_INVALID_OPERATION);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneSetFlimState: The required operation is not valid. Please check the manual for "
                  "further details.\n");
    }
    EXPECT_EQ(settings().flimState, 0u);
    EXPECT_EQ(OrvaneSetFlimState(h(), 0), STATUS_OK);
    EXPECT_EQ(OrvaneSetFlimState(h(), 3), STATUS_OK);  // stored, counts as on where non-zero is tested
    EXPECT_EQ(settings().flimState, 3u);
    EXPECT_EQ(h()->runFlags.gateMode[0], GateMode::Off);  // only state 1 prepares gate 1

    ASSERT_EQ(OrvaneSetCameraPar(h(), 1, 10, 1, 3, 0, 0, 0), STATUS_OK);  // 3 counters, 3120 cycles
    vcam_.clearTrace();
    EXPECT_EQ(OrvaneSetFlimState(h(), 1), STATUS_OK);
    EXPECT_EQ(settings().flimState, 1u);
    EXPECT_EQ(settings().counterCount, 1u);
    EXPECT_EQ(h()->runFlags.gateMode[0], GateMode::Fine);
    EXPECT_EQ(settings().gateMode[0], GateMode::Off);  // the settings copy follows when gate 1 is set
    EXPECT_EQ(vcam_.trace(), Lines{});                 // nothing reaches the camera before the run start
}

// With FLIM on: live mode, sub-arrays, the dual and triple gates and
// correlation imaging are refused; the frame limit is divided by the steps.
TEST_F(FlimSettingsTest, FlimExcludesLiveSubArraysCombinedGatesAndCorrelation) {
    uint32_t length = 0;
    ASSERT_EQ(OrvaneSetFlimPar(h(), 20, 10, -100, 50, &length), STATUS_OK);
    ASSERT_EQ(OrvaneSetFlimState(h(), 1), STATUS_OK);
    StdoutCapture quiet;
    EXPECT_EQ(OrvaneLiveSetModeON(h()), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSetCameraParSubArray(h(), 1, 10, 1, 0, 64), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSetDualGate(h(), 1, 0, 40, 40, 100), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSetTripleGate(h(), 1, 0, 10, 10, 10, 0, 100), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSetCorrelationMode(h(), 1, 8, 1), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneSetCameraPar(h(), 1, 65536 / 20 + 1, 1, 1, 0, 0, 0), ERR_OUT_OF_RANGE);
    const std::string printed = quiet.text();
    EXPECT_NE(printed.find("(ERROR) Orvane_Set_VELDRUM_DualGate: The required operation"), std::string::npos);
    EXPECT_NE(printed.find("(ERROR) OrvaneSetTripleGate: The required operation"), std::string::npos);
    EXPECT_EQ(OrvaneSetCameraPar(h(), 1, 65536 / 20, 1, 1, 0, 0, 0), STATUS_OK);
}

}  // namespace
}  // namespace orvane

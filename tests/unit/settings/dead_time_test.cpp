#include "settings/dead_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "unit/settings/calibrated_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;
using DeadTimes = std::vector<uint16_t>;

// The dead-time rule stated as a search: among codes 0..n (n one more than
// the last code above the table's final value), the code nearest the request
// (at least 30 ns); of two equally near, the shorter dead time, and of
// codes with the same dead time the highest.
int expectedCode(const DeadTimes &t, int request) {
    int n = 64;
    while (n > 0 && t[n - 1] <= t[63]) --n;
    const int r = std::max(request, 30);
    int best = 0;
    for (int c = 0; c <= n; ++c) {
        const int d = std::abs(t[c] - r), bestD = std::abs(t[best] - r);
        if (d < bestD || (d == bestD && t[c] <= t[best])) best = c;  // equal dead times: the higher code
    }
    return best;
}

std::vector<uint8_t> deadTimeSector(const DeadTimes &t) {
    std::vector<uint8_t> bytes(65536, 0);
    for (size_t c = 0; c < 64; ++c) {
        bytes[2 * c] = static_cast<uint8_t>(t[c]);
        bytes[2 * c + 1] = static_cast<uint8_t>(t[c] >> 8);
    }
    return bytes;
}

// An uneven calibration: a long fall with a plateau at codes 10 to 12, the
// T[5] = 60 / T[6] = 50 pair preceded by larger steps, a flat tail from 40.
DeadTimes unevenTable() {
    DeadTimes t(64);
    t[0] = 1200;
    t[1] = 1000;
    t[2] = 400;
    t[3] = 200;
    t[4] = 90;
    t[5] = 60;
    t[6] = 50;
    for (int c = 7; c < 40; ++c) t[c] = static_cast<uint16_t>(49 - c / 4);  // plateaus of 4 codes
    for (int c = 40; c < 64; ++c) t[c] = 38;
    return t;
}

class DeadTimeTest : public CalibratedCameraTest {};

TEST_F(DeadTimeTest, TheNearestCodeIsLatchedAndItsDeadTimeKept) {
    const DeadTimes t = unevenTable();
    open(50, deadTimeSector(t));
    for (int request = 0; request <= 1300; ++request) {
        SCOPED_TRACE(request);
        const int code = expectedCode(t, request);
        uint16_t delivered = 0;
        ASSERT_EQ(OrvaneGetDeadTime(h(), static_cast<uint16_t>(request), &delivered), STATUS_OK);
        EXPECT_EQ(delivered, t[code]);
        EXPECT_EQ(settings().holdOff, t[code]);
        if (request % 9 != 0 && request != 55 && request != 56) continue;
        settings().holdOff = 0;
        vcam_.clearTrace();
        ASSERT_EQ(OrvaneSetDeadTime(h(), static_cast<uint16_t>(request)), STATUS_OK);
        EXPECT_EQ(vcam_.trace(), holdOffLines(code).lines());
        EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), code);
        EXPECT_EQ(settings().holdOff, t[code]);
    }
    // Between 60 (code 5) and 50 (code 6): 55 is a tie and takes the shorter.
    EXPECT_EQ(expectedCode(t, 55), 6);
    EXPECT_EQ(expectedCode(t, 56), 5);
    EXPECT_EQ(expectedCode(t, 0), 40);  // raised to 30, below the shortest: the last distinct code
}

TEST_F(DeadTimeTest, RefusalsAndTheCorrectionSwitch) {
    DeadTimes t(64);
    for (int c = 0; c < 64; ++c) t[c] = static_cast<uint16_t>(c <= 40 ? 200 - 3 * c : 78);
    open(50, deadTimeSector(t));
    h()->runFlags.liveMode = true;
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetDeadTime(h(), 100), ERR_INVALID_OPERATION);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneSetDeadTime: The required operation is not valid. Please check the manual for "
                  "further details.\n");
    }
    EXPECT_EQ(vcam_.trace(), Lines{});
    h()->runFlags.liveMode = false;
    const uint32_t holdOff = settings().holdOff;
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneGetDeadTime(h(), 100, nullptr), ERR_NULL_POINTER);
        EXPECT_EQ(OrvaneSetDeadTime(nullptr, 100), ERR_NULL_POINTER);
        EXPECT_EQ(OrvaneSetDeadTimeCorrection(nullptr, 1), ERR_NULL_POINTER);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneGetDeadTime: A NULL pointer was passed to the function.\n"
                  "(ERROR) OrvaneSetDeadTime: A NULL pointer was passed to the function.\n"
                  "(ERROR) OrvaneSetDeadTimeCorrection: A NULL pointer was passed to the function.\n");
    }
    EXPECT_EQ(settings().holdOff, holdOff);
    const std::pair<int32_t, uint32_t> switches[] = {{1, 1}, {2, 0}, {-1, 0}, {1, 1}, {0, 0}};
    for (const auto &[enable, stored] : switches) {
        ASSERT_EQ(OrvaneSetDeadTimeCorrection(h(), enable), STATUS_OK);
        EXPECT_EQ(settings().deadTimeCorrection, stored) << enable;
    }
    EXPECT_EQ(vcam_.trace(), Lines{});  // the correction waits for the run start
}

}  // namespace
}  // namespace orvane

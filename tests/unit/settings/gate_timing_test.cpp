#include "settings/gate_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/status.h"
#include "orvane.h"
#include "settings/gate_calibration.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "unit/settings/calibrated_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;
using Table = std::vector<int16_t>;

// ---- The calibration formulas, stated again in exact integer arithmetic --------

struct Bounds {
    int lo, hi;
};

// Usable width-table range: the first maximum, the last minimum over 1..100
// lowered by one.
Bounds widthBounds(const Table &t) {
    int hi = 0, lo = 0;
    int16_t max = 0, min = 1000;
    for (int i = 0; i <= 100; ++i) {
        if (t[i] > max) max = t[i], hi = i;
    }
    for (int i = 100; i >= 1; --i) {
        if (t[i] < min) min = t[i], lo = i;
    }
    return {lo > 0 ? lo - 1 : lo, hi};
}

// Register 10 x (i - 1) + 10 x (W - T[i-1]) / (T[i] - T[i-1]), rounded half up.
struct Step {
    int32_t reg;
    int i;  // 0: an end of the range
};
Step expectedStep(const Table &t, Bounds b, int32_t percent) {
    const int32_t w = 10 * percent;
    if (w <= t[b.lo]) return {10 * b.lo, 0};
    if (w >= t[b.hi]) return {10 * b.hi, 0};
    int i = b.lo + 1;  // W is above T[lo]
    while (!(t[i - 1] < w && w <= t[i])) ++i;
    const int64_t d = t[i] - t[i - 1];
    return {static_cast<int32_t>(10 * (i - 1) + (20 * (w - t[i - 1]) + d) / (2 * d)), i};
}

// The width at the rounded register position, in percent.
double expectedWidth(const Table &t, Bounds b, int32_t percent) {
    const Step step = expectedStep(t, b, percent);
    if (step.i == 0) {  // the table entry, stated in single precision
        const int16_t entry = 10 * percent <= t[b.lo] ? t[b.lo] : t[b.hi];
        return static_cast<double>(static_cast<float>(entry) / 10.0f);
    }
    const double fraction = (step.reg - 10.0 * (step.i - 1)) / 10.0;
    return (t[step.i - 1] + fraction * (t[step.i] - t[step.i - 1])) / 10.0;
}

void putU16(std::vector<uint8_t> &bytes, size_t at, int32_t v) {
    bytes[at] = static_cast<uint8_t>(v & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Sector 51 with these width tables (the shift tables become the ramp at open).
std::vector<uint8_t> gateSector(const std::vector<Table> &widths) {
    std::vector<uint8_t> bytes(65536, 0);
    for (size_t g = 0; g < 3; ++g)
        for (size_t i = 0; i < 101; ++i) putU16(bytes, 202 * g + 2 * i, widths[g][i]);
    for (size_t g = 0; g < 3; ++g) putU16(bytes, 6612 + 2 * g, 11);
    return bytes;
}

Table defaultWidths(int g) {
    Table t(101, 0);
    for (int i = 1; i <= 100; ++i) t[i] = static_cast<int16_t>(10 * i - 2 * g);
    return t;
}

// An S-shaped gate: a repeated minimum at 3 and 4, a flat step, a repeated
// maximum from 90 on (the first one counts).
Table bentWidths() {
    Table t(101);
    for (int i = 0; i <= 100; ++i) {
        const double x = std::min(i, 90) / 90.0;
        t[i] = static_cast<int16_t>(40 + 930 * x * x * (3 - 2 * x));
    }
    t[0] = 0;
    t[1] = t[2] = 55;
    t[3] = t[4] = 41;
    t[40] = t[41] = t[42];
    return t;
}

class GateTimingTest : public CalibratedCameraTest {
  public:
    // Opens the camera on a flash with these width tables (default: the board's own).
    void openWith(const std::vector<Table> &widths = {}) {
        open(51, widths.empty() ? std::vector<uint8_t>{} : gateSector(widths));
    }
};

TEST_F(GateTimingTest, WidthLookupsFollowTheCalibrationOfEachGate) {
    const std::vector<Table> widths = {defaultWidths(0), bentWidths(), defaultWidths(2)};
    openWith(widths);
    for (uint16_t gate = 1; gate <= 3; ++gate) {
        const Table &t = widths[gate - 1u];
        const Bounds b = widthBounds(t);
        EXPECT_EQ(camera_->record().calibration.gateBounds[gate - 1].widthMinIndex, b.lo);
        EXPECT_EQ(camera_->record().calibration.gateBounds[gate - 1].widthMaxIndex, b.hi);
        for (int16_t request = -5; request <= 105; ++request) {
            SCOPED_TRACE("gate " + std::to_string(gate) + " width " + std::to_string(request));
            double delivered = -1;
            ASSERT_EQ(OrvaneGetGateWidth(h(), gate, request, &delivered), STATUS_OK);
            const int32_t clamped = std::clamp<int32_t>(request, 0, 100);
            EXPECT_NEAR(delivered, expectedWidth(t, b, clamped), 1e-6);
            if (request < 0 || request > 100) continue;
            EXPECT_EQ(widthRegister(gateCalibration(camera_->record().calibration, gate), request),
                      expectedStep(t, b, request).reg);
        }
    }
    // The bent gate: the repeated minimum at 3 and 4 gives the range 3..90.
    EXPECT_EQ(widthBounds(bentWidths()).lo, 3);
    EXPECT_EQ(widthBounds(bentWidths()).hi, 90);
    // Setting gate 1 stores the register of the lookup and the requested duty cycle.
    ASSERT_EQ(OrvaneSetGateValues(h(), 0, 37), STATUS_OK);
    EXPECT_EQ(settings().fineGateWidth[0], expectedStep(widths[0], widthBounds(widths[0]), 37).reg);
    EXPECT_EQ(settings().gateDutyCycle[0], 37u);
}

TEST_F(GateTimingTest, AtTheTableEndsTheWidthIsTheEntryInSinglePrecision) {
    Table t = defaultWidths(0);
    for (int i = 0; i <= 100; ++i) t[i] = static_cast<int16_t>(123 + 7 * i);  // 12.3 % .. 71.3 %
    openWith({t, t, t});
    double delivered = 0;
    ASSERT_EQ(OrvaneGetGateWidth(h(), 1, 5, &delivered), STATUS_OK);  // below T[lo]
    EXPECT_EQ(delivered, static_cast<double>(123.0f / 10.0f));
    ASSERT_EQ(OrvaneGetGateWidth(h(), 1, 90, &delivered), STATUS_OK);  // above T[hi]
    EXPECT_EQ(delivered, static_cast<double>(823.0f / 10.0f));
    ASSERT_EQ(OrvaneSetGateValues(h(), 0, 5), STATUS_OK);
    EXPECT_EQ(settings().fineGateWidth[0], 0);  // 10 x widthMinIndex (index 1 lowered by one)
    ASSERT_EQ(OrvaneSetGateValues(h(), 0, 100), STATUS_OK);
    EXPECT_EQ(settings().fineGateWidth[0], 1000);
}

TEST_F(GateTimingTest, ShiftsOnTheIdentityRampAreTheRequestWithinMinus499To500) {
    openWith();
    for (int32_t request = -700; request <= 700; ++request) {
        uint16_t out = 0;
        ASSERT_EQ(OrvaneGetGateShift(h(), 2, static_cast<int16_t>(request), &out), STATUS_OK);
        EXPECT_EQ(static_cast<int16_t>(out), std::clamp(request, -499, 500)) << request;
    }
    ASSERT_EQ(OrvaneSetGateValues(h(), static_cast<uint16_t>(-500), 50), STATUS_OK);
    EXPECT_EQ(settings().fineGateShift[0], -499);
    ASSERT_EQ(OrvaneSetGateValues(h(), static_cast<uint16_t>(-123), 50), STATUS_OK);
    EXPECT_EQ(settings().fineGateShift[0], -123);
}

// The shift tables of a camera are the ramp; the lookups still follow any
// monotone table: nearest entry, a tie to the lower one, never an entry
// below -500, and the register of the index found.
TEST(GateShiftLookup, NearestEntryWithItsTieBreaks) {
    Table even(1001), odd(1001);
    for (int i = 0; i <= 1000; ++i) {
        even[i] = static_cast<int16_t>(4 * (i - 500));  // -2000, .., -4, 0, 4, .., 2000
        odd[i] = static_cast<int16_t>(4 * (i - 500) + 2);  // .., -502, -498, ..
    }
    const Table widths(101, 0);
    const GateCalibration onEven{widths, even, GateBounds{0, 0, 1, 1000}};
    const GateCalibration onOdd{widths, odd, GateBounds{0, 0, 1, 1000}};
    struct Case {
        const GateCalibration *gate;
        int32_t request;
        int16_t delivered;
        int32_t reg;
    };
    const Case cases[] = {
        {&onEven, 0, 0, 0},           // an entry
        {&onEven, 5, 4, 1},           // nearer the lower
        {&onEven, 7, 8, 2},           // nearer the upper
        {&onEven, 6, 4, 1},           // a tie goes to the lower value
        {&onEven, 900, 500, 125},     // requests are clamped to -500..500 first
        {&onEven, -498, -500, -125},  // a tie at -500 itself
        {&onOdd, -500, -498, -125},   // the lower neighbour -502 is out of range
        {&onOdd, 0, -2, -1},          // a tie between -2 and 2
        {&onOdd, 1, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(deliverableShift(*c.gate, c.request), c.delivered);
        EXPECT_EQ(shiftRegister(*c.gate, c.delivered), c.reg);
    }
    // The register of a value between two entries: the nearer index, a tie
    // to the lower one, an entry below -500 never.
    EXPECT_EQ(shiftRegister(onOdd, 0), -1);
    EXPECT_EQ(shiftRegister(onOdd, 1), 0);
    EXPECT_EQ(shiftRegister(onOdd, -500), -125);
    // Beyond the table ends the register is the end index.
    EXPECT_EQ(shiftRegister(onEven, -2000), -499);
    EXPECT_EQ(shiftRegister(onEven, 3000), 500);
}

TEST_F(GateTimingTest, GateChangesReachTheCameraInTheirMode) {
    openWith();
    // Gate 1 is off: the values are stored, the gate written off again.
    ASSERT_EQ(OrvaneSetGateValues(h(), static_cast<uint16_t>(-40), 30), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateOffLines(1).lines());
    vcam_.clearTrace();
    ASSERT_EQ(OrvaneSetGateMode(h(), 1, 1), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateFineLines(1, -40, 300).lines());
    EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_GATE1_SHIFT), -40);
    EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_GATE1_END), -240);
    vcam_.clearTrace();
    // In fine mode new coarse values are stored and the fine gate rewritten.
    ASSERT_EQ(OrvaneSetCoarseGateValues(h(), 1, 100, 600), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateFineLines(1, -40, 300).lines());
    vcam_.clearTrace();
    ASSERT_EQ(OrvaneSetGateMode(h(), 1, 2), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateCoarseLines(1, 100, 600).lines());
    EXPECT_EQ(settings().gateDutyCycle[0], 30u);  // switching to coarse keeps the duty cycle
    ASSERT_EQ(OrvaneSetCoarseGateValues(h(), 1, 100, 600), STATUS_OK);
    EXPECT_EQ(settings().gateDutyCycle[0], 500u * 100 / 1040);
    EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_COARSE1_STOP), 600);
    vcam_.clearTrace();
    // Any mode above 1 is a coarse gate; mode 0 switches off and resets the duty cycle.
    ASSERT_EQ(OrvaneSetGateMode(h(), 3, 7), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateCoarseLines(3, 0, 1040).lines());
    EXPECT_EQ(settings().gateMode[2], static_cast<GateMode>(7));
    vcam_.clearTrace();
    ASSERT_EQ(OrvaneSetGateMode(h(), 1, 0), STATUS_OK);
    EXPECT_EQ(vcam_.trace(), gateOffLines(1).lines());
    EXPECT_EQ(settings().gateDutyCycle[0], 100u);
    EXPECT_EQ(h()->runFlags.gateMode[0], GateMode::Off);
    EXPECT_EQ(settings().gateMode[0], GateMode::Off);
}

TEST_F(GateTimingTest, DualGateProgramsTwoConsecutiveWindows) {
    openWith();
    ASSERT_EQ(OrvaneSetDualGate(h(), 1, -100, 20, 30, 150), STATUS_OK);
    // The values go to the gates while they are still off, then the modes
    // program them. Window 2 starts 150 shift units after window 1 ends:
    // -100 + 200 + 150.
    Sequence expected = gateOffLines(1);
    expected += gateOffLines(2);
    expected += gateFineLines(1, -100, 200);
    expected += gateFineLines(2, 250, expectedStep(defaultWidths(1), widthBounds(defaultWidths(1)), 30).reg);
    expected += gateOffLines(3);
    EXPECT_EQ(vcam_.trace(), expected.lines());
    EXPECT_EQ(settings().counterCount, 2u);
    EXPECT_EQ(settings().gateMode, (std::array{GateMode::Fine, GateMode::Fine, GateMode::Off}));
    EXPECT_EQ(settings().gateDutyCycle, (std::array<uint32_t, 3>{20, 30, 100}));
    EXPECT_EQ(settings().dualGateEnabled, 1u);
    EXPECT_EQ(settings().dualGateGap, 150);
    vcam_.clearTrace();
    // Switching off: all three gates off, the request and the counters kept.
    ASSERT_EQ(OrvaneSetDualGate(h(), 0, 0, 40, 40, 100), STATUS_OK);
    Sequence off = gateOffLines(1);
    off += gateOffLines(2);
    off += gateOffLines(3);
    EXPECT_EQ(vcam_.trace(), off.lines());
    EXPECT_EQ(settings().dualGateEnabled, 0u);
    EXPECT_EQ(settings().dualGateStart, -100);
    EXPECT_EQ(settings().counterCount, 2u);
}

TEST_F(GateTimingTest, TripleGatePutsTheMiddleWindowOnGateThree) {
    openWith();
    ASSERT_EQ(OrvaneSetTripleGate(h(), 1, -400, 10, 20, 15, -50, 120), STATUS_OK);
    EXPECT_EQ(settings().counterCount, 3u);
    EXPECT_EQ(settings().fineGateShift, (std::array<int32_t, 3>{-400, -400 + 300 - 50 + 120, -400 + 100 - 50}));
    EXPECT_EQ(settings().fineGateWidth,
              (std::array<int32_t, 3>{100, expectedStep(defaultWidths(1), widthBounds(defaultWidths(1)), 15).reg,
                                      expectedStep(defaultWidths(2), widthBounds(defaultWidths(2)), 20).reg}));
    EXPECT_EQ(settings().gateDutyCycle, (std::array<uint32_t, 3>{10, 15, 20}));
    EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_GATE3_SHIFT), -350);
    EXPECT_EQ(vcam_.latched(VIRTUAL_CAMERA_LATCH_GATE2_SHIFT), -30);
    EXPECT_EQ(settings().gateMode, (std::array{GateMode::Fine, GateMode::Fine, GateMode::Fine}));
    // A first gap far below the range: the middle window is refused by its
    // gate (which keeps its values) rather than wrapped back into the range;
    // the others are set.
    const std::array<int32_t, 3> before = settings().fineGateShift;
    const std::string printed = [&] {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetTripleGate(h(), 1, 0, 10, 10, 10, -65536, 65536), STATUS_OK);
        return capture.text();
    }();
    EXPECT_NE(printed.find("(ERROR) OrvaneSetGateValues: The parameters"), std::string::npos);
    EXPECT_EQ(settings().fineGateShift[2], before[2]);
    EXPECT_EQ(settings().fineGateShift[1], 200);
}

// Each refusal: its code, its line under its context name, nothing stored
// and nothing sent.
TEST_F(GateTimingTest, RefusalsNameTheirContextAndChangeNothing) {
    openWith();
    struct Case {
        const char *context;
        int32_t code;
        std::function<int32_t(CameraHandle *)> call;
        std::function<void(GateTimingTest &)> before = [](GateTimingTest &) {};
    };
    double width = 0;
    uint16_t shift = 0;
    const Case cases[] = {
        {"OrvaneSetGateValues", ERR_NULL_POINTER, [](CameraHandle *) { return OrvaneSetGateValues(nullptr, 0, 0); }},
        {"OrvaneSetGateValues", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateValues(c, 501, 50); }},
        {"OrvaneSetGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetGateValues(c, static_cast<uint16_t>(-501), 50); }},
        {"OrvaneSetGateValues", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateValues(c, 0, 101); }},
        {"OrvaneSetGateMode", ERR_NULL_POINTER, [](CameraHandle *) { return OrvaneSetGateMode(nullptr, 1, 1); }},
        {"OrvaneSetGateMode", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateMode(c, 2, 1); }},
        {"OrvaneSetGateMode_Multi", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateMode(c, 5, 0); }},
        {"OrvaneSetGateMode_Multi", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateMode(c, 0, 2); }},
        {"OrvaneSetGateMode", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetGateMode(c, 1, 2); },
         [](GateTimingTest &t) {  // advanced mode, 1039 cycles for one counter
             t.h()->runFlags.advancedMode = 1;
             t.settings().integrationTime = 1039;
         }},
        {"OrvaneSetCoarseGateValues", ERR_NULL_POINTER,
         [](CameraHandle *) { return OrvaneSetCoarseGateValues(nullptr, 1, 0, 10); }},
        {"OrvaneSetCoarseGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 4, 0, 10); }},
        {"OrvaneSetCoarseGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 10, 10); }},
        {"OrvaneSetCoarseGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 0, 1036); }},
        {"OrvaneSetCoarseGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 1035, 1040); }},
        {"OrvaneSetCoarseGateValues", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 0, 1); },
         [](GateTimingTest &t) { t.settings().integrationTime = 4; }},  // no room for any gate
        {"Orvane_Set_VELDRUM_DualGate", ERR_NULL_POINTER,
         [](CameraHandle *) { return OrvaneSetDualGate(nullptr, 1, 0, 40, 40, 100); }},
        {"Orvane_Set_VELDRUM_DualGate", ERR_INVALID_OPERATION,
         [](CameraHandle *c) { return OrvaneSetDualGate(c, 1, 0, 40, 40, 100); },
         [](GateTimingTest &t) { t.settings().flimState = 2; }},
        {"OrvaneSetDualGate", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetDualGate(c, 1, 0, 40, 40, 110); }},
        {"OrvaneSetDualGate", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetDualGate(c, 1, 0, 40, 40, 99); }},
        {"OrvaneSetDualGate", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetDualGate(c, 0, 501, 0, 0, 100); }},
        {"OrvaneSetDualGate", ERR_OUT_OF_RANGE, [](CameraHandle *c) { return OrvaneSetDualGate(c, 1, 0, 101, 0, 100); }},
        {"OrvaneSetTripleGate", ERR_INVALID_OPERATION,
         [](CameraHandle *c) { return OrvaneSetTripleGate(c, 1, 0, 10, 10, 10, 0, 100); },
         [](GateTimingTest &t) { t.settings().flimState = 1; }},
        {"OrvaneSetTripleGate", ERR_OUT_OF_RANGE,
         [](CameraHandle *c) { return OrvaneSetTripleGate(c, 1, 0, 10, 10, 10, 0, 99); }},
        {"OrvaneSetTripleGate", ERR_OUT_OF_RANGE,  // 0 + 300 + 100 + 101 > 500
         [](CameraHandle *c) { return OrvaneSetTripleGate(c, 1, 0, 10, 20, 5, 100, 101); }},
        {"OrvaneSetTripleGate", ERR_OUT_OF_RANGE,  // 5 + 10 + 80 > 90
         [](CameraHandle *c) { return OrvaneSetTripleGate(c, 1, -500, 30, 30, 20, 50, 100); }},
        {"OrvaneGetGateWidth", ERR_NULL_POINTER,
         [&](CameraHandle *) { return OrvaneGetGateWidth(nullptr, 1, 50, &width); }},
        {"OrvaneGetGateWidth_Multi", ERR_NULL_POINTER,
         [](CameraHandle *c) { return OrvaneGetGateWidth(c, 1, 50, nullptr); }},
        {"OrvaneGetGateWidth_Multi", ERR_OUT_OF_RANGE,
         [&](CameraHandle *c) { return OrvaneGetGateWidth(c, 0, 50, &width); }},
        {"OrvaneGetGateShift", ERR_NULL_POINTER,
         [&](CameraHandle *) { return OrvaneGetGateShift(nullptr, 1, 0, &shift); }},
        {"OrvaneGetGateShift_Multi", ERR_NULL_POINTER,
         [](CameraHandle *c) { return OrvaneGetGateShift(c, 1, 0, nullptr); }},
        {"OrvaneGetGateShift_Multi", ERR_OUT_OF_RANGE,
         [&](CameraHandle *c) { return OrvaneGetGateShift(c, 4, 0, &shift); }},
    };
    for (const Case &c : cases) {
        c.before(*this);
        const SettingsRecord settingsBefore = settings();
        const std::array<GateMode, 3> modesBefore = h()->runFlags.gateMode;
        vcam_.clearTrace();
        StdoutCapture capture;
        EXPECT_EQ(c.call(h()), c.code) << c.context;
        std::string expected = statusLineFormat(c.code);
        expected.replace(expected.find("%s"), 2, c.context);
        EXPECT_EQ(capture.text(), expected);
        EXPECT_EQ(std::memcmp(&settingsBefore, &settings(), sizeof(SettingsRecord)), 0) << c.context;
        EXPECT_EQ(h()->runFlags.gateMode, modesBefore);
        EXPECT_EQ(vcam_.trace(), Lines{}) << c.context;
        settings() = settingsBefore;
        h()->runFlags.advancedMode = 0;
        settings().integrationTime = 1040;
        settings().flimState = 0;
    }
}

TEST_F(GateTimingTest, BoundaryRequestsThatFitAreAccepted) {
    openWith();
    EXPECT_EQ(OrvaneSetCoarseGateValues(h(), 1, 0, 1035), STATUS_OK);
    EXPECT_EQ(OrvaneSetCoarseGateValues(h(), 3, 1034, 1035), STATUS_OK);
    EXPECT_EQ(OrvaneSetDualGate(h(), 1, 0, 40, 40, 100), STATUS_OK);  // 10 + 80 = 90, 0 + 400 + 100 = 500
    EXPECT_EQ(OrvaneSetTripleGate(h(), 1, -500, 30, 30, 20, 0, 100), STATUS_OK);
    h()->runFlags.advancedMode = 1;
    settings().integrationTime = 2080;
    settings().counterCount = 2;
    EXPECT_EQ(OrvaneSetGateMode(h(), 2, 2), STATUS_OK);
    settings().integrationTime = 100;
    EXPECT_EQ(OrvaneSetGateMode(h(), 2, 0), STATUS_OK);  // switching off needs no time
}

}  // namespace
}  // namespace orvane

/*
 * Checks the two calls that set frame parameters, for the full array and for a sub-array, through
 * the settings record they fill and the error line they print. The handle is an offline one, so
 * results are read from the record and not from camera traffic. The calls are linked by the
 * record's maxFrames: an accepted call leaves there the limit that the next call is measured
 * against, so the order of calls decides what is accepted. Refused calls must leave the record as
 * it was, which the tests check by comparing its raw bytes or the stored limit before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

class FrameParameters : public ::testing::Test {
  public:  // the case table's set-up steps reach in
    // Looked up through the handle on each use, so it follows when a test replaces the handle. A
    // reference kept across such a replacement would dangle.
    SettingsRecord &settings() { return *handle->deviceRecord->settings; }
    // The record as raw bytes: a failed call must leave every one of them.
    std::vector<uint8_t> snapshot() {
        // Two snapshots are compared only when taken from the same record object, so padding bytes
        // cannot make them differ by themselves.
        std::vector<uint8_t> bytes(sizeof(SettingsRecord));
        std::memcpy(bytes.data(), &settings(), bytes.size());
        return bytes;
    }
    // The defaults describe a call that leaves the limit undoubled: two summed frames, the full
    // array and no advanced flag. The parameter order differs from that of the API call, which
    // takes the integration first.
    int32_t full(uint32_t frames, uint16_t summed = 2, uint16_t counters = 1, int32_t advancedFlag = 0,
                 int32_t half = 0, uint16_t integration = 1) {
        return OrvaneSetCameraPar(handle.get(), integration, frames, summed, counters, advancedFlag, half, 0);
    }
    // Frames and pixels come first here, while the API call takes the pixel count last. Summing
    // again defaults to 2, because 1 would double the limit left for the next call.
    int32_t sub(uint32_t frames, uint16_t pixels, uint16_t summed = 2, uint32_t advancedFlag = 0,
                uint16_t integration = 1) {
        return OrvaneSetCameraParSubArray(handle.get(), integration, frames, summed, advancedFlag, pixels);
    }
    std::unique_ptr<CameraHandle> handle = test::makeOfflineHandle();
};

// The limit a call meets comes from the previous accepted call, doubled for
// the advanced flag, no summing or the half array unless background
// subtraction is on, and divided by the FLIM steps.
TEST_F(FrameParameters, FrameLimitTable) {
    // The before step is a plain function pointer, so the lambdas in the table cannot capture and
    // get the fixture as an argument. They return void, as ASSERT_EQ requires, and a failed
    // assertion in one leaves only that lambda.
    struct Case {
        const char *what;
        void (*before)(FrameParameters &);
        uint32_t limit;
        uint16_t summed;
        int32_t advancedFlag;
        int32_t half;
    };
    const auto nothing = [](FrameParameters &) {};
    // The counter division comes before the doubling, and the order shows in the rounding: 32768 /
    // 3 is 10922, doubled 21844, whereas 65536 / 3 would give 21845.
    const Case cases[] = {
        {"fresh handle", nothing, 32768, 2, 0, 0},
        {"no summing doubles", nothing, 65536, 1, 0, 0},
        {"half array doubles", nothing, 65536, 2, 0, 1},
        {"advanced flag doubles", nothing, 65536, 2, 1, 0},
        {"half array value 2 is the full array", nothing, 32768, 2, 0, 2},
        {"background subtraction never doubles",
         [](FrameParameters &t) { t.handle->runFlags.backgroundSubtraction = 1; }, 32768, 1, 1, 1},
        {"background value 2 is off", [](FrameParameters &t) { t.handle->runFlags.backgroundSubtraction = 2; }, 65536, 1, 0, 0},
        {"after three counters", [](FrameParameters &t) { ASSERT_EQ(t.full(10, 2, 3), STATUS_OK); }, 32768 / 3, 2, 0, 0},
        {"after three counters, doubled", [](FrameParameters &t) { ASSERT_EQ(t.full(10, 2, 3), STATUS_OK); },
         2 * (32768 / 3), 1, 0, 0},
        {"after two counters", [](FrameParameters &t) { ASSERT_EQ(t.full(10, 2, 2), STATUS_OK); }, 16384, 2, 0, 0},
        {"FLIM divides the doubled limit",
         [](FrameParameters &t) {
             // Written straight into the record, so that only the division by the steps is at
             // work: 65536 / 20 gives a limit of 3276 frames.
             t.settings().flimState = 1;
             t.settings().flimSteps = 20;
         },
         65536 / 20, 1, 0, 0},
        // 131072 and 262144 by the sub-array's memory; the 17-bit frame register holds 131071.
        {"after a 256-pixel sub-array", [](FrameParameters &t) { ASSERT_EQ(t.sub(10, 256), STATUS_OK); }, 131071, 2, 0, 0},
        {"after a 256-pixel sub-array without summing",
         [](FrameParameters &t) { ASSERT_EQ(t.sub(10, 256, 1), STATUS_OK); }, 131071, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each case, since the accepted call at the end of the previous one has
        // left its own limit behind.
        handle = test::makeOfflineHandle();
        c.before(*this);
        // Read after the set-up step, because an accepted call in that step changes the stored
        // limit.
        const uint32_t maxFrames = settings().maxFrames;
        {
            test::StdoutCapture quiet;
            // Made twice with the same arguments: if a refused call wrote the doubled limit back
            // to the record, the second attempt could pass.
            EXPECT_EQ(full(c.limit + 1, c.summed, 1, c.advancedFlag, c.half), ERR_OUT_OF_RANGE);
            EXPECT_EQ(full(c.limit + 1, c.summed, 1, c.advancedFlag, c.half), ERR_OUT_OF_RANGE);  // fails again
        }
        EXPECT_EQ(settings().maxFrames, maxFrames);
        // The limit itself is still accepted, which together with the refusals one above it fixes
        // the boundary exactly.
        EXPECT_EQ(full(c.limit, c.summed, 1, c.advancedFlag, c.half), STATUS_OK);
        EXPECT_EQ(settings().frameCount, c.limit);
    }
}

// Unlike the full array, a sub-array call stores its doubling in maxFrames for the next call. The
// base is 2^25 divided by the pixels: 33554432 / 100 gives 335544, and 256 pixels give 131072, or
// 262144 without summing or with the advanced flag. Background subtraction keeps it at 131072.
TEST_F(FrameParameters, SubArrayLimitsComeFromThePreviousCall) {
    struct Case {
        uint16_t pixels;
        uint16_t summed;
        uint32_t advancedFlag;
        uint32_t background;
        uint32_t nextLimit;
    };
    const Case cases[] = {
        {256, 2, 0, 0, 131072}, {256, 1, 0, 0, 262144}, {256, 2, 1, 0, 262144},
        {256, 1, 0, 1, 131072}, {100, 2, 0, 0, 335544}, {1, 2, 0, 0, 33554432},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "pixels " << c.pixels << " summed " << c.summed);
        handle = test::makeOfflineHandle();
        handle->runFlags.backgroundSubtraction = c.background;
        // 32768 frames is exactly the limit of a fresh handle, so this call passes whatever limit
        // it computes for its successor.
        ASSERT_EQ(sub(32768, c.pixels, c.summed, c.advancedFlag), STATUS_OK);
        // This check is what tells the cases apart: their limits all lie above 131071, so the
        // calls below meet the same register bound in each.
        EXPECT_EQ(settings().maxFrames, c.nextLimit);
        // The 17-bit frame register bounds the count below a larger memory limit.
        const uint32_t accepted = std::min<uint32_t>(c.nextLimit, 131071);
        {
            test::StdoutCapture quiet;
            // The 8 pixels of this call play no part in the limit it meets, which still comes from
            // the call before.
            EXPECT_EQ(sub(accepted + 1, 8), ERR_OUT_OF_RANGE);
        }
        EXPECT_EQ(sub(accepted, 8), STATUS_OK);
    }
}

TEST_F(FrameParameters, StoredValuesInStandardAndAdvancedMode) {
    // The integration argument of 5 is ignored in standard mode; the counters alone set the time,
    // here 2 x 1040 = 2080 cycles.
    ASSERT_EQ(OrvaneSetCameraPar(handle.get(), 5, 100, 3, 2, 1, 1, 1), STATUS_OK);
    EXPECT_EQ(settings().integrationTime, 2u * 1040);  // standard mode: 1040 cycles per counter
    EXPECT_EQ(settings().frameCount, 100u);
    EXPECT_EQ(settings().summedFrames, 3u);
    EXPECT_EQ(settings().counterCount, 2u);
    EXPECT_EQ(settings().signedData, 1u);
    EXPECT_EQ(settings().advancedFlag, 0u);  // accepted only in advanced mode
    EXPECT_EQ(settings().pixelCount, 1024u);
    // 32768 / 2 counters. The half array doubles the limit only while a call is being checked, so
    // the doubling is absent from the stored value.
    EXPECT_EQ(settings().maxFrames, 16384u);
    for (const uint16_t counters : {uint16_t{1}, uint16_t{3}}) {
        // 777 must leave no mark on the stored time, and the pixel count must return to 2048 after
        // the half array above.
        ASSERT_EQ(full(10, 2, counters, 0, 0, 777), STATUS_OK);
        EXPECT_EQ(settings().integrationTime, counters * 1040u);
        EXPECT_EQ(settings().pixelCount, 2048u);
    }

    handle->runFlags.advancedMode = 1;
    // In advanced mode the integration argument is stored as given and is not multiplied by the
    // two counters.
    ASSERT_EQ(OrvaneSetCameraPar(handle.get(), 5, 100, 3, 2, 1, 0, 0), STATUS_OK);
    EXPECT_EQ(settings().integrationTime, 5u);
    EXPECT_EQ(settings().advancedFlag, 1u);

    ASSERT_EQ(OrvaneSetCameraParSubArray(handle.get(), 9, 50, 4, 1, 64), STATUS_OK);
    EXPECT_EQ(settings().integrationTime, 9u);
    EXPECT_EQ(settings().advancedFlag, 1u);
    handle->runFlags.advancedMode = 0;
    // The flag is passed as 1 and is still set from the advanced call above, so the 0 checked
    // below shows that standard mode clears it.
    ASSERT_EQ(OrvaneSetCameraParSubArray(handle.get(), 9, 50, 4, 1, 256), STATUS_OK);
    EXPECT_EQ(settings().integrationTime, 272u);  // pixels + 16 cycles
    EXPECT_EQ(settings().pixelCount, 256u);
    EXPECT_EQ(settings().counterCount, 1u);
    EXPECT_EQ(settings().signedData, 0u);
    EXPECT_EQ(settings().advancedFlag, 0u);
    EXPECT_EQ(settings().frameCount, 50u);
    EXPECT_EQ(settings().summedFrames, 4u);
}

// The duty cycle is the gate's width as a percentage of the integration time, rounded down: 1035
// of 1040 cycles is 99.5 and gives 99, and 1035 of 2080 gives 49. It is not capped at 100: 1035 of
// the sub-array's 116 cycles gives 892.
TEST_F(FrameParameters, CoarseGateDutyCyclesFollowTheIntegrationTime) {
    for (int g = 0; g < kGateCount; ++g) {
        handle->runFlags.gateMode[g] = GateMode::Coarse;
        settings().coarseGateStart[g] = 0;
        settings().coarseGateStop[g] = 1035;
    }
    handle->runFlags.gateMode[2] = GateMode::Fine;  // fine: not recomputed
    ASSERT_EQ(full(10), STATUS_OK);
    EXPECT_EQ(settings().gateDutyCycle[0], 99u);
    EXPECT_EQ(settings().gateDutyCycle[1], 99u);
    EXPECT_EQ(settings().gateDutyCycle[2], 100u);
    ASSERT_EQ(full(10, 2, 2), STATUS_OK);  // 2080 cycles
    EXPECT_EQ(settings().gateDutyCycle[0], 49u);

    ASSERT_EQ(sub(10, 100), STATUS_OK);  // 116 cycles; only gate 1 follows a sub-array
    EXPECT_EQ(settings().gateDutyCycle[0], 892u);
    EXPECT_EQ(settings().gateDutyCycle[1], 49u);
}

TEST_F(FrameParameters, RefusalsStoreNothingAndNameTheFunction) {
    struct Case {
        int32_t (*call)(CameraHandle *);
        int32_t expected;
        const char *line;
    };
    // Each call has one argument out of range and the others valid, so a refusal points at that
    // argument. With 32769 frames the sub-array call is refused even without summing: it meets the
    // stored 32768 undoubled. A null line skips the check of the printed text.
    const Case cases[] = {
        {[](CameraHandle *h) { return OrvaneSetCameraPar(h, 0, 10, 1, 1, 0, 0, 0); }, ERR_OUT_OF_RANGE,
         "(ERROR) OrvaneSetCameraPar: The parameters provided to the function were outside the valid boundaries.\n"},
        {[](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 0, 1, 1, 0, 0, 0); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 10, 0, 1, 0, 0, 0); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 10, 1, 0, 0, 0, 0); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 10, 1, 4, 0, 0, 0); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraParSubArray(h, 1, 10, 1, 0, 0); }, ERR_OUT_OF_RANGE,
         "(ERROR) OrvaneSetCameraParSubArray: The parameters provided to the function were outside the valid "
         "boundaries.\n"},
        {[](CameraHandle *h) { return OrvaneSetCameraParSubArray(h, 1, 10, 1, 0, 257); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraParSubArray(h, 1, 32769, 1, 0, 10); }, ERR_OUT_OF_RANGE, nullptr},
        {[](CameraHandle *h) { return OrvaneSetCameraParSubArray(h, 0, 10, 1, 0, 10); }, ERR_OUT_OF_RANGE, nullptr},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> before = snapshot();
        test::StdoutCapture capture;
        EXPECT_EQ(c.call(handle.get()), c.expected);
        const std::string printed = capture.text();
        if (c.line != nullptr) {
            EXPECT_EQ(printed, c.line);
        }
        EXPECT_EQ(snapshot(), before);
    }
}

// After a one-pixel sub-array the memory would take 2^25 frames; the frame
// registers keep 17 bits, so 131584 would reach the camera as 512 and 2^20
// as 0.
TEST_F(FrameParameters, FrameCountsBeyondTheSeventeenBitRegisterAreRefused) {
    // One pixel leaves the largest memory limit, 2^25 / 1, so the refusals below can come only
    // from the register width.
    ASSERT_EQ(sub(10, 1), STATUS_OK);
    ASSERT_EQ(settings().maxFrames, 33554432u);
    for (const uint32_t frames : {131072u, 131584u, 1u << 20}) {
        SCOPED_TRACE(frames);
        const std::vector<uint8_t> before = snapshot();
        test::StdoutCapture capture;
        EXPECT_EQ(sub(frames, 1), ERR_OUT_OF_RANGE);
        EXPECT_EQ(full(frames), ERR_OUT_OF_RANGE);  // the full array meets the sub-array's limit next
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneSetCameraParSubArray: The parameters provided to the function were outside the valid "
                  "boundaries.\n(ERROR) OrvaneSetCameraPar: The parameters provided to the function were outside the "
                  "valid boundaries.\n");
        EXPECT_EQ(snapshot(), before);
    }
    // 131071 is 2^17 - 1, the largest count that fits. It passes because the refused calls left
    // the large limit in place.
    EXPECT_EQ(sub(131071, 1), STATUS_OK);
    EXPECT_EQ(settings().frameCount, 131071u);
}

TEST_F(FrameParameters, SubArrayIsRefusedWhileFlimIsOn) {
    settings().flimState = 1;
    const std::vector<uint8_t> before = snapshot();
    test::StdoutCapture capture;
    EXPECT_EQ(sub(0, 10), ERR_OUT_OF_RANGE);  // the zero argument is found first
    EXPECT_EQ(sub(10, 10), ERR_INVALID_OPERATION);
    // 1000 pixels would be out of range as well, yet the FLIM refusal is returned: the order is
    // zero arguments, then FLIM, then the upper pixel bound.
    EXPECT_EQ(sub(10, 1000), ERR_INVALID_OPERATION);
    EXPECT_NE(capture.text().find("(ERROR) OrvaneSetCameraParSubArray: The required operation is not valid."),
              std::string::npos);
    EXPECT_EQ(snapshot(), before);
}

TEST(FrameParametersNull, NullHandleOrRecord) {
    test::StdoutCapture capture;
    EXPECT_EQ(OrvaneSetCameraPar(nullptr, 1, 1, 1, 1, 0, 0, 0), ERR_NULL_POINTER);
    // A handle that is not null but has no device record attached must give the same error as a
    // null handle.
    CameraHandle empty;
    EXPECT_EQ(OrvaneSetCameraParSubArray(&empty, 1, 1, 1, 0, 1), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneSetCameraPar: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneSetCameraParSubArray: A NULL pointer was passed to the function.\n");
}

}  // namespace
}  // namespace orvane

/*
 * Follows the sync-in, trigger-out and advanced-mode setters from the public calls to the camera's
 * wires. The setters store their values in the handle's run flags and in the settings;
 * OrvaneApplySettings then carries the sync and trigger values to the wires, while the advanced
 * mode is read by the next OrvaneSetCameraPar. Refused calls are checked for their error code,
 * their printed message and for leaving the stored values as they were.
 */
#include "settings/trigger_sync.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

class TriggerSyncTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(camera_.status(), STATUS_OK); }
    CameraHandle *h() const { return camera_.handle(); }

    // Declared before camera_, so it is built first and outlives it. The wires are read here after
    // settings were applied through camera_'s handle.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// What the stored values become at the next run start: the control word's
// sync-in bit (4) and trigger bits (8 for output 1, 5 for output 2), the
// frames per pulse in WI_INTEGRATION [31:16] and WI_OPTIONS bit 7.
TEST_F(TriggerSyncTest, StoredValuesReachTheCameraAtTheRunStart) {
    struct Case {
        int32_t syncState;
        uint32_t syncFrames, triggerOut;
        uint32_t controlBits, framesField, framesFlag;
    };
    // The cases share one camera, so each must also clear what the one before it set. The third,
    // for example, has to drop 0x110 to 0x020 and the frames flag 0x80 must stay off.
    const Case cases[] = {
        {1, 20, 0, 0x010, 20, 0x80},
        {1, 0, 1, 0x110, 0, 0},     // sync-in on, no frame count
        {0, 50, 2, 0x020, 0, 0},    // off: the frames are not kept
        {2, 100, 3, 0x000, 0, 0},   // only 1 follows the sync input; output 3 is none
        {1, 100, 2, 0x030, 100, 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.syncState);
        ASSERT_EQ(OrvaneSetSyncInState(h(), c.syncState, c.syncFrames), STATUS_OK);
        ASSERT_EQ(OrvaneSetTriggerOutState(h(), c.triggerOut), STATUS_OK);
        // The run flags keep the state exactly as passed, even 2 or output 3, which switch nothing
        // on. The frame count is different: it is stored as 0 unless the state is 1.
        EXPECT_EQ(h()->runFlags.syncInState, static_cast<uint32_t>(c.syncState));
        EXPECT_EQ(h()->runFlags.triggerOutState, c.triggerOut);
        EXPECT_EQ(camera_.settings().syncInFrames, c.framesField);
        ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        EXPECT_EQ(vcam_.wireIn(0x00) & 0x130u, c.controlBits);
        EXPECT_EQ(vcam_.wireIn(0x01) >> 16, c.framesField);
        EXPECT_EQ(vcam_.wireIn(0x03) & 0x80u, c.framesFlag);
    }
}

TEST_F(TriggerSyncTest, SyncFramesAbove100AreRefusedWhateverTheState) {
    ASSERT_EQ(OrvaneSetSyncInState(h(), 1, 30), STATUS_OK);
    // State 0 would drop the frame count anyway, yet 101 is still refused, so the range check
    // comes before the state is looked at. 100 is accepted in the test above.
    for (const int32_t state : {0, 1, 2}) {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetSyncInState(h(), state, 101), ERR_OUT_OF_RANGE);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneSetSyncInState: The parameters provided to the function were outside the valid "
                  "boundaries.\n");
    }
    // The 1 and 30 from the first call survive the refusals: nothing is stored before the check
    // has passed.
    EXPECT_EQ(h()->runFlags.syncInState, 1u);
    EXPECT_EQ(camera_.settings().syncInFrames, 30u);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSetSyncInState(nullptr, 1, 0), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSetTriggerOutState(nullptr, 1), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSetAdvancedMode(nullptr, 1), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneSetSyncInState: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneSetTriggerOutState: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneSetAdvancedMode: A NULL pointer was passed to the function.\n");
}

// Advanced mode acts on the next frame-parameter call; what is set stays.
TEST_F(TriggerSyncTest, AdvancedModeAppliesToTheNextFrameParameters) {
    ASSERT_EQ(OrvaneSetAdvancedMode(h(), 1), STATUS_OK);
    ASSERT_EQ(OrvaneSetCameraPar(h(), 5000, 10, 1, 1, 1, 0, 0), STATUS_OK);
    EXPECT_EQ(camera_.settings().integrationTime, 5000u);
    EXPECT_EQ(camera_.settings().advancedFlag, 1u);
    ASSERT_EQ(OrvaneSetAdvancedMode(h(), 0), STATUS_OK);
    // Leaving advanced mode does not recompute the integration time; the 5000 stays until the
    // frame parameters are set again.
    EXPECT_EQ(camera_.settings().integrationTime, 5000u);
    ASSERT_EQ(OrvaneSetAdvancedMode(h(), 2), STATUS_OK);  // stored, not advanced
    EXPECT_EQ(h()->runFlags.advancedMode, 2u);
    ASSERT_EQ(OrvaneSetCameraPar(h(), 5000, 10, 1, 1, 1, 0, 0), STATUS_OK);
    // The same 5000 that advanced mode kept is replaced by 1040, since a mode of 2 counts as not
    // advanced.
    EXPECT_EQ(camera_.settings().integrationTime, 1040u);
    EXPECT_EQ(camera_.settings().advancedFlag, 0u);
}

}  // namespace
}  // namespace orvane

// A camera opened on the in-process virtual camera after the test wrote one
// of its calibration sectors (50 dead times, 51 gate tables) into the flash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane::test {

class CalibratedCameraTest : public ::testing::Test {
  public:  // the case tables' set-up steps reach in
    // Opens the camera, on the board's own calibration when `bytes` is empty.
    void open(int sector = 0, const std::vector<uint8_t> &bytes = {}) {
        if (!bytes.empty()) {
            ASSERT_TRUE(vcam_.writeFlashSector(sector, bytes));
        }
        camera_ = std::make_unique<ConstructedCamera>();
        ASSERT_EQ(camera_->status(), STATUS_OK);
        vcam_.clearTrace();
    }
    CameraHandle *h() const { return camera_->handle(); }
    SettingsRecord &settings() const { return camera_->settings(); }

  protected:
    InProcessCamera vcam_;
    std::unique_ptr<ConstructedCamera> camera_;
};

}  // namespace orvane::test

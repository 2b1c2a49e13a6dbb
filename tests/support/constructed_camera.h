// A camera handle made by OrvaneConstr on the in-process virtual camera (which
// must exist first), its open-time output captured, destroyed at scope end.
#pragma once

#include <string>

#include "api/camera_handle.h"
#include "orvane.h"
#include "support/capture_stdout.h"

namespace orvane::test {

class ConstructedCamera {
  public:
    explicit ConstructedCamera(const char *serial = "", int32_t advancedMode = 0) {
        StdoutCapture capture;
        status_ = OrvaneConstr(&handle_, advancedMode, serial);
        printed_ = capture.text();
    }
    ~ConstructedCamera() {
        if (handle_ == nullptr) return;
        StdoutCapture capture;  // a camera fault left by the test is reported again
        OrvaneDestr(handle_);
    }
    ConstructedCamera(const ConstructedCamera &) = delete;
    ConstructedCamera &operator=(const ConstructedCamera &) = delete;

    CameraHandle *handle() const { return handle_; }
    CameraHandle &operator*() const { return *handle_; }
    CameraHandle *operator->() const { return handle_; }
    int32_t status() const { return status_; }
    const std::string &printed() const { return printed_; }
    SettingsRecord &settings() const { return *handle_->deviceRecord->settings; }
    DeviceRecord &record() const { return *handle_->deviceRecord; }
    // The handle is gone (the test destroyed it itself).
    void forget() { handle_ = nullptr; }

  private:
    CameraHandle *handle_ = nullptr;
    int32_t status_ = 0;
    std::string printed_;
};

}  // namespace orvane::test

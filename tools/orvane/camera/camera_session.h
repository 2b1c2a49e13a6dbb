// One open camera for the length of a command: chooses the FrontPanel
// library (the virtual camera's with --virtual), sets the virtual scene,
// opens the camera through the public API and closes it at the end. While
// it is open, Ctrl-C asks its running acquisition to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/cli/command_options.h"
#include "orvane/cli/interrupt.h"
#include "orvane.h"

namespace orvane::tool {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;  // a camera or file error
inline constexpr int exitUsage = 2;

// After a failed library call: the library's held lines (its own line for the
// failure among them), then a short hint on standard error where one helps,
// and a line of the tool's own for the codes the library prints nothing for.
void explainFailure(int32_t status, std::string_view doing, bool virtualCamera);

// The camera's pixel width, 16 or 8 bits (OrvaneIs16Bit); nothing after a
// failure, which is explained.
std::optional<unsigned> askPixelBits(CameraHandle *handle, bool virtualCamera);

// With --virtual: finds the virtual camera, sets its scene and makes it the
// FrontPanel library the library loads. STATUS_OK (also without --virtual)
// or the failure, already explained.
int32_t chooseFrontPanelLibrary(const CameraOptions &options);

class CameraSession {
  public:
    CameraSession() = default;
    ~CameraSession();
    CameraSession(const CameraSession &) = delete;
    CameraSession &operator=(const CameraSession &) = delete;

    // Opens the camera; returns the constructor's status. On ERR_TOO_MUCH_LIGHT
    // the handle stays usable (the protection can be reset). Failures are
    // explained before returning.
    int32_t open(const CameraOptions &options, bool advancedMode);
    CameraHandle *handle() const { return handle_; }
    // An entry point of the virtual camera's control API when the session
    // opened the virtual camera (the same loaded file), else null.
    void *virtualCameraSymbol(const char *name) const;

  private:
    CameraHandle *handle_ = nullptr;
    std::unique_ptr<StopTarget> stopTarget_;  // ends before the handle is closed
    bool virtualCamera_ = false;
};

}  // namespace orvane::tool

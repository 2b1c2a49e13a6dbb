#include "orvane/serve/server.h"

#include <tuple>

#include "orvane/camera/camera_session.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/cli/json_output.h"

namespace orvane::tool {

using nlohmann::json;

namespace {

// Runs on the camera thread: the parts the previous settings switched on are
// switched off, then the new ones set in the order the camera needs (frame
// shape, gates and FLIM, then the frame count, whose bound depends on them).
// `delivered` receives what the camera makes of them, in the documents the
// tool's JSON output has: "settings" (frame shape, integration time, data
// width) and "timing" (gates, FLIM scan, dead time, asked and delivered).
int32_t applyOnCamera(CameraHandle *handle, const ServeSettings &next, const ServeSettings &previous,
                      bool virtualCamera, json &delivered) {
    int32_t status = STATUS_OK;
    if (previous.flim) status = OrvaneSetFlimState(handle, 0);
    if (status == STATUS_OK && previous.dualGate) status = OrvaneSetDualGate(handle, 0, 0, 0, 0, 100);
    if (status == STATUS_OK && previous.tripleGate) status = OrvaneSetTripleGate(handle, 0, 0, 0, 0, 0, 0, 100);
    if (status == STATUS_OK && (previous.gate || previous.flim)) status = OrvaneSetGateMode(handle, 1, 0);
    if (status == STATUS_OK && previous.coarseGate) status = OrvaneSetGateMode(handle, previous.coarseGate->gate, 0);
    if (status == STATUS_OK) status = OrvaneSetAdvancedMode(handle, next.frame.advanced ? 1 : 0);
    if (status != STATUS_OK) return status;
    TimingOptions timing;
    timing.gate = next.gate;
    timing.coarseGate = next.coarseGate;
    timing.dualGate = next.dualGate;
    timing.tripleGate = next.tripleGate;
    timing.flim = next.flim;
    timing.deadTimeNs = next.deadTimeNs;
    json timingReport;
    if (status = applyFrameOptions(handle, next.frame, 1, virtualCamera); status != STATUS_OK) return status;
    status = applyTimingOptions(handle, timing, next.frame, virtualCamera, false, timingReport);
    if (status != STATUS_OK) return status;
    if (status = applyFrameOptions(handle, next.frame, next.frame.frames, virtualCamera); status != STATUS_OK) {
        return status;
    }
    uint16_t is16Bit = 0;
    if (status = OrvaneIs16Bit(handle, &is16Bit); status != STATUS_OK) return status;
    const FrameReport report = frameReport(handle, next.frame, timing, timingReport, is16Bit ? 16 : 8);
    delivered = {{"settings", frameDocument(report)}, {"timing", timingReport}};
    return STATUS_OK;
}

}  // namespace

int32_t Server::start() {
    CameraThread::Outcome identity = camera_.call([this](CameraHandle *handle) -> int32_t {
        char serial[64] = "";
        char deviceId[64] = "";
        double firmware = 0, library = 0;
        char revision = ' ';
        uint16_t is16Bit = 0;
        int32_t status = OrvaneGetSerial(handle, serial, deviceId);
        if (status == STATUS_OK) status = OrvaneGetVersion(handle, &firmware, &library, &revision);
        if (status == STATUS_OK) status = OrvaneIs16Bit(handle, &is16Bit);
        bitsPerPixel_ = is16Bit ? 16 : 8;
        info_ = {{"serial", serial},
                 {"deviceId", deviceId},
                 {"firmware", versionText(firmware, revision)},
                 {"library", versionText(library, 'A')},
                 {"width", ORVANE_COLUMNS},
                 {"virtual", options_.camera.virtualCamera},
                 {"scene", options_.camera.virtualCamera
                               ? json(options_.camera.scene.empty() ? "photons" : options_.camera.scene)
                               : json(nullptr)}};
        return status;
    });
    if (identity.status != STATUS_OK) {
        explainFailure(identity.status, "reading the camera's identity", options_.camera.virtualCamera);
        return identity.status;
    }
    ServeSettings defaults;
    defaults.frame.frames = 100;
    const CameraThread::Outcome applied = apply(defaults, defaults);
    if (applied.status == STATUS_OK) settings_ = defaults;
    return applied.status;
}

bool Server::controls(const httplib::Request &request, httplib::Response &response) {
    if (control_.holds(request.get_header_value(controlHeader))) return true;
    refuse(response, 409,
           control_.held() ? "another client controls the camera: this one may only watch"
                           : "take control first: POST /api/control, then send its token in the X-Orvane-Control "
                             "header");
    return false;
}

std::string Server::busyLocked() const {
    if (job_.state == JobState::running) return "a snap is running";
    if (stream_.state == JobState::running) return "a stream is running";
    return {};
}

std::optional<ServeSettings> Server::settingsWhileIdle(httplib::Response &response) const {
    const std::lock_guard lock(mutex_);
    if (const std::string busy = busyLocked(); !busy.empty()) {
        refuse(response, 409, busy);
        return std::nullopt;
    }
    return settings_;
}

// On the camera thread: live mode on, and its frames fetched in the shape of `settings`.
int32_t Server::startLive(CameraHandle *handle, const ServeSettings &settings) {
    uint16_t is16Bit = 1;
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    int32_t status = OrvaneIs16Bit(handle, &is16Bit);
    if (status == STATUS_OK) status = OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds);
    if (status == STATUS_OK) status = OrvaneLiveSetModeON(handle);
    if (status != STATUS_OK) return status;
    camera_.setLiveFetching(true, settings.imagesPerFrame(), settings.frame.pixelsPerImage(), is16Bit ? 16 : 8,
                            frameSeconds);
    return STATUS_OK;
}

int32_t Server::stopLive(CameraHandle *handle) {
    camera_.setLiveFetching(false, 0, 0, 16);
    return OrvaneLiveSetModeOFF(handle);
}

CameraThread::Outcome Server::apply(const ServeSettings &next, const ServeSettings &previous) {
    const bool virtualCamera = options_.camera.virtualCamera;
    json delivered;
    CameraThread::Outcome outcome = camera_.call([&](CameraHandle *handle) -> int32_t {
        const bool wasLive = camera_.liveFetching();
        // Live mode is off for the change (the camera takes no settings while
        // it runs) and on again after it: a failure of either shows in GET
        // /api/live as live mode off.
        if (wasLive) std::ignore = stopLive(handle);
        const int32_t status = applyOnCamera(handle, next, previous, virtualCamera, delivered);
        if (status != STATUS_OK) {
            // Back to the settings that were accepted (their lines are not the refusal's).
            const std::string refusal = takeLibraryLines();
            std::ignore = applyOnCamera(handle, previous, next, virtualCamera, delivered);
            takeLibraryLines();
            keepLibraryLines(refusal);
        }
        if (wasLive) std::ignore = startLive(handle, status == STATUS_OK ? next : previous);
        // The width of the pixels follows the settings (summed frames, dead-time correction).
        uint16_t is16Bit = 0;
        if (OrvaneIs16Bit(handle, &is16Bit) == STATUS_OK) bitsPerPixel_ = is16Bit ? 16 : 8;
        return status;
    });
    if (!delivered.is_null()) {
        const std::lock_guard lock(mutex_);
        delivered_ = std::move(delivered);
    }
    return outcome;
}

json Server::liveDocument() const {
    const std::string fault = camera_.liveFault();
    return {{"live", camera_.liveFetching()}, {"fault", fault.empty() ? json(nullptr) : json(fault)}};
}

bool Server::stopSnap() {
    const std::lock_guard lock(mutex_);
    if (job_.state != JobState::running) return false;
    job_.stopAsked = true;
    camera_.requestStop();
    return true;
}

}  // namespace orvane::tool

// The settings of `orvane serve` as JSON documents: the frame parameters,
// gates, FLIM scan and dead time a client may change, and the snap requests.
// Every document is checked here (types, field names, ranges, combinations)
// before anything reaches the camera; the library then checks what only it
// can (frame limits, calibrated ranges).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/cli/command_options.h"

namespace orvane::tool {

struct ServeSettings {
    FrameOptions frame;  // frame.frames: frames per snap
    std::optional<FineGate> gate;
    std::optional<CoarseWindow> coarseGate;
    std::optional<DualGate> dualGate;
    std::optional<TripleGate> tripleGate;
    std::optional<FlimScan> flim;
    std::optional<uint16_t> deadTimeNs;

    // Images per frame the camera delivers with these settings.
    uint16_t imagesPerFrame() const;
};

// {"frames": 100, "counters": 1, "summed": 1, "advanced": false, "integration": null, "half": false,
//  "subarray": null, "gate": null, "coarseGate": null, "dualGate": null,
//  "tripleGate": null, "flim": null, "deadTime": null}
nlohmann::json settingsDocument(const ServeSettings &settings);

// `change` (an object with any of the document's fields; null clears an
// optional one) laid over `current`. Empty with the reason in `error` when a
// field is unknown, of the wrong type, out of range, or the result is not a
// combination the camera can take.
std::optional<ServeSettings> changedSettings(const ServeSettings &current, const nlohmann::json &change,
                                             std::string &error);

struct SaveRequest {
    std::string base;  // a plain file name without folder or extension
    FileFormat format = FileFormat::omeTiff;
    bool overwrite = false;
};

struct CorrelationRequest {
    CorrelationMethod method = CorrelationMethod::multiTau;
    int32_t size = 12;  // levels (multi-tau) or lags (FFT)
    uint16_t counter = 1;
};

struct SnapRequest {
    std::optional<SaveRequest> save;
    std::optional<CorrelationRequest> correlation;
};

// {"save": {"base": "cells", "format": "ome-tiff"|"raw", "overwrite": false},
//  "correlation": {"method": "multitau"|"fft", "levels": 12, "lags": 64, "counter": 1}},
// both optional; checked against the settings the snap is taken with.
std::optional<SnapRequest> snapRequest(const nlohmann::json &body, const ServeSettings &settings, std::string &error);

// A reference of known lifetime for the phasors: the last FLIM snap, every
// pixel of it or (the virtual camera's lifetimes scene) its 2.5 ns region.
struct CalibrationRequest {
    double lifetimeNs = 2.5;
    bool sceneRegion = false;
};

// {"lifetimeNs": 2.5, "region": "all"|"scene"}, both optional.
std::optional<CalibrationRequest> calibrationRequest(const nlohmann::json &body, std::string &error);

// A continuous run into memory, analysed as it comes: the multi-tau levels,
// the counter, the pixel binning, the analysis threads and how long it runs.
struct StreamRequest {
    int32_t levels = 12;
    uint16_t counter = 1;
    uint32_t binning = 1;
    uint32_t threads = 1;
    uint32_t seconds = 0;  // 0: until stopped
};

// {"levels": 12, "counter": 1, "bin": 1, "threads": the machine's cores, "seconds": 0},
// every field optional; checked against the settings the run is taken with.
std::optional<StreamRequest> streamRequest(const nlohmann::json &body, const ServeSettings &settings,
                                           std::string &error);

}  // namespace orvane::tool

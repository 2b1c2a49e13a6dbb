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

// {"frames": 100, "counters": 1, "summed": 1, "integration": null, "half": false,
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
    int32_t size = 8;  // levels (multi-tau) or lags (FFT)
    uint16_t counter = 1;
};

struct SnapRequest {
    std::optional<SaveRequest> save;
    std::optional<CorrelationRequest> correlation;
};

// {"save": {"base": "cells", "format": "ome-tiff"|"raw", "overwrite": false},
//  "correlation": {"method": "multitau"|"fft", "levels": 8, "lags": 64, "counter": 1}},
// both optional; checked against the settings the snap is taken with.
std::optional<SnapRequest> snapRequest(const nlohmann::json &body, const ServeSettings &settings, std::string &error);

}  // namespace orvane::tool

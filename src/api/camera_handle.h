// The record behind the opaque CameraHandle of the C API.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "acquisition/continuous_run.h"
#include "acquisition/snap_view.h"
#include "device/device_record.h"
#include "processing/correlation_imaging.h"
#include "orvane.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

struct CameraHandle {
    std::unique_ptr<orvane::DeviceRecord> deviceRecord;
    orvane::SettingsRecord snapSettings;  // describes the frames now in the frame buffer
    orvane::RunFlags runFlags;
    // Correlation imaging: the method chosen, its correlator and the last curves.
    int32_t correlationLags = 0;    // lags of the FFT method
    uint32_t correlationMode = 0;   // 1 multi-tau, 0 FFT
    orvane::CorrelatorOwner correlator;
    std::unique_ptr<orvane::CorrelationResult> correlationResult;
    uint32_t correlationEnabled = 0;
    std::array<char, 1024> filePath{};  // the file a saver wrote last
    std::array<uint8_t, ORVANE_RAW_HEADER_BYTES> rawHeader{};
    orvane::ContinuousRun continuous;   // the run to file or memory: its stream and files
    // Pixel width (8 or 16) of the snap in the frame buffer, recorded when
    // the snap completes: continuous reads leave no width byte to go by.
    uint32_t snapPixelBits = 0;
    // The background switch when the snap completed, which its files report.
    uint32_t snapBackgroundSubtraction = 0;

    // The snap in the frame buffer as snapSettings and snapPixelBits describe it.
    orvane::SnapView snapView() const {
        std::span<const uint8_t> frames;
        if (deviceRecord && deviceRecord->frameBuffer) frames = {deviceRecord->frameBuffer.get(), orvane::kFrameBufferBytes};
        return orvane::makeSnapView(frames, snapSettings, snapPixelBits);
    }
};

// The record behind the opaque CameraHandle of the C API.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "acquisition/continuous_run.h"
#include "device/device_record.h"
#include "settings/settings_record.h"

struct CameraHandle {
    std::unique_ptr<orvane::DeviceRecord> deviceRecord;
    orvane::SettingsRecord snapSettings;  // describes the frames now in the frame buffer
    std::array<uint32_t, orvane::kGateCount> gateMode{};
    uint32_t triggerOutState = 0;
    uint32_t syncInState = 0;
    uint32_t backgroundSubtraction = 0;
    uint32_t advancedMode = 0;
    // Correlation fields join here with correlation imaging.
    uint32_t snapValid = 0;
    uint32_t liveMode = 0;
    uint32_t snapPrepared = 0;
    uint32_t continuousRunning = 0;
    std::array<char, 1024> filePath{};  // the file a saver wrote last
    std::array<uint8_t, 1024> rawHeader{};
    orvane::ContinuousRun continuous;   // the run to file or memory: its stream and files
    // Pixel width (8 or 16) of the snap in the frame buffer, recorded when
    // the snap completes: continuous reads leave no width byte to go by.
    uint32_t snapPixelBits = 0;
};

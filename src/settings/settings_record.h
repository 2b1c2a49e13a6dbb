// Every acquisition setting of one open camera, with its default. The record
// holds no pointers, so the snap copy is a plain copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace orvane {

inline constexpr int kGateCount = 3;

// What a gate does. A mode is stored as the caller gave it: a value other
// than these three drives the camera as a coarse gate, while the frame
// parameters and the metadata take only Coarse as coarse.
enum class GateMode : uint32_t {
    Off = 0,
    Fine = 1,
    Coarse = 2,
};

struct SettingsRecord {
    uint32_t integrationTime = 1040;  // cycles of 10 ns
    uint32_t frameCount = 10;
    uint32_t summedFrames = 1;
    uint32_t pixelCount = 2048;       // 2048 full, 1024 half, 1..256 sub-array
    uint32_t deadTimeCorrection = 0;
    std::array<int32_t, kGateCount> fineGateWidth{1000, 1000, 1000};  // register 0..1000
    std::array<int32_t, kGateCount> fineGateShift{0, 0, 0};           // register -500..500
    std::array<uint32_t, kGateCount> coarseGateStart{0, 0, 0};        // cycles
    std::array<uint32_t, kGateCount> coarseGateStop{1040, 1040, 1040};
    uint32_t holdOff = 10;            // ns as last set; used as a code at power-up
    std::array<uint32_t, kGateCount> gateDutyCycle{100, 100, 100};    // percent
    std::array<GateMode, kGateCount> gateMode{};                      // all off
    uint32_t is16Bit = 0;
    uint32_t advancedFlag = 0;
    uint32_t flimState = 0;
    uint32_t flimSteps = 1;
    uint32_t flimStepShift = 10;
    int32_t flimStartShift = 0;
    int32_t flimStopShift = 0;
    uint32_t flimFrameLength = 0;
    uint32_t counterCount = 1;
    uint32_t signedData = 0;
    double flimBinWidth = 20.0;       // ps
    uint32_t maxFrames = 32768;
    uint32_t dualGateEnabled = 0;
    int32_t dualGateStart = 0;
    uint32_t dualGateWidth1 = 0;
    uint32_t dualGateWidth2 = 0;
    int32_t dualGateGap = 0;
    uint32_t tripleGateEnabled = 0;
    int32_t tripleGateStart = 0;
    uint32_t tripleGateWidth1 = 0;
    uint32_t tripleGateWidth2 = 0;
    uint32_t tripleGateWidth3 = 0;
    int32_t tripleGateGap1 = 0;
    int32_t tripleGateGap2 = 0;
    double calibratedBinWidth = 20.0; // ps
    uint32_t syncInFrames = 0;
};

// A new record with its defaults, or null when it cannot be allocated.
std::unique_ptr<SettingsRecord> CreateSettingsRecord();

}  // namespace orvane

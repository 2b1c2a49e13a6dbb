// The switches and run state that the camera handle keeps beside the
// settings record. The switches are stored as the caller gave them (the raw
// header and the metadata record the stored value); only the value 1 turns
// one on. The run state decides which operations are allowed.
#pragma once

#include <array>
#include <cstdint>

#include "settings/settings_record.h"

namespace orvane {

// The continuous run going on, if any: what its drains and stop may do, and
// which other operations must wait for its stop.
enum class ContinuousKind : uint8_t { None, ToFile, ToMemory };

struct RunFlags {
    // Switches.
    std::array<GateMode, kGateCount> gateMode{};  // the gates' modes, also copied into the settings record
    uint32_t triggerOutState = 0;                 // 1 or 2 selects a trigger output, any other value none
    uint32_t syncInState = 0;                     // 1: each run waits for the sync input
    uint32_t backgroundSubtraction = 0;           // 1: the camera subtracts its background image
    uint32_t advancedMode = 0;                    // 1: free integration times and the advanced flag

    // Run state.
    bool liveMode = false;           // a live run is going
    bool snapPrepared = false;       // the camera is armed for a snap
    bool snapValid = false;          // the frame buffer holds the snap that snapSettings describe
    ContinuousKind continuous = ContinuousKind::None;

    bool continuousRunning() const { return continuous != ContinuousKind::None; }

    bool syncInOn() const { return syncInState == 1; }
    bool backgroundOn() const { return backgroundSubtraction == 1; }
    bool advanced() const { return advancedMode == 1; }
};

}  // namespace orvane

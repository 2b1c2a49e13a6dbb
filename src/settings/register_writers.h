// The writers of the registers latched at once rather than at run start: the
// three internal gates and the hold-off code. They take register values; the
// conversions from user units through the calibration belong to the setters.
#pragma once

#include <cstdint>

#include "device/device_open.h"
#include "device/front_panel_link.h"
#include "settings/settings_record.h"

namespace orvane {

enum class GateOperation {
    Fine,    // a = shift register (-500..500), b = width register (0..1000)
    Coarse,  // a = start, b = stop, in cycles
    Off,
};

inline constexpr uint16_t kHoldOffCodeLimit = 64;  // codes 0..63

// Programs gate 1, 2 or 3 (any other number programs nothing) and stores the
// programmed fine or coarse values in `settings`. Fine takes about 40 ms,
// coarse 20 ms, off 100 ms of protocol waits.
void WriteGate(const FrontPanelLink &link, SettingsRecord &settings, int gate, GateOperation operation, int32_t a,
               int32_t b);

// Writes and latches a hold-off code (300 ms): 0, or -1 with the line
// "Invalid hold-off value" for a code of 64 or more.
int32_t WriteHoldOff(const FrontPanelLink &link, uint16_t code);

// Switches gate 1, 2 or 3 off (100 ms), passing its stored fine values.
void WriteGateOff(const FrontPanelLink &link, SettingsRecord &settings, int gate);

// The writers the camera's power-up calls.
inline constexpr PowerUpWriters kPowerUpWriters = {WriteHoldOff, WriteGateOff};

}  // namespace orvane

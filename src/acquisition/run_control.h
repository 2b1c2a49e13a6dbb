// The mode word of WI_CONTROL and the run-register writer that every start
// and stop of the camera goes through.
#pragma once

#include <cstdint>

#include "device/device_record.h"
#include "device/endpoints.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

// Base words: the caller's part of the mode word. Bit 0 of a mode word means
// hold; it is inverted on the wire, where register bit 0 means run.
namespace mode_word {
inline constexpr uint16_t HOLD = control::RUN;
inline constexpr uint16_t STOPPED = control::SENSOR_POWER;  // apply settings, live off, continuous stop
inline constexpr uint16_t STOPPED_HOLD = STOPPED | HOLD;    // end of a snap
inline constexpr uint16_t SNAP = STOPPED | control::MODE_ACQUIRE;
inline constexpr uint16_t CONTINUOUS = SNAP | control::MODE_CONTINUOUS;
inline constexpr uint16_t LIVE = CONTINUOUS | control::MODE_LIVE;
static_assert(STOPPED_HOLD == 0x0003 && SNAP == 0x0006 && CONTINUOUS == 0x0806 && LIVE == 0x080E);
}  // namespace mode_word

// The base word plus the trigger-out, dead-time, background and sync-in flags.
uint16_t ComposeModeWord(const RunFlags &flags, const SettingsRecord &settings, uint16_t baseWord);

// Loads every acquisition wire-in from the settings (recorded as
// record.loadedSettings), writes the mode word to WI_CONTROL and sets
// record.status from the status word read back.
void WriteRunRegisters(DeviceRecord &record, uint16_t modeWord);

}  // namespace orvane

namespace orvane {

// One frame time (summed frames x integration cycles of 10 ns) in whole
// milliseconds: the wait between the two writes that stop a run.
uint32_t FrameTimeMilliseconds(const SettingsRecord &settings);

}  // namespace orvane

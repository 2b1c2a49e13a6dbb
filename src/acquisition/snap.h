// Snap acquisition: a burst of frames recorded in the camera memory, then read
// in one go into the frame buffer. Callers have checked the handle and its
// device record; these report every other failure under their context name.
#pragma once

#include <cstdint>

#include "acquisition/snap_view.h"
#include "device/device_record.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

namespace context {
inline constexpr const char *snapPrepare = "OrvaneSnapPrepare";
inline constexpr const char *snapAcquire = "OrvaneSnapAcquire";
inline constexpr const char *snapImageBuffer = "OrvaneSnapGetImageBuffer";
}  // namespace context

// Arms the camera in snap mode. Refused while live mode is on or a continuous
// run goes on, and when the frames, counters, pixel count, pixel width or FLIM
// stored in the settings differ from those the last run-register write loaded
// into the camera.
int32_t SnapPrepare(DeviceRecord &record, RunFlags &flags);

// Reads the armed burst and stops the camera (refused during a continuous
// run); on success records the snap's settings in `snapSettings` and its
// pixel width in `snapPixelBits`. A failure after the burst started to arrive
// clears flags.snapValid: the frame buffer no longer holds the snap those
// describe.
int32_t SnapAcquire(DeviceRecord &record, RunFlags &flags, SettingsRecord &snapSettings, uint32_t &snapPixelBits);

// Pixel width (8 or 16) of the images in the frame buffer: the snap's once a
// snap has completed (`snapPixelBits` non-zero), else the width the camera
// reported when the settings were last applied.
uint32_t SnapPixelBits(uint32_t snapPixelBits, const SettingsRecord &settings);

// The most frames a snap with these settings may hold: the frame-parameter
// setters' bound for them, the 65536 frames of 16-bit data the camera
// memory holds (`wide`), and the burst the frame buffer takes.
uint32_t SnapFrameLimit(const SettingsRecord &settings, const RunFlags &flags, bool wide);

// One frame time in seconds: summed frames x integration cycles of 10 ns.
double FrameSeconds(const SettingsRecord &settings);

// Copies image (position - 1) + (counter - 1) of the snap into `destination`
// (the snap's pixel count of 16-bit values). The caller has checked that the
// frame buffer holds a valid snap.
int32_t SnapImageAt(const SnapView &snap, uint16_t *destination, uint32_t position, uint16_t counter);

}  // namespace orvane

// Snap acquisition: a burst of frames recorded in the camera memory, then read
// in one go into the frame buffer. Callers have checked the handle and its
// device record; these report every other failure under their context name.
#pragma once

#include <cstdint>

#include "api/camera_handle.h"
#include "settings/settings_record.h"

namespace orvane {

namespace context {
inline constexpr const char *snapPrepare = "OrvaneSnapPrepare";
inline constexpr const char *snapAcquire = "OrvaneSnapAcquire";
inline constexpr const char *snapImageBuffer = "OrvaneSnapGetImageBuffer";
}  // namespace context

// Arms the camera in snap mode.
int32_t SnapPrepare(CameraHandle &handle);

// Reads the armed burst, stops the camera and records the snap's settings
// and pixel width in the handle.
int32_t SnapAcquire(CameraHandle &handle);

// Pixel width (8 or 16) of the images in the frame buffer: the snap's once a
// snap has completed, else the width the camera reports now.
uint32_t SnapPixelBits(const CameraHandle &handle);

// Images in the frame buffer after the last snap, from its settings copy.
uint64_t SnapImageCount(const CameraHandle &handle);

// The most frames a snap with these settings may hold: the frame-parameter
// setters' bound for them, the 65536 frames of 16-bit data the camera
// memory holds (`wide`), and the burst the frame buffer takes.
uint32_t SnapFrameLimit(const SettingsRecord &settings, uint32_t backgroundSubtraction, bool wide);

// One frame time in seconds: summed frames x integration cycles of 10 ns.
double FrameSeconds(const SettingsRecord &settings);

// Copies image (position - 1) + (counter - 1) of the last snap into
// `destination` (the snap's pixel count of 16-bit values).
int32_t SnapImageAt(const CameraHandle &handle, uint16_t *destination, uint32_t position, uint16_t counter);

}  // namespace orvane

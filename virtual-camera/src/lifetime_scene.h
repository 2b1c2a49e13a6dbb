// The lifetimes scene: regions of known fluorescence lifetimes for the
// lifetime fits and the phasor, on the dim ambient background of the
// photons scene (documented in virtual_camera.h and virtual-camera/README.md).
//
// Pixel (row, column), 64 x 32:
//   rows  4..27, columns  2..13: one decay of 1.0 ns
//   rows  4..27, columns 18..29: one decay of 2.5 ns
//   rows 36..59, columns  2..13: one decay of 4.0 ns
//   rows 36..59, columns 18..29: 1.0 ns and 4.0 ns, half of the rate each
// Each region sends 1e6 fluorescence counts/s into a gate that is always
// open, every pixel 2e4 counts/s of ambient light. The decays start at the
// pulse at the start of each 20 ns period (bin 0) and wrap into the next.
#pragma once

#include <cstdint>

#include "scenes.h"

namespace vcam {

inline constexpr double kLifetimeSceneRegionRate = 1.0e6;   // counts per second per pixel of a region
inline constexpr double kLifetimeSceneAmbientRate = 2.0e4;  // counts per second per pixel

// Counts per second that `gate` passes from pixel `pixel` (row-major, 32
// per row) before dead time; `integration` in cycles for a coarse gate.
double lifetimeSceneRate(uint32_t pixel, const GateSetting &gate, uint32_t integration);

// Counts per second pixel `pixel` receives in all, gate or no gate.
double lifetimeSceneTotalRate(uint32_t pixel);

}  // namespace vcam

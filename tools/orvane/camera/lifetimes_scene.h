// The virtual camera's "lifetimes" scene as its header describes it
// (virtual_camera.h): four regions of known fluorescence lifetimes on a dim
// background. The tool's --roi scene and the phasor reference of a scan of
// the scene (the region of one 2.5 ns decay) come from here.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::tool {

struct SceneRegion {
    const char *name;
    uint32_t firstRow, lastRow, firstColumn, lastColumn;  // both ends included
    double lifetimeNs;                                    // its one decay; 0 for the mixture
};

inline constexpr std::array<SceneRegion, 4> lifetimesSceneRegions{{
    {"1.0 ns", 4, 27, 2, 13, 1.0},
    {"2.5 ns", 4, 27, 18, 29, 2.5},
    {"4.0 ns", 36, 59, 2, 13, 4.0},
    {"1.0 + 4.0 ns", 36, 59, 18, 29, 0.0},  // half of the rate each
}};

// The region the phasors of a scan of the scene are calibrated with.
inline constexpr const SceneRegion &lifetimesSceneReference = lifetimesSceneRegions[1];

}  // namespace orvane::tool

// What the sensor sees: the pattern scene (a hash per image plus a hash per
// pixel position, so any misplaced value shows) and the photons scene.
#pragma once

#include <cstdint>

namespace vcam {

enum class SceneKind { Pattern, Photons };

struct SceneConfig {
    SceneKind kind = SceneKind::Photons;
    uint32_t seed = 1;
};

}  // namespace vcam

// What the sensor sees.
//
// pattern: every value is the low 8 or 16 bits of H(seed, i) + G(p), where i is
// the image index since the run started (frame f, image j of the frame:
// i = f * imagesPerFrame + j) and p = 32 * row + column the pixel. Both are
// 32-bit mixing hashes (mix32 below, the murmur3 finaliser):
//   H(seed, i) = mix32(mix32(seed) ^ (uint32_t)i)
//   G(p)       = mix32(0x68E31DA4 ^ p)
// and the discarded pad unit of sub-array pixel p carries H(seed, i) +
// mix32(0xB5297A4D ^ p). Any misplaced pixel, image or chunk therefore shows,
// except by chance (1 in 256 for 8-bit data). With background subtraction on
// the camera subtracts its background unit from each 16-bit value (clamped at 0).
//
// photons: Poisson counts of a dim background with four steady bright spots
// and one blinking spot (two-state process, correlation time 16 frame
// periods); the counts follow each counter's gate (duty cycle of the ambient
// light, overlap of the gate with a fluorescence decay of lifetime 2.5 ns for
// the spots) and, under FLIM scanning, trace that decay. Values saturate at
// 255 (8-bit) or 65535. Every count is drawn from a hash of the seed, the
// image index and the unit (photon_counts.h): no frame repeats.
//
// blinking: the ambient light and three regions whose pixels blink on and
// off, each on its own, with correlation times of 10, 100 and 1000 frame
// periods (blinking_regions.cpp), through the same gates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "photon_counts.h"

namespace vcam {

enum class SceneKind { Pattern, Photons, Blinking, Lifetimes };

struct SceneConfig {
    SceneKind kind = SceneKind::Photons;
    uint32_t seed = 1;
};

constexpr uint32_t patternImageHash(uint32_t seed, uint64_t image) {
    return mix32(mix32(seed) ^ static_cast<uint32_t>(image));
}
constexpr uint32_t patternPixelHash(uint32_t pixel) { return mix32(0x68E31DA4u ^ pixel); }
constexpr uint32_t patternPadHash(uint32_t pixel) { return mix32(0xB5297A4Du ^ pixel); }

// One gate as the camera latched it.
struct GateSetting {
    enum Mode { Off, Fine, Coarse } mode = Off;
    int32_t shift = 0;  // fine: first bin (20 ps), end = the latched end value
    int32_t end = 500;
    int32_t coarseStart = 0;  // coarse: cycles within the frame
    int32_t coarseStop = 0;
};

// Everything a run's frames depend on, fixed when the run starts.
struct RunParams {
    uint32_t pixels = 2048;        // N
    uint32_t imagesPerFrame = 1;   // counters, FLIM steps, or 1 for a sub-array
    bool wide = true;              // 16-bit counts
    uint32_t integration = 1040;   // cycles
    uint32_t summed = 1;
    bool flim = false;
    int32_t flimStart = 0;         // gate 1 shift of the first FLIM image
    int32_t flimStop = 0;          // gate 1 end of the first FLIM image
    int32_t flimStepShift = 1;
    std::array<GateSetting, 3> gates{};
    double deadTimeNs = 0;
    bool deadTimeCorrection = false;
    bool subtractBackground = false;
    std::array<uint16_t, 2048> background{};  // per wire unit
};

// The light of a photon scene on each pixel beyond the ambient light:
// counts per second always there, and counts per second added while the
// pixel's switching process is on.
struct SceneLight {
    std::vector<double> steadyRate, switchingRate;  // per pixel
    std::vector<int32_t> process;                   // per pixel: its process, -1 for none
    std::vector<double> processFrames;              // per process: correlation time in frame periods
};

SceneLight photonsLight(uint32_t pixels);
SceneLight blinkingRegionsLight(uint32_t pixels);

// Produces the wire units of any image of a run, deterministically.
class FrameSource {
  public:
    void start(const RunParams &run, const SceneConfig &scene);
    // Image `image` of frame `frame`, wire order, 1 or 2 bytes (LE) per unit.
    // With unitBytes 2 and 8-bit counts the high bytes are 0.
    void writeImage(uint64_t frame, uint32_t image, uint8_t *out, int unitBytes);

  private:
    uint16_t maxValue() const { return run_.wide ? 0xFFFF : 0xFF; }
    void writePattern(uint64_t frame, uint32_t image, uint8_t *out, int unitBytes);
    template <int UnitBytes>
    void writePhotons(uint64_t frame, uint32_t image, uint8_t *out);
    // Per unit of image `image`: the count samplers of its pixel's light off and on.
    ImageCounts &countsOf(uint32_t image);

    RunParams run_;
    SceneConfig scene_;
    uint32_t units_ = 0;
    std::vector<int32_t> pixelOfUnit_;
    std::vector<uint32_t> unitHash_;  // pattern: G (or the pad hash) of each unit
    std::vector<uint8_t> unitHash8_;
    std::vector<uint16_t> unitHash16_;
    // photon scenes
    SceneLight light_;
    std::vector<int32_t> unitProcess_;  // per unit: its pixel's process, -1 for none
    SwitchingProcesses processes_;
    PoissonCounts counts_;
    std::vector<ImageCounts> imageCounts_;  // per image, made at its first use
    std::vector<uint32_t> counts32_;        // of the image being written
};

}  // namespace vcam

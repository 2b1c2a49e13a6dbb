/*
 * Turns a run's latched settings and a chosen scene into the bytes of one image at a time, in wire
 * order. start must come first: it maps units to pixels, then prepares either hash tables for the
 * pattern or light rates and switching processes for the photon scenes. writeImage then branches
 * the same way. The pattern path adds an image hash to each unit's table entry, while the photon
 * path draws Poisson counts from per-image samplers that are built on demand and kept until the
 * next start.
 */
#include "scenes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "lifetime_scene.h"
#include "wire_order.h"

namespace vcam {
namespace {

// Photons scene constants (documented in virtual-camera/README.md).
constexpr double kAmbientRate = 2.0e4;    // counts per second per pixel
constexpr double kGatePeriodBins = 1000;  // gate period in 20 ps bins: 20 ns
constexpr double kLifetimeBins = 125;     // fluorescence lifetime 2.5 ns
constexpr double kBlinkCorrelationFrames = 16;

// Centre and sigma are in pixels; peak is the rate in counts per second at the centre.
struct Spot {
    double row, column, peak, sigma;
};
constexpr Spot kSteadySpots[] = {
    {12, 8, 2.5e6, 1.6}, {20, 25, 1.5e6, 2.0}, {44, 6, 2.0e6, 1.8}, {54, 22, 1.0e6, 2.5}};
constexpr Spot kBlinkingSpot = {34, 15, 3.0e6, 1.7};

// Gaussian falloff on a grid 32 pixels wide. Pixel 392 is row 12, column 8, so the first steady
// spot gives its full peak of 2.5e6 there.
double spotRate(const Spot &s, uint32_t pixel) {
    const uint32_t row = pixel / 32;
    const double dr = static_cast<double>(row) - s.row;
    const double dc = static_cast<double>(pixel % 32) - s.column;
    return s.peak * std::exp(-(dr * dr + dc * dc) / (2 * s.sigma * s.sigma));
}

// Share of a periodic exponential decay (pulse at bin 0) inside [start, start + width).
double decayFraction(double start, double width) {
    const double p = kGatePeriodBins;
    width = std::clamp(width, 0.0, p);
    // Dividing by the value at p makes one whole period integrate to exactly 1, which accounts for
    // the tails of earlier pulses.
    const auto cdf = [p](double t) { return (1 - std::exp(-t / kLifetimeBins)) / (1 - std::exp(-p / kLifetimeBins)); };
    double a = std::fmod(start, p);
    // fmod keeps the sign of its first argument, so a negative gate shift needs one period added
    // to land in [0, p).
    if (a < 0) a += p;
    if (a + width <= p) return cdf(a + width) - cdf(a);
    // The window runs past the next pulse. Start 900 and width 500 cover 900 to 1000 plus 0 to
    // 400. Width is clamped to one period, so it wraps at most once.
    return (1 - cdf(a)) + cdf(a + width - p);
}

struct GateShare {
    double ambient = 1;  // share of uniform light the gate passes
    double spot = 1;     // share of the fluorescence decay
};

// A gate that is Off keeps both shares at 1, so all light passes.
GateShare gateShare(const GateSetting &gate, uint32_t integration) {
    GateShare share;
    if (gate.mode == GateSetting::Fine) {
        // The open width is end - shift + 500 bins: the default shift 0 and end 500 give 1000, the
        // whole period.
        const double width = std::clamp(static_cast<double>(gate.end - gate.shift + 500), 0.0, kGatePeriodBins);
        share.ambient = width / kGatePeriodBins;
        share.spot = decayFraction(gate.shift, width);
    } else if (gate.mode == GateSetting::Coarse) {
        // Share of the integration cycles during which the gate is open: 260 to 520 of 1040 gives
        // 0.25. A stop before the start clamps to 0, and max avoids dividing by zero.
        const double open = static_cast<double>(gate.coarseStop - gate.coarseStart) / std::max(1u, integration);
        share.ambient = share.spot = std::clamp(open, 0.0, 1.0);
    }
    return share;
}

// One 16-bit unit, little-endian, at any byte address.
inline void store16(uint8_t *out, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &v, 2);
    } else {
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace

void FrameSource::start(const RunParams &run, const SceneConfig &scene) {
    run_ = run;
    scene_ = scene;
    units_ = wireUnits(run.pixels);
    pixelOfUnit_ = wireToPixel(run.pixels);
    if (scene.kind == SceneKind::Pattern) {
        unitHash_.resize(units_);
        unitHash8_.resize(units_);
        unitHash16_.resize(units_);
        for (uint32_t k = 0; k < units_; ++k) {
            const int32_t p = pixelOfUnit_[k];
            // Both units of a sub-array pair have the same k / 2, so the pad unit is hashed with
            // its partner's pixel number.
            unitHash_[k] = p == kPadUnit ? patternPadHash(k / 2) : patternPixelHash(static_cast<uint32_t>(p));
            // Truncating before or after an addition gives the same low bits, so these narrow
            // tables can replace the full hash in writePattern.
            unitHash8_[k] = static_cast<uint8_t>(unitHash_[k]);
            unitHash16_[k] = static_cast<uint16_t>(unitHash_[k]);
        }
        return;
    }
    // The lifetimes scene's rates come from its regions (the photons light is
    // then unused: its means with the spot on and off are the same).
    light_ = scene.kind == SceneKind::Blinking ? blinkingRegionsLight(run.pixels) : photonsLight(run.pixels);
    processes_.start(scene.seed, light_.processFrames);
    unitProcess_.assign(units_, -1);
    for (uint32_t k = 0; k < units_; ++k) {
        // Pad units keep -1, meaning no switching process.
        if (pixelOfUnit_[k] != kPadUnit) unitProcess_[k] = light_.process[static_cast<size_t>(pixelOfUnit_[k])];
    }
    counts_ = PoissonCounts{};
    // Empties the samplers of an earlier run; countsOf takes an empty entry as the sign to build
    // it from the new settings.
    imageCounts_.assign(run.imagesPerFrame, {});
    counts32_.assign(units_, 0);
}

// Steady spots add up where they overlap. Every pixel belongs to process 0, so the blinking spot
// switches as a whole.
SceneLight photonsLight(uint32_t pixels) {
    SceneLight light;
    light.steadyRate.assign(pixels, 0.0);
    light.switchingRate.assign(pixels, 0.0);
    light.process.assign(pixels, 0);  // the blinking spot's one process
    light.processFrames = {kBlinkCorrelationFrames};
    for (uint32_t p = 0; p < pixels; ++p) {
        for (const Spot &s : kSteadySpots) light.steadyRate[p] += spotRate(s, p);
        light.switchingRate[p] = spotRate(kBlinkingSpot, p);
    }
    return light;
}

// out needs room for one image of units times unitBytes, and image must be below imagesPerFrame.
// Photon scenes share scratch and cached samplers between calls, so calls on one object must not
// overlap.
void FrameSource::writeImage(uint64_t frame, uint32_t image, uint8_t *out, int unitBytes) {
    if (scene_.kind == SceneKind::Pattern) {
        writePattern(frame, image, out, unitBytes);
        return;
    }
    if (unitBytes == 1) {
        writePhotons<1>(frame, image, out);
    } else {
        writePhotons<2>(frame, image, out);
    }
}

// The image number runs on across frames: with 4 images per frame, image 1 of frame 2 is number 9.
// Only 16-bit counts reach the background subtraction.
void FrameSource::writePattern(uint64_t frame, uint32_t image, uint8_t *out, int unitBytes) {
    // Local copies: stores through a byte pointer may alias any member.
    const uint32_t h = patternImageHash(scene_.seed, frame * run_.imagesPerFrame + image);
    const uint32_t count = units_;
    if (unitBytes == 1) {
        const auto h8 = static_cast<uint8_t>(h);
        const uint8_t *g = unitHash8_.data();
        for (uint32_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(h8 + g[k]);
        return;
    }
    if (!run_.wide) {
        const uint32_t *g = unitHash_.data();
        for (uint32_t k = 0; k < count; ++k) {
            out[2 * k] = static_cast<uint8_t>(h + g[k]);
            out[2 * k + 1] = 0;
        }
        return;
    }
    const auto h16 = static_cast<uint16_t>(h);
    const uint16_t *g = unitHash16_.data();
    if (!run_.subtractBackground) {
        if constexpr (std::endian::native == std::endian::little) {
            std::array<uint16_t, 2048> values;  // an image has at most 2048 units
            for (uint32_t k = 0; k < count; ++k) values[k] = static_cast<uint16_t>(h16 + g[k]);
            std::memcpy(out, values.data(), 2 * static_cast<size_t>(count));
            return;
        }
        for (uint32_t k = 0; k < count; ++k) store16(out + 2 * k, static_cast<uint16_t>(h16 + g[k]));
        return;
    }
    const uint16_t *background = run_.background.data();
    const size_t backgroundUnits = run_.background.size();
    for (uint32_t k = 0; k < count; ++k) {
        auto v = static_cast<uint16_t>(h16 + g[k]);
        const uint16_t b = k < backgroundUnits ? background[k] : 0;
        // The hash sum has already wrapped to 16 bits; comparing first stops the subtraction from
        // wrapping too, so 5 less 9 gives 0.
        store16(out + 2 * k, v > b ? static_cast<uint16_t>(v - b) : 0);
    }
}

// The means depend on the image's gate but not on the frame, so one build serves the whole run.
ImageCounts &FrameSource::countsOf(uint32_t image) {
    ImageCounts &counts = imageCounts_[image];
    if (!counts.empty()) return counts;
    // There are three gates, so an index past 2 uses the last one.
    GateSetting gate = run_.gates[std::min<uint32_t>(image, 2)];
    if (run_.flim) {
        gate = run_.gates[0];
        gate.mode = GateSetting::Fine;
        // Start and end move together, so the gate width stays constant over the scan. With start
        // 0, stop 100 and step 25, image 3 runs from 75 to 175.
        gate.shift = run_.flimStart + static_cast<int32_t>(image) * run_.flimStepShift;
        gate.end = run_.flimStop + static_cast<int32_t>(image) * run_.flimStepShift;
    }
    const GateShare share = gateShare(gate, run_.integration);
    // A cycle lasts 10 ns, so 1040 cycles summed once expose for 10.4 microseconds.
    const double exposure = static_cast<double>(std::max(1u, run_.integration)) * std::max(1u, run_.summed) * 1e-8;
    const double deadTime = run_.deadTimeCorrection ? 0.0 : run_.deadTimeNs * 1e-9;
    std::array<std::vector<double>, 2> means{std::vector<double>(units_, 0.0), std::vector<double>(units_, 0.0)};
    for (uint32_t k = 0; k < units_; ++k) {
        const int32_t p = pixelOfUnit_[k];
        if (p == kPadUnit) continue;
        const auto pixel = static_cast<size_t>(p);
        for (uint32_t on = 0; on < 2; ++on) {
            const double spots = light_.steadyRate[pixel] + (on != 0 ? light_.switchingRate[pixel] : 0.0);
            // Dead time divides the gated rate by 1 + total rate times dead time, using the
            // ungated total: 1e6 counts per second at 50 ns divides by 1.05. For Lifetimes the on
            // and off means are equal.
            const double rate = scene_.kind == SceneKind::Lifetimes
                                    ? lifetimeSceneRate(static_cast<uint32_t>(pixel), gate, run_.integration) /
                                          (1 + lifetimeSceneTotalRate(static_cast<uint32_t>(pixel)) * deadTime)
                                    : (kAmbientRate * share.ambient + spots * share.spot) /
                                          (1 + (kAmbientRate + spots) * deadTime);
            means[on][k] = rate * exposure;
        }
    }
    counts.set(means[0], means[1], unitProcess_, counts_);
    return counts;
}

// Draws the image's counts into counts32_, then subtracts, clamps and stores. The key and the
// process states depend on seed and position in the run.
template <int UnitBytes>
void FrameSource::writePhotons(uint64_t frame, uint32_t image, uint8_t *out) {
    uint32_t *values = counts32_.data();
    countsOf(image).draw(PoissonCounts::imageKey(scene_.seed, frame * run_.imagesPerFrame + image),
                         processes_.at(frame), counts_, values);
    // Local copies: stores through a byte pointer may alias any member.
    const uint32_t units = units_, most = maxValue();
    const bool subtract = run_.subtractBackground;
    const uint16_t *background = run_.background.data();
    const size_t backgroundUnits = run_.background.size();
    // Subtraction comes before the clamp: in an 8-bit run, 300 counts less 100 gives 200, where
    // clamping first would give 155.
    if (subtract) {
        for (uint32_t k = 0; k < units && k < backgroundUnits; ++k) {
            values[k] = values[k] > background[k] ? values[k] - background[k] : 0;
        }
    }
    for (uint32_t k = 0; k < units; ++k) {
        // The limit follows the run's count width, not UnitBytes, so an 8-bit run stops at 255
        // even in 2-byte units.
        const uint32_t count = std::min(values[k], most);
        if constexpr (UnitBytes == 1) {
            out[k] = static_cast<uint8_t>(count);
        } else {
            store16(out + 2 * k, static_cast<uint16_t>(count));
        }
    }
}

}  // namespace vcam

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
constexpr size_t kPoolBytesLimit = 16u << 20;
constexpr uint32_t kPoolFramesMax = 256;

struct Spot {
    double row, column, peak, sigma;
};
constexpr Spot kSteadySpots[] = {
    {12, 8, 2.5e6, 1.6}, {20, 25, 1.5e6, 2.0}, {44, 6, 2.0e6, 1.8}, {54, 22, 1.0e6, 2.5}};
constexpr Spot kBlinkingSpot = {34, 15, 3.0e6, 1.7};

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
    const auto cdf = [p](double t) { return (1 - std::exp(-t / kLifetimeBins)) / (1 - std::exp(-p / kLifetimeBins)); };
    double a = std::fmod(start, p);
    if (a < 0) a += p;
    if (a + width <= p) return cdf(a + width) - cdf(a);
    return (1 - cdf(a)) + cdf(a + width - p);
}

// A small seeded generator (splitmix64) and a Poisson sampler on it.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
    uint32_t poisson(double mean) {
        if (mean <= 0) return 0;
        if (mean < 30) {
            const double limit = std::exp(-mean);
            uint32_t k = 0;
            double product = uniform();
            while (product > limit) {
                ++k;
                product *= uniform();
            }
            return k;
        }
        const double z = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
        return static_cast<uint32_t>(std::max(0.0, std::floor(mean + std::sqrt(mean) * z + 0.5)));
    }
};

struct GateShare {
    double ambient = 1;  // share of uniform light the gate passes
    double spot = 1;     // share of the fluorescence decay
};

GateShare gateShare(const GateSetting &gate, uint32_t integration) {
    GateShare share;
    if (gate.mode == GateSetting::Fine) {
        const double width = std::clamp(static_cast<double>(gate.end - gate.shift + 500), 0.0, kGatePeriodBins);
        share.ambient = width / kGatePeriodBins;
        share.spot = decayFraction(gate.shift, width);
    } else if (gate.mode == GateSetting::Coarse) {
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
    pool_.clear();
    poolReady_.clear();
    blinkOn_.clear();
    if (scene.kind == SceneKind::Pattern) {
        unitHash_.resize(units_);
        unitHash8_.resize(units_);
        unitHash16_.resize(units_);
        for (uint32_t k = 0; k < units_; ++k) {
            const int32_t p = pixelOfUnit_[k];
            unitHash_[k] = p == kPadUnit ? patternPadHash(k / 2) : patternPixelHash(static_cast<uint32_t>(p));
            unitHash8_[k] = static_cast<uint8_t>(unitHash_[k]);
            unitHash16_[k] = static_cast<uint16_t>(unitHash_[k]);
        }
        return;
    }
    const size_t imageUnits = static_cast<size_t>(units_) * run.imagesPerFrame;
    poolFrames_ = static_cast<uint32_t>(
        std::clamp<size_t>(kPoolBytesLimit / (2 * imageUnits), 1, kPoolFramesMax));
    pool_.assign(imageUnits * poolFrames_, 0);
    poolReady_.assign(static_cast<size_t>(poolFrames_) * run.imagesPerFrame, 0);
    // Blink states: a two-state chain whose correlation decays as exp(-n / 16).
    const double flip = (1 - std::exp(-1 / kBlinkCorrelationFrames)) / 2;
    Random random{static_cast<uint64_t>(scene.seed) * 0x2545F4914F6CDD1Dull + 0x1234567};
    bool on = true;
    steadyRate_.assign(run.pixels, 0.0);
    blinkRate_.assign(run.pixels, 0.0);
    for (uint32_t p = 0; p < run.pixels; ++p) {
        for (const Spot &s : kSteadySpots) steadyRate_[p] += spotRate(s, p);
        blinkRate_[p] = spotRate(kBlinkingSpot, p);
    }
    blinkOn_.resize(poolFrames_);
    for (uint32_t f = 0; f < poolFrames_; ++f) {
        if (random.uniform() < flip) on = !on;
        blinkOn_[f] = on ? 1 : 0;
    }
}

void FrameSource::writeImage(uint64_t frame, uint32_t image, uint8_t *out, int unitBytes) {
    if (scene_.kind == SceneKind::Pattern) {
        writePattern(frame, image, out, unitBytes);
        return;
    }
    // Local copies: stores through a byte pointer may alias any member.
    const uint16_t *units = photonImage(frame, image);
    const uint32_t count = units_;
    if (unitBytes == 1) {
        for (uint32_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(units[k]);
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, units, 2 * static_cast<size_t>(count));
        return;
    }
    for (uint32_t k = 0; k < count; ++k) store16(out + 2 * k, units[k]);
}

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
        store16(out + 2 * k, v > b ? static_cast<uint16_t>(v - b) : 0);
    }
}

const uint16_t *FrameSource::photonImage(uint64_t frame, uint32_t image) {
    const auto poolFrame = static_cast<uint32_t>(frame % poolFrames_);
    const size_t slot = static_cast<size_t>(poolFrame) * run_.imagesPerFrame + image;
    uint16_t *units = pool_.data() + slot * units_;
    if (!poolReady_[slot]) {
        generatePhotons(poolFrame, image, units);
        poolReady_[slot] = 1;
    }
    return units;
}

void FrameSource::generatePhotons(uint32_t poolFrame, uint32_t image, uint16_t *units) {
    GateSetting gate = run_.gates[std::min<uint32_t>(image, 2)];
    if (run_.flim) {
        gate = run_.gates[0];
        gate.mode = GateSetting::Fine;
        gate.shift = run_.flimStart + static_cast<int32_t>(image) * run_.flimStepShift;
        gate.end = run_.flimStop + static_cast<int32_t>(image) * run_.flimStepShift;
    }
    const GateShare share = gateShare(gate, run_.integration);
    const double exposure = static_cast<double>(std::max(1u, run_.integration)) * std::max(1u, run_.summed) * 1e-8;
    const double deadTime = run_.deadTimeCorrection ? 0.0 : run_.deadTimeNs * 1e-9;
    const bool blinkOn = blinkOn_[poolFrame] != 0;
    Random random{(static_cast<uint64_t>(scene_.seed) << 32) ^ (static_cast<uint64_t>(poolFrame) * 0x9E3779B1u) ^
                  (static_cast<uint64_t>(image) << 20)};
    for (uint32_t k = 0; k < units_; ++k) {
        const int32_t p = pixelOfUnit_[k];
        uint32_t count = 0;
        if (p != kPadUnit) {
            const auto pixel = static_cast<uint32_t>(p);
            const double spots = steadyRate_[pixel] + (blinkOn ? blinkRate_[pixel] : 0.0);
            const double rate = scene_.kind == SceneKind::Lifetimes
                                    ? lifetimeSceneRate(pixel, gate, run_.integration) /
                                          (1 + lifetimeSceneTotalRate(pixel) * deadTime)
                                    : (kAmbientRate * share.ambient + spots * share.spot) /
                                          (1 + (kAmbientRate + spots) * deadTime);
            count = random.poisson(rate * exposure);
        }
        if (run_.subtractBackground && k < run_.background.size())
            count = count > run_.background[k] ? count - run_.background[k] : 0;
        units[k] = static_cast<uint16_t>(std::min<uint32_t>(count, maxValue()));
    }
}

}  // namespace vcam

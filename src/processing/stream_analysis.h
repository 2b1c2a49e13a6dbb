// Analysis of a run that is never held whole: per-pixel sums for the mean
// and deviation and the multi-tau correlation, fed the run's bytes as they
// come, read at any time.
//
// The run is frames of `imagesPerFrame` images of `pixelsPerImage` values (1
// or 2 bytes, little-endian), one frame after the other; a fed piece may end
// anywhere. Whole frames are gathered a few stretches of
// kMultiTauStretchFrames at a time; stretches that lie whole in one fed
// piece are read where they lie, the other frames are copied (only the
// analysed values of each frame). The stretches go to the snap's own kernels
// (the multi-tau lanes, resumed; the statistics' integer sums), and the
// results take the frames gathered so far through a copy of the state: the
// same arithmetic as the snap path over the same frames, in the same order.
//
// The analysed pixels of an image are its pixels, or with binning b the sums
// of b x b blocks (an image 32 / b wide, rows / b high, row after row), of
// which [firstPixel, lastPixel) are analysed. Threads take contiguous shares
// of those pixels: each lane of the kernels is one pixel, whatever its share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane {

struct StreamAnalysisConfig {
    uint32_t pixelsPerImage = 2048;
    uint32_t imagesPerFrame = 1;
    uint32_t bytesPerPixel = 2;
    uint32_t image = 0;  // 1-based; 0: every image
    double frameSeconds = 1.0;
    int32_t levels = 0;  // 0: no correlation
    bool statistics = false;
    uint32_t firstPixel = 0, lastPixel = 0;  // analysed pixels; 0, 0: all
    uint32_t threads = 1;
    uint32_t binning = 1;
};

inline constexpr uint32_t kStreamMaxThreads = 64;
inline constexpr uint32_t kStreamMaxImagesPerFrame = 1000;

// True when the configuration is one the object takes (firstPixel and
// lastPixel already resolved).
bool validStreamConfig(const StreamAnalysisConfig &config);
// Pixels of one image as the analysis sees them: binned or not.
uint32_t analysedImagePixels(const StreamAnalysisConfig &config);

class StreamAnalysis {
  public:
    // Null without memory (or for a configuration validStreamConfig refuses).
    static std::unique_ptr<StreamAnalysis> create(const StreamAnalysisConfig &config);
    virtual ~StreamAnalysis() = default;

    // False when the run would pass 2^32 - 1 frames (nothing analysed).
    virtual bool feed(std::span<const uint8_t> data) = 0;
    // Commits the frames fed, discards an incomplete frame (returns its
    // bytes) and starts a new trace for the correlation.
    virtual uint64_t markGap() = 0;
    // The same, not counted as a gap: the end of a run.
    virtual uint64_t finish() = 0;

    virtual uint64_t frames() const = 0;
    virtual uint64_t gaps() const = 0;
    virtual uint64_t pendingBytes() const = 0;
    virtual size_t stateBytes() const = 0;
    virtual uint32_t pixels() const = 0;
    virtual uint32_t lagCount() const = 0;  // 0 without correlation
    virtual uint32_t imageCount() const = 0;  // images analysed per frame
    virtual bool hasStatistics() const = 0;
    // Index of `image` (1-based) among the analysed images, or -1.
    virtual int32_t analysedImage(uint32_t image) const = 0;

    // Per pixel; either span may be empty. Needs statistics and a frame.
    virtual void statistics(int32_t analysed, std::span<double> mean, std::span<double> deviation) = 0;
    // tau (lagCount), curves (pixels x lagCount), decay (pixels); any may
    // be empty. Needs correlation and a frame; false without memory.
    virtual bool correlation(int32_t analysed, std::span<double> tau, std::span<double> curves,
                             std::span<double> decay) = 0;
};

// The first lag (tau[i]) at which curve[i] - 1 falls below (curve[0] - 1)
// / e, NaN if none does before the first NaN lag.
double decayTime(std::span<const double> curve, std::span<const double> tau);

}  // namespace orvane

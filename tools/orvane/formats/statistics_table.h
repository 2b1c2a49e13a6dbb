// Per-counter statistics of a snap (mean per pixel and frame, smallest and
// largest count, total counts) and the small table the snap command prints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/formats/image.h"

namespace orvane::tool {

struct CounterStatistics {
    uint16_t counter = 0;
    uint64_t values = 0;  // pixel values seen (frames x pixels)
    double total = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;

    // Adds every pixel of one image of this counter (empty pixels skipped).
    void add(const Image &image);
    double mean() const { return values == 0 ? 0.0 : total / static_cast<double>(values); }
};

// A snap's counts as the library hands them out (OrvaneSnapGetImageBuffer):
// `frames` frames of `imagesPerFrame` images of `pixels` values, each 1 or
// 2 bytes (little-endian); with `signedValues` each value is a
// two's-complement number of its width.
struct SnapCounts {
    std::span<const uint8_t> data;
    uint32_t pixels = 0;
    uint16_t imagesPerFrame = 0;
    uint32_t frames = 0;
    unsigned bitsPerPixel = 16;
    bool signedValues = false;
};

// The statistics of each image position of a frame (counter 1, 2, ...), in
// one pass over the counts: the same figures as adding every image with
// CounterStatistics::add. Frames that `data` does not hold are left out.
std::vector<CounterStatistics> snapStatistics(const SnapCounts &snap);

// A header line and one aligned row per counter (or per FLIM step: `label`
// names the first column).
std::string formatStatisticsTable(std::span<const CounterStatistics> counters, std::string_view label = "counter");

}  // namespace orvane::tool

// Per-counter statistics of a snap (mean per pixel and frame, smallest and
// largest count, total counts) and the small table the snap command prints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image.h"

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

// A header line and one aligned row per counter (or per FLIM step: `label`
// names the first column).
std::string formatStatisticsTable(std::span<const CounterStatistics> counters, std::string_view label = "counter");

}  // namespace orvane::tool

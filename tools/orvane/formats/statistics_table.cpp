/*
 * Reduces pixel values to a count, total, minimum and maximum per counter, and prints them as an
 * aligned text table. Raw snap bytes are summed in integers, image by image, then merged by
 * position within the frame; decoded images can instead be added one at a time in floating point.
 * Both ways fill the same statistics type, which the table formatter reads.
 */
#include "orvane/formats/statistics_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::tool {

namespace {

// Sum, smallest and largest value of one image. Partial sums of 2048 values
// of 16 bits fit 32 bits, so the loop vectorises in 32-bit lanes.
struct ImageSums {
    // The extremes start at the opposite ends of the range, so the first value replaces both, and
    // merging an image without pixels changes nothing.
    int64_t total = 0;
    int32_t minimum = std::numeric_limits<int32_t>::max();
    int32_t maximum = std::numeric_limits<int32_t>::min();
};

// Builds 16-bit values from two bytes, low byte first, so neither alignment nor the host's byte
// order matters. Bytes FE FF give 65534 as uint16_t and -2 as int16_t.
template <typename T>
[[gnu::always_inline]] inline int32_t valueAt(const uint8_t *image, size_t i) {
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(static_cast<uint16_t>(image[2 * i] | image[2 * i + 1] << 8));
    } else {
        return static_cast<T>(image[i]);
    }
}

// Always inlined, so that the loop is compiled within each clone of sumImage and uses that clone's
// instruction set.
template <typename T>
[[gnu::always_inline]] inline ImageSums sumImageOf(const uint8_t *image, size_t pixels) {
    constexpr size_t kPixelsPerPartialSum = 2048;
    ImageSums sums;
    for (size_t begin = 0; begin < pixels; begin += kPixelsPerPartialSum) {
        const size_t end = std::min(pixels, begin + kPixelsPerPartialSum);
        // A full block of the largest values gives 2048 x 65535 = 134215680, well below the
        // int32_t limit; the 64-bit total is touched once per block.
        int32_t total = 0, minimum = sums.minimum, maximum = sums.maximum;
        for (size_t i = begin; i < end; ++i) {
            const int32_t value = valueAt<T>(image, i);
            total += value;
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
        sums.total += total;
        sums.minimum = minimum;
        sums.maximum = maximum;
    }
    return sums;
}

// Built for the widest vectors the processor has, chosen when the tool loads.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] ImageSums sumImage(const uint8_t *image, size_t pixels,
                                                                          unsigned bits, bool signedValues) {
    if (bits == 16) return signedValues ? sumImageOf<int16_t>(image, pixels) : sumImageOf<uint16_t>(image, pixels);
    return signedValues ? sumImageOf<int8_t>(image, pixels) : sumImageOf<uint8_t>(image, pixels);
}

}  // namespace

// Can be called repeatedly to accumulate images. NaN marks an empty pixel and does not count
// towards values, so it does not lower the mean. The values == 0 test lets the first real value
// replace the initial zeros.
void CounterStatistics::add(const Image &image) {
    for (const double value : image.values) {
        if (std::isnan(value)) continue;
        if (values == 0 || value < minimum) minimum = value;
        if (values == 0 || value > maximum) maximum = value;
        total += value;
        ++values;
    }
}

std::vector<CounterStatistics> snapStatistics(const SnapCounts &snap) {
    std::vector<CounterStatistics> counters;
    for (uint16_t counter = 1; counter <= snap.imagesPerFrame; ++counter) counters.push_back({.counter = counter});
    const size_t imageBytes = static_cast<size_t>(snap.pixels) * (snap.bitsPerPixel == 16 ? 2 : 1);
    const size_t frameBytes = imageBytes * snap.imagesPerFrame;
    // Also keeps the division below from dividing by zero.
    if (frameBytes == 0) return counters;
    // The integer division drops an incomplete last frame: with 12288 bytes per frame, 30000 bytes
    // hold 2 frames.
    const size_t frames = std::min<size_t>(snap.frames, snap.data.size() / frameBytes);
    std::vector<ImageSums> sums(snap.imagesPerFrame);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t k = 0; k < snap.imagesPerFrame; ++k) {
            const ImageSums image =
                sumImage(snap.data.data() + f * frameBytes + k * imageBytes, snap.pixels, snap.bitsPerPixel, snap.signedValues);
            sums[k].total += image.total;
            sums[k].minimum = std::min(sums[k].minimum, image.minimum);
            sums[k].maximum = std::max(sums[k].maximum, image.maximum);
        }
    }
    // Without a whole frame the sums still hold their starting extremes, so the counters are
    // returned with their zeros instead.
    if (frames == 0 || snap.pixels == 0) return counters;
    for (size_t k = 0; k < counters.size(); ++k) {
        counters[k].values = static_cast<uint64_t>(frames) * snap.pixels;
        counters[k].total = static_cast<double>(sums[k].total);
        counters[k].minimum = sums[k].minimum;
        counters[k].maximum = sums[k].maximum;
    }
    return counters;
}

std::string formatStatisticsTable(std::span<const CounterStatistics> counters, std::string_view label) {
    char heading[96];
    // The precision bounds the read to the label's length, since a string_view need not end in a
    // null character.
    std::snprintf(heading, sizeof heading, "%7.*s    mean/pixel/frame         min         max    total counts\n",
                  static_cast<int>(label.size()), label.data());
    std::string text = heading;
    for (const CounterStatistics &statistics : counters) {
        char mean[32];
        std::snprintf(mean, sizeof mean, "%.4f", statistics.mean());
        char row[160];
        // These widths match the heading's columns, so change both together. The temporary strings
        // behind c_str() live until the call ends.
        std::snprintf(row, sizeof row, "%7u  %18s  %10s  %10s  %14s\n", static_cast<unsigned>(statistics.counter),
                      mean, formatValue(statistics.minimum).c_str(), formatValue(statistics.maximum).c_str(),
                      formatValue(statistics.total).c_str());
        text += row;
    }
    return text;
}

}  // namespace orvane::tool

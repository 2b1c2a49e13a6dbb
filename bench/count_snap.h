// The snap the correlation benchmarks run on: 2048 pixels x kSnapFrames
// one-counter frames of counts, laid out as a snap's images, seen through
// a snap view and the library's own counter traces.
//
// A brief run (CTest sets ORVANE_BENCH_BRIEF) or a Debug build takes 4096
// frames; FRAMES=N in the environment changes the count of a full run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "acquisition/snap_view.h"
#include "processing/correlation_imaging.h"

namespace orvane::bench {

inline constexpr uint32_t kSnapPixels = 2048;
#if defined(NDEBUG)
inline const bool kFullRun = std::getenv("ORVANE_BENCH_BRIEF") == nullptr;
#else
inline const bool kFullRun = false;
#endif
inline const uint32_t kSnapFrames = !kFullRun                ? 4096
                                    : std::getenv("FRAMES") ? static_cast<uint32_t>(std::atoi(std::getenv("FRAMES")))
                                                            : 65536;

// The frames' bytes at `images` and how to read them.
struct CountSnap {
    // Fills `images` (room for kSnapFrames frames of `bits`-bit values) with
    // count(i) for value i in acquisition order (frame i / 2048, pixel i %
    // 2048), asked for once each, in that order.
    template <class Count>
    CountSnap(std::span<uint8_t> images, uint32_t bits, Count &&count) {
        const uint32_t bytes = bits / 8;
        const uint64_t values = uint64_t{kSnapPixels} * kSnapFrames;
        for (uint64_t i = 0; i < values; ++i) {
            const uint32_t value = count(i);
            images[i * bytes] = static_cast<uint8_t>(value);
            if (bytes == 2) images[i * bytes + 1] = static_cast<uint8_t>(value >> 8);
        }
        data = images.first(values * bytes);
        view.data = data;
        view.pixelBits = bits;
        view.bytesPerPixel = bytes;
        view.pixelCount = kSnapPixels;
        view.frameCount = kSnapFrames;
        view.counterCount = 1;
        view.imagesPerFrame = 1;
        traces = counterTraces(view, 1);
    }

    std::span<const uint8_t> data;  // every frame, as a run hands them over
    SnapView view;
    CounterTraces traces;
};

}  // namespace orvane::bench

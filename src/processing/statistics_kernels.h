// Exact per-pixel sums of values and of squared values over the frames of a
// snap: the integer work behind the mean and deviation images.
//
// Each x86-64 instruction set has its kernels in a source file of its own,
// compiled for that set alone (statistics_sse2.cpp, statistics_avx2.cpp,
// statistics_avx512.cpp), and reached only through the dispatch in
// frame_statistics.cpp (device/instruction_set.h) once the processor is known
// to run them. This header declares only plain types and constant data
// outside its unnamed namespace: every function has internal linkage in each
// file, so code built for a wider set never stands in for baseline code
// elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/little_endian.h"

namespace orvane::statistics {

inline constexpr size_t kChunkPixels = 2048;  // pixels summed at once: the full array

// The images of one counter, one per frame: image f at first + f * stride;
// `pixels` (at most kChunkPixels) values from each.
struct FrameRun {
    const uint8_t *first;
    size_t stride;
    size_t frames;
    size_t pixels;
};

// Sums over all frames of the run, pixel by pixel. Every value is below 2^16
// and a snap holds fewer than 2^28 values, so neither sum can overflow.
struct PixelSums {
    uint64_t values[kChunkPixels];
    uint64_t squares[kChunkPixels];  // left alone by the kernels that sum values only
};

using SumsKernel = void (*)(const FrameRun &run, PixelSums &sums);

struct KernelSet {
    SumsKernel values8;   // sums of 8-bit values
    SumsKernel values16;  // sums of 16-bit little-endian values
    SumsKernel both8;     // sums of values and of their squares
    SumsKernel both16;
};

#if defined(__x86_64__)
// Constant data only: reading them runs none of the code they point to.
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;
#endif

namespace {

template <uint32_t B>
inline uint32_t valueAt(const uint8_t *image, size_t p) {
    if constexpr (B == 2) {
        return loadLittleEndian<uint16_t>(image + 2 * p);
    } else {
        return image[p];
    }
}

inline const uint8_t *imageOf(const FrameRun &run, size_t frame) { return run.first + frame * run.stride; }

// The vector walk: frame after frame in memory order, each frame's values
// added into per-pixel running sums that stay in the first-level cache (the
// data stream by once; grouping frames to keep sums in registers measured
// slower, as it splits the one stream into several). 32-bit partial sums (of
// all values, and of the squares of 8-bit values) take up to kFlushFrames
// frames (65536 x 65535 < 2^32) and are then added into the 64-bit sums;
// squares of 16-bit values go into 64-bit lanes at once. Sums of 8-bit
// values alone first run in 16-bit lanes, twice as many to a vector, for
// kNarrowFrames frames (256 x 255 < 2^16).
//
// V supplies the instruction set: V::Int with V::kLanes 32-bit lanes; load
// and store (unaligned); widen<B>(bytes), the next kLanes values as 32-bit
// lanes; widenBytesTo16(bytes), the next 2 kLanes bytes as 16-bit lanes;
// add16 and add32; squares32(x), x * x for lanes below 2^15; squares16(x),
// x * x in 16-bit lanes below 2^8; addWidened16(x, sums), which adds x's
// 16-bit lanes, unpacked with zeros in each 128-bit lane, into the 2 kLanes
// 32-bit sums at `sums`; and addSquares64(x, low, high), which adds the
// squares of the low and high half of x's lanes into two vectors of 64-bit
// lanes.
constexpr size_t kFlushFrames = 65536;
constexpr size_t kNarrowFrames = 256;

struct Partial {
    alignas(64) uint32_t values[kChunkPixels];
    alignas(64) uint32_t squares[kChunkPixels];  // 8-bit values only
    alignas(64) uint16_t narrow[kChunkPixels];   // 8-bit values only, when squares are not wanted
};

template <class V, uint32_t B, bool Squares>
inline void addFrame(const uint8_t *image, size_t pixels, Partial &partial, uint64_t *squares64) {
    using Int = typename V::Int;
    const size_t vectorPixels = pixels - pixels % V::kLanes;
#pragma GCC unroll 4
    for (size_t p = 0; p < vectorPixels; p += V::kLanes) {
        const Int x = V::template widen<B>(image + p * B);
        V::store(partial.values + p, V::add32(V::load(partial.values + p), x));
        if constexpr (Squares && B == 1) {
            V::store(partial.squares + p, V::add32(V::load(partial.squares + p), V::squares32(x)));
        }
        if constexpr (Squares && B == 2) {
            Int low = V::load(squares64 + p), high = V::load(squares64 + p + V::kLanes / 2);
            V::addSquares64(x, low, high);
            V::store(squares64 + p, low);
            V::store(squares64 + p + V::kLanes / 2, high);
        }
    }
    for (size_t p = vectorPixels; p < pixels; ++p) {
        const uint32_t x = valueAt<B>(image, p);
        partial.values[p] += x;
        if constexpr (Squares && B == 1) partial.squares[p] += x * x;
        if constexpr (Squares && B == 2) squares64[p] += static_cast<uint64_t>(x) * x;
    }
}

// Frames [begin, end) of 8-bit values into the 32-bit sums, through 16-bit
// sums; with Squares also their squares, each 16-bit (255 x 255 < 2^16),
// widened into the 32-bit square sums as the instruction set's unpacking
// orders them (squareSlot).
template <class V, bool Squares>
inline void addNarrowFrames(const FrameRun &run, size_t begin, size_t end, Partial &partial) {
    const size_t pixels = run.pixels;
    const size_t vectorPixels = pixels - pixels % (2 * V::kLanes);
    for (size_t block = begin; block < end; block += kNarrowFrames) {
        const size_t blockEnd = end - block > kNarrowFrames ? block + kNarrowFrames : end;
        std::memset(partial.narrow, 0, pixels * sizeof(uint16_t));
        for (size_t f = block; f < blockEnd; ++f) {
            const uint8_t *image = imageOf(run, f);
#pragma GCC unroll 4
            for (size_t p = 0; p < vectorPixels; p += 2 * V::kLanes) {
                const typename V::Int x = V::widenBytesTo16(image + p);
                V::store(partial.narrow + p, V::add16(V::load(partial.narrow + p), x));
                if constexpr (Squares) V::addWidened16(V::squares16(x), partial.squares + p);
            }
            for (size_t p = vectorPixels; p < pixels; ++p) {
                partial.narrow[p] = static_cast<uint16_t>(partial.narrow[p] + image[p]);
                if constexpr (Squares) partial.squares[p] += uint32_t{image[p]} * image[p];
            }
        }
        for (size_t p = 0; p < pixels; ++p) partial.values[p] += partial.narrow[p];
    }
}

// Where addWidened16 leaves the square of pixel k (0 .. 2 kLanes - 1) of a
// vector: the unpacking works in 128-bit lanes, each of eight 16-bit values,
// the low four of every lane to the first vector, the high four to the second.
template <class V>
constexpr size_t squareSlot(size_t k) {
    const size_t lane = k / 8, high = (k % 8) / 4, within = k % 4;
    return high * V::kLanes + lane * 4 + within;
}

template <class V, uint32_t B, bool Squares>
void vectorSums(const FrameRun &run, PixelSums &sums) {
    const size_t pixels = run.pixels;
    std::memset(sums.values, 0, pixels * sizeof(uint64_t));
    if constexpr (Squares) std::memset(sums.squares, 0, pixels * sizeof(uint64_t));
    Partial partial;
    for (size_t block = 0; block < run.frames; block += kFlushFrames) {
        const size_t end = run.frames - block > kFlushFrames ? block + kFlushFrames : run.frames;
        std::memset(partial.values, 0, pixels * sizeof(uint32_t));
        if constexpr (Squares && B == 1) std::memset(partial.squares, 0, pixels * sizeof(uint32_t));
        if constexpr (B == 1) {
            addNarrowFrames<V, Squares>(run, block, end, partial);
        } else {
            for (size_t f = block; f < end; ++f) addFrame<V, B, Squares>(imageOf(run, f), pixels, partial, sums.squares);
        }
        const size_t vectorPixels = pixels - pixels % (2 * V::kLanes);
        for (size_t p = 0; p < pixels; ++p) {
            sums.values[p] += partial.values[p];
            if constexpr (Squares && B == 1) {
                const size_t slot = p < vectorPixels ? p - p % (2 * V::kLanes) + squareSlot<V>(p % (2 * V::kLanes)) : p;
                sums.squares[p] += partial.squares[slot];
            }
        }
    }
}

template <class V>
constexpr KernelSet vectorKernels() {
    return {vectorSums<V, 1, false>, vectorSums<V, 2, false>, vectorSums<V, 1, true>, vectorSums<V, 2, true>};
}

}  // namespace
}  // namespace orvane::statistics

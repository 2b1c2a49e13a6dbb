// Exact per-pixel sums of values and of squared values over the frames of a
// snap: the integer work behind the mean and deviation images.
//
// SSE2 and AVX2 have their kernels in a source file of their own, compiled
// for that set alone (statistics_sse2.cpp, statistics_avx2.cpp), and reached
// only through the dispatch in frame_statistics.cpp (device/instruction_set.h)
// once the processor is known to run them. This header declares only plain types and constant data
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

// The vector walk. The snap streams by once, frame after frame in memory
// order; every pixel's running sums stay in the first-level cache. Where
// loading and storing those sums for every frame would cost more than the
// values themselves (the deviations), the walk takes a few consecutive
// frames at once: for each step of pixels it gathers the group's values and
// squares in registers and touches the running sums once.
//
// Ranges that keep every sum exact: 32-bit running sums of values and of
// squares of 8-bit values take up to kFlushFrames frames (65536 x 65535 <
// 2^32) before they are added into the 64-bit sums; 8-bit values alone first
// run in 16-bit lanes for kNarrowFrames frames (256 x 255 < 2^16). Squares
// of 16-bit values go into 64-bit sums after each pair of frames.
//
// Squares come from the pair multiply-add: two frames' values of a pixel
// interleaved as 16-bit lanes, multiplied by themselves and added, give the
// sum of both squares in a 32-bit lane. Its inputs are signed, so 16-bit
// values are first shifted to y = x - 32768 (their top bit flipped); the sum
// of two squares is then at most 2^31, exact in an unsigned 32-bit lane (the
// instruction wraps only there). The sums of y and y^2 turn back into those
// of x exactly: sum x = sum y + 32768 n and sum x^2 = sum y^2 + 65536 sum x -
// 2^30 n, all modulo 2^64 (or 2^32) where the true results fit.
//
// V supplies the instruction set: V::Int with V::kLanes 32-bit lanes; load
// and store (unaligned); widen<B>(bytes), the next kLanes values as 32-bit
// lanes; widenBytesTo16(bytes), the next 2 kLanes bytes as 16-bit lanes;
// add16, add32 and add64; zero(); flipTop16(x), each 16-bit lane with its top
// bit flipped; interleaveLow16(a, b) and interleaveHigh16(a, b), the low and
// the high four 16-bit lanes of each 128-bit lane of a and b, alternating;
// pairSquares(x) and pairSums(x), the 32-bit sums of the products of each
// pair of 16-bit lanes with themselves and with ones; widenLow32(x) and
// widenHigh32(x), the low and high two 32-bit lanes of each 128-bit lane as
// 64-bit lanes.
constexpr size_t kFlushFrames = 65536;
constexpr size_t kNarrowFrames = 256;

// How a walk takes the frames: `group` frames at once, and the data asked
// for `prefetch` frames ahead of the group. A walk that does more per byte
// than a plain pass keeps fewer cache misses in flight on its own, and the
// streams of a group start new pages together, so every walk prefetches.
// Measured on Zen 5 (48 KiB L1): the sums of values alone run fastest frame
// by frame; the 8-bit deviation's sums (12 KiB) take eight frames, the
// 16-bit deviation's (24 KiB) two.
struct WalkShape {
    size_t group;
    size_t prefetch;
};
constexpr WalkShape kValues16Walk{1, 2}, kValues8Walk{1, 4}, kBoth8Walk{8, 8}, kBoth16Walk{2, 4};
constexpr uint32_t kSignShift = 32768;

struct Partial {
    alignas(64) uint32_t values[kChunkPixels];
    alignas(64) uint32_t squares[kChunkPixels];  // 8-bit values
    alignas(64) uint16_t narrow[kChunkPixels];   // 8-bit values
    alignas(64) uint64_t wideSquares[kChunkPixels];  // 16-bit values: sums of y^2
};

// Frames [begin, end) of the run: for every group of S.group frames,
// step<n>(images, p) for each step of W pixels of B bytes (images: the n
// frames' images; p: the step's first pixel), then rest(image, p) for every
// frame of the group and the pixels from p on that fill no step. Frames left
// over after the last whole group go one by one (n = 1).
template <WalkShape S, size_t W, uint32_t B, class Step, class Rest>
inline void walkFrames(const FrameRun &run, size_t begin, size_t end, Step step, Rest rest) {
    const size_t stepPixels = run.pixels - run.pixels % W;
    const size_t ahead = S.prefetch * run.stride;
    size_t f = begin;
    for (; end - f >= S.group; f += S.group) {
        const uint8_t *images[S.group];
        for (size_t j = 0; j < S.group; ++j) images[j] = imageOf(run, f + j);
        for (size_t p = 0; p < stepPixels; p += W) {
            // Prefetching never faults, also past the end of the data; the
            // address is reckoned as an integer, since a pointer may not
            // point past its array.
            for (size_t j = 0; j < S.group; ++j) {
                const uintptr_t at = reinterpret_cast<uintptr_t>(images[j]) + ahead + p * B;
                for (size_t b = 0; b < W * B; b += 64) __builtin_prefetch(reinterpret_cast<const void *>(at + b), 0, 3);
            }
            step.template operator()<S.group>(images, p);
        }
        for (const uint8_t *image : images) rest(image, stepPixels);
    }
    for (; f < end; ++f) {
        const uint8_t *image[1] = {imageOf(run, f)};
        for (size_t p = 0; p < stepPixels; p += W) step.template operator()<1>(image, p);
        rest(image[0], stepPixels);
    }
}

// fn(first, end) for each of the consecutive ranges of at most `most`
// frames that [begin, end) splits into.
template <class Fn>
inline void inBlocks(size_t begin, size_t end, size_t most, Fn fn) {
    for (size_t first = begin; first < end; first += most) fn(first, end - first > most ? first + most : end);
}

// Where a pair multiply-add of 16-bit lanes leaves the result of pixel k
// (0 .. 2 kLanes - 1) of a step: the interleaving works in 128-bit lanes of
// eight 16-bit values, the low four of every lane to the first vector, the
// high four to the second.
template <class V>
constexpr size_t pairSlot(size_t k) {
    const size_t lane = k / 8, high = (k % 8) / 4, within = k % 4;
    return high * V::kLanes + lane * 4 + within;
}

// Where the 64-bit widening of both pair results leaves pixel k: four
// vectors of kLanes / 2 lanes, each taking two 32-bit lanes of every 128-bit
// lane.
template <class V>
constexpr size_t wideSlot(size_t k) {
    const size_t lane = k / 8, quarter = (k % 8) / 2, within = k % 2;
    return quarter * (V::kLanes / 2) + lane * 2 + within;
}

// The slot of pixel p of a chunk whose steps of W pixels end at stepPixels.
template <size_t W, class Slot>
inline size_t slotOf(size_t p, size_t stepPixels, Slot slot) {
    return p < stepPixels ? p - p % W + slot(p % W) : p;
}

template <class V>
void sumValues16(const FrameRun &run, PixelSums &sums) {
    using Int = typename V::Int;
    constexpr size_t W = 2 * V::kLanes;
    std::memset(sums.values, 0, run.pixels * sizeof(uint64_t));
    Partial partial;
    inBlocks(0, run.frames, kFlushFrames, [&](size_t block, size_t end) {
        std::memset(partial.values, 0, run.pixels * sizeof(uint32_t));
        walkFrames<kValues16Walk, W, 2>(
            run, block, end,
            [&]<size_t N>(const uint8_t *const *images, size_t p) {
                Int low = V::template widen<2>(images[0] + 2 * p);
                Int high = V::template widen<2>(images[0] + 2 * p + 2 * V::kLanes);
                for (size_t j = 1; j < N; ++j) {
                    low = V::add32(low, V::template widen<2>(images[j] + 2 * p));
                    high = V::add32(high, V::template widen<2>(images[j] + 2 * p + 2 * V::kLanes));
                }
                uint32_t *at = partial.values + p;
                V::store(at, V::add32(V::load(at), low));
                V::store(at + V::kLanes, V::add32(V::load(at + V::kLanes), high));
            },
            [&](const uint8_t *image, size_t from) {
                for (size_t p = from; p < run.pixels; ++p) partial.values[p] += valueAt<2>(image, p);
            });
        for (size_t p = 0; p < run.pixels; ++p) sums.values[p] += partial.values[p];
    });
}

// Frames [begin, end) of 8-bit values into `narrow`, 16-bit sums that hold
// at most kNarrowFrames frames.
template <class V>
inline void sumBytesNarrow(const FrameRun &run, size_t begin, size_t end, uint16_t *narrow) {
    using Int = typename V::Int;
    constexpr size_t W = 4 * V::kLanes;
    walkFrames<kValues8Walk, W, 1>(
        run, begin, end,
        [&]<size_t N>(const uint8_t *const *images, size_t p) {
            Int low = V::widenBytesTo16(images[0] + p);
            Int high = V::widenBytesTo16(images[0] + p + 2 * V::kLanes);
            for (size_t j = 1; j < N; ++j) {
                low = V::add16(low, V::widenBytesTo16(images[j] + p));
                high = V::add16(high, V::widenBytesTo16(images[j] + p + 2 * V::kLanes));
            }
            V::store(narrow + p, V::add16(V::load(narrow + p), low));
            V::store(narrow + p + 2 * V::kLanes, V::add16(V::load(narrow + p + 2 * V::kLanes), high));
        },
        [&](const uint8_t *image, size_t from) {
            for (size_t p = from; p < run.pixels; ++p) narrow[p] = static_cast<uint16_t>(narrow[p] + image[p]);
        });
}

template <class V>
void sumValues8(const FrameRun &run, PixelSums &sums) {
    std::memset(sums.values, 0, run.pixels * sizeof(uint64_t));
    Partial partial;
    inBlocks(0, run.frames, kNarrowFrames, [&](size_t block, size_t end) {
        std::memset(partial.narrow, 0, run.pixels * sizeof(uint16_t));
        sumBytesNarrow<V>(run, block, end, partial.narrow);
        for (size_t p = 0; p < run.pixels; ++p) sums.values[p] += partial.narrow[p];
    });
}

// 8-bit values and their squares: the values through 16-bit sums, the
// squares of each pair of frames (at most 2 x 255^2) into 32-bit sums.
template <class V>
void sumBoth8(const FrameRun &run, PixelSums &sums) {
    using Int = typename V::Int;
    constexpr size_t W = 2 * V::kLanes;
    const size_t stepPixels = run.pixels - run.pixels % W;
    std::memset(sums.values, 0, run.pixels * sizeof(uint64_t));
    std::memset(sums.squares, 0, run.pixels * sizeof(uint64_t));
    Partial partial;
    inBlocks(0, run.frames, kFlushFrames, [&](size_t block, size_t blockEnd) {
        std::memset(partial.squares, 0, run.pixels * sizeof(uint32_t));
        inBlocks(block, blockEnd, kNarrowFrames, [&](size_t narrowBlock, size_t end) {
            std::memset(partial.narrow, 0, run.pixels * sizeof(uint16_t));
            walkFrames<kBoth8Walk, W, 1>(
                run, narrowBlock, end,
                [&]<size_t N>(const uint8_t *const *images, size_t p) {
                    Int values = V::zero(), low = V::zero(), high = V::zero();
                    for (size_t j = 0; j < N; j += 2) {
                        const Int a = V::widenBytesTo16(images[j] + p);
                        const Int b = j + 1 < N ? V::widenBytesTo16(images[j + 1] + p) : V::zero();
                        values = V::add16(values, V::add16(a, b));
                        low = V::add32(low, V::pairSquares(V::interleaveLow16(a, b)));
                        high = V::add32(high, V::pairSquares(V::interleaveHigh16(a, b)));
                    }
                    V::store(partial.narrow + p, V::add16(V::load(partial.narrow + p), values));
                    uint32_t *at = partial.squares + p;
                    V::store(at, V::add32(V::load(at), low));
                    V::store(at + V::kLanes, V::add32(V::load(at + V::kLanes), high));
                },
                [&](const uint8_t *image, size_t from) {
                    for (size_t p = from; p < run.pixels; ++p) {
                        partial.narrow[p] = static_cast<uint16_t>(partial.narrow[p] + image[p]);
                        partial.squares[p] += uint32_t{image[p]} * image[p];
                    }
                });
            for (size_t p = 0; p < run.pixels; ++p) sums.values[p] += partial.narrow[p];
        });
        for (size_t p = 0; p < run.pixels; ++p) {
            sums.squares[p] += partial.squares[slotOf<W>(p, stepPixels, pairSlot<V>)];
        }
    });
}

// 16-bit values and their squares, shifted to y = x - 32768 (see above).
template <class V>
void sumBoth16(const FrameRun &run, PixelSums &sums) {
    using Int = typename V::Int;
    constexpr size_t W = 2 * V::kLanes;
    constexpr size_t half = V::kLanes / 2;  // 64-bit lanes of a vector
    const size_t stepPixels = run.pixels - run.pixels % W;
    std::memset(sums.values, 0, run.pixels * sizeof(uint64_t));
    Partial partial;
    std::memset(partial.wideSquares, 0, run.pixels * sizeof(uint64_t));
    inBlocks(0, run.frames, kFlushFrames, [&](size_t block, size_t end) {
        std::memset(partial.values, 0, run.pixels * sizeof(uint32_t));
        walkFrames<kBoth16Walk, W, 2>(
            run, block, end,
            [&]<size_t N>(const uint8_t *const *images, size_t p) {
                Int low = V::zero(), high = V::zero();
                Int q0 = V::zero(), q1 = V::zero(), q2 = V::zero(), q3 = V::zero();
                for (size_t j = 0; j < N; j += 2) {
                    const Int a = V::flipTop16(V::load(images[j] + 2 * p));
                    const Int b = j + 1 < N ? V::flipTop16(V::load(images[j + 1] + 2 * p)) : V::zero();
                    const Int pairsLow = V::interleaveLow16(a, b), pairsHigh = V::interleaveHigh16(a, b);
                    low = V::add32(low, V::pairSums(pairsLow));
                    high = V::add32(high, V::pairSums(pairsHigh));
                    const Int squaresLow = V::pairSquares(pairsLow), squaresHigh = V::pairSquares(pairsHigh);
                    q0 = V::add64(q0, V::widenLow32(squaresLow));
                    q1 = V::add64(q1, V::widenHigh32(squaresLow));
                    q2 = V::add64(q2, V::widenLow32(squaresHigh));
                    q3 = V::add64(q3, V::widenHigh32(squaresHigh));
                }
                uint32_t *at = partial.values + p;
                V::store(at, V::add32(V::load(at), low));
                V::store(at + V::kLanes, V::add32(V::load(at + V::kLanes), high));
                uint64_t *wide = partial.wideSquares + p;
                V::store(wide, V::add64(V::load(wide), q0));
                V::store(wide + half, V::add64(V::load(wide + half), q1));
                V::store(wide + 2 * half, V::add64(V::load(wide + 2 * half), q2));
                V::store(wide + 3 * half, V::add64(V::load(wide + 3 * half), q3));
            },
            [&](const uint8_t *image, size_t from) {
                for (size_t p = from; p < run.pixels; ++p) {
                    const int64_t y = static_cast<int64_t>(valueAt<2>(image, p)) - kSignShift;
                    partial.values[p] += static_cast<uint32_t>(y);
                    partial.wideSquares[p] += static_cast<uint64_t>(y * y);
                }
            });
        // Modulo 2^32: the sum of x over the block fits.
        const auto shift = static_cast<uint32_t>(kSignShift * (end - block));
        for (size_t p = 0; p < run.pixels; ++p) {
            sums.values[p] += static_cast<uint32_t>(partial.values[slotOf<W>(p, stepPixels, pairSlot<V>)] + shift);
        }
    });
    const uint64_t n = run.frames;
    for (size_t p = 0; p < run.pixels; ++p) {
        const uint64_t squaresOfY = partial.wideSquares[slotOf<W>(p, stepPixels, wideSlot<V>)];
        sums.squares[p] = squaresOfY + 65536 * sums.values[p] - (uint64_t{1} << 30) * n;
    }
}

template <class V>
constexpr KernelSet vectorKernels() {
    return {sumValues8<V>, sumValues16<V>, sumBoth8<V>, sumBoth16<V>};
}

}  // namespace
}  // namespace orvane::statistics

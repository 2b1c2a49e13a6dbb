// The reorder kernels of each instruction set (pixel_reorder_*.cpp, each
// compiled for its set alone) and what they share: the plain index formula
// for the tails and the wire's block geometry. pixel_reorder.cpp holds the
// dispatch and the output through non-temporal stores. Outside its unnamed
// namespace this header declares only types and constant data: every function
// has internal linkage in each file, so code built for a wider set never
// stands in for baseline code elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "acquisition/pixel_reorder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane::reorder {

inline constexpr uint32_t kBlockUnits = 2 * kRowPixels;  // one block of the wire: two rows

// One image of N units (N a multiple of 64) into row order, or `units` units
// taken from every other unit of the wire.
using FullImageKernel = void (*)(const uint8_t *wire, uint8_t *out, uint32_t pixelCount);
using EvenUnitsKernel = void (*)(const uint8_t *wire, uint8_t *out, size_t units);
// Whole 64-byte lines to an aligned destination with non-temporal stores,
// from a scratch at any address.
using LineStreamKernel = void (*)(uint8_t *destination, const uint8_t *scratch, size_t bytes);
// A 16-bit sub-array seen from the second byte of a unit: output byte k is
// wire byte 2k + (k & 1) (`wire` at the second byte of a unit pair), for
// `bytes` output bytes (a multiple of 64) with non-temporal stores to an
// output on a 64-byte line.
using ShiftedUnitsKernel = void (*)(const uint8_t *wire, uint8_t *out, size_t bytes);

struct KernelSet {
    FullImageKernel fullImage8;
    FullImageKernel fullImage16;
    EvenUnitsKernel evenUnits8;
    EvenUnitsKernel evenUnits16;
    LineStreamKernel streamLines;  // null: write the output directly
    // The same kernels with non-temporal stores straight from the registers,
    // for an output that starts on a 64-byte line (null: none).
    FullImageKernel streamedFullImage8;
    FullImageKernel streamedFullImage16;
    EvenUnitsKernel streamedEvenUnits8;
    EvenUnitsKernel streamedEvenUnits16;
    // For a 16-bit sub-array whose first output line starts inside a unit
    // (null: none).
    ShiftedUnitsKernel streamedShiftedUnits16;
};

#if defined(__x86_64__)
// Constant data only: reading them runs none of the code they point to.
extern const KernelSet kSse2Kernels;
extern const KernelSet kSsse3Kernels;
extern const KernelSet kAvx2Kernels;
#endif

namespace {

// ---- Plain: the index formula, unit by unit ---------------------------------

template <uint32_t P>
void plainFullImage(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const uint32_t half = n / 2;
    const uint32_t rows = n / kBlockUnits;
    for (uint32_t i = 0; i < half; ++i) std::memcpy(out + P * i, wire + P * 2 * i, P);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t m = 0; m < kRowPixels; ++m) {
            std::memcpy(out + P * (half + kRowPixels * r + m), wire + P * (n - 63 + 2 * m - kBlockUnits * r), P);
        }
    }
}

template <uint32_t P>
void plainEvenUnits(const uint8_t *wire, uint8_t *out, size_t units) {
    for (size_t i = 0; i < units; ++i) std::memcpy(out + P * i, wire + P * 2 * i, P);
}

// The row a block's odd units go to, as a byte offset into the image.
inline size_t mirroredRowOffset(uint32_t n, uint32_t block, uint32_t bytesPerPixel) {
    return static_cast<size_t>(n / kRowPixels - 1 - block) * kRowPixels * bytesPerPixel;
}

#if defined(__x86_64__)
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Streamed: a non-temporal store, which needs a 16-byte aligned address.
template <bool Streamed>
inline void store16(uint8_t *p, __m128i v) {
    if constexpr (Streamed) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(p), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
}

inline void sse2StreamLines(uint8_t *destination, const uint8_t *scratch, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(destination + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch + i)));
    }
}
#endif

}  // namespace
}  // namespace orvane::reorder

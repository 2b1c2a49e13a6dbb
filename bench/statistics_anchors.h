// The anchors of the statistics benchmarks, for one full-array image of
// 2048 pixels per frame, each on the instruction set asked for:
//   byteSum       a vectorised byte sum: a statistic makes one pass over its
//                 frames, so one pass that does nothing else is the floor;
//   plainOnePass  the plain exact loop a user would write: frame after frame,
//                 every pixel's integer sum (and, for the deviation, sum of
//                 squares) in arrays that stay in L1, vectorised by the
//                 compiler for the set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "device/instruction_set.h"
#include "device/little_endian.h"

namespace orvane::bench {

// Sets the length the caller's arrays must have: with 32-bit sums and 64-bit squares they take 8
// KiB and 16 KiB, 24 KiB together. A frame is 2048 bytes of 8-bit pixels or 4096 bytes of 16-bit
// ones.
inline constexpr uint32_t kAnchorPixels = 2048;

#if defined(__x86_64__)
// The target attribute builds this one function for AVX-512 whatever the flags of the rest, so it
// may run only on a processor that has the set; byteSum chooses by the set it is given.
[[gnu::target("avx512f,avx512bw")]] inline uint64_t avx512ByteSum(const uint8_t *data, size_t bytes) {
    __m512i total = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        // The sum of absolute differences against zero adds each group of 8 bytes into its own
        // 64-bit lane, at most 8 x 255 = 2040 a step, so the lanes have no practical overflow. The
        // load needs no alignment.
        total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_loadu_si512(data + i), _mm512_setzero_si512()));
    }
    uint64_t lanes[8];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = 0;
    for (const uint64_t lane : lanes) sum += lane;
    // The tail shorter than a vector: of 100 bytes, 64 go through the vector loop and 36 through
    // this one.
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

// Same scheme as avx512ByteSum with 32-byte steps and four lanes.
[[gnu::target("avx2")]] inline uint64_t avx2ByteSum(const uint8_t *data, size_t bytes) {
    __m256i total = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    uint64_t lanes[4];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

// SSE2 belongs to the x86-64 baseline, so no target attribute is needed and this serves as the
// fallback.
inline uint64_t sse2ByteSum(const uint8_t *data, size_t bytes) {
    __m128i total = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        total = _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    uint64_t lanes[2];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = lanes[0] + lanes[1];
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

// The plain exact one-pass loop: values of T, 32-bit sums, squares in Square
// (32 bits hold those of 65536 8-bit frames exactly, 16-bit ones need 64).
template <class T, bool Squares>
[[gnu::always_inline]] inline void onePass(const uint8_t *snap, size_t frames, uint32_t *sums, void *squareSums) {
    using Square = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    Square *squares = static_cast<Square *>(squareSums);
    // Each call starts from zero, so a caller that splits a long run into blocks has to add the
    // results to its own totals after every block.
    std::memset(sums, 0, kAnchorPixels * sizeof(uint32_t));
    // Without Squares the square array is neither cleared nor written.
    if constexpr (Squares) std::memset(squares, 0, kAnchorPixels * sizeof(Square));
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *image = snap + f * kAnchorPixels * sizeof(T);
        for (size_t p = 0; p < kAnchorPixels; ++p) {
            T value;
            // memcpy lets the frames start at an address not aligned for T.
            std::memcpy(&value, image + p * sizeof(T), sizeof(T));
            const uint32_t x = value;
            // Exact up to 65537 16-bit frames, as 65537 x 65535 = 2^32 - 1; one more full-scale
            // frame would wrap.
            sums[p] += x;
            if constexpr (Squares) squares[p] += static_cast<Square>(x) * x;
        }
    }
}

// onePass is forced inline so that its loop is compiled here, with this function's instruction
// set. A width of 2 bytes selects 16-bit pixels, and every other value is read as 8-bit.
template <bool Squares>
[[gnu::target("avx512f,avx512bw")]] inline void avx512OnePass(const uint8_t *snap, size_t frames, uint32_t bytes,
                                                       uint32_t *sums, void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}
template <bool Squares>
[[gnu::target("avx2")]] inline void avx2OnePass(const uint8_t *snap, size_t frames, uint32_t bytes, uint32_t *sums,
                                         void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}
template <bool Squares>
inline void sse2OnePass(const uint8_t *snap, size_t frames, uint32_t bytes, uint32_t *sums, void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}

// The comparisons rely on InstructionSet being ordered from narrow to wide. The caller must pass a
// set the processor runs, since nothing is checked here.
inline uint64_t byteSum(InstructionSet set, const uint8_t *data, size_t bytes) {
    if (set >= InstructionSet::Avx512) return avx512ByteSum(data, bytes);
    if (set >= InstructionSet::Avx2) return avx2ByteSum(data, bytes);
    return sse2ByteSum(data, bytes);
}

// Turns the run-time squares flag into a template argument, which keeps the test out of the
// per-pixel loop.
inline void plainOnePass(InstructionSet set, bool squares, const uint8_t *snap, size_t frames, uint32_t bytes,
                         uint32_t *sums, uint64_t *squareSums) {
    if (set >= InstructionSet::Avx512) {
        return squares ? avx512OnePass<true>(snap, frames, bytes, sums, squareSums)
                       : avx512OnePass<false>(snap, frames, bytes, sums, squareSums);
    }
    if (set >= InstructionSet::Avx2) {
        return squares ? avx2OnePass<true>(snap, frames, bytes, sums, squareSums)
                       : avx2OnePass<false>(snap, frames, bytes, sums, squareSums);
    }
    return squares ? sse2OnePass<true>(snap, frames, bytes, sums, squareSums)
                   : sse2OnePass<false>(snap, frames, bytes, sums, squareSums);
}
#else
inline uint64_t byteSum(InstructionSet, const uint8_t *data, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += data[i];
    return sum;
}
inline void plainOnePass(InstructionSet, bool squares, const uint8_t *snap, size_t frames, uint32_t bytes,
                         uint32_t *sums, uint64_t *squareSums) {
    std::memset(sums, 0, kAnchorPixels * sizeof(uint32_t));
    // Cleared even when squares is false, so here the array must always have its 2048 entries.
    std::memset(squareSums, 0, kAnchorPixels * sizeof(uint64_t));
    for (size_t f = 0; f < frames; ++f) {
        for (size_t p = 0; p < kAnchorPixels; ++p) {
            // Index in pixels, not bytes: frame 1, pixel 3 gives 2051, which is byte 4102 for
            // 16-bit data.
            const size_t at = f * kAnchorPixels + p;
            const uint32_t x = bytes == 2 ? loadLittleEndian<uint16_t>(snap + at * 2) : snap[at];
            sums[p] += x;
            if (squares) squareSums[p] += uint64_t{x} * x;
        }
    }
}
#endif

}  // namespace orvane::bench

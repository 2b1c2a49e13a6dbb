// Statistics kernels for AVX-512 (F and BW): sixteen 32-bit lanes. Built with
// -mavx512f -mavx512bw and run only where the processor has both.
#include "processing/statistics_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 takes the deliberately undefined pass-through operand inside the
// AVX-512 widening and multiplying intrinsics for an uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace orvane::statistics {
namespace {

struct Avx512 {
    using Int = __m512i;
    static constexpr size_t kLanes = 16;

    static Int load(const void *p) { return _mm512_loadu_si512(p); }
    static void store(void *p, Int v) { _mm512_storeu_si512(p, v); }
    template <uint32_t B>
    static Int widen(const uint8_t *p) {
        const void *at = p;
        if constexpr (B == 2) {
            return _mm512_cvtepu16_epi32(_mm256_loadu_si256(static_cast<const __m256i *>(at)));
        } else {
            return _mm512_cvtepu8_epi32(_mm_loadu_si128(static_cast<const __m128i *>(at)));
        }
    }
    static Int widenBytesTo16(const uint8_t *p) {
        const void *at = p;
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(static_cast<const __m256i *>(at)));
    }
    static Int add16(Int a, Int b) { return _mm512_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm512_add_epi32(a, b); }
    static Int squares32(Int x) { return _mm512_madd_epi16(x, x); }  // lanes (x, 0): x * x
    static Int squares16(Int x) { return _mm512_mullo_epi16(x, x); }
    static void addWidened16(Int x, uint32_t *sums) {
        const Int zero = _mm512_setzero_si512();
        store(sums, add32(load(sums), _mm512_unpacklo_epi16(x, zero)));
        store(sums + kLanes, add32(load(sums + kLanes), _mm512_unpackhi_epi16(x, zero)));
    }
    static void addSquares64(Int x, Int &low, Int &high) {
        const Int l = _mm512_cvtepu32_epi64(_mm512_castsi512_si256(x));
        const Int h = _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(x, 1));
        low = _mm512_add_epi64(low, _mm512_mul_epu32(l, l));
        high = _mm512_add_epi64(high, _mm512_mul_epu32(h, h));
    }
};

}  // namespace

constinit const KernelSet kAvx512Kernels = vectorKernels<Avx512>();

}  // namespace orvane::statistics
#endif

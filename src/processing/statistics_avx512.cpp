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
    static Int zero() { return _mm512_setzero_si512(); }
    static Int add16(Int a, Int b) { return _mm512_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm512_add_epi32(a, b); }
    static Int add64(Int a, Int b) { return _mm512_add_epi64(a, b); }
    static Int flipTop16(Int x) { return _mm512_xor_si512(x, _mm512_set1_epi16(static_cast<short>(0x8000))); }
    static Int interleaveLow16(Int a, Int b) { return _mm512_unpacklo_epi16(a, b); }
    static Int interleaveHigh16(Int a, Int b) { return _mm512_unpackhi_epi16(a, b); }
    static Int pairSquares(Int x) { return _mm512_madd_epi16(x, x); }
    static Int pairSums(Int x) { return _mm512_madd_epi16(x, _mm512_set1_epi16(1)); }
    static Int widenLow32(Int x) { return _mm512_unpacklo_epi32(x, zero()); }
    static Int widenHigh32(Int x) { return _mm512_unpackhi_epi32(x, zero()); }
};

}  // namespace

constinit const KernelSet kAvx512Kernels = vectorKernels<Avx512>();

}  // namespace orvane::statistics
#endif

// Statistics kernels for AVX2: eight 32-bit lanes. Built with -mavx2 and run
// only where the processor has it.
#include "processing/statistics_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orvane::statistics {
namespace {

struct Avx2 {
    using Int = __m256i;
    static constexpr size_t kLanes = 8;

    static Int load(const void *p) { return _mm256_loadu_si256(static_cast<const Int *>(p)); }
    static void store(void *p, Int v) { _mm256_storeu_si256(static_cast<Int *>(p), v); }
    template <uint32_t B>
    static Int widen(const uint8_t *p) {
        const void *at = p;
        if constexpr (B == 2) {
            return _mm256_cvtepu16_epi32(_mm_loadu_si128(static_cast<const __m128i *>(at)));
        } else {
            return _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i *>(at)));
        }
    }
    static Int widenBytesTo16(const uint8_t *p) {
        const void *at = p;
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(static_cast<const __m128i *>(at)));
    }
    static Int add16(Int a, Int b) { return _mm256_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm256_add_epi32(a, b); }
    static Int squares32(Int x) { return _mm256_madd_epi16(x, x); }  // lanes (x, 0): x * x
    static Int squares16(Int x) { return _mm256_mullo_epi16(x, x); }
    static void addWidened16(Int x, uint32_t *sums) {
        const Int zero = _mm256_setzero_si256();
        store(sums, add32(load(sums), _mm256_unpacklo_epi16(x, zero)));
        store(sums + kLanes, add32(load(sums + kLanes), _mm256_unpackhi_epi16(x, zero)));
    }
    static void addSquares64(Int x, Int &low, Int &high) {
        const Int l = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(x));
        const Int h = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(x, 1));
        low = _mm256_add_epi64(low, _mm256_mul_epu32(l, l));
        high = _mm256_add_epi64(high, _mm256_mul_epu32(h, h));
    }
};

}  // namespace

constinit const KernelSet kAvx2Kernels = vectorKernels<Avx2>();

}  // namespace orvane::statistics
#endif

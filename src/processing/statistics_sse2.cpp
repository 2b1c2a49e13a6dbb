// Statistics kernels for SSE2, the x86-64 baseline: four 32-bit lanes.
#include "processing/statistics_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orvane::statistics {
namespace {

struct Sse2 {
    using Int = __m128i;
    static constexpr size_t kLanes = 4;

    static Int load(const void *p) { return _mm_loadu_si128(static_cast<const Int *>(p)); }
    static void store(void *p, Int v) { _mm_storeu_si128(static_cast<Int *>(p), v); }
    template <uint32_t B>
    static Int widen(const uint8_t *p) {
        const Int zero = _mm_setzero_si128();
        if constexpr (B == 2) {
            const void *at = p;
            return _mm_unpacklo_epi16(_mm_loadl_epi64(static_cast<const Int *>(at)), zero);
        } else {
            int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
        }
    }
    static Int widenBytesTo16(const uint8_t *p) {
        const void *at = p;
        return _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const Int *>(at)), _mm_setzero_si128());
    }
    static Int add16(Int a, Int b) { return _mm_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm_add_epi32(a, b); }
    // Each lane is the pair (x, 0) of 16-bit halves: the pair product is x * x.
    static Int squares32(Int x) { return _mm_madd_epi16(x, x); }
    static Int squares16(Int x) { return _mm_mullo_epi16(x, x); }
    static void addWidened16(Int x, uint32_t *sums) {
        const Int zero = _mm_setzero_si128();
        store(sums, add32(load(sums), _mm_unpacklo_epi16(x, zero)));
        store(sums + kLanes, add32(load(sums + kLanes), _mm_unpackhi_epi16(x, zero)));
    }
    static void addSquares64(Int x, Int &low, Int &high) {
        const Int zero = _mm_setzero_si128();
        const Int l = _mm_unpacklo_epi32(x, zero), h = _mm_unpackhi_epi32(x, zero);
        low = _mm_add_epi64(low, _mm_mul_epu32(l, l));
        high = _mm_add_epi64(high, _mm_mul_epu32(h, h));
    }
};

}  // namespace

constinit const KernelSet kSse2Kernels = vectorKernels<Sse2>();

}  // namespace orvane::statistics
#endif

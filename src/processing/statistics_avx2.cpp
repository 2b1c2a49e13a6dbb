// Statistics kernels for AVX2: eight 32-bit lanes. Built with -mavx2 and run
// only where the processor has it.
#include "processing/statistics_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orvane::statistics {
namespace {

// Supplies the instruction set that the kernel templates take as V. The widenings from memory keep
// pixel order across the whole register, while the interleavings work inside each 128-bit half;
// pairSlot and wideSlot undo that order, so a change here must keep to it.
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
    static Int zero() { return _mm256_setzero_si256(); }
    static Int add16(Int a, Int b) { return _mm256_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm256_add_epi32(a, b); }
    static Int add64(Int a, Int b) { return _mm256_add_epi64(a, b); }
    static Int flipTop16(Int x) { return _mm256_xor_si256(x, _mm256_set1_epi16(static_cast<short>(0x8000))); }
    // The result holds pixels 0-3 and 8-11 of a step, so pixel 8 lands in slot 4, as pairSlot
    // gives.
    static Int interleaveLow16(Int a, Int b) { return _mm256_unpacklo_epi16(a, b); }
    static Int interleaveHigh16(Int a, Int b) { return _mm256_unpackhi_epi16(a, b); }
    static Int pairSquares(Int x) { return _mm256_madd_epi16(x, x); }
    static Int pairSums(Int x) { return _mm256_madd_epi16(x, _mm256_set1_epi16(1)); }
    // Pairing with zero extends without sign, so a sum of squares of 2^31 stays positive.
    static Int widenLow32(Int x) { return _mm256_unpacklo_epi32(x, zero()); }
    static Int widenHigh32(Int x) { return _mm256_unpackhi_epi32(x, zero()); }
};

}  // namespace

// constinit has the table built at compile time, so no AVX2 code runs at startup to fill it.
constinit const KernelSet kAvx2Kernels = vectorKernels<Avx2>();

}  // namespace orvane::statistics
#endif

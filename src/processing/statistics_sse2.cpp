// Statistics kernels for SSE2, the x86-64 baseline: four 32-bit lanes.
#include "processing/statistics_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orvane::statistics {
namespace {

// Supplies the operations that vectorKernels is instantiated with. Each is a single intrinsic or a
// short fixed sequence, so lane order and overflow behave as SSE2 defines them.
struct Sse2 {
    using Int = __m128i;
    static constexpr size_t kLanes = 4;

    static Int load(const void *p) { return _mm_loadu_si128(static_cast<const Int *>(p)); }
    static void store(void *p, Int v) { _mm_storeu_si128(static_cast<Int *>(p), v); }
    template <uint32_t B>
    static Int widen(const uint8_t *p) {
        // Zero-extends four values of B bytes to 32-bit lanes. It reads exactly 4 x B bytes, so a
        // load of the last four pixels stays inside the buffer.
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
    static Int zero() { return _mm_setzero_si128(); }
    static Int add16(Int a, Int b) { return _mm_add_epi16(a, b); }
    static Int add32(Int a, Int b) { return _mm_add_epi32(a, b); }
    static Int add64(Int a, Int b) { return _mm_add_epi64(a, b); }
    // Flipping the top bit subtracts 32768 from an unsigned value read as signed: 0 becomes -32768
    // and 65535 becomes 32767. _mm_madd_epi16 multiplies signed lanes, so full-range 16-bit values
    // need this shift first.
    static Int flipTop16(Int x) { return _mm_xor_si128(x, _mm_set1_epi16(static_cast<short>(0x8000))); }
    static Int interleaveLow16(Int a, Int b) { return _mm_unpacklo_epi16(a, b); }
    static Int interleaveHigh16(Int a, Int b) { return _mm_unpackhi_epi16(a, b); }
    // Two lanes of -32768 give 2^31, which is right only if the 32-bit result is read as unsigned.
    static Int pairSquares(Int x) { return _mm_madd_epi16(x, x); }
    static Int pairSums(Int x) { return _mm_madd_epi16(x, _mm_set1_epi16(1)); }
    static Int widenLow32(Int x) { return _mm_unpacklo_epi32(x, zero()); }
    static Int widenHigh32(Int x) { return _mm_unpackhi_epi32(x, zero()); }
};

}  // namespace

constinit const KernelSet kSse2Kernels = vectorKernels<Sse2>();

}  // namespace orvane::statistics
#endif

// Correlation lane kernels with 8 lanes: AVX-512F.
#if defined(__x86_64__)
#include <immintrin.h>

#include "processing/correlation_lane_kernels.h"

// GCC 12 takes the deliberately undefined pass-through operand inside the
// AVX-512 conversion intrinsics for an uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace orvane {
namespace {

struct Lane8 {
    static constexpr size_t kWidth = 8;
    typedef double V __attribute__((vector_size(8 * kWidth)));
    static V load16(const uint8_t *p) {
        return V(_mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))));
    }
    static V load8(const uint8_t *p) {
        return V(_mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)))));
    }
    static V load32(const uint8_t *p) {
        return V(_mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
    }
};

}  // namespace

const LaneKernels lanes::kLanes8 = laneKernelsOf<Lane8>();

}  // namespace orvane
#endif

// Correlation lane kernels with 4 lanes: AVX2.
#if defined(__x86_64__)
#include <immintrin.h>

#include "processing/correlation_lane_kernels.h"

namespace orvane {
namespace {

struct Lane4 {
    static constexpr size_t kWidth = 4;
    typedef double V __attribute__((vector_size(8 * kWidth)));
    static V load16(const uint8_t *p) {
        return V(_mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)))));
    }
    static V load8(const uint8_t *p) {
        int32_t word;
        std::memcpy(&word, p, sizeof word);
        return V(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))));
    }
    static V load32(const uint8_t *p) {
        return V(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
    }
};

}  // namespace

const LaneKernels lanes::kLanes4 = laneKernelsOf<Lane4>();

}  // namespace orvane
#endif

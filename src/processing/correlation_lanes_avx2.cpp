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
    // The FFT takes eight pixels at a time, each step on two vectors: two
    // independent chains of additions, and each cache line of a frame read
    // for the traces serves eight pixels.
    struct FftV;
    static void fftLoad16(const uint8_t *p, FftV &out);
    static void fftLoad8(const uint8_t *p, FftV &out);
};

// Eight lanes as two vectors of four, with the arithmetic the FFT uses.
struct Lane4::FftV {
    V low, high;
    [[gnu::always_inline]] friend FftV operator+(const FftV &a, const FftV &b) { return {a.low + b.low, a.high + b.high}; }
    [[gnu::always_inline]] friend FftV operator-(const FftV &a, const FftV &b) { return {a.low - b.low, a.high - b.high}; }
    [[gnu::always_inline]] friend FftV operator*(const FftV &a, const FftV &b) { return {a.low * b.low, a.high * b.high}; }
    [[gnu::always_inline]] friend FftV operator*(double a, const FftV &b) { return {a * b.low, a * b.high}; }
    [[gnu::always_inline]] friend FftV operator*(const FftV &a, double b) { return {a.low * b, a.high * b}; }
    [[gnu::always_inline]] friend FftV operator-(const FftV &a) { return {-a.low, -a.high}; }
    [[gnu::always_inline]] FftV &operator+=(const FftV &b) {
        low += b.low;
        high += b.high;
        return *this;
    }
};

void Lane4::fftLoad16(const uint8_t *p, FftV &out) {
    const __m256i values = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    out = {V(_mm256_cvtepi32_pd(_mm256_castsi256_si128(values))), V(_mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1)))};
}

void Lane4::fftLoad8(const uint8_t *p, FftV &out) {
    const __m256i values = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    out = {V(_mm256_cvtepi32_pd(_mm256_castsi256_si128(values))), V(_mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1)))};
}

}  // namespace

const LaneKernels lanes::kLanes4 = laneKernelsOf<Lane4>();

}  // namespace orvane
#endif

// Reorder kernels for AVX2: 64 bytes at a time.
#include "acquisition/pixel_reorder_kernels.h"

#if defined(__x86_64__)
namespace orvane::reorder {
namespace {

inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <bool Streamed>
inline void store32(uint8_t *p, __m256i v) {
    if constexpr (Streamed) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);  // 32-byte aligned
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
}

// 32 bytes split in each 128-bit lane by `control`, then the four 8-byte
// pieces put in order: even low, even high, odd low, odd high.
inline __m256i avx2Split(__m256i v, __m256i control) {
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, control), _MM_SHUFFLE(3, 1, 2, 0));
}

// 64 bytes into 32 even and 32 odd bytes (of units of either width).
template <bool Streamed>
inline void avx2Split64(const uint8_t *w, __m256i control, uint8_t *even, uint8_t *odd) {
    const __m256i s0 = avx2Split(load32(w), control);
    const __m256i s1 = avx2Split(load32(w + 32), control);
    store32<Streamed>(even, _mm256_permute2x128_si256(s0, s1, 0x20));
    store32<Streamed>(odd, _mm256_permute2x128_si256(s0, s1, 0x31));
}

inline __m256i avx2ByteSplit() {
    return _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                            0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}
inline __m256i avx2WordSplit() {
    return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                            0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

template <bool Streamed>
void avx2FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m256i control = avx2ByteSplit();
    // Two blocks per step (N is a multiple of 128 for the full and half array).
    uint32_t q = 0;
    for (; q + 2 <= n / kBlockUnits; q += 2) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels;
        uint8_t *odd = out + mirroredRowOffset(n, q, 1);
        avx2Split64<Streamed>(w, control, even, odd);
        avx2Split64<Streamed>(w + kBlockUnits, control, even + kRowPixels, odd - kRowPixels);
    }
    if (q < n / kBlockUnits) {
        avx2Split64<Streamed>(wire + static_cast<size_t>(q) * kBlockUnits, control, out + static_cast<size_t>(q) * kRowPixels,
                    out + mirroredRowOffset(n, q, 1));
    }
}

template <bool Streamed>
void avx2FullImage16(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m256i control = avx2WordSplit();
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits * 2;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels * 2;
        uint8_t *odd = out + mirroredRowOffset(n, q, 2);
        avx2Split64<Streamed>(w, control, even, odd);
        avx2Split64<Streamed>(w + 64, control, even + 32, odd + 32);
    }
}

// The 32 first units of the 32 unit pairs in 64 wire bytes: the second
// unit of every pair masked off, the rest packed (unsigned saturation leaves
// them as they are) and the 8-byte pieces put back in order.
inline __m256i avx2EvenBytes(const uint8_t *w) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(load32(w), low), _mm256_and_si256(load32(w + 32), low));
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}
inline __m256i avx2EvenWords(const uint8_t *w) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(load32(w), low), _mm256_and_si256(load32(w + 32), low));
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

template <bool Streamed>
void avx2EvenUnits8(const uint8_t *wire, uint8_t *out, size_t units) {
    size_t i = 0;
    for (; i + 32 <= units; i += 32) store32<Streamed>(out + i, avx2EvenBytes(wire + 2 * i));
    plainEvenUnits<1>(wire + 2 * i, out + i, units - i);
}

template <bool Streamed>
void avx2EvenUnits16(const uint8_t *wire, uint8_t *out, size_t units) {
    size_t i = 0;
    for (; i + 16 <= units; i += 16) store32<Streamed>(out + 2 * i, avx2EvenWords(wire + 4 * i));
    plainEvenUnits<2>(wire + 4 * i, out + 2 * i, units - i);
}

void avx2StreamedShiftedUnits16(const uint8_t *wire, uint8_t *out, size_t bytes) {
    // Bytes 0 and 3 of every 4 to the low 8 bytes of each 128-bit lane.
    const __m256i control = _mm256_setr_epi8(0, 3, 4, 7, 8, 11, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             0, 3, 4, 7, 8, 11, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    for (size_t i = 0; i < bytes; i += 32) {
        const __m256i s0 = _mm256_shuffle_epi8(load32(wire + 2 * i), control);
        const __m256i s1 = _mm256_shuffle_epi8(load32(wire + 2 * i + 32), control);
        store32<true>(out + i, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(s0, s1), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

void avx2StreamLines(uint8_t *destination, const uint8_t *scratch, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(destination + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(scratch + i)));
    }
}

}  // namespace

constinit const KernelSet kAvx2Kernels{
    avx2FullImage8<false>, avx2FullImage16<false>, avx2EvenUnits8<false>, avx2EvenUnits16<false>, avx2StreamLines,
    avx2FullImage8<true>,  avx2FullImage16<true>,  avx2EvenUnits8<true>,  avx2EvenUnits16<true>,
    avx2StreamedShiftedUnits16};

}  // namespace orvane::reorder
#endif

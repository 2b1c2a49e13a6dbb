// Reorder kernels for SSE2, the x86-64 baseline: packs split 32 bytes into
// their even and odd units.
#include "acquisition/pixel_reorder_kernels.h"

#if defined(__x86_64__)
namespace orvane::reorder {
namespace {

// Even and odd bytes of 32 bytes, as 16 bytes each.
inline __m128i sse2EvenBytes(__m128i a, __m128i b) {
    // The pack reads its words as signed and clamps them to 0..255, so the odd byte in each high
    // half has to be cleared first: 0x0180 would otherwise come out as 0xFF instead of 0x80.
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
inline __m128i sse2OddBytes(__m128i a, __m128i b) {
    // The logical shift fills with zeros, so every word is already within 0..255; an arithmetic
    // shift would make 0x8000 negative and the pack would turn it into 0.
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
// Even and odd words of 16 words: sign-extended first, so that the signed
// saturation of the pack leaves every value as it was.
inline __m128i sse2EvenWords(__m128i a, __m128i b) {
    // 0xFFFF becomes -1 and packs back to 0xFFFF; zero-extended it would be 65535 and clamp to
    // 0x7FFF.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
inline __m128i sse2OddWords(__m128i a, __m128i b) {
    // One shift is enough here, as the odd word already has its sign bit at the top of the 32
    // bits.
    return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

template <bool Streamed>
void sse2FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
    // Only whole blocks are taken: units left over after the last one are neither read nor
    // written.
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels;
        uint8_t *odd = out + mirroredRowOffset(n, q, 1);
        const __m128i a0 = load16(w), a1 = load16(w + 16), a2 = load16(w + 32), a3 = load16(w + 48);
        store16<Streamed>(even, sse2EvenBytes(a0, a1));
        store16<Streamed>(even + 16, sse2EvenBytes(a2, a3));
        store16<Streamed>(odd, sse2OddBytes(a0, a1));
        store16<Streamed>(odd + 16, sse2OddBytes(a2, a3));
    }
}

template <bool Streamed>
void sse2FullImage16(const uint8_t *wire, uint8_t *out, uint32_t n) {
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits * 2;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels * 2;
        uint8_t *odd = out + mirroredRowOffset(n, q, 2);
        // Four passes of 32 wire bytes give each of the two rows 64 bytes, which is 32 words.
        for (int k = 0; k < 4; ++k) {
            const __m128i a = load16(w + 32 * k), b = load16(w + 32 * k + 16);
            store16<Streamed>(even + 16 * k, sse2EvenWords(a, b));
            store16<Streamed>(odd + 16 * k, sse2OddWords(a, b));
        }
    }
}

template <bool Streamed>
void sse2EvenUnits8(const uint8_t *wire, uint8_t *out, size_t units) {
    size_t i = 0;
    // With units = 40 this runs at i = 0 and 16, and the plain routine takes the last 8 units from
    // wire + 64 to out + 32.
    for (; i + 16 <= units; i += 16) store16<Streamed>(out + i, sse2EvenBytes(load16(wire + 2 * i), load16(wire + 2 * i + 16)));
    plainEvenUnits<1>(wire + 2 * i, out + i, units - i);
}

template <bool Streamed>
void sse2EvenUnits16(const uint8_t *wire, uint8_t *out, size_t units) {
    size_t i = 0;
    for (; i + 8 <= units; i += 8) {
        store16<Streamed>(out + 2 * i, sse2EvenWords(load16(wire + 4 * i), load16(wire + 4 * i + 16)));
    }
    plainEvenUnits<2>(wire + 4 * i, out + 2 * i, units - i);
}

}  // namespace

// The entries are positional: plain stores first, then the streamed variants. The last slot is
// null, where the SSSE3 set has its shifted-units kernel.
constinit const KernelSet kSse2Kernels{
    sse2FullImage8<false>, sse2FullImage16<false>, sse2EvenUnits8<false>, sse2EvenUnits16<false>, sse2StreamLines,
    sse2FullImage8<true>,  sse2FullImage16<true>,  sse2EvenUnits8<true>,  sse2EvenUnits16<true>,
    nullptr};

}  // namespace orvane::reorder
#endif

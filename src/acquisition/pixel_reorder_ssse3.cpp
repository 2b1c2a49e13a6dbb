// Reorder kernels for SSSE3: one byte shuffle splits 16 bytes into their even
// and odd halves.
#include "acquisition/pixel_reorder_kernels.h"

#if defined(__x86_64__)
namespace orvane::reorder {
namespace {

inline __m128i ssse3ByteSplit() {
    // Indices run from the lowest result byte up, so the even bytes fill the low 8 bytes and the
    // odd bytes the high 8.
    return _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}
inline __m128i ssse3WordSplit() {
    // The two bytes of a word move as a pair, in their wire order, so the value of each word is
    // kept.
    return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

// 32 bytes split by `control`: the even halves joined, and the odd halves.
template <bool Streamed>
inline void ssse3Split(const uint8_t *w, __m128i control, uint8_t *even, uint8_t *odd) {
    const __m128i s0 = _mm_shuffle_epi8(load16(w), control);
    const __m128i s1 = _mm_shuffle_epi8(load16(w + 16), control);
    // The low halves hold wire bytes 0, 2 .. 14 and 16, 18 .. 30 under the byte control, so
    // joining them keeps the even bytes in wire order; the high halves do the same for the odd
    // ones.
    store16<Streamed>(even, _mm_unpacklo_epi64(s0, s1));
    store16<Streamed>(odd, _mm_unpackhi_epi64(s0, s1));
}

template <bool Streamed>
void ssse3FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m128i control = ssse3ByteSplit();
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels;
        uint8_t *odd = out + mirroredRowOffset(n, q, 1);
        ssse3Split<Streamed>(w, control, even, odd);
        ssse3Split<Streamed>(w + 32, control, even + 16, odd + 16);
    }
}

template <bool Streamed>
void ssse3FullImage16(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m128i control = ssse3WordSplit();
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits * 2;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels * 2;
        uint8_t *odd = out + mirroredRowOffset(n, q, 2);
        // Each call takes 32 wire bytes and adds 16 bytes, or 8 words, to both rows.
        for (int k = 0; k < 4; ++k) ssse3Split<Streamed>(w + 32 * k, control, even + 16 * k, odd + 16 * k);
    }
}

template <bool Streamed>
void ssse3EvenUnits8(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m128i control = ssse3ByteSplit();
    size_t i = 0;
    for (; i + 16 <= units; i += 16) {
        const __m128i s0 = _mm_shuffle_epi8(load16(wire + 2 * i), control);
        const __m128i s1 = _mm_shuffle_epi8(load16(wire + 2 * i + 16), control);
        // The high halves hold the odd bytes, which are dropped here; ssse3Split would need a
        // second destination for them.
        store16<Streamed>(out + i, _mm_unpacklo_epi64(s0, s1));
    }
    plainEvenUnits<1>(wire + 2 * i, out + i, units - i);
}

template <bool Streamed>
void ssse3EvenUnits16(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m128i control = ssse3WordSplit();
    size_t i = 0;
    // Here i counts output words: units = 20 gives passes at 0 and 8, leaving 4 units for the
    // plain routine.
    for (; i + 8 <= units; i += 8) {
        const __m128i s0 = _mm_shuffle_epi8(load16(wire + 4 * i), control);
        const __m128i s1 = _mm_shuffle_epi8(load16(wire + 4 * i + 16), control);
        store16<Streamed>(out + 2 * i, _mm_unpacklo_epi64(s0, s1));
    }
    plainEvenUnits<2>(wire + 4 * i, out + 2 * i, units - i);
}

// Keeps every other word when the kept words straddle the 4-byte groups: wire bytes 3 and 4 form
// one, 7 and 8 the next, and 15 pairs with 16 from the following load. Byte 0 is the second half
// of a word begun just before `wire`.
void ssse3StreamedShiftedUnits16(const uint8_t *wire, uint8_t *out, size_t bytes) {
    // Each 16 wire bytes give 8 output bytes: 0, 3, 4, 7, 8, 11, 12, 15.
    const __m128i control = _mm_setr_epi8(0, 3, 4, 7, 8, 11, 12, 15, 1, 2, 5, 6, 9, 10, 13, 14);
    // `bytes` counts output and has to be a multiple of 16, as no tail loop follows: 20 would
    // still run two passes, reading 64 bytes and writing 32.
    for (size_t i = 0; i < bytes; i += 16) {
        const __m128i s0 = _mm_shuffle_epi8(load16(wire + 2 * i), control);
        const __m128i s1 = _mm_shuffle_epi8(load16(wire + 2 * i + 16), control);
        store16<true>(out + i, _mm_unpacklo_epi64(s0, s1));
    }
}

}  // namespace

// Same slot order as the SSE2 set, whose line-streaming routine is reused in the fifth slot.
constinit const KernelSet kSsse3Kernels{
    ssse3FullImage8<false>, ssse3FullImage16<false>, ssse3EvenUnits8<false>, ssse3EvenUnits16<false>, sse2StreamLines,
    ssse3FullImage8<true>,  ssse3FullImage16<true>,  ssse3EvenUnits8<true>,  ssse3EvenUnits16<true>,
    ssse3StreamedShiftedUnits16};

}  // namespace orvane::reorder
#endif

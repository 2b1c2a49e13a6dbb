#include "acquisition/pixel_reorder.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

constexpr uint32_t kBlockUnits = 2 * kRowPixels;  // one block of the wire: two rows

// One image of N units (N a multiple of 64) into row order, or `units` units
// taken from every other unit of the wire.
using FullImageKernel = void (*)(const uint8_t *wire, uint8_t *out, uint32_t pixelCount);
using EvenUnitsKernel = void (*)(const uint8_t *wire, uint8_t *out, size_t units);
// Whole 64-byte lines from an aligned scratch to an aligned destination with
// non-temporal stores.
using LineStreamKernel = void (*)(uint8_t *destination, const uint8_t *scratch, size_t bytes);

struct KernelSet {
    FullImageKernel fullImage8;
    FullImageKernel fullImage16;
    EvenUnitsKernel evenUnits8;
    EvenUnitsKernel evenUnits16;
    LineStreamKernel streamLines;  // null: write the output directly
    // The same kernels with non-temporal stores straight from the registers,
    // for an output that starts on a 64-byte line (null: none).
    FullImageKernel streamedFullImage8;
    FullImageKernel streamedFullImage16;
    EvenUnitsKernel streamedEvenUnits8;
    EvenUnitsKernel streamedEvenUnits16;
};

// ---- Plain: the index formula, unit by unit ---------------------------------

template <uint32_t P>
void plainFullImage(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const uint32_t half = n / 2;
    const uint32_t rows = n / kBlockUnits;
    for (uint32_t i = 0; i < half; ++i) std::memcpy(out + P * i, wire + P * 2 * i, P);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t m = 0; m < kRowPixels; ++m) {
            std::memcpy(out + P * (half + kRowPixels * r + m), wire + P * (n - 63 + 2 * m - kBlockUnits * r), P);
        }
    }
}

template <uint32_t P>
void plainEvenUnits(const uint8_t *wire, uint8_t *out, size_t units) {
    for (size_t i = 0; i < units; ++i) std::memcpy(out + P * i, wire + P * 2 * i, P);
}

constexpr KernelSet kPlain{plainFullImage<1>, plainFullImage<2>, plainEvenUnits<1>, plainEvenUnits<2>, nullptr,
                           nullptr,           nullptr,           nullptr,           nullptr};

#if defined(__x86_64__)

// The row a block's odd units go to, as a byte offset into the image.
inline size_t mirroredRowOffset(uint32_t n, uint32_t block, uint32_t bytesPerPixel) {
    return static_cast<size_t>(n / kRowPixels - 1 - block) * kRowPixels * bytesPerPixel;
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Streamed: a non-temporal store, which needs a 16-byte aligned address.
template <bool Streamed>
inline void store16(uint8_t *p, __m128i v) {
    if constexpr (Streamed) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(p), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
}

// ---- SSE2 (every x86-64 processor) ------------------------------------------

// Even and odd bytes of 32 bytes, as 16 bytes each.
inline __m128i sse2EvenBytes(__m128i a, __m128i b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
inline __m128i sse2OddBytes(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
// Even and odd words of 16 words: sign-extended first, so that the signed
// saturation of the pack leaves every value as it was.
inline __m128i sse2EvenWords(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
inline __m128i sse2OddWords(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

template <bool Streamed>
void sse2FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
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

void sse2StreamLines(uint8_t *destination, const uint8_t *scratch, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(destination + i),
                         _mm_load_si128(reinterpret_cast<const __m128i *>(scratch + i)));
    }
}

constexpr KernelSet kSse2{sse2FullImage8<false>, sse2FullImage16<false>, sse2EvenUnits8<false>,
                          sse2EvenUnits16<false>, sse2StreamLines,         sse2FullImage8<true>,
                          sse2FullImage16<true>,  sse2EvenUnits8<true>,    sse2EvenUnits16<true>};

// ---- SSSE3: one byte shuffle splits 16 bytes into even and odd halves -------

[[gnu::target("ssse3")]] inline __m128i ssse3ByteSplit() {
    return _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}
[[gnu::target("ssse3")]] inline __m128i ssse3WordSplit() {
    return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

// 32 bytes split by `control`: the even halves joined, and the odd halves.
template <bool Streamed>
[[gnu::target("ssse3")]] inline void ssse3Split(const uint8_t *w, __m128i control, uint8_t *even, uint8_t *odd) {
    const __m128i s0 = _mm_shuffle_epi8(load16(w), control);
    const __m128i s1 = _mm_shuffle_epi8(load16(w + 16), control);
    store16<Streamed>(even, _mm_unpacklo_epi64(s0, s1));
    store16<Streamed>(odd, _mm_unpackhi_epi64(s0, s1));
}

template <bool Streamed>
[[gnu::target("ssse3")]] void ssse3FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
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
[[gnu::target("ssse3")]] void ssse3FullImage16(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m128i control = ssse3WordSplit();
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits * 2;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels * 2;
        uint8_t *odd = out + mirroredRowOffset(n, q, 2);
        for (int k = 0; k < 4; ++k) ssse3Split<Streamed>(w + 32 * k, control, even + 16 * k, odd + 16 * k);
    }
}

template <bool Streamed>
[[gnu::target("ssse3")]] void ssse3EvenUnits8(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m128i control = ssse3ByteSplit();
    size_t i = 0;
    for (; i + 16 <= units; i += 16) {
        const __m128i s0 = _mm_shuffle_epi8(load16(wire + 2 * i), control);
        const __m128i s1 = _mm_shuffle_epi8(load16(wire + 2 * i + 16), control);
        store16<Streamed>(out + i, _mm_unpacklo_epi64(s0, s1));
    }
    plainEvenUnits<1>(wire + 2 * i, out + i, units - i);
}

template <bool Streamed>
[[gnu::target("ssse3")]] void ssse3EvenUnits16(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m128i control = ssse3WordSplit();
    size_t i = 0;
    for (; i + 8 <= units; i += 8) {
        const __m128i s0 = _mm_shuffle_epi8(load16(wire + 4 * i), control);
        const __m128i s1 = _mm_shuffle_epi8(load16(wire + 4 * i + 16), control);
        store16<Streamed>(out + 2 * i, _mm_unpacklo_epi64(s0, s1));
    }
    plainEvenUnits<2>(wire + 4 * i, out + 2 * i, units - i);
}

constexpr KernelSet kSsse3{ssse3FullImage8<false>, ssse3FullImage16<false>, ssse3EvenUnits8<false>,
                           ssse3EvenUnits16<false>, sse2StreamLines,          ssse3FullImage8<true>,
                           ssse3FullImage16<true>,  ssse3EvenUnits8<true>,    ssse3EvenUnits16<true>};

// ---- AVX2: 64 bytes at a time -----------------------------------------------

[[gnu::target("avx2")]] inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <bool Streamed>
[[gnu::target("avx2")]] inline void store32(uint8_t *p, __m256i v) {
    if constexpr (Streamed) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v);  // 32-byte aligned
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
}

// 32 bytes split in each 128-bit lane by `control`, then the four 8-byte
// pieces put in order: even low, even high, odd low, odd high.
[[gnu::target("avx2")]] inline __m256i avx2Split(__m256i v, __m256i control) {
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, control), _MM_SHUFFLE(3, 1, 2, 0));
}

// 64 bytes into 32 even and 32 odd bytes (of units of either width).
template <bool Streamed>
[[gnu::target("avx2")]] inline void avx2Split64(const uint8_t *w, __m256i control, uint8_t *even, uint8_t *odd) {
    const __m256i s0 = avx2Split(load32(w), control);
    const __m256i s1 = avx2Split(load32(w + 32), control);
    store32<Streamed>(even, _mm256_permute2x128_si256(s0, s1, 0x20));
    store32<Streamed>(odd, _mm256_permute2x128_si256(s0, s1, 0x31));
}

[[gnu::target("avx2")]] inline __m256i avx2ByteSplit() {
    return _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                            0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}
[[gnu::target("avx2")]] inline __m256i avx2WordSplit() {
    return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                            0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

template <bool Streamed>
[[gnu::target("avx2")]] void avx2FullImage8(const uint8_t *wire, uint8_t *out, uint32_t n) {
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
[[gnu::target("avx2")]] void avx2FullImage16(const uint8_t *wire, uint8_t *out, uint32_t n) {
    const __m256i control = avx2WordSplit();
    for (uint32_t q = 0; q < n / kBlockUnits; ++q) {
        const uint8_t *w = wire + static_cast<size_t>(q) * kBlockUnits * 2;
        uint8_t *even = out + static_cast<size_t>(q) * kRowPixels * 2;
        uint8_t *odd = out + mirroredRowOffset(n, q, 2);
        avx2Split64<Streamed>(w, control, even, odd);
        avx2Split64<Streamed>(w + 64, control, even + 32, odd + 32);
    }
}

[[gnu::target("avx2")]] inline __m256i avx2EvenHalf(const uint8_t *w, __m256i control) {
    return _mm256_permute2x128_si256(avx2Split(load32(w), control), avx2Split(load32(w + 32), control), 0x20);
}

template <bool Streamed>
[[gnu::target("avx2")]] void avx2EvenUnits8(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m256i control = avx2ByteSplit();
    size_t i = 0;
    for (; i + 32 <= units; i += 32) store32<Streamed>(out + i, avx2EvenHalf(wire + 2 * i, control));
    plainEvenUnits<1>(wire + 2 * i, out + i, units - i);
}

template <bool Streamed>
[[gnu::target("avx2")]] void avx2EvenUnits16(const uint8_t *wire, uint8_t *out, size_t units) {
    const __m256i control = avx2WordSplit();
    size_t i = 0;
    for (; i + 16 <= units; i += 16) store32<Streamed>(out + 2 * i, avx2EvenHalf(wire + 4 * i, control));
    plainEvenUnits<2>(wire + 4 * i, out + 2 * i, units - i);
}

[[gnu::target("avx2")]] void avx2StreamLines(uint8_t *destination, const uint8_t *scratch, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(destination + i),
                            _mm256_load_si256(reinterpret_cast<const __m256i *>(scratch + i)));
    }
}

constexpr KernelSet kAvx2{avx2FullImage8<false>, avx2FullImage16<false>, avx2EvenUnits8<false>,
                          avx2EvenUnits16<false>, avx2StreamLines,         avx2FullImage8<true>,
                          avx2FullImage16<true>,  avx2EvenUnits8<true>,    avx2EvenUnits16<true>};

// ---- Output through non-temporal stores ---------------------------------------

// Collects output in a cache-resident scratch and moves it to the destination
// in whole 64-byte lines with non-temporal stores, so that a large output is
// written without first reading every destination line into the cache. The
// partial lines at both ends of the destination get ordinary stores, which
// leave the bytes around them untouched.
class LineStreamer {
  public:
    static constexpr size_t kCapacity = 8192;  // bytes a producer may put in one go
    static constexpr size_t kLine = 64;

    LineStreamer(uint8_t *destination, LineStreamKernel streamLines)
        : streamLines_(streamLines),
          line_(reinterpret_cast<uintptr_t>(destination) & ~(kLine - 1)),
          pending_(reinterpret_cast<uintptr_t>(destination) & (kLine - 1)),
          headGap_(pending_) {}
    LineStreamer(const LineStreamer &) = delete;
    LineStreamer &operator=(const LineStreamer &) = delete;

    uint8_t *space() { return scratch_.data() + pending_; }

    void commit(size_t bytes) {
        pending_ += bytes;
        const size_t full = pending_ & ~(kLine - 1);
        if (full == 0) return;
        size_t i = 0;
        if (headGap_ > 0) {
            std::memcpy(destination(headGap_), scratch_.data() + headGap_, kLine - headGap_);
            headGap_ = 0;
            i = kLine;
        }
        streamLines_(destination(i), scratch_.data() + i, full - i);
        std::memmove(scratch_.data(), scratch_.data() + full, pending_ - full);
        line_ += full;
        pending_ -= full;
    }

    void finish() {
        if (pending_ > headGap_) {
            std::memcpy(destination(headGap_), scratch_.data() + headGap_, pending_ - headGap_);
        }
        pending_ = headGap_;
        _mm_sfence();  // the streamed lines are visible before the caller reads them
    }

  private:
    uint8_t *destination(size_t offset) const { return reinterpret_cast<uint8_t *>(line_ + offset); }

    alignas(kLine) std::array<uint8_t, kCapacity + kLine> scratch_;
    LineStreamKernel streamLines_;
    uintptr_t line_;   // destination address of scratch_[0], a line boundary
    size_t pending_;   // bytes in the scratch, the head gap included
    size_t headGap_;   // leading bytes of the first line that are not ours
};

#else
constexpr KernelSet kSse2 = kPlain;
constexpr KernelSet kSsse3 = kPlain;
constexpr KernelSet kAvx2 = kPlain;
#endif

const KernelSet &kernels(ReorderPath path) {
    if (!reorderPathAvailable(path)) return kPlain;
    switch (path) {
        case ReorderPath::Sse2: return kSse2;
        case ReorderPath::Ssse3: return kSsse3;
        case ReorderPath::Avx2: return kAvx2;
        case ReorderPath::Plain: break;
    }
    return kPlain;
}

bool onLineBoundary(const uint8_t *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

ReorderPath detectFastestPath() {
    for (ReorderPath path : {ReorderPath::Avx2, ReorderPath::Ssse3, ReorderPath::Sse2}) {
        if (reorderPathAvailable(path)) return path;
    }
    return ReorderPath::Plain;
}

}  // namespace

bool reorderPathAvailable(ReorderPath path) {
#if defined(__x86_64__)
    switch (path) {
        case ReorderPath::Plain: return true;
        case ReorderPath::Sse2: return true;  // part of the x86-64 baseline
        case ReorderPath::Ssse3: return __builtin_cpu_supports("ssse3") != 0;
        case ReorderPath::Avx2: return __builtin_cpu_supports("avx2") != 0;
    }
    return false;
#else
    return path == ReorderPath::Plain;
#endif
}

ReorderPath fastestReorderPath() {
    static const ReorderPath fastest = detectFastestPath();
    return fastest;
}

const char *reorderPathName(ReorderPath path) {
    constexpr std::array<const char *, 4> kNames = {"plain", "sse2", "ssse3", "avx2"};
    return kNames[static_cast<size_t>(path)];
}

uint32_t reorderFullArray(std::span<const uint8_t> wire, std::span<uint8_t> out, ImageLayout layout,
                          ReorderPath path) {
    const uint32_t n = layout.pixelCount;
    const uint32_t p = layout.bytesPerPixel;
    if (n == 0 || n % kBlockUnits != 0 || (p != 1 && p != 2)) return 0;
    const size_t imageBytes = static_cast<size_t>(n) * p;
    const size_t images = std::min(wire.size(), out.size()) / imageBytes;
    const FullImageKernel kernel = p == 2 ? kernels(path).fullImage16 : kernels(path).fullImage8;
#if defined(__x86_64__)
    // Whole images are whole 64-byte lines (N is a multiple of 64): from an
    // output on a line boundary every row goes out straight from the registers.
    const FullImageKernel streamed = p == 2 ? kernels(path).streamedFullImage16 : kernels(path).streamedFullImage8;
    if (streamed != nullptr && images > 0 && onLineBoundary(out.data())) {
        for (size_t k = 0; k < images; ++k) streamed(wire.data() + k * imageBytes, out.data() + k * imageBytes, n);
        _mm_sfence();  // the streamed lines are visible before the caller reads them
        return static_cast<uint32_t>(images);
    }
    const LineStreamKernel streamLines = kernels(path).streamLines;
    if (streamLines != nullptr && images > 0 && imageBytes <= LineStreamer::kCapacity) {
        LineStreamer streamer(out.data(), streamLines);
        const size_t perBatch = LineStreamer::kCapacity / imageBytes;
        for (size_t k = 0; k < images; k += perBatch) {
            const size_t batch = std::min(perBatch, images - k);
            for (size_t b = 0; b < batch; ++b) {
                kernel(wire.data() + (k + b) * imageBytes, streamer.space() + b * imageBytes, n);
            }
            streamer.commit(batch * imageBytes);
        }
        streamer.finish();
        return static_cast<uint32_t>(images);
    }
#endif
    for (size_t k = 0; k < images; ++k) kernel(wire.data() + k * imageBytes, out.data() + k * imageBytes, n);
    return static_cast<uint32_t>(images);
}

uint32_t reorderSubArray(std::span<const uint8_t> wire, std::span<uint8_t> out, ImageLayout layout,
                         ReorderPath path) {
    const uint32_t n = layout.pixelCount;
    const uint32_t p = layout.bytesPerPixel;
    if (n == 0 || (p != 1 && p != 2)) return 0;
    // Pixels arrive in row order, one image after the other, so a transfer
    // is one run of unit pairs: every whole pair is kept, also those of an
    // image that the transfer ends inside (8 MiB is a whole number of images
    // only when N is a power of two); the next transfer goes on from there.
    const size_t units = std::min(wire.size() / (2 * static_cast<size_t>(p)), out.size() / p);
    const uint32_t images = static_cast<uint32_t>(units / n);
    const EvenUnitsKernel kernel = p == 2 ? kernels(path).evenUnits16 : kernels(path).evenUnits8;
#if defined(__x86_64__)
    const EvenUnitsKernel streamed = p == 2 ? kernels(path).streamedEvenUnits16 : kernels(path).streamedEvenUnits8;
    if (streamed != nullptr && units > 0 && onLineBoundary(out.data())) {
        streamed(wire.data(), out.data(), units);
        _mm_sfence();
        return images;
    }
    const LineStreamKernel streamLines = kernels(path).streamLines;
    if (streamLines != nullptr && units > 0) {
        LineStreamer streamer(out.data(), streamLines);
        const size_t perBatch = LineStreamer::kCapacity / p;
        for (size_t u = 0; u < units; u += perBatch) {
            const size_t batch = std::min(perBatch, units - u);
            kernel(wire.data() + 2 * u * p, streamer.space(), batch);
            streamer.commit(batch * p);
        }
        streamer.finish();
        return images;
    }
#endif
    kernel(wire.data(), out.data(), units);
    return images;
}

void reorderLiveFrame(std::span<const uint8_t> staging, std::span<uint8_t> out, uint32_t pixelCount,
                      uint32_t counterCount, bool sixteenBit, ReorderPath path) {
    const ImageLayout layout{pixelCount, 2};
    const size_t imageBytes = static_cast<size_t>(pixelCount) * 2;
    size_t written = 0;
    if (pixelCount >= kHalfArrayPixels) {
        const size_t bytes = std::min<size_t>(imageBytes * counterCount, std::min(staging.size(), out.size()));
        written = reorderFullArray(staging.first(bytes), out.first(bytes), layout, path) * imageBytes;
    } else if (counterCount >= 1) {
        // Sub-arrays have one counter: one image of 4 N wire bytes.
        const size_t wireBytes = std::min(2 * imageBytes, staging.size());
        const size_t outBytes = std::min(imageBytes, out.size());
        written = reorderSubArray(staging.first(wireBytes), out.first(outBytes), layout, path) * imageBytes;
    }
    if (!sixteenBit) {
        for (size_t i = 1; i < written; i += 2) out[i] = 0;
    }
}

}  // namespace orvane

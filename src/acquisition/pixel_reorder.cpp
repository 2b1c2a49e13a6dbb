#include "acquisition/pixel_reorder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "acquisition/pixel_reorder_kernels.h"

namespace orvane {
namespace {

using reorder::EvenUnitsKernel;
using reorder::kBlockUnits;
using reorder::FullImageKernel;
using reorder::KernelSet;
using reorder::LineStreamKernel;

constexpr KernelSet kPlain{reorder::plainFullImage<1>, reorder::plainFullImage<2>, reorder::plainEvenUnits<1>,
                           reorder::plainEvenUnits<2>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

#if defined(__x86_64__)
constexpr KernelTable<KernelSet> kTable{&kPlain, &reorder::kSse2Kernels, &reorder::kSsse3Kernels,
                                        &reorder::kAvx2Kernels, nullptr};

// ---- Output through non-temporal stores ---------------------------------------

// Collects output in a cache-resident scratch and moves it to the destination
// in whole 64-byte lines with non-temporal stores, so that a large output is
// written without first reading every destination line into the cache. The
// partial lines at both ends of the destination get ordinary stores, which
// leave the bytes around them untouched. The producer always writes at a
// line of the scratch (its stores never straddle two lines); the bytes a
// line of the destination still waits for sit just before it, and the
// streaming loads them from wherever they fall.
class LineStreamer {
  public:
    // Bytes a producer may put in one go: one full-array 16-bit image. A
    // small scratch stays in L1 beside the wire it reads (8 KiB measured
    // slower, 16 KiB slower still).
    static constexpr size_t kCapacity = 4096;
    static constexpr size_t kLine = 64;

    LineStreamer(uint8_t *destination, LineStreamKernel streamLines)
        : streamLines_(streamLines), next_(destination) {}
    LineStreamer(const LineStreamer &) = delete;
    LineStreamer &operator=(const LineStreamer &) = delete;

    uint8_t *space() { return scratch_.data() + kLine; }

    void commit(size_t bytes) {
        const uint8_t *from = scratch_.data() + begin_;
        size_t pending = kLine - begin_ + bytes;
        // Up to the destination's first line boundary: ordinary stores.
        const size_t head = std::min(pending, (kLine - reinterpret_cast<uintptr_t>(next_) % kLine) % kLine);
        std::memcpy(next_, from, head);
        next_ += head;
        from += head;
        pending -= head;
        const size_t lines = pending / kLine * kLine;
        streamLines_(next_, from, lines);
        next_ += lines;
        pending -= lines;
        // The rest waits just before the producer's next line.
        begin_ = kLine - pending;
        std::memmove(scratch_.data() + begin_, from + lines, pending);
    }

    void finish() {
        std::memcpy(next_, scratch_.data() + begin_, kLine - begin_);
        begin_ = kLine;
        _mm_sfence();  // the streamed lines are visible before the caller reads them
    }

  private:
    alignas(kLine) std::array<uint8_t, kLine + kCapacity> scratch_;
    LineStreamKernel streamLines_;
    uint8_t *next_;         // the first destination byte not yet written
    size_t begin_ = kLine;  // where in the scratch the bytes not yet written start
};

#else
constexpr KernelTable<KernelSet> kTable{&kPlain, nullptr, nullptr, nullptr, nullptr};
#endif

const KernelSet &kernels(InstructionSet path) { return kernelsFor(kTable, path); }

bool onLineBoundary(const uint8_t *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// Bytes from p to the next 64-byte line boundary (0 on one).
size_t toLineBoundary(const uint8_t *p) { return (64 - reinterpret_cast<uintptr_t>(p) % 64) % 64; }

// Output bytes [from, to) of a sub-array, byte by byte: byte j is byte j % P
// of unit j / P, the first of its pair.
template <uint32_t P>
void evenUnitBytes(const uint8_t *wire, uint8_t *out, size_t from, size_t to) {
    for (size_t j = from; j < to; ++j) out[j] = wire[2 * P * (j / P) + j % P];
}

}  // namespace

InstructionSet reorderKernelSet(InstructionSet wanted) { return kernelSetFor(kTable, wanted); }

uint32_t reorderFullArray(std::span<const uint8_t> wire, std::span<uint8_t> out, ImageLayout layout,
                          InstructionSet path) {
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
                         InstructionSet path) {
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
    // Up to the output's first line boundary ordinary stores, from there on
    // non-temporal ones straight from the registers.
    const EvenUnitsKernel streamed = p == 2 ? kernels(path).streamedEvenUnits16 : kernels(path).streamedEvenUnits8;
    const size_t bytes = units * p;
    const size_t head = std::min(bytes, toLineBoundary(out.data()));
    if (streamed != nullptr && units > 0 && head % p == 0) {
        kernel(wire.data(), out.data(), head / p);
        streamed(wire.data() + 2 * head, out.data() + head, units - head / p);
        _mm_sfence();
        return images;
    }
    // 16-bit units whose first line boundary falls inside a unit: the lines
    // begin with a unit's second byte.
    const reorder::ShiftedUnitsKernel shifted = p == 2 ? kernels(path).streamedShiftedUnits16 : nullptr;
    if (shifted != nullptr && units > 0 && head % p != 0) {
        const size_t body = (bytes - head) / 64 * 64;
        evenUnitBytes<2>(wire.data(), out.data(), 0, head);
        shifted(wire.data() + 2 * head - 1, out.data() + head, body);
        evenUnitBytes<2>(wire.data(), out.data(), head + body, bytes);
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
                      uint32_t counterCount, bool sixteenBit, InstructionSet path) {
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

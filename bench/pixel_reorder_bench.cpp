// Reordering of 8 MiB transfers into the frame buffer, each case beside the
// faster of two plain copies of the same bytes to the same places in the
// same iterations: memcpy and a copy with non-temporal stores, as wide as the
// path's instruction set has (64 bytes for AVX-512, 32 for AVX2, else 16).
// BM_Reorder/avx512 runs the kernels the library takes on an AVX-512
// processor, BM_Reorder/avx2 those of an AVX2 one, each beside its
// machine's widest copy. Successive
// transfers go to successive regions of a 128 MiB snap (for sub-arrays, the
// bytes written), starting on a 64-byte line as the snap's images in the
// frame buffer do, or one byte past a line as any other output may. The first-touch case writes a whole
// 128 MiB snap into a buffer fresh from the allocator every time, the page
// faults of a first snap included.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "acquisition/pixel_reorder.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "device/frame_buffer.h"
#include "paired_timing.h"

namespace orvane {
namespace {

constexpr size_t kTransfer = kTransferBytes;
constexpr size_t kSnapBytes = 0x8000000;  // the largest snap: 16 transfers

struct Buffers {
    ZeroedArray<uint8_t> frame = allocateZeroed<uint8_t>(kFrameBufferBytes + 128);
    ZeroedArray<uint8_t> transfer = allocateZeroed<uint8_t>(kTransfer);
    Buffers() {
        std::memset(frame.get(), 1, kFrameBufferBytes + 128);  // every page resident before timing
        std::mt19937 random(1);
        for (size_t i = 0; i < kTransfer; ++i) transfer[i] = static_cast<uint8_t>(random());
    }
    // The first byte `phase` bytes past a 64-byte line.
    uint8_t *at(size_t phase) const {
        const uintptr_t base = reinterpret_cast<uintptr_t>(frame.get());
        return frame.get() + (((base + 63) & ~uintptr_t{63}) - base) + phase;
    }
};

Buffers &buffers() {
    static Buffers b;
    return b;
}

#if defined(__x86_64__)
// memcpy's bytes with non-temporal stores of `width` bytes (16, 32 or 64) for
// every whole aligned vector: memcpy's head, `body` for whole 64-byte steps,
// memcpy's tail.
template <class Body>
[[gnu::always_inline]] inline void streamingCopyWith(size_t width, uint8_t *out, const uint8_t *in, size_t bytes,
                                                     Body body) {
    const size_t head = std::min(bytes, (width - reinterpret_cast<uintptr_t>(out) % width) % width);
    std::memcpy(out, in, head);
    const size_t whole = (bytes - head) / 64 * 64;
    body(out + head, in + head, whole);
    std::memcpy(out + head + whole, in + head + whole, bytes - head - whole);
    _mm_sfence();
}

[[gnu::target("avx512f")]] void streamBody64(uint8_t *out, const uint8_t *in, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 64) _mm512_stream_si512(reinterpret_cast<__m512i *>(out + i), _mm512_loadu_si512(in + i));
}
[[gnu::target("avx2")]] void streamBody32(uint8_t *out, const uint8_t *in, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
    }
}
void streamBody16(uint8_t *out, const uint8_t *in, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
    }
}

// The streaming copy with the widest stores of `set`.
void streamingCopy(InstructionSet set, uint8_t *out, const uint8_t *in, size_t bytes) {
    if (set >= InstructionSet::Avx512) return streamingCopyWith(64, out, in, bytes, streamBody64);
    if (set >= InstructionSet::Avx2) return streamingCopyWith(32, out, in, bytes, streamBody32);
    streamingCopyWith(16, out, in, bytes, streamBody16);
}
#else
void streamingCopy(InstructionSet, uint8_t *out, const uint8_t *in, size_t bytes) { std::memcpy(out, in, bytes); }
#endif

struct Case {
    uint32_t pixelCount;
    uint32_t bytesPerPixel;
    bool subArray() const { return pixelCount < kHalfArrayPixels; }
    size_t bytesWritten() const { return subArray() ? kTransfer / 2 : kTransfer; }
    ImageLayout layout() const { return {pixelCount, bytesPerPixel}; }
};

constexpr Case kCases[] = {{2048, 2}, {2048, 1}, {1024, 2}, {1024, 1}, {256, 2}, {256, 1}, {100, 2}};

void reorder(const Case &c, std::span<const uint8_t> wire, std::span<uint8_t> out, InstructionSet path) {
    if (c.subArray()) {
        reorderSubArray(wire, out, c.layout(), path);
    } else {
        reorderFullArray(wire, out, c.layout(), path);
    }
}

// Arguments: case index, output phase (0: on a line, 1: one byte past one).
void reorderBench(benchmark::State &state, InstructionSet path) {
    if (!processorRuns(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const Case &c = kCases[state.range(0)];
    uint8_t *start = buffers().at(static_cast<size_t>(state.range(1)));
    const uint8_t *transfer = buffers().transfer.get();
    const size_t regions = kSnapBytes / c.bytesWritten();
    size_t reorderRegion = 0, memcpyRegion = 0, streamRegion = 0;
    auto region = [&](size_t &r) { return start + (r++ % regions) * c.bytesWritten(); };
    bench::runCompared(
        state, static_cast<int64_t>(kTransfer),
        {"reorder", [&] {
            reorder(c, {transfer, kTransfer}, {region(reorderRegion), c.bytesWritten()}, path);
            benchmark::ClobberMemory();
        }},
        {{"memcpy",
          [&] {
              std::memcpy(region(memcpyRegion), transfer, c.bytesWritten());
              benchmark::ClobberMemory();
          }},
         {"streaming_copy", [&] {
              streamingCopy(path, region(streamRegion), transfer, c.bytesWritten());
              benchmark::ClobberMemory();
          }}});
    state.SetLabel(std::string(instructionSetName(reorderKernelSet(path))) + " N=" + std::to_string(c.pixelCount) + " " +
                   std::to_string(8 * c.bytesPerPixel) + "-bit" + (state.range(1) == 0 ? " on a line" : " one byte past a line"));
}

void BM_ReorderAvx512(benchmark::State &state) { reorderBench(state, InstructionSet::Avx512); }
void BM_ReorderAvx2(benchmark::State &state) { reorderBench(state, InstructionSet::Avx2); }
void BM_ReorderSse2(benchmark::State &state) { reorderBench(state, InstructionSet::Sse2); }
void BM_ReorderPlain(benchmark::State &state) { reorderBench(state, InstructionSet::Plain); }

void allCases(benchmark::internal::Benchmark *b) {
    for (int64_t phase : {1, 0}) {
        for (int64_t i = 0; i < static_cast<int64_t>(std::size(kCases)); ++i) b->Args({i, phase});
    }
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ReorderAvx512)->Apply(allCases);
BENCHMARK(BM_ReorderAvx2)->Apply(allCases);
BENCHMARK(BM_ReorderSse2)->Apply(allCases);
BENCHMARK(BM_ReorderPlain)->Apply(allCases);

// A full 16-bit 128 MiB snap, 16 transfers, into a frame buffer that has
// never been written: what the first snap after an open pays, page faults and
// all. Beside it in the same iterations: memcpy of the same bytes into an
// equally fresh frame buffer, and the reorder into fresh memory from calloc
// (4 KiB pages, images one byte past the C library's 16-byte alignment).
// Allocating and releasing are outside the timed part, for every side alike.
void BM_ReorderFirstTouch(benchmark::State &state) {
    const Case c{2048, 2};
    const uint8_t *transfer = buffers().transfer.get();
    auto snapInto = [&](uint8_t *frame, bool reordered) {
        for (size_t t = 0; t < kSnapBytes / kTransfer; ++t) {
            uint8_t *out = frame + 1 + t * kTransfer;
            if (reordered) {
                reorder(c, {transfer, kTransfer}, {out, kTransfer}, widestInstructionSet());
            } else {
                std::memcpy(out, transfer, kTransfer);
            }
        }
        benchmark::ClobberMemory();
    };
    FrameBuffer fresh;
    ZeroedArray<uint8_t> freshCalloc;
    bench::runCompared(
        state, static_cast<int64_t>(kSnapBytes),
        {"reorder", [&] { snapInto(fresh.get(), true); }, [&] { fresh = FrameBuffer::allocate(kFrameBufferBytes); }},
        {{"memcpy", [&] { snapInto(fresh.get(), false); }, [&] { fresh = FrameBuffer::allocate(kFrameBufferBytes); }},
         {"reorder_into_calloc", [&] { snapInto(freshCalloc.get(), true); },
          [&] { freshCalloc = allocateZeroed<uint8_t>(kFrameBufferBytes); }}});
    state.SetLabel(std::string(instructionSetName(reorderKernelSet(widestInstructionSet()))) + " 128 MiB snap into fresh pages");
}

BENCHMARK(BM_ReorderFirstTouch)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

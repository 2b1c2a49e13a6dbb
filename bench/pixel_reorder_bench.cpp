// Reordering of 8 MiB transfers into the frame buffer, each case beside memcpy
// of the same bytes in the same pattern: successive transfers written to
// successive regions of a 128 MiB snap (for sub-arrays, the bytes written).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "acquisition/pixel_reorder.h"
#include "device/allocation.h"
#include "device/device_record.h"

namespace orvane {
namespace {

constexpr size_t kTransfer = kTransferBufferBytes;
constexpr size_t kSnapBytes = 0x8000000;  // the largest snap: 16 transfers

struct Buffers {
    ZeroedArray<uint8_t> frame = allocateZeroed<uint8_t>(kFrameBufferBytes);
    ZeroedArray<uint8_t> transfer = allocateZeroed<uint8_t>(kTransfer);
    Buffers() {
        std::memset(frame.get(), 1, kFrameBufferBytes);  // every page resident before timing
        std::mt19937 random(1);
        for (size_t i = 0; i < kTransfer; ++i) transfer[i] = static_cast<uint8_t>(random());
    }
};

Buffers &buffers() {
    static Buffers b;
    return b;
}

struct Case {
    uint32_t pixelCount;
    uint32_t bytesPerPixel;
    bool subArray() const { return pixelCount < kHalfArrayPixels; }
    size_t bytesWritten() const { return subArray() ? kTransfer / 2 : kTransfer; }
};

constexpr Case kCases[] = {{2048, 2}, {2048, 1}, {1024, 2}, {1024, 1}, {256, 2}, {256, 1}, {100, 2}};

void label(benchmark::State &state, const Case &c, const char *what) {
    state.SetLabel(std::string(what) + " N=" + std::to_string(c.pixelCount) + " " +
                   std::to_string(8 * c.bytesPerPixel) + "-bit");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}

// Output region of transfer t: the snap's successive regions after the width byte.
uint8_t *region(const Case &c, size_t t) {
    const size_t regions = kSnapBytes / c.bytesWritten();
    return buffers().frame.get() + 1 + (t % regions) * c.bytesWritten();
}

void BM_Memcpy(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    size_t t = 0;
    for (auto _ : state) {
        std::memcpy(region(c, t++), buffers().transfer.get(), c.bytesWritten());
        benchmark::ClobberMemory();
    }
    label(state, c, "memcpy");
}

void reorderBench(benchmark::State &state, ReorderPath path) {
    if (!reorderPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const Case &c = kCases[state.range(0)];
    const std::span<const uint8_t> wire(buffers().transfer.get(), kTransfer);
    size_t t = 0;
    for (auto _ : state) {
        const std::span<uint8_t> out(region(c, t++), c.bytesWritten());
        if (c.subArray()) {
            reorderSubArray(wire, out, {c.pixelCount, c.bytesPerPixel}, path);
        } else {
            reorderFullArray(wire, out, {c.pixelCount, c.bytesPerPixel}, path);
        }
        benchmark::ClobberMemory();
    }
    label(state, c, reorderPathName(path));
}

void BM_ReorderFastest(benchmark::State &state) { reorderBench(state, fastestReorderPath()); }
void BM_ReorderSse2(benchmark::State &state) { reorderBench(state, ReorderPath::Sse2); }
void BM_ReorderPlain(benchmark::State &state) { reorderBench(state, ReorderPath::Plain); }

void allCases(benchmark::internal::Benchmark *b) {
    for (int64_t i = 0; i < static_cast<int64_t>(std::size(kCases)); ++i) b->Arg(i);
    b->Unit(benchmark::kMicrosecond);
}

// Interleaved per case so that each reordering runs right beside its memcpy.
BENCHMARK(BM_Memcpy)->Apply(allCases);
BENCHMARK(BM_ReorderFastest)->Apply(allCases);
BENCHMARK(BM_ReorderSse2)->Apply(allCases);
BENCHMARK(BM_ReorderPlain)->Apply(allCases);

}  // namespace
}  // namespace orvane

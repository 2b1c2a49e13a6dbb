// Mean and sample deviation of a 128 MiB full-array snap (16-bit: 32768
// frames; 8-bit: 65536 frames), each beside a vectorised byte sum of the same
// bytes in the same iterations: each export makes one pass over the snap, so
// one sum pass is its reference. The statistics run on the fastest path the
// processor has; the sum uses the widest vectors it has.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "orvane.h"
#include "paired_timing.h"
#include "processing/frame_statistics.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = 2048;
constexpr size_t kSnapBytes = 0x8000000;

// One handle per pixel width, its frame buffer filled with random counts.
CameraHandle &snapHandle(uint32_t bits) {
    static auto make = [](uint32_t b) {
        auto h = test::makeOfflineHandle();
        uint8_t *frames = h->deviceRecord->frameBuffer.get();
        frames[0] = static_cast<uint8_t>(b);
        std::mt19937 random(b);
        for (size_t i = 1; i <= kSnapBytes; ++i) frames[i] = static_cast<uint8_t>(random());
        h->snapSettings.pixelCount = kPixels;
        h->snapSettings.frameCount = static_cast<uint32_t>(kSnapBytes / (kPixels * (b / 8)));
        h->snapSettings.counterCount = 1;
        h->snapPixelBits = b;
        h->runFlags.snapValid = true;
        return h;
    };
    static std::unique_ptr<CameraHandle> sixteen = make(16), eight = make(8);
    return bits == 16 ? *sixteen : *eight;
}

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512bw")]] uint64_t avx512ByteSum(const uint8_t *data, size_t bytes) {
    __m512i total = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_loadu_si512(data + i), _mm512_setzero_si512()));
    }
    uint64_t lanes[8];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = 0;
    for (const uint64_t lane : lanes) sum += lane;
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

[[gnu::target("avx2")]] uint64_t avx2ByteSum(const uint8_t *data, size_t bytes) {
    __m256i total = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    uint64_t lanes[4];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

uint64_t sse2ByteSum(const uint8_t *data, size_t bytes) {
    __m128i total = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        total = _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    uint64_t lanes[2];
    std::memcpy(lanes, &total, sizeof lanes);
    uint64_t sum = lanes[0] + lanes[1];
    for (; i < bytes; ++i) sum += data[i];
    return sum;
}

uint64_t byteSum(const uint8_t *data, size_t bytes) {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return avx512ByteSum(data, bytes);
    if (__builtin_cpu_supports("avx2")) return avx2ByteSum(data, bytes);
    return sse2ByteSum(data, bytes);
}
#else
uint64_t byteSum(const uint8_t *data, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += data[i];
    return sum;
}
#endif

void statisticsBench(benchmark::State &state, uint32_t bits, bool deviation) {
    CameraHandle &handle = snapHandle(bits);
    const uint8_t *data = handle.deviceRecord->frameBuffer.get() + 1;
    std::vector<double> out(kPixels);
    bench::runCompared(
        state, kSnapBytes,
        {"statistics", [&] {
            const int32_t status = deviation ? OrvaneStDevImg(&handle, out.data(), 1)
                                             : OrvaneAverageImg(&handle, out.data(), 1);
            if (status != STATUS_OK) state.SkipWithError("statistics failed");
            benchmark::DoNotOptimize(out.data());
        }},
        {{"sum", [&] { benchmark::DoNotOptimize(byteSum(data, kSnapBytes)); }}});
    state.SetLabel(std::string(instructionSetName(statisticsKernelSet(widestInstructionSet()))) + " vs one vectorised sum pass");
}

void BM_AverageImg16(benchmark::State &state) { statisticsBench(state, 16, false); }
void BM_StDevImg16(benchmark::State &state) { statisticsBench(state, 16, true); }
void BM_AverageImg8(benchmark::State &state) { statisticsBench(state, 8, false); }
void BM_StDevImg8(benchmark::State &state) { statisticsBench(state, 8, true); }

BENCHMARK(BM_AverageImg16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StDevImg16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AverageImg8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StDevImg8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

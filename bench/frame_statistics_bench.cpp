// Mean and sample deviation of a 16-bit full-array snap of 32768 frames
// (128 MiB), beside a vectorised sum of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "orvane.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = 2048;
constexpr uint32_t kFrames = 32768;
constexpr size_t kSnapBytes = static_cast<size_t>(kPixels) * kFrames * 2;

CameraHandle &snapHandle() {
    static std::unique_ptr<CameraHandle> handle = [] {
        auto h = test::makeOfflineHandle();
        uint8_t *frames = h->deviceRecord->frameBuffer.get();
        frames[0] = 16;
        std::mt19937 random(2);
        for (size_t i = 1; i <= kSnapBytes; ++i) frames[i] = static_cast<uint8_t>(random());
        h->snapSettings.pixelCount = kPixels;
        h->snapSettings.frameCount = kFrames;
        h->snapSettings.counterCount = 1;
        h->snapPixelBits = 16;
        h->runFlags.snapValid = true;
        return h;
    }();
    return *handle;
}

#if defined(__x86_64__)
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
    return __builtin_cpu_supports("avx2") ? avx2ByteSum(data, bytes) : sse2ByteSum(data, bytes);
}
#else
uint64_t byteSum(const uint8_t *data, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += data[i];
    return sum;
}
#endif

void setBytes(benchmark::State &state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSnapBytes)); }

void BM_VectorisedSum(benchmark::State &state) {
    const uint8_t *data = snapHandle().deviceRecord->frameBuffer.get() + 1;
    for (auto _ : state) benchmark::DoNotOptimize(byteSum(data, kSnapBytes));
    setBytes(state);
}

void BM_AverageImg(benchmark::State &state) {
    std::vector<double> mean(kPixels);
    for (auto _ : state) {
        if (OrvaneAverageImg(&snapHandle(), mean.data(), 1) != STATUS_OK) state.SkipWithError("average failed");
        benchmark::DoNotOptimize(mean.data());
    }
    setBytes(state);
}

void BM_StDevImg(benchmark::State &state) {
    std::vector<double> deviation(kPixels);
    for (auto _ : state) {
        if (OrvaneStDevImg(&snapHandle(), deviation.data(), 1) != STATUS_OK) state.SkipWithError("deviation failed");
        benchmark::DoNotOptimize(deviation.data());
    }
    setBytes(state);
}

BENCHMARK(BM_VectorisedSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AverageImg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StDevImg)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

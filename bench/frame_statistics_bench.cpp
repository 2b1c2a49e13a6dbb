// Mean and sample deviation of a 128 MiB full-array snap (16-bit: 32768
// frames; 8-bit: 65536 frames), on the AVX-512 and the AVX2 path (the library
// narrowed to that set for the run), each beside two references of the same
// instruction set over the same bytes in the same iterations:
//   sum        a vectorised byte sum: each export makes one pass over the
//              snap, so one pass that does nothing else is the floor;
//   one_pass   the plain exact loop a user would write: frame after frame,
//              every pixel's integer sum (and, for the deviation, sum of
//              squares) in arrays that stay in L1, vectorised by the
//              compiler for the set.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "device/little_endian.h"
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

// The plain exact one-pass loop: values of T, 32-bit sums, squares in Square
// (32 bits hold those of 65536 8-bit frames exactly, 16-bit ones need 64).
template <class T, bool Squares>
[[gnu::always_inline]] inline void onePass(const uint8_t *snap, size_t frames, uint32_t *sums, void *squareSums) {
    using Square = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    Square *squares = static_cast<Square *>(squareSums);
    std::memset(sums, 0, kPixels * sizeof(uint32_t));
    if constexpr (Squares) std::memset(squares, 0, kPixels * sizeof(Square));
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t *image = snap + f * kPixels * sizeof(T);
        for (size_t p = 0; p < kPixels; ++p) {
            T value;
            std::memcpy(&value, image + p * sizeof(T), sizeof(T));
            const uint32_t x = value;
            sums[p] += x;
            if constexpr (Squares) squares[p] += static_cast<Square>(x) * x;
        }
    }
}

template <bool Squares>
[[gnu::target("avx512f,avx512bw")]] void avx512OnePass(const uint8_t *snap, size_t frames, uint32_t bytes,
                                                       uint32_t *sums, void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}
template <bool Squares>
[[gnu::target("avx2")]] void avx2OnePass(const uint8_t *snap, size_t frames, uint32_t bytes, uint32_t *sums,
                                         void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}
template <bool Squares>
void sse2OnePass(const uint8_t *snap, size_t frames, uint32_t bytes, uint32_t *sums, void *squares) {
    if (bytes == 2) return onePass<uint16_t, Squares>(snap, frames, sums, squares);
    onePass<uint8_t, Squares>(snap, frames, sums, squares);
}

uint64_t byteSum(InstructionSet set, const uint8_t *data, size_t bytes) {
    if (set >= InstructionSet::Avx512) return avx512ByteSum(data, bytes);
    if (set >= InstructionSet::Avx2) return avx2ByteSum(data, bytes);
    return sse2ByteSum(data, bytes);
}

void plainOnePass(InstructionSet set, bool squares, const uint8_t *snap, size_t frames, uint32_t bytes,
                  uint32_t *sums, uint64_t *squareSums) {
    if (set >= InstructionSet::Avx512) {
        return squares ? avx512OnePass<true>(snap, frames, bytes, sums, squareSums)
                       : avx512OnePass<false>(snap, frames, bytes, sums, squareSums);
    }
    if (set >= InstructionSet::Avx2) {
        return squares ? avx2OnePass<true>(snap, frames, bytes, sums, squareSums)
                       : avx2OnePass<false>(snap, frames, bytes, sums, squareSums);
    }
    return squares ? sse2OnePass<true>(snap, frames, bytes, sums, squareSums)
                   : sse2OnePass<false>(snap, frames, bytes, sums, squareSums);
}
#else
uint64_t byteSum(InstructionSet, const uint8_t *data, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += data[i];
    return sum;
}
void plainOnePass(InstructionSet, bool squares, const uint8_t *snap, size_t frames, uint32_t bytes, uint32_t *sums,
                  uint64_t *squareSums) {
    std::memset(sums, 0, kPixels * sizeof(uint32_t));
    std::memset(squareSums, 0, kPixels * sizeof(uint64_t));
    for (size_t f = 0; f < frames; ++f) {
        for (size_t p = 0; p < kPixels; ++p) {
            const uint32_t x = bytes == 2 ? loadLittleEndian<uint16_t>(snap + (f * kPixels + p) * 2) : snap[f * kPixels + p];
            sums[p] += x;
            if (squares) squareSums[p] += uint64_t{x} * x;
        }
    }
}
#endif

// Arguments: the pixel width, deviation (1) or mean (0), the instruction set.
void statisticsBench(benchmark::State &state, uint32_t bits, bool deviation, InstructionSet set) {
    if (!processorRuns(set)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    CameraHandle &handle = snapHandle(bits);
    const uint8_t *data = handle.deviceRecord->frameBuffer.get() + 1;
    const size_t frames = handle.snapSettings.frameCount;
    std::vector<double> out(kPixels);
    std::vector<uint32_t> sums(kPixels);
    std::vector<uint64_t> squares(kPixels);
    limitInstructionSet(set);
    bench::runCompared(
        state, kSnapBytes,
        {"statistics", [&] {
            const int32_t status = deviation ? OrvaneStDevImg(&handle, out.data(), 1)
                                             : OrvaneAverageImg(&handle, out.data(), 1);
            if (status != STATUS_OK) state.SkipWithError("statistics failed");
            benchmark::DoNotOptimize(out.data());
        }},
        {{"sum", [&] { benchmark::DoNotOptimize(byteSum(set, data, kSnapBytes)); }},
         {"one_pass", [&] {
              plainOnePass(set, deviation, data, frames, bits / 8, sums.data(), squares.data());
              benchmark::DoNotOptimize(sums.data());
              benchmark::DoNotOptimize(squares.data());
          }}});
    state.SetLabel(std::string(instructionSetName(statisticsKernelSet(widestInstructionSet()))) +
                   " vs a byte-sum pass and a plain one-pass loop of the same set");
    limitInstructionSet(bench::requestedInstructionSet());
}

void BM_AverageImg16(benchmark::State &state, InstructionSet set) { statisticsBench(state, 16, false, set); }
void BM_StDevImg16(benchmark::State &state, InstructionSet set) { statisticsBench(state, 16, true, set); }
void BM_AverageImg8(benchmark::State &state, InstructionSet set) { statisticsBench(state, 8, false, set); }
void BM_StDevImg8(benchmark::State &state, InstructionSet set) { statisticsBench(state, 8, true, set); }

// Each statistic on each path: NAME/avx512, NAME/avx2.
const bool kRegistered = [] {
    using Bench = void (*)(benchmark::State &, InstructionSet);
    const std::pair<const char *, Bench> benches[] = {{"BM_AverageImg16", BM_AverageImg16},
                                                      {"BM_StDevImg16", BM_StDevImg16},
                                                      {"BM_AverageImg8", BM_AverageImg8},
                                                      {"BM_StDevImg8", BM_StDevImg8}};
    for (const auto &[name, bench] : benches) {
        for (const InstructionSet set : {InstructionSet::Avx512, InstructionSet::Avx2}) {
            benchmark::RegisterBenchmark((std::string(name) + "/" + instructionSetName(set)).c_str(), bench, set)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
}  // namespace orvane

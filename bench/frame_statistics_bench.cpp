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
#include <utility>
#include <vector>

#include "orvane.h"
#include "paired_timing.h"
#include "processing/frame_statistics.h"
#include "statistics_anchors.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = bench::kAnchorPixels;
using bench::byteSum;
using bench::plainOnePass;
// A multiple of both frame sizes (4096 bytes at 16 bits, 2048 at 8), so the frame count divides
// exactly, and of 64, so no vector loop below leaves a tail.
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

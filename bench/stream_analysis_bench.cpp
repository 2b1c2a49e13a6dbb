// The streaming analysis: multi-tau g(tau) of 2048 pixels, 12 levels, fed a
// run in the pieces a continuous run hands out, beside the snap's kernel on
// the same frames, interleaved in the same iterations.
//
// The frames lie in a frame buffer, where a continuous run hands them over;
// StreamThreads also takes them from heap pages (see Memory).
//
// StreamOneCore: one thread, 16-bit frames, fed in pieces of 8 MiB (whole
// stretches read where they lie) or of random lengths up to 8 MiB (most
// frames copied), creation and the final results included; vs_snap_kernel
// is the time of the snap's correlation work on the same frames (the means
// that normalise, then the multi-tau kernel, as OrvaneCorrelationImg) over
// the stream's (the goal: at least 1 / 1.3).
// StreamThreads/N/M: N threads beside one (scaling = vs_one_thread / N; the
// goal: at least 0.7 up to the memory bandwidth), the frames in a frame
// buffer (M 0) or in heap pages (M 1). StreamRealTime/N: the
// worst geometry for the link, 8-bit full-array frames, on N threads;
// over_link is the analysis rate over the link's 400 MB/s (the goal: at
// least 2 with at most 4 threads). state_bytes_per_pixel_level is the
// correlation state per pixel and level, independent of the run's length.
//
// For StreamOneCore and StreamRealTime a second argument of 1 runs the case
// on the AVX2 path, as on a processor without AVX-512 (0: the default path,
// narrowed by ORVANE_BENCH_ISA like every other case).
// FRAMES=N in the environment changes the frame count (Release).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "count_snap.h"
#include "orvane.h"
#include "paired_timing.h"
#include "acquisition/snap_view.h"
#include "device/frame_buffer.h"
#include "processing/correlation_imaging.h"
#include "processing/frame_statistics.h"
#include "processing/multi_tau_correlator.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = bench::kSnapPixels;
constexpr int32_t kLevels = 12;
constexpr size_t kMostPiece = size_t{8} << 20;  // the most a continuous run's buffer holds
constexpr double kLinkBytesPerSecond = 400e6;

// Where the frames lie: in a frame buffer, as OrvaneContAcqToMemoryGetBuffer
// hands them over (2 MiB pages where the kernel offers them), or in
// ordinary heap memory of 4 KiB pages, as a numpy array or a file's piece
// read into a buffer of one's own.
enum class Memory { FrameBuffer, Heap };

// Frames of counts 0..199 (or 0..99 for 8 bits) from a seeded generator, as
// a snap and as a run's bytes, and the pieces of random lengths the run is
// fed in, the same in every iteration.
struct Run {
    Run(uint32_t bytesPerPixel, Memory memory)
        : bytes(bytesPerPixel), random(bytesPerPixel), storage(allocate(memory, bytesPerPixel)),
          counts(storage, 8 * bytesPerPixel,
                 [this](uint64_t) { return static_cast<uint32_t>(random() % (bytes == 2 ? 200 : 100)); }),
          data(counts.data), traces(counts.traces), snap(counts.view) {
        std::uniform_int_distribution<size_t> length(1, kMostPiece);
        for (size_t at = 0; at < data.size();) {
            const size_t piece = std::min(data.size() - at, length(random));
            randomPieces.push_back(piece);
            at += piece;
        }
    }
    std::span<uint8_t> allocate(Memory memory, uint32_t bytesPerPixel) {
        const size_t size = size_t{bench::kSnapFrames} * kPixels * bytesPerPixel;
        if (memory == Memory::Heap) {
            heap.resize(size);
            return heap;
        }
        frameBuffer = FrameBuffer::allocate(size);
        if (!frameBuffer) std::abort();
        return {frameBuffer.get(), size};
    }
    uint32_t bytes;
    std::mt19937_64 random;
    FrameBuffer frameBuffer;
    std::vector<uint8_t> heap;
    std::span<uint8_t> storage;
    bench::CountSnap counts;
    std::span<const uint8_t> data;
    const CounterTraces &traces;
    const SnapView &snap;  // the same frames as a snap
    std::vector<size_t> randomPieces;
};

const Run &run(uint32_t bytesPerPixel, Memory memory = Memory::FrameBuffer) {
    if (bytesPerPixel == 1) {
        static const Run narrow(1, Memory::FrameBuffer);
        return narrow;
    }
    if (memory == Memory::Heap) {
        static const Run heap(2, Memory::Heap);
        return heap;
    }
    static const Run wide(2, Memory::FrameBuffer);
    return wide;
}

const char *memoryName(Memory memory) { return memory == Memory::Heap ? "heap pages" : "frame buffer"; }

// Creates an analysis, feeds the whole run, reads every curve; returns the state's bytes.
uint64_t stream(const Run &r, uint32_t threads, bool randomPieces, std::vector<double> &curves) {
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = kPixels;
    config.imagesPerFrame = 1;
    config.bitsPerPixel = 8 * r.bytes;
    config.frameSeconds = 1e-5;
    config.levels = kLevels;
    config.threads = threads;
    OrvaneStreamAnalysis *analysis = nullptr;
    if (OrvaneStreamAnalysisCreate(&config, &analysis) != STATUS_OK) return 0;
    size_t at = 0;
    for (size_t i = 0; at < r.data.size(); ++i) {
        const size_t piece = randomPieces ? r.randomPieces[i] : std::min(kMostPiece, r.data.size() - at);
        if (OrvaneStreamAnalysisFeed(analysis, r.data.data() + at, piece) != STATUS_OK) break;
        at += piece;
    }
    const int32_t lags = static_cast<int32_t>(multiTauChannelCount(kLevels));
    if (OrvaneStreamAnalysisCorrelation(analysis, 1, nullptr, lags, curves.data(), nullptr, kPixels) != STATUS_OK) {
        curves.clear();
    }
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    const uint64_t state = OrvaneStreamAnalysisInfo(analysis, &info) == STATUS_OK ? info.stateBytes : 0;
    OrvaneStreamAnalysisDestroy(analysis);
    return state;
}

void reportState(benchmark::State &state, uint64_t stateBytes) {
    state.counters["state_bytes_per_pixel_level"] = static_cast<double>(stateBytes) / (kPixels * kLevels);
}

void BM_StreamOneCore(benchmark::State &state) {
    const bool randomPieces = state.range(0) != 0;
    const bench::PathLimit limit(state.range(1) != 0 ? InstructionSet::Avx2 : InstructionSet::Avx512);
    const Run &r = run(2);
    const InstructionSet path = correlationKernelSet(widestInstructionSet());
    CorrChannels *correlator = ConstrCorrChannels(kLevels);
    const size_t lags = multiTauChannelCount(kLevels);
    std::vector<double> curves(kPixels * lags), snapCurves(kPixels * lags), tau(lags), means(kPixels);
    uint64_t stateBytes = 0;
    bench::runCompared(state, static_cast<int64_t>(r.data.size()),
                       [&] { stateBytes = stream(r, 1, randomPieces, curves); },
                       {{"snap_kernel", [&] {
                             frameMean(r.snap, 1, means);
                             multiTauImage(r.traces, *correlator, means, 1e-5, snapCurves.data(), tau.data(), path);
                             benchmark::DoNotOptimize(snapCurves.data());
                         }}});
    DestrCorrChannels(correlator);
    state.SetLabel(std::string(instructionSetName(path)) + (randomPieces ? ", random pieces up to 8 MiB" : ", 8 MiB pieces"));
    reportState(state, stateBytes);
}
BENCHMARK(BM_StreamOneCore)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_StreamThreads(benchmark::State &state) {
    const auto threads = static_cast<uint32_t>(state.range(0));
    const auto memory = static_cast<Memory>(state.range(1));
    const Run &r = run(2, memory);
    std::vector<double> curves(kPixels * multiTauChannelCount(kLevels)), oneCurves(curves.size());
    uint64_t stateBytes = 0;
    bench::runCompared(state, static_cast<int64_t>(r.data.size()),
                       [&] { stateBytes = stream(r, threads, false, curves); },
                       {{"one_thread", [&] { stream(r, 1, false, oneCurves); }}});
    state.counters["scaling"] = state.counters["vs_one_thread"] / threads;
    // Bit for bit: lags no pair reaches are NaN on both sides.
    state.counters["same_bits"] =
        std::memcmp(curves.data(), oneCurves.data(), curves.size() * sizeof(double)) == 0 ? 1 : 0;
    state.SetLabel(std::string(instructionSetName(correlationKernelSet(widestInstructionSet()))) + ", " +
                   memoryName(memory));
    reportState(state, stateBytes);
}
// Second argument: 0 frames in a frame buffer, 1 in heap pages.
BENCHMARK(BM_StreamThreads)
    ->ArgsProduct({{2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_StreamRealTime(benchmark::State &state) {
    const auto threads = static_cast<uint32_t>(state.range(0));
    // Second argument 1: the AVX2 path, as on a processor without AVX-512.
    const bench::PathLimit limit(state.range(1) != 0 ? InstructionSet::Avx2 : InstructionSet::Avx512);
    const Run &r = run(1);
    std::vector<double> curves(kPixels * multiTauChannelCount(kLevels));
    uint64_t stateBytes = 0;
    bench::runCompared(state, static_cast<int64_t>(r.data.size()),
                       [&] { stateBytes = stream(r, threads, false, curves); }, {});
    state.counters["over_link"] = benchmark::Counter(
        static_cast<double>(r.data.size()) * static_cast<double>(state.iterations()) / kLinkBytesPerSecond,
        benchmark::Counter::kIsRate);
    state.SetLabel(std::string(instructionSetName(correlationKernelSet(widestInstructionSet()))) +
                   ", 8-bit full array, " + std::to_string(threads) + " threads");
    reportState(state, stateBytes);
}
BENCHMARK(BM_StreamRealTime)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
}  // namespace orvane

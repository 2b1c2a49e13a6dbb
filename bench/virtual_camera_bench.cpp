// How fast the virtual camera serves frames: PO_FRAMES in the pattern scene
// beside a memcpy of the same bytes, and the photon scenes (every count a
// fresh Poisson draw), on the manual clock with the link throttle off, so the
// camera never limits the library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_context.h"
#include "front_panel_api.h"
#include "virtual_camera.h"

extern "C" {
okFP_HANDLE okFrontPanel_Construct(void);
void okFrontPanel_Destruct(okFP_HANDLE h);
int okFrontPanel_OpenBySerial(okFP_HANDLE h, const char *serial);
int okFrontPanel_SetWireInValue(okFP_HANDLE h, int ep, unsigned int value, unsigned int mask);
int okFrontPanel_UpdateWireIns(okFP_HANDLE h);
long okFrontPanel_ReadFromBlockPipeOut(okFP_HANDLE h, int ep, int blockSize, long length, unsigned char *data);
}

namespace {

constexpr long kTransfer = 8 << 20;

// A continuous run on a fresh camera: full array, `counters` images per frame,
// 8-bit with one summed frame, 16-bit with two.
class ContinuousRun {
  public:
    ContinuousRun(const char *scene, uint32_t counters, uint32_t summed) {
        VirtualCamera_UseManualClock(1);
        VirtualCamera_Reset();
        VirtualCamera_SetTraceEnabled(0);
        VirtualCamera_SetLinkBandwidth(0);
        VirtualCamera_SetScene(scene, 1);
        handle_ = okFrontPanel_Construct();
        okFrontPanel_OpenBySerial(handle_, "");
        okFrontPanel_SetWireInValue(handle_, 0x01, 1040, 0xFFFF);
        okFrontPanel_SetWireInValue(handle_, 0x02, summed, 0xFFFF);
        okFrontPanel_SetWireInValue(handle_, 0x03, (counters - 1) << 3, 0x18);
        okFrontPanel_SetWireInValue(handle_, 0x04, 1024, 0xFFFF);
        okFrontPanel_SetWireInValue(handle_, 0x00, 0x0806, 0x39FF);
        okFrontPanel_UpdateWireIns(handle_);
        okFrontPanel_SetWireInValue(handle_, 0x00, 0x0807, 0x39FF);
        okFrontPanel_UpdateWireIns(handle_);
    }
    ~ContinuousRun() {
        okFrontPanel_Destruct(handle_);
        VirtualCamera_Reset();
    }
    long read(std::vector<uint8_t> &buffer) {
        return okFrontPanel_ReadFromBlockPipeOut(handle_, 0xA1, 1024, static_cast<long>(buffer.size()), buffer.data());
    }

  private:
    okFP_HANDLE handle_ = nullptr;
};

void servePipe(benchmark::State &state, const char *scene, uint32_t counters, uint32_t summed) {
    ContinuousRun run(scene, counters, summed);
    std::vector<uint8_t> buffer(kTransfer);
    if (run.read(buffer) != kTransfer) state.SkipWithError("transfer failed");
    for (auto _ : state) {
        if (run.read(buffer) != kTransfer) state.SkipWithError("transfer failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
    // The goal: at least the camera link's 400 MB/s (a ratio of 1 or more).
    state.counters["over_link_400MBps"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTransfer / 400e6, benchmark::Counter::kIsRate);
}

void BM_PatternFrames8Bit(benchmark::State &state) { servePipe(state, "pattern", 1, 1); }
void BM_PatternFrames16BitThreeCounters(benchmark::State &state) { servePipe(state, "pattern", 3, 2); }
void BM_PhotonFrames8Bit(benchmark::State &state) { servePipe(state, "photons", 1, 1); }
void BM_PhotonFrames16BitThreeCounters(benchmark::State &state) { servePipe(state, "photons", 3, 2); }
void BM_BlinkingFrames8Bit(benchmark::State &state) { servePipe(state, "blinking", 1, 1); }

// The reference: copying the same number of bytes.
void BM_MemcpySameBytes(benchmark::State &state) {
    std::vector<uint8_t> source(kTransfer, 0x5A);
    std::vector<uint8_t> buffer(kTransfer);
    for (auto _ : state) {
        std::memcpy(buffer.data(), source.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
}

}  // namespace

BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_PatternFrames8Bit);
BENCHMARK(BM_PatternFrames16BitThreeCounters);
BENCHMARK(BM_PhotonFrames8Bit);
BENCHMARK(BM_PhotonFrames16BitThreeCounters);
BENCHMARK(BM_BlinkingFrames8Bit);

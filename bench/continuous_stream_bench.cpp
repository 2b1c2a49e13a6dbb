// A continuous run to file from the virtual camera at a 400 MB/s link: the
// host time the library spends per 8 MiB chunk (reordering, file writing,
// its calls; the camera model's own time inside the pipe reads is left out)
// beside the chunk's wire time, and beside the strongest fair reference
// measured in the same run, call by call: one plain write of the same bytes
// to a file of its own in the same write mode, which any host library must at
// least do (vs_plain_write: its time over the library's). /direct: the
// library's writes past the page cache where the file system takes them, the
// reference's too (O_DIRECT); /buffered: both through the cache.
// longest_call_ms is the longest host time of any one call: a stall longer
// than the camera memory covers (128 MiB at 328 MB/s: 0.41 s) loses frames.
//
// The manual clock moves by the wire time of every transfer (the link) and
// by the library's measured host time after every call, so a library that
// drains too slowly lets the camera memory overflow: frames_lost counts what
// the camera dropped. Afterwards every file of the series is read back and
// every frame checked against the pattern scene (frames_checked).
//
// The camera: 16-bit full array, one counter, a frame every 12.5 us: 328 MB/s,
// 82 % of the link (a host within 15 % of the wire time drains 87 %).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_context.h"
#include "api/camera_handle.h"
#include "device/allocation.h"
#include "device/front_panel_link.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/pattern_scene.h"
#include "virtual_camera.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

constexpr double kLinkBytesPerSecond = 400e6;
constexpr double kChunkBytes = 8 << 20;
constexpr uint32_t kSeed = 3;

// Time spent inside the camera model's pipe reads: the camera's side of the link.
double pipeSeconds = 0;
decltype(FrontPanelApi::ReadFromBlockPipeOut) modelRead = nullptr;

long timedRead(okFP_HANDLE h, int ep, int blockSize, long length, unsigned char *data) {
    const auto start = Clock::now();
    const long result = modelRead(h, ep, blockSize, length, data);
    pipeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<uint8_t> readFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_StreamToFiles(benchmark::State &state, uint32_t simulatedMs, bool direct) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orvane-stream-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "run").string();

    test::InProcessCamera vcam;
    FrontPanelApi timed = vcam.api();
    modelRead = timed.ReadFromBlockPipeOut;
    timed.ReadFromBlockPipeOut = timedRead;
    installFrontPanelApi(timed);
    VirtualCamera_SetTraceEnabled(0);
    vcam.setScene("pattern", kSeed);
    vcam.setLinkBandwidth(kLinkBytesPerSecond);

    test::ConstructedCamera camera;
    SettingsRecord &settings = camera.settings();
    settings.pixelCount = 2048;
    settings.counterCount = 1;
    settings.integrationTime = 625;
    settings.summedFrames = 2;  // 16-bit, 12.5 us per frame
    const uint64_t frameBytes = 4096;

    const int reference = ::open((dir / "reference").c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0644);
    const std::unique_ptr<uint8_t[], FreeDeleter> aligned(
        static_cast<uint8_t *>(std::aligned_alloc(4096, kContinuousFetchBytes)));
    double hostSeconds = 0;
    double writeSeconds = 0;
    double longestCall = 0;
    double longestWrite = 0;
    double unchargedMs = 0;  // host time not yet passed to the camera clock (it moves in whole ms)
    uint64_t bytes = 0;
    int64_t framesLost = 0;
    uint64_t framesChecked = 0;
    for (auto _ : state) {
        {
            test::StdoutCapture quiet;
            if (OrvaneApplySettings(camera.handle()) != STATUS_OK ||
                OrvaneContAcqToFileStart(camera.handle(), base.c_str()) != STATUS_OK) {
                state.SkipWithError("the run did not start");
                break;
            }
            camera.handle()->continuous.files->setDirectWrites(direct);
        }
        const uint64_t begin = vcam.nowMicroseconds();
        while (vcam.nowMicroseconds() - begin < uint64_t{simulatedMs} * 1000) {
            double moved = 0;
            pipeSeconds = 0;
            const auto start = Clock::now();
            const int32_t status = OrvaneContAcqToFileGetMemory(camera.handle(), &moved);
            const double host = since(start) - pipeSeconds;
            // A full memory lost frames in the camera (counted below); the call's data went out.
            if (status != STATUS_OK && status != ERR_MEMORY_FULL) {
                state.SkipWithError(("GetMemory failed with status " + std::to_string(status)).c_str());
                break;
            }
            hostSeconds += host;
            longestCall = std::max(longestCall, host);
            bytes += static_cast<uint64_t>(moved);
            // The camera goes on while the host works.
            unchargedMs += host * 1000;
            const auto whole = static_cast<uint32_t>(unchargedMs);
            vcam.advanceClock(whole);
            unchargedMs -= whole;
            // The reference: the same bytes, from memory a direct write takes
            // (copied there untimed: the frame buffer's images start one byte
            // before a line).
            std::memcpy(aligned.get(), camera.record().frameBuffer.get(), static_cast<size_t>(moved));
            const auto write = Clock::now();
            if (moved > 0 && ::write(reference, aligned.get(), static_cast<size_t>(moved)) != static_cast<ssize_t>(moved))
                state.SkipWithError("the reference write failed");
            writeSeconds += since(write);
            longestWrite = std::max(longestWrite, since(write));
            if (moved < kChunkBytes) vcam.advanceClock(1);  // an idle host looks again a little later
        }
        framesLost = VirtualCamera_FramesLost(0);
        if (direct && !camera.handle()->continuous.files->directWrites()) {
            state.SkipWithError("the file system took no direct writes");
        }
        test::StdoutCapture quiet;
        if (OrvaneContAcqToFileStop(camera.handle()) != STATUS_OK) state.SkipWithError("the stop failed");
        state.SetIterationTime(hostSeconds);
    }
    ::close(reference);

    // Every frame of every file, in order.
    for (int index = 1;; ++index) {
        const auto name = dir / ("run" + (index == 1 ? std::string() : std::to_string(index)) + ".orv");
        if (!std::filesystem::exists(name)) break;
        const std::vector<uint8_t> file = readFile(name);
        const std::span<const uint8_t> data = std::span(file).subspan(kRawDataOffset);
        const uint32_t records = getLe32(std::span(file).subspan(8, kRawHeaderBytes), raw_header::FRAME_RECORDS);
        if (records != data.size() / frameBytes ||
            (framesLost == 0 && !test::patternMismatch(data, kSeed, framesChecked, 2048, true).empty()))
            state.SkipWithError(("frames or header of " + name.string() + " wrong").c_str());
        framesChecked += data.size() / frameBytes;
    }
    std::filesystem::remove_all(dir);

    const double chunks = static_cast<double>(bytes) / kChunkBytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["host_ms_per_8MiB"] = chunks > 0 ? hostSeconds * 1e3 / chunks : 0;
    state.counters["wire_ms_per_8MiB"] = kChunkBytes / kLinkBytesPerSecond * 1e3;
    state.counters["host_share_of_wire"] = chunks > 0 ? hostSeconds / chunks / (kChunkBytes / kLinkBytesPerSecond) : 0;
    state.counters["plain_write_ms_per_8MiB"] = chunks > 0 ? writeSeconds * 1e3 / chunks : 0;
    state.counters["vs_plain_write"] = hostSeconds > 0 ? writeSeconds / hostSeconds : 0;
    state.counters["longest_call_ms"] = longestCall * 1e3;
    state.counters["longest_plain_write_ms"] = longestWrite * 1e3;
    state.counters["frames_lost"] = static_cast<double>(framesLost);
    state.counters["frames_checked"] = static_cast<double>(framesChecked);
    state.SetLabel(framesLost == 0 ? "no frame lost" : "FRAMES LOST: the host does not keep up with the camera");
}

// The run the goal is about: 30 s of camera time (10 GB of files, read back);
// ORVANE_BENCH_BRIEF (CTest) runs half a second of it.
const bool registered = [] {
    const bool brief = std::getenv("ORVANE_BENCH_BRIEF") != nullptr;
    const uint32_t milliseconds = brief ? 500 : 30000;
    for (const bool direct : {true, false}) {
        const std::string name = std::string(brief ? "BM_StreamToFiles/brief" : "BM_StreamToFiles/seconds30") +
                                 (direct ? "/direct" : "/buffered");
        benchmark::RegisterBenchmark(name.c_str(), [milliseconds, direct](benchmark::State &state) {
            BM_StreamToFiles(state, milliseconds, direct);
        })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

// orvane stream: a continuous run into raw files or into memory, with a live
// line of the rate, frames, camera memory and frames lost, until the time is
// up or Ctrl-C; the run is then stopped, which finishes the last file. A
// Ctrl-C ends the command with status 130 once the run is stopped and its
// files are complete.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/interrupt.h"
#include "orvane/commands/stream_correlation.h"
#include "orvane/commands/stream_report.h"
#include "orvane/cli/output_check.h"

namespace orvane::tool {

namespace {

constexpr uint64_t kCameraMemoryBytes = 512ull << 20;
constexpr uint64_t kIdleBelowBytes = 1u << 20;  // a call that found less: wait a little before the next
constexpr auto kIdleWait = std::chrono::milliseconds(2);

using FramesLostFunction = int64_t (*)(int32_t);

using Clock = std::chrono::steady_clock;

// The live line: redrawn in place on a terminal, one line a second otherwise.
class LiveLine {
  public:
    explicit LiveLine(bool quiet) : quiet_(quiet), terminal_(isatty(fileno(stdout)) == 1) {}
    void update(const StreamTally &tally, bool last) {
        const auto now = Clock::now();
        const auto period = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
        if (quiet_ || (!last && now - shown_ < period)) return;
        shown_ = now;
        std::printf(terminal_ ? "\r%s\x1b[K%s" : "%s%s", formatStreamLine(tally).c_str(), terminal_ && !last ? "" : "\n");
        std::fflush(stdout);
    }
    // A message on stderr, on a line of its own under the live line.
    void note(const std::string &text) const {
        if (terminal_ && !quiet_) std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "orvane: %s\n", text.c_str());
    }

  private:
    bool quiet_;
    bool terminal_;
    Clock::time_point shown_{};
};

// A handed-over buffer taken as an application would: every pixel read
// once (8-bit, or 16-bit little-endian); returns the sum of its counts.
uint64_t consume(const uint8_t *data, uint64_t bytes, bool wide) {
    uint64_t sum = 0;
    if (wide) {
        for (uint64_t i = 0; i + 1 < bytes; i += 2) sum += data[i] | data[i + 1] << 8;
    } else {
        for (uint64_t i = 0; i < bytes; ++i) sum += data[i];
    }
    return sum;
}

}  // namespace

int runStream(const StreamOptions &options) {
    const FrameOptions &frame = options.frame;
    const bool virtualCamera = options.camera.virtualCamera;
    const bool analysing = options.correlateLevels.has_value();
    if (const std::string problem = checkOutputFiles(streamResultFiles(options), options.overwrite); !problem.empty()) {
        std::fprintf(stderr, "orvane stream: %s\n", problem.c_str());
        return exitFailure;
    }
    CameraSession camera;
    if (camera.open(options.camera, frame.advanced) != STATUS_OK) return exitFailure;
    CameraHandle *handle = camera.handle();
    // The gates and FLIM need the frame parameters first, and the frame
    // parameters applied again then carry them.
    nlohmann::json timing;
    if (applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK ||
        applyTimingOptions(handle, options.timing, frame, virtualCamera, !options.json, timing) != STATUS_OK ||
        applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK) {
        return exitFailure;
    }
    const auto framesLost = reinterpret_cast<FramesLostFunction>(camera.virtualCameraSymbol("VirtualCamera_FramesLost"));

    // Ctrl-C while the camera opened: no run is started, no file created.
    if (interrupted()) {
        std::fprintf(stderr, "orvane stream: interrupted before the run started; nothing was written; closing the "
                             "camera\n");
        return exitInterrupted;
    }
    const std::optional<unsigned> pixelBits = askPixelBits(handle, virtualCamera);  // the width of this run
    if (!pixelBits) return exitFailure;
    const bool wide = *pixelBits == 16;
    const FrameReport report = frameReport(handle, frame, options.timing, timing, *pixelBits);
    const bool toFiles = !options.memory;
    // A FLIM run's files are BASE.orvf, BASE2.orvf, ...
    const std::string firstFile = toFiles ? *options.outBase + (options.timing.flim ? ".orvf" : ".orv") : std::string();
    const int32_t started = toFiles ? OrvaneContAcqToFileStart(handle, options.outBase->c_str())
                                    : OrvaneContAcqToMemoryStart(handle);
    if (started != STATUS_OK) {
        explainFailure(started, toFiles ? "starting the run into " + firstFile : "starting the run", virtualCamera);
        if (started == ERR_FILE_CREATE && toFiles) {
            std::fprintf(stderr, "orvane: a run never replaces files: choose a base name no file of the series uses\n");
        }
        return exitFailure;
    }
    repeatStopRequest(handle);  // the loop below then ends at once
    StreamCorrelation analysis;
    if (analysing) {
        uint32_t mostFrames = 0;
        double frameSeconds = 0;
        if (OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds) != STATUS_OK ||
            analysis.start(options, wide ? 16 : 8, frameSeconds) != STATUS_OK ||
            (toFiles && OrvaneContAcqToFileSetImageSink(handle, StreamCorrelation::feedImages, &analysis) != STATUS_OK)) {
            std::fprintf(stderr, "orvane stream: the analysis could not start; stopping the run\n");
            std::ignore = OrvaneContAcqToMemoryStop(handle);
            return exitFailure;
        }
    }
    StreamTally tally;
    tally.frameBytes = uint64_t{frame.pixelsPerImage()} * report.imagesPerFrame * (wide ? 2 : 1);
    tally.memoryBytes = kCameraMemoryBytes;
    tally.analysing = analysing;

    LiveLine line(options.camera.quiet || options.json);  // standard output holds the document alone
    DrainWatch watch(kCameraMemoryBytes);
    auto previousCall = Clock::now();
    uint64_t checksum = 0;
    int result = exitSuccess;
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (!interrupted() && (options.seconds == 0 || elapsed() < options.seconds)) {
        double moved = 0;
        uint8_t *data = nullptr;
        const auto callStart = Clock::now();
        const int32_t status = toFiles ? OrvaneContAcqToFileGetMemory(handle, &moved)
                                       : OrvaneContAcqToMemoryGetBuffer(handle, &moved, &data);
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        watch.observe(static_cast<uint64_t>(moved), seconds(Clock::now() - callStart), seconds(callStart - previousCall));
        previousCall = callStart;
        if (const auto behind = watch.warning(); behind && toFiles) line.note(*behind);
        // A full memory lost frames in the camera; what the call read still counts.
        if (status == ERR_MEMORY_FULL) ++tally.memoryFullCalls;
        if (status != STATUS_OK && status != ERR_MEMORY_FULL) {
            if (interrupted()) break;
            explainFailure(status, toFiles ? "moving the camera memory into the files" : "taking a buffer",
                           virtualCamera);
            result = exitFailure;
            break;
        }
        const auto bytes = static_cast<uint64_t>(moved);
        if (analysing) {
            // A run to file fed the analysis inside the call, image by image as it wrote them.
            const int32_t fed = toFiles ? analysis.takeFeedStatus()
                                        : data != nullptr ? analysis.feed(data, bytes) : STATUS_OK;
            if (fed != STATUS_OK) {
                explainFailure(fed, "analysing a buffer", virtualCamera);
                result = exitFailure;
                break;
            }
        } else if (!toFiles && data != nullptr) {
            checksum += consume(data, bytes, wide);
        }
        tally.bytes += bytes;
        tally.lastFill = bytes;
        tally.seconds = elapsed();
        if (framesLost != nullptr) tally.framesLost = framesLost(0);
        if (analysing) analysis.noteLosses(status, tally.framesLost);
        if (analysing) tally.framesAnalysed = analysis.framesAnalysed();
        line.update(tally, false);
        if (bytes < kIdleBelowBytes) std::this_thread::sleep_for(kIdleWait);
    }
    const int32_t stopped = toFiles ? OrvaneContAcqToFileStop(handle) : OrvaneContAcqToMemoryStop(handle);
    if (toFiles && analysing) std::ignore = OrvaneContAcqToFileSetImageSink(handle, nullptr, nullptr);
    tally.seconds = elapsed();
    if (framesLost != nullptr) tally.framesLost = framesLost(0);
    line.update(tally, true);
    if (stopped != STATUS_OK) {
        explainFailure(stopped, "stopping the run", virtualCamera);
        result = exitFailure;
    }
    const std::vector<std::string> files = toFiles ? seriesFiles(firstFile) : std::vector<std::string>();
    const double pixels = static_cast<double>(tally.bytes) / (wide ? 2 : 1);
    const double meanCount = pixels > 0 ? static_cast<double>(checksum) / pixels : 0.0;
    if (options.json) {
        // Said once the run is over, with the analysis' results when there are some.
    } else if (toFiles) {
        std::printf("Wrote %zu file%s: %s", files.size(), files.size() == 1 ? "" : "s", files.front().c_str());
        if (files.size() > 1) std::printf(" ... %s", files.back().c_str());
        std::printf("\n");
    } else if (!analysing) {
        std::printf("Took %llu frames in memory, mean count %.2f\n", static_cast<unsigned long long>(tally.frames()),
                    meanCount);
    }
    if (tally.memoryFullCalls > 0) {
        std::fprintf(stderr, "orvane: the camera memory overflowed: frames were lost; fewer frames per second "
                             "(--summed, --integration) or a faster computer helps\n");
    }
    nlohmann::json analysed = nullptr;
    if (analysing && result == exitSuccess) {
        if (!options.json && !toFiles) {
            std::printf("Took %llu frames in memory\n", static_cast<unsigned long long>(tally.frames()));
        }
        result = analysis.finish(options, handle, options.json ? &analysed : nullptr);
    }
    if (interrupted() && result == exitSuccess) {
        std::fprintf(stderr, "orvane stream: interrupted after %llu frames; the run is stopped%s; closing the camera\n",
                     static_cast<unsigned long long>(tally.frames()), toFiles ? " and its files complete" : "");
        result = exitInterrupted;
    }
    if (options.json && (result == exitSuccess || result == exitInterrupted)) {
        printJson({{"command", "stream"},
                   {"settings", frameDocument(report)},
                   {"timing", timing},
                   {"seconds", {{"asked", options.seconds}, {"ran", tally.seconds}}},
                   {"interrupted", result == exitInterrupted},
                   {"into", toFiles ? "files" : "memory"},
                   {"bytes", tally.bytes},
                   {"frames", tally.frames()},
                   {"framesLost", tally.framesLost >= 0 ? nlohmann::json(tally.framesLost) : nlohmann::json(nullptr)},
                   {"memoryOverflows", tally.memoryFullCalls},
                   {"files", files},
                   {"meanCount", !toFiles && !analysing ? nlohmann::json(meanCount) : nlohmann::json(nullptr)},
                   {"analysis", analysed}});
    }
    return result;
}

}  // namespace orvane::tool

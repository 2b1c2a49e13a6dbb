// The stream of `orvane serve`: a continuous run into memory, started by
// POST /api/stream and run on the camera thread, every buffer fed to the
// library's streaming analysis as `orvane stream --memory --correlate` does;
// about once a second its maps (correlation amplitude, decay time) and
// curves are published for the read-only routes. The run ends when the
// controller stops it or leaves, when its time is up, or when the server
// closes.
#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "orvane/commands/stream_correlation.h"
#include "orvane/serve/http_helpers.h"
#include "orvane/serve/server.h"

namespace orvane::tool {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto publishPeriod = std::chrono::seconds(1);
constexpr uint64_t cameraMemoryBytes = 512ull << 20;
constexpr uint64_t idleBelowBytes = 1u << 20;  // a call that found less: wait a little before the next
constexpr auto idleWait = std::chrono::milliseconds(2);
constexpr uint64_t feedSliceBytes = 1u << 20;

}  // namespace

void StreamJob::begin(const StreamRequest &asked, const std::string &token) {
    state = JobState::running;
    ++id;
    request = asked;
    controller = token;
    ending.clear();
    tally = StreamTally{};
    gaps = 0;
    incompleteBytes = 0;
    error.reset();
}

json Server::streamDocument() const {
    const std::lock_guard lock(mutex_);
    const StreamJob &job = stream_;
    const StreamTally &tally = job.tally;
    json document = {{"state", jobStateName(job.state)}, {"id", job.id}};
    if (job.state == JobState::idle) return document;
    document["levels"] = job.request.levels;
    document["counter"] = job.request.counter;
    document["bin"] = job.request.binning;
    document["threads"] = job.request.threads;
    document["seconds"] = tally.seconds;
    document["frames"] = tally.frames();
    document["framesAnalysed"] = tally.framesAnalysed;
    document["framesBehind"] = tally.framesBehind();
    document["megabytesPerSecond"] = tally.megabytesPerSecond();
    document["gaps"] = job.gaps;
    document["memoryOverflows"] = tally.memoryFullCalls;
    document["framesLost"] = tally.framesLost >= 0 ? json(tally.framesLost) : json(nullptr);
    document["incompleteBytes"] = job.incompleteBytes;
    document["results"] = streamResults_ ? json(streamResults_->sequence) : json(nullptr);
    if (job.state != JobState::running) document["ending"] = job.ending;
    if (job.error) document["failure"] = *job.error;
    return document;
}

bool Server::stopStream(const std::string &reason) {
    const std::lock_guard lock(mutex_);
    if (stream_.state != JobState::running) return false;
    if (!streamStop_) stream_.ending = reason;
    streamStop_ = true;
    return true;
}

void Server::runStream(CameraHandle *handle, const ServeSettings &settings, const StreamRequest &request, uint64_t id,
                       const std::string &controller) {
    const bool wasLive = camera_.liveFetching();
    if (wasLive) std::ignore = stopLive(handle);  // a failure shows as live mode off
    takeLibraryLines();
    std::string doing;
    const int32_t status = streamInto(handle, settings, request, controller, doing);
    {
        const std::lock_guard lock(mutex_);
        if (stream_.id == id) {
            if (status != STATUS_OK) {
                stream_.state = JobState::failed;
                stream_.ending = "failed";
                stream_.error = failureDocument(status, doing, takeLibraryLines());
            } else {
                stream_.state = streamStop_ ? JobState::stopped : JobState::done;
            }
        }
    }
    if (wasLive) std::ignore = startLive(handle, settings);
}

int32_t Server::streamInto(CameraHandle *handle, const ServeSettings &settings, const StreamRequest &request,
                           const std::string &controller, std::string &doing) {
    doing = "starting the run";
    if (const int32_t status = OrvaneContAcqToMemoryStart(handle); status != STATUS_OK) return status;
    uint16_t is16Bit = 0;
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    int32_t status = OrvaneIs16Bit(handle, &is16Bit);  // the width of this run
    if (status == STATUS_OK) status = OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds);
    StreamOptions analysed;
    analysed.camera = options_.camera;
    analysed.frame = settings.frame;
    analysed.correlateLevels = request.levels;
    analysed.counter = request.counter;
    analysed.binning = request.binning;
    analysed.threads = request.threads;
    StreamCorrelation analysis;
    if (status == STATUS_OK) {
        doing = "starting the analysis";
        status = analysis.start(analysed, is16Bit ? 16 : 8, frameSeconds);
    }
    if (status != STATUS_OK) {
        std::ignore = OrvaneContAcqToMemoryStop(handle);  // the failure above is the one reported
        return status;
    }

    StreamTally tally;
    tally.frameBytes = uint64_t{settings.frame.pixelsPerImage()} * settings.imagesPerFrame() * (is16Bit ? 2 : 1);
    tally.memoryBytes = cameraMemoryBytes;
    tally.analysing = true;
    const int64_t lostBefore = camera_.framesLost();
    uint64_t sequence = 0;
    const auto publish = [&] {
        auto results = std::make_shared<StreamResults>();
        if (analysis.readCorrelation(results->curves, results->decaySeconds) != STATUS_OK) return;  // no frame yet
        results->sequence = ++sequence;
        results->frames = analysis.framesAnalysed();
        results->columns = analysis.mapColumns();
        results->rows = (results->curves.pixelCount + results->columns - 1) / results->columns;
        results->binning = request.binning;
        const std::lock_guard lock(mutex_);
        streamResults_ = std::move(results);
    };
    const auto start = Clock::now();
    auto nextPublish = start + publishPeriod;
    // The run's numbers for GET /api/stream, and the maps once a second.
    const auto report = [&] {
        {
            const std::lock_guard lock(mutex_);
            stream_.tally = tally;
            stream_.gaps = analysis.gaps();
        }
        if (Clock::now() >= nextPublish) {
            publish();
            nextPublish = Clock::now() + publishPeriod;
        }
    };
    // Whether the run ends now: stopped, its controller gone, or its time up.
    const auto ends = [&] {
        if (streamStop_) return true;
        if (!control_.heldBy(controller)) {
            stopStream("the controller left");
            return true;
        }
        return request.seconds > 0 && Clock::now() - start >= std::chrono::seconds(request.seconds);
    };
    int32_t failure = STATUS_OK;
    bool ended = false;
    while (!ended && !ends()) {
        double moved = 0;
        uint8_t *data = nullptr;
        doing = "taking a buffer";
        const int32_t taken = OrvaneContAcqToMemoryGetBuffer(handle, &moved, &data);
        if (taken != STATUS_OK && taken != ERR_MEMORY_FULL) {
            failure = taken;
            break;
        }
        if (taken == ERR_MEMORY_FULL) ++tally.memoryFullCalls;  // frames lost; what the call read still counts
        const auto bytes = static_cast<uint64_t>(moved);
        tally.bytes += bytes;
        tally.lastFill = bytes;
        doing = "analysing a buffer";
        // A buffer holds up to 128 MiB once the analysis fell behind: fed in
        // slices, between which the maps come and a stop is seen (the rest of
        // the buffer is then left out).
        for (uint64_t at = 0; data != nullptr && at < bytes && !ended; at += feedSliceBytes) {
            if (failure = analysis.feed(data + at, std::min(feedSliceBytes, bytes - at)); failure != STATUS_OK) break;
            tally.framesAnalysed = analysis.framesAnalysed();
            tally.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            report();
            ended = ends();
        }
        if (failure != STATUS_OK) break;
        tally.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (lostBefore >= 0) tally.framesLost = camera_.framesLost() - lostBefore;
        analysis.noteLosses(taken, tally.framesLost);
        report();
        if (bytes < idleBelowBytes) std::this_thread::sleep_for(idleWait);
    }
    const int32_t stopped = OrvaneContAcqToMemoryStop(handle);
    const uint64_t incomplete = analysis.endRun();
    publish();
    {
        const std::lock_guard lock(mutex_);
        tally.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stream_.tally = tally;
        stream_.gaps = analysis.gaps();
        stream_.incompleteBytes = incomplete;
        if (stream_.ending.empty()) stream_.ending = "its time was up";
    }
    if (failure != STATUS_OK) return failure;
    doing = "stopping the run";
    return stopped;
}

}  // namespace orvane::tool

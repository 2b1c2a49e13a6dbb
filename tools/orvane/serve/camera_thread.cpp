#include "orvane/serve/camera_thread.h"

#include <tuple>
#include <algorithm>
#include <cstdio>

#include "orvane/camera/camera_session.h"

namespace orvane::tool {

namespace {

// The library's lines, collected for the call that printed them and echoed
// on standard output for whoever runs the server.
std::mutex linesMutex;
std::string collectedLines;

void collectLine(const char *line, void *) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    const std::lock_guard lock(linesMutex);
    collectedLines += line;
}

}  // namespace

std::string takeLibraryLines() {
    const std::lock_guard lock(linesMutex);
    std::string lines;
    lines.swap(collectedLines);
    return lines;
}

void keepLibraryLines(const std::string &lines) {
    const std::lock_guard lock(linesMutex);
    collectedLines.insert(0, lines);
}

CameraThread::CameraThread(const CameraOptions &options, std::chrono::milliseconds livePeriod)
    : livePeriod_(livePeriod) {
    std::future<int32_t> opened = opened_.get_future();
    thread_ = std::thread([this, options] { run(options); });
    openStatus_ = opened.get();
}

CameraThread::~CameraThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CameraThread::run(const CameraOptions &options) {
    OrvaneSetMessageSink(collectLine, nullptr);
    {
        CameraSession session;  // closes the camera as this scope ends
        const int32_t status = session.open(options, false);
        handle_ = session.handle();
        framesLost_ = reinterpret_cast<int64_t (*)(int32_t)>(session.virtualCameraSymbol("VirtualCamera_FramesLost"));
        const bool usable = handle_ != nullptr && (status == STATUS_OK || status == ERR_TOO_MUCH_LIGHT);
        {
            const std::lock_guard lock(stopMutex_);
            stopHandle_ = handle_;
        }
        if (!usable) {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        opened_.set_value(status);
        while (usable) {
            std::function<void(CameraHandle *)> task;
            {
                std::unique_lock lock(mutex_);
                const auto ready = [this] { return stopping_ || !tasks_.empty(); };
                if (live_) {
                    wake_.wait_until(lock, nextLiveFetch_, ready);
                } else {
                    wake_.wait(lock, ready);
                }
                if (!tasks_.empty()) {
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                } else if (stopping_) {
                    break;
                }
            }
            if (task) {
                task(handle_);
            } else if (std::chrono::steady_clock::now() >= nextLiveFetch_) {
                fetchLiveFrame();
            }
        }
        if (usable && liveFetching()) std::ignore = OrvaneLiveSetModeOFF(handle_);  // the close stops it anyway
        const std::lock_guard lock(stopMutex_);
        stopHandle_ = nullptr;  // no request reaches the handle once the session closes it
    }
    handle_ = nullptr;
    OrvaneSetMessageSink(nullptr, nullptr);
}

void CameraThread::requestStop() {
    const std::lock_guard lock(stopMutex_);
    if (stopHandle_ != nullptr) std::ignore = OrvaneRequestStop(stopHandle_);  // fails only for a null handle
}

void CameraThread::post(std::function<void(CameraHandle *)> work) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;  // the work is dropped; a waiting caller learns it from its broken promise
        tasks_.push_back(std::move(work));
    }
    wake_.notify_all();
}

CameraThread::Outcome CameraThread::call(std::function<int32_t(CameraHandle *)> work) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    post([promise, work = std::move(work)](CameraHandle *handle) {
        takeLibraryLines();
        Outcome outcome;
        outcome.status = work(handle);
        outcome.libraryLines = takeLibraryLines();
        promise->set_value(std::move(outcome));
    });
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error &) {
        return {ERR_INVALID_OPERATION, "the camera is closing\n"};
    }
}

void CameraThread::setLiveFetching(bool on, uint32_t images, uint32_t pixels, uint32_t bits, double frameSeconds) {
    const auto frameTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, frameSeconds)));
    liveInterval_ = std::max<std::chrono::steady_clock::duration>(livePeriod_, frameTime);
    liveFrameTime_ = frameTime;
    nextLiveFetch_ = std::chrono::steady_clock::now() + liveInterval_;  // the first frame completes after a start
    {
        const std::lock_guard lock(mutex_);
        live_ = on;
        if (on) liveFault_.clear();
    }
    staging_.assign(static_cast<std::size_t>(images) * pixels, 0);
    const std::lock_guard lock(frameMutex_);
    frame_.images = images;
    frame_.pixels = pixels;
    frame_.bits = bits;
    frame_.framesPerSecond = 0;
    frame_.counts.clear();  // a frame of the old shape is not handed out again
    rateStart_ = std::chrono::steady_clock::now();
    rateFrames_ = 0;
}

bool CameraThread::liveFetching() const {
    const std::lock_guard lock(mutex_);
    return live_;
}

std::string CameraThread::liveFault() const {
    const std::lock_guard lock(mutex_);
    return liveFault_;
}

void CameraThread::fetchLiveFrame() {
    takeLibraryLines();
    const int32_t status = OrvaneLiveGetImg(handle_, staging_.data());
    if (status != STATUS_OK) {
        std::string fault = std::string(OrvaneStatusText(status)) + " " + takeLibraryLines();
        std::ignore = OrvaneLiveSetModeOFF(handle_);  // the fault below is what the page reports
        const std::lock_guard lock(mutex_);
        live_ = false;
        liveFault_ = "reading a live frame failed: " + fault;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Fetches keep to their schedule (the time a fetch takes does not slow
    // the rate), but never come sooner than a frame time after the last one
    // ended: the wire carries no frame number to tell a frame sent twice.
    nextLiveFetch_ = std::max(nextLiveFetch_ + liveInterval_, now + liveFrameTime_);
    {
        const std::lock_guard lock(frameMutex_);
        frame_.counts = staging_;
        ++frame_.sequence;
        ++rateFrames_;
        const double seconds = std::chrono::duration<double>(now - rateStart_).count();
        if (seconds >= 0.5) {
            frame_.framesPerSecond = static_cast<double>(rateFrames_) / seconds;
            rateStart_ = now;
            rateFrames_ = 0;
        }
    }
    frameReady_.notify_all();
}

LiveFrame CameraThread::latestFrame(uint64_t after, std::chrono::milliseconds wait) const {
    std::unique_lock lock(frameMutex_);
    frameReady_.wait_for(lock, wait, [&] { return frame_.sequence > after && !frame_.counts.empty(); });
    return frame_;
}

}  // namespace orvane::tool

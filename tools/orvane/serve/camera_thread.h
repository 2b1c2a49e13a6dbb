// The one thread that drives the camera for `orvane serve`. It opens the
// camera, runs the calls handed to it one at a time (a handle is used from
// one thread at a time), fetches live frames between them while live mode is
// on, and closes the camera (OrvaneDestr) when it stops. HTTP handlers never
// touch the handle themselves; they read the latest live frame from here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/cli/command_options.h"
#include "orvane.h"

namespace orvane::tool {

// The newest live frame: `images` images of `pixels` pixels, row after row.
struct LiveFrame {
    uint64_t sequence = 0;  // 0: none yet
    uint32_t images = 0;
    uint32_t pixels = 0;
    uint32_t bits = 16;
    double framesPerSecond = 0;
    std::vector<uint16_t> counts;
};

class CameraThread {
  public:
    // Opens the camera on the new thread; opened() tells the outcome.
    CameraThread(const CameraOptions &options, std::chrono::milliseconds livePeriod);
    ~CameraThread();  // live mode off, camera closed, thread joined
    CameraThread(const CameraThread &) = delete;
    CameraThread &operator=(const CameraThread &) = delete;

    int32_t openStatus() const { return openStatus_; }

    // Runs `work` on the camera thread and waits for its result. The lines
    // the library printed meanwhile are in `libraryLines` of the result.
    struct Outcome {
        int32_t status = STATUS_OK;
        std::string libraryLines;
    };
    Outcome call(std::function<int32_t(CameraHandle *)> work);
    // Hands `work` to the camera thread without waiting.
    void post(std::function<void(CameraHandle *)> work);
    // Asks the acquisition the camera thread runs now to end early
    // (OrvaneRequestStop); callable from any thread, returns at once.
    void requestStop();

    // Live frames are fetched while on; called on the camera thread, by the
    // work that switched live mode on or off. The wire carries no frame
    // number, so a frame is fetched no sooner than one frame time
    // (`frameSeconds`: summed frames x integration) after the previous one:
    // a fetch before the camera completed another would hand out the same
    // frame again as a new one.
    void setLiveFetching(bool on, uint32_t images, uint32_t pixels, uint32_t bits, double frameSeconds = 0);
    bool liveFetching() const;
    // The latest frame, waiting up to `wait` for one newer than `after`.
    LiveFrame latestFrame(uint64_t after, std::chrono::milliseconds wait) const;
    // Why live fetching stopped by itself (a failed transfer), empty otherwise.
    std::string liveFault() const;
    // Frames the virtual camera lost since it opened (a full memory, a
    // dropped transfer); -1 for a camera that does not tell.
    int64_t framesLost() const { return framesLost_ != nullptr ? framesLost_(0) : -1; }

  private:
    void run(const CameraOptions &options);
    void fetchLiveFrame();

    std::chrono::milliseconds livePeriod_;  // the shortest time between live fetches
    std::chrono::steady_clock::duration liveInterval_{};  // between fetches: the period or the frame time
    std::chrono::steady_clock::duration liveFrameTime_{};  // the shortest time from one fetch's end to the next
    std::chrono::steady_clock::time_point nextLiveFetch_;  // camera thread only
    int32_t openStatus_ = STATUS_OK;
    int64_t (*framesLost_)(int32_t board) = nullptr;  // the virtual camera's count, set at the open
    CameraHandle *handle_ = nullptr;  // used on the camera thread, and by requestStop while stopHandle_ is set

    std::mutex stopMutex_;
    CameraHandle *stopHandle_ = nullptr;  // the open handle, for requestStop

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(CameraHandle *)>> tasks_;
    bool stopping_ = false;
    bool live_ = false;
    std::string liveFault_;

    mutable std::mutex frameMutex_;
    mutable std::condition_variable frameReady_;
    LiveFrame frame_;
    std::vector<uint16_t> staging_;
    std::chrono::steady_clock::time_point rateStart_;
    uint64_t rateFrames_ = 0;

    std::promise<int32_t> opened_;
    std::thread thread_;
};

// The library's lines printed since the last take (the camera thread installs
// the sink that collects them); keep puts lines back for the caller's outcome.
std::string takeLibraryLines();
void keepLibraryLines(const std::string &lines);

}  // namespace orvane::tool

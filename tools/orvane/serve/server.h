// The state behind `orvane serve`'s routes: the camera's identity, the
// settings in force, live mode, and the snap job with what the last snap
// left. Every camera call runs on the camera thread (CameraThread); the
// routes only read and change this state under its locks.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane.h"
#include "orvane/camera/flim_lifetime.h"
#include "orvane/cli/command_options.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/serve/camera_thread.h"
#include "orvane/serve/control_lease.h"
#include "orvane/serve/http_guards.h"
#include "orvane/serve/serve_settings.h"

namespace orvane::tool {

// What the last snap left for the read-only routes, computed once on the
// camera thread as it ends.
struct SnapResults {
    OrvaneSnapGeometry geometry{};
    bool flim = false;
    std::vector<std::vector<double>> means;  // per counter (FLIM: one, over every step)
    std::vector<std::vector<double>> decay;  // FLIM: per step, the pixel means over the frames
    int32_t flimStartShift = 0, flimStepShift = 0;
    std::optional<FlimLifetimes> lifetimes;  // FLIM: the library's fits, unless it refused them
    std::string lifetimeProblem;
    std::optional<CorrelationCurves> correlation;
    std::vector<std::string> files;
};

struct SnapJob {
    using Clock = std::chrono::steady_clock;
    enum class State { idle, running, done, failed, stopped };
    State state = State::idle;
    uint64_t id = 0;
    bool stopAsked = false;  // by POST /api/snap/stop, or by the server's own end
    std::string phase;
    Clock::time_point phaseStart;
    double expectedSeconds = 0;  // of the acquisition phase
    nlohmann::json error;
};

// GET /api/snap: the job's state, its phase and progress while it runs, and
// the shape and files of the snap it took.
nlohmann::json snapJobDocument(const SnapJob &job, const SnapResults *results);

// What a route checks before its handler runs: the query parameters it
// knows (any other is refused), whether it takes a JSON body, and whether
// only the controller may call it.
struct RouteRules {
    std::vector<std::string> parameters;
    bool body = false;
    bool control = false;
};

class Server {
  public:
    Server(const ServeOptions &options, CameraThread &camera) : options_(options), camera_(camera) {}

    int32_t start();  // reads the identity and applies the default settings
    void routes(GuardedServer &http);
    bool shutdownRequested() const { return shutdown_; }
    // Asks a running snap to end early; returns at once, without waiting
    // for the camera thread. False when no snap runs.
    bool stopSnap();

  private:
    // A handler of the request, the response and the body (null without one).
    using RouteHandler = std::function<void(const httplib::Request &, httplib::Response &, const nlohmann::json &)>;
    // `handler` behind the checks of `rules`, in that order: body, parameters, control.
    httplib::Server::Handler checked(RouteRules rules, RouteHandler handler);
    bool controls(const httplib::Request &request, httplib::Response &response);
    std::optional<ServeSettings> settingsWhileNoSnapRuns(httplib::Response &response) const;
    CameraThread::Outcome apply(const ServeSettings &next, const ServeSettings &previous);
    int32_t startLive(CameraHandle *handle, const ServeSettings &settings);
    int32_t stopLive(CameraHandle *handle);
    nlohmann::json liveDocument() const;
    nlohmann::json snapDocument() const;
    // On the camera thread: the snap, its analysis, save and correlation.
    void runSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request, uint64_t id);
    int32_t takeSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request,
                     SnapResults &results, std::string &doing);
    std::shared_ptr<const SnapResults> results() const {
        const std::lock_guard lock(mutex_);
        return results_;
    }
    void setPhase(const std::string &phase, double expectedSeconds = 0);

    const ServeOptions &options_;
    CameraThread &camera_;
    ControlLease control_;
    nlohmann::json info_;
    std::atomic<bool> shutdown_ = false;
    std::atomic<uint32_t> bitsPerPixel_ = 8;  // of the settings in force

    std::mutex changing_;       // one change of settings, live or snap start at a time
    mutable std::mutex mutex_;  // guards what follows
    ServeSettings settings_;
    SnapJob job_;
    std::shared_ptr<const SnapResults> results_;
};

}  // namespace orvane::tool

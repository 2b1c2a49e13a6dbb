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
#include "orvane/commands/stream_report.h"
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

// Where a snap or a stream stands; done: it ran to its end, stopped: it was
// ended early.
enum class JobState { idle, running, done, failed, stopped };
const char *jobStateName(JobState state);

// The phasors' calibration the controller made from a reference snap; it
// holds for later snaps with a gate of the same width.
struct PhasorReference {
    OrvanePhasorCalibration calibration{};
    double lifetimeNs = 0;
    std::string region;  // "all" or "scene"
};

struct SnapJob {
    using Clock = std::chrono::steady_clock;
    using State = JobState;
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

// The analysis of a stream as it stood at one moment (about once a second
// while it runs, and at its end), for the read-only routes.
struct StreamResults {
    uint64_t sequence = 0;  // counts the results of one stream
    uint64_t frames = 0;    // analysed
    uint32_t columns = 0, rows = 0;  // of the analysed (binned) image
    uint32_t binning = 1;
    CorrelationCurves curves;        // NaN at the lags no pair of frames reached yet
    std::vector<double> decaySeconds;  // per pixel: the first lag where g - 1 fell below (g(first lag) - 1) / e
};

struct StreamJob {
    JobState state = JobState::idle;
    uint64_t id = 0;
    StreamRequest request;
    std::string controller;  // the token of the client that started it: the run ends when it leaves
    std::string ending;      // why it ended
    StreamTally tally;
    uint64_t gaps = 0;
    uint64_t incompleteBytes = 0;  // of frames cut off by gaps and by the end
    std::optional<nlohmann::json> error;  // of a failed stream

    // The next stream: running, nothing of the one before left.
    void begin(const StreamRequest &asked, const std::string &token);
};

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
    // The same for a stream, which ends for `reason`.
    bool stopStream(const std::string &reason);

  private:
    // A handler of the request, the response and the body (null without one).
    using RouteHandler = std::function<void(const httplib::Request &, httplib::Response &, const nlohmann::json &)>;
    // `handler` behind the checks of `rules`, in that order: body, parameters, control.
    httplib::Server::Handler checked(RouteRules rules, RouteHandler handler);
    bool controls(const httplib::Request &request, httplib::Response &response);
    // The settings in force, or a 409 while a snap or a stream runs (it takes them as they were).
    std::optional<ServeSettings> settingsWhileIdle(httplib::Response &response) const;
    std::string busyLocked() const;  // "a snap is running", "a stream is running" or empty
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
    // On the camera thread: a continuous run to memory analysed as it comes.
    void runStream(CameraHandle *handle, const ServeSettings &settings, const StreamRequest &request, uint64_t id,
                   const std::string &controller);
    int32_t streamInto(CameraHandle *handle, const ServeSettings &settings, const StreamRequest &request,
                       const std::string &controller, std::string &doing);
    nlohmann::json streamDocument() const;
    std::shared_ptr<const StreamResults> streamResults() const {
        const std::lock_guard lock(mutex_);
        return streamResults_;
    }

    const ServeOptions &options_;
    CameraThread &camera_;
    ControlLease control_;
    nlohmann::json info_;
    std::atomic<bool> shutdown_ = false;
    std::atomic<uint32_t> bitsPerPixel_ = 8;  // of the settings in force

    std::mutex changing_;       // one change of settings, live or snap start at a time
    mutable std::mutex mutex_;  // guards what follows
    ServeSettings settings_;
    nlohmann::json delivered_;  // what the camera makes of settings_ (GET /api/info)
    SnapJob job_;
    std::shared_ptr<const SnapResults> results_;
    std::optional<PhasorReference> phasorReference_;
    StreamJob stream_;
    std::atomic<bool> streamStop_ = false;
    std::shared_ptr<const StreamResults> streamResults_;
};

}  // namespace orvane::tool

// orvane serve: the camera behind a small JSON API and one page, over HTTP
// (cpp-httplib). One client controls acquisition at a time; every other
// client may watch. The camera itself is driven by one thread (CameraThread).
#include <httplib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/camera/camera_session.h"
#include "orvane/serve/camera_thread.h"
#include "orvane/commands/commands.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/serve/http_guards.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/serve/serve_settings.h"
#include "orvane/camera/snap_geometry.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/serve/web_assets.h"

namespace orvane::tool {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto controlLease = std::chrono::seconds(30);  // a controller silent this long loses control
// A page that goes away leaves control this long after: a reload of it comes
// back with the token within it and keeps control; a closed page frees it.
constexpr auto leaveGrace = std::chrono::seconds(3);
constexpr auto livePeriod = std::chrono::milliseconds(20);
constexpr auto longestFrameWait = std::chrono::milliseconds(1000);
constexpr const char *controlHeader = "X-Orvane-Control";
constexpr std::size_t serverThreads = 128;

std::string statusName(int32_t code) {
    const char *name = OrvaneStatusName(code);
    return name != nullptr ? name : "status " + std::to_string(code);
}

bool isLoopback(const std::string &address) {
    return address == "::1" || address == "localhost" || address.rfind("127.", 0) == 0 ||
           address.rfind("::ffff:127.", 0) == 0;
}

// A refusal or failure of the library: its code's name and text, and the
// line it printed.
void libraryFailure(httplib::Response &response, const CameraThread::Outcome &outcome, const std::string &doing) {
    const int32_t code = outcome.status;
    const bool refusal = code == ERR_OUT_OF_RANGE || code == ERR_INVALID_OPERATION || code == ERR_TOO_FEW_IMAGES ||
                         code == ERR_NULL_POINTER;
    std::string line = outcome.libraryLines;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    sendJson(response, refusal ? 400 : 500,
             {{"error", statusName(code)}, {"status", code}, {"text", OrvaneStatusText(code)}, {"while", doing},
              {"line", line}});
}

std::string randomToken() {
    std::random_device source;
    std::string token;
    constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[source() % 16];
    return token;
}

// Who controls acquisition: the holder of the token handed out by
// POST /api/control, for as long as it keeps sending requests with it.
class Control {
  public:
    // A new token, or empty while another client holds control.
    std::string acquire() {
        const std::lock_guard lock(mutex_);
        if (heldLocked()) return {};
        token_ = randomToken();
        leaseEnd_ = Clock::now() + controlLease;
        return token_;
    }
    bool release(const std::string &token) {
        const std::lock_guard lock(mutex_);
        if (!matchesLocked(token)) return false;
        token_.clear();
        return true;
    }
    // The lease ends within leaveGrace unless the token is used again.
    bool leave(const std::string &token) {
        const std::lock_guard lock(mutex_);
        if (!matchesLocked(token)) return false;
        leaseEnd_ = std::min(leaseEnd_, Clock::now() + leaveGrace);
        return true;
    }
    // True for the controller's token (renewing its lease).
    bool holds(const std::string &token) {
        const std::lock_guard lock(mutex_);
        if (!matchesLocked(token)) return false;
        leaseEnd_ = Clock::now() + controlLease;
        return true;
    }
    bool held() {
        const std::lock_guard lock(mutex_);
        return heldLocked();
    }

  private:
    bool heldLocked() const { return !token_.empty() && Clock::now() < leaseEnd_; }
    bool matchesLocked(const std::string &token) const { return heldLocked() && !token.empty() && token == token_; }

    std::mutex mutex_;
    std::string token_;
    Clock::time_point leaseEnd_;
};

// What the last snap left for the read-only endpoints, computed once on the
// camera thread as it ends.
struct SnapResults {
    OrvaneSnapGeometry geometry{};
    bool flim = false;
    std::vector<std::vector<double>> means;  // per counter (FLIM: one, over every step)
    std::vector<std::vector<double>> decay;  // FLIM: per step, the pixel means over the frames
    int32_t flimStartShift = 0, flimStepShift = 0;
    std::optional<CorrelationCurves> correlation;
    std::vector<std::string> files;
};

struct SnapJob {
    enum class State { idle, running, done, failed, stopped };
    State state = State::idle;
    uint64_t id = 0;
    bool stopAsked = false;  // by POST /api/snap/stop, or by the server's own end
    std::string phase;
    Clock::time_point phaseStart;
    double expectedSeconds = 0;  // of the acquisition phase
    json error;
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
    bool controls(const httplib::Request &request, httplib::Response &response);
    std::optional<ServeSettings> settingsWhileNoSnapRuns(httplib::Response &response) const;
    CameraThread::Outcome apply(const ServeSettings &next, const ServeSettings &previous);
    int32_t startLive(CameraHandle *handle, const ServeSettings &settings);
    int32_t stopLive(CameraHandle *handle);
    json liveDocument() const;
    json snapDocument();
    void runSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request, uint64_t id);
    std::shared_ptr<const SnapResults> results() const {
        const std::lock_guard lock(mutex_);
        return results_;
    }
    void setPhase(const std::string &phase, double expectedSeconds = 0) {
        const std::lock_guard lock(mutex_);
        job_.phase = phase;
        job_.phaseStart = Clock::now();
        job_.expectedSeconds = expectedSeconds;
    }

    const ServeOptions &options_;
    CameraThread &camera_;
    Control control_;
    json info_;
    std::atomic<bool> shutdown_ = false;
    std::atomic<uint32_t> bitsPerPixel_ = 8;  // of the settings in force

    std::mutex changing_;       // one change of settings, live or snap start at a time
    mutable std::mutex mutex_;  // guards what follows
    ServeSettings settings_;
    SnapJob job_;
    std::shared_ptr<const SnapResults> results_;
};

// The query parameters a request may carry; any other is refused.
bool onlyParameters(const httplib::Request &request, httplib::Response &response,
                    std::initializer_list<std::string_view> known) {
    for (const auto &[name, value] : request.params) {
        bool found = false;
        for (const std::string_view k : known) found = found || name == k;
        if (!found) {
            refuse(response, 400, "unknown query parameter '" + name + "'");
            return false;
        }
    }
    return true;
}

std::optional<uint32_t> wholeParameter(const httplib::Request &request, httplib::Response &response,
                                       const char *name, uint32_t low, uint32_t high, bool required = true) {
    if (!request.has_param(name)) {
        if (required) refuse(response, 400, std::string("the query parameter '") + name + "' is required");
        return std::nullopt;
    }
    const std::optional<uint64_t> value = parseWholeNumber(request.get_param_value(name), low, high);
    if (!value) {
        refuse(response, 400, std::string("'") + name + "' is a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high));
    }
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

// The body as a JSON value, or a 400 for anything else.
std::optional<json> jsonBody(const httplib::Request &request, httplib::Response &response) {
    // Only JSON: a form body would also reach the query parameters.
    if (!isJsonMediaType(request.get_header_value("Content-Type"))) {
        refuse(response, 415, "the body is JSON: send it with Content-Type: application/json");
        return std::nullopt;
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(response, 400, "the body is not well-formed JSON");
        return std::nullopt;
    }
    return body;
}

bool Server::controls(const httplib::Request &request, httplib::Response &response) {
    if (control_.holds(request.get_header_value(controlHeader))) return true;
    refuse(response, 409,
           control_.held() ? "another client controls the camera: this one may only watch"
                           : "take control first: POST /api/control, then send its token in the X-Orvane-Control "
                             "header");
    return false;
}

// The settings in force, or a 409 while a snap runs (it takes them as they were).
std::optional<ServeSettings> Server::settingsWhileNoSnapRuns(httplib::Response &response) const {
    const std::lock_guard lock(mutex_);
    if (job_.state == SnapJob::State::running) {
        refuse(response, 409, "a snap is running");
        return std::nullopt;
    }
    return settings_;
}

int32_t Server::start() {
    CameraThread::Outcome identity = camera_.call([this](CameraHandle *handle) -> int32_t {
        char serial[64] = "";
        char deviceId[64] = "";
        double firmware = 0, library = 0;
        char revision = ' ';
        uint16_t is16Bit = 0;
        int32_t status = OrvaneGetSerial(handle, serial, deviceId);
        if (status == STATUS_OK) status = OrvaneGetVersion(handle, &firmware, &library, &revision);
        if (status == STATUS_OK) status = OrvaneIs16Bit(handle, &is16Bit);
        bitsPerPixel_ = is16Bit ? 16 : 8;
        info_ = {{"serial", serial},
                 {"deviceId", deviceId},
                 {"firmware", versionText(firmware, revision)},
                 {"library", versionText(library, 'A')},
                 {"width", 32},
                 {"virtual", options_.camera.virtualCamera}};
        return status;
    });
    if (identity.status != STATUS_OK) {
        explainFailure(identity.status, "reading the camera's identity", options_.camera.virtualCamera);
        return identity.status;
    }
    ServeSettings defaults;
    defaults.frame.frames = 100;
    const CameraThread::Outcome applied = apply(defaults, defaults);
    if (applied.status == STATUS_OK) settings_ = defaults;
    return applied.status;
}

// Runs on the camera thread: the parts the previous settings switched on are
// switched off, then the new ones set in the order the camera needs (frame
// shape, gates and FLIM, then the frame count, whose bound depends on them).
int32_t applyOnCamera(CameraHandle *handle, const ServeSettings &next, const ServeSettings &previous,
                      bool virtualCamera) {
    if (previous.flim) OrvaneSetFlimState(handle, 0);
    if (previous.dualGate) OrvaneSetDualGate(handle, 0, 0, 0, 0, 100);
    if (previous.tripleGate) OrvaneSetTripleGate(handle, 0, 0, 0, 0, 0, 0, 100);
    if (previous.gate || previous.flim) OrvaneSetGateMode(handle, 1, 0);
    if (previous.coarseGate) OrvaneSetGateMode(handle, previous.coarseGate->gate, 0);
    if (const int32_t status = OrvaneSetAdvancedMode(handle, next.frame.advanced ? 1 : 0); status != STATUS_OK) {
        return status;
    }
    SnapOptions timing;
    timing.camera.virtualCamera = virtualCamera;
    timing.frame = next.frame;
    timing.timing.gate = next.gate;
    timing.timing.coarseGate = next.coarseGate;
    timing.timing.dualGate = next.dualGate;
    timing.timing.tripleGate = next.tripleGate;
    timing.timing.flim = next.flim;
    timing.timing.deadTimeNs = next.deadTimeNs;
    timing.json = true;  // no notes on standard output
    if (const int32_t status = applyFrameOptions(handle, next.frame, 1, virtualCamera); status != STATUS_OK) {
        return status;
    }
    if (const int32_t status = applyTimingOptions(handle, timing); status != STATUS_OK) return status;
    return applyFrameOptions(handle, next.frame, next.frame.frames, virtualCamera);
}

// On the camera thread: live mode on, and its frames fetched in the shape of `settings`.
int32_t Server::startLive(CameraHandle *handle, const ServeSettings &settings) {
    const int32_t status = OrvaneLiveSetModeON(handle);
    if (status != STATUS_OK) return status;
    uint16_t is16Bit = 1;
    OrvaneIs16Bit(handle, &is16Bit);
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds);
    camera_.setLiveFetching(true, settings.imagesPerFrame(), settings.frame.pixelsPerImage(), is16Bit ? 16 : 8,
                            frameSeconds);
    return STATUS_OK;
}

int32_t Server::stopLive(CameraHandle *handle) {
    camera_.setLiveFetching(false, 0, 0, 16);
    return OrvaneLiveSetModeOFF(handle);
}

CameraThread::Outcome Server::apply(const ServeSettings &next, const ServeSettings &previous) {
    const bool virtualCamera = options_.camera.virtualCamera;
    return camera_.call([&](CameraHandle *handle) -> int32_t {
        const bool wasLive = camera_.liveFetching();
        if (wasLive) stopLive(handle);
        const int32_t status = applyOnCamera(handle, next, previous, virtualCamera);
        if (status != STATUS_OK) {
            // Back to the settings that were accepted (their lines are not the refusal's).
            const std::string refusal = takeLibraryLines();
            applyOnCamera(handle, previous, next, virtualCamera);
            takeLibraryLines();
            keepLibraryLines(refusal);
        }
        if (wasLive) startLive(handle, status == STATUS_OK ? next : previous);
        // The width of the pixels follows the settings (summed frames, dead-time correction).
        uint16_t is16Bit = 0;
        if (OrvaneIs16Bit(handle, &is16Bit) == STATUS_OK) bitsPerPixel_ = is16Bit ? 16 : 8;
        return status;
    });
}

json Server::liveDocument() const {
    const std::string fault = camera_.liveFault();
    return {{"live", camera_.liveFetching()}, {"fault", fault.empty() ? json(nullptr) : json(fault)}};
}

json Server::snapDocument() {
    const std::lock_guard lock(mutex_);
    constexpr std::array stateNames{"idle", "running", "done", "failed", "stopped"};
    json document = {{"state", stateNames[static_cast<std::size_t>(job_.state)]}, {"id", job_.id}};
    double progress = job_.state == SnapJob::State::done ? 1.0 : 0.0;
    if (job_.state == SnapJob::State::running) {
        document["phase"] = job_.phase;
        // The burst itself reports nothing until it is read: its share
        // follows the clock against the expected time, below 99 %.
        const double elapsed = std::chrono::duration<double>(Clock::now() - job_.phaseStart).count();
        if (job_.phase == "arming") progress = 0.02;
        if (job_.phase == "acquiring") {
            progress = 0.05 + 0.8 * std::min(0.99, job_.expectedSeconds > 0 ? elapsed / job_.expectedSeconds : 0.99);
        }
        if (job_.phase == "analysing") progress = 0.86;
        if (job_.phase == "saving") progress = 0.9;
        if (job_.phase == "correlating") progress = 0.95;
    }
    document["progress"] = progress;
    if (job_.state == SnapJob::State::failed || job_.state == SnapJob::State::stopped) {
        document["failure"] = job_.error;
    }
    if (job_.state == SnapJob::State::done && results_) {
        document["frames"] = results_->geometry.frames;
        document["imagesPerFrame"] = results_->geometry.imagesPerFrame;
        document["pixelsPerImage"] = results_->geometry.pixelsPerImage;
        document["files"] = results_->files;
        document["correlation"] = results_->correlation.has_value();
    }
    return document;
}

// The value of pixel `p` of image `image` in the snap buffer.
double snapValue(const uint8_t *data, const OrvaneSnapGeometry &g, std::size_t image, std::size_t p) {
    const std::size_t index = image * g.pixelsPerImage + p;
    if (g.bitsPerPixel == 16) return data[2 * index] | (data[2 * index + 1] << 8);
    return data[index];
}

void Server::runSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request, uint64_t id) {
    auto results = std::make_shared<SnapResults>();
    const auto fail = [&](const std::string &doing, int32_t status) {
        std::string line = takeLibraryLines();
        while (!line.empty() && line.back() == '\n') line.pop_back();
        const std::lock_guard lock(mutex_);
        job_.state = status == ERR_STOPPED_ON_REQUEST ? SnapJob::State::stopped : SnapJob::State::failed;
        results_.reset();  // an earlier snap's results are not served as this one's
        job_.error = {{"error", statusName(status)}, {"status", status}, {"text", OrvaneStatusText(status)},
                      {"while", doing},           {"line", line}};
    };
    const bool wasLive = camera_.liveFetching();
    if (wasLive) stopLive(handle);
    const auto restoreLive = [&] {
        if (wasLive) startLive(handle, settings);
    };
    takeLibraryLines();
    setPhase("arming");
    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) {
        fail("arming the snap", status);
        return restoreLive();
    }
    {
        // The prepare cleared any request made before it: one asked for
        // since the snap was queued is made again, so the burst ends at its
        // first wait.
        const std::lock_guard lock(mutex_);
        if (job_.stopAsked) camera_.requestStop();
    }
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds);
    setPhase("acquiring", settings.frame.frames * frameSeconds * std::max<int>(1, settings.flim ? settings.flim->steps : 1) +
                              0.05);
    if (const int32_t status = OrvaneSnapAcquire(handle); status != STATUS_OK) {
        fail("acquiring the snap", status);
        return restoreLive();
    }
    setPhase("analysing");
    OrvaneSnapGetGeometry(handle, &results->geometry);
    const OrvaneSnapGeometry &g = results->geometry;
    results->flim = settings.flim.has_value();
    if (results->flim) {
        uint8_t *data = nullptr;
        uint32_t bits = 0;
        OrvaneSnapGetImageBuffer(handle, &data, &bits);
        results->flimStartShift = settings.flim->startShift;
        results->flimStepShift = settings.flim->stepShift;
        results->decay.assign(g.imagesPerFrame, std::vector<double>(g.pixelsPerImage, 0.0));
        std::vector<double> mean(g.pixelsPerImage, 0.0);
        for (std::size_t frame = 0; frame < g.frames; ++frame) {
            for (std::size_t step = 0; step < g.imagesPerFrame; ++step) {
                for (std::size_t p = 0; p < g.pixelsPerImage; ++p) {
                    results->decay[step][p] += snapValue(data, g, frame * g.imagesPerFrame + step, p);
                }
            }
        }
        for (std::vector<double> &step : results->decay) {
            for (std::size_t p = 0; p < step.size(); ++p) {
                step[p] /= g.frames;
                mean[p] += step[p] / g.imagesPerFrame;
            }
        }
        results->means.push_back(std::move(mean));
    } else {
        for (uint16_t counter = 1; counter <= g.imagesPerFrame; ++counter) {
            std::vector<double> mean(g.pixelsPerImage);
            if (const int32_t status = OrvaneAverageImg(handle, mean.data(), counter); status != STATUS_OK) {
                fail("averaging the snap", status);
                return restoreLive();
            }
            results->means.push_back(std::move(mean));
        }
    }
    if (request.save) {
        setPhase("saving");
        const SaveRequest &save = *request.save;
        const std::string base = (std::filesystem::path(options_.outFolder) / save.base).string();
        const uint32_t format = static_cast<uint32_t>(save.format);
        const int32_t status = results->flim ? OrvaneSaveFlimDisk(handle, base.c_str(), format)
                                             : OrvaneSaveImgDisk(handle, 1, g.frames, base.c_str(), format);
        if (status != STATUS_OK) {
            fail("saving the snap", status);
            return restoreLive();
        }
        results->files = results->flim
                             ? std::vector<std::string>{base + (save.format == FileFormat::raw ? ".orvf" : ".ome.tiff")}
                             : snapFileNames(base, save.format, static_cast<uint16_t>(g.imagesPerFrame));
    }
    if (request.correlation) {
        setPhase("correlating");
        const CorrelationRequest &c = *request.correlation;
        int32_t status = OrvaneSetCorrelationMode(handle, static_cast<uint32_t>(c.method), c.size, 1);
        if (status == STATUS_OK) status = OrvaneCorrelationImg(handle, c.counter);
        if (status != STATUS_OK) {
            fail("correlating the snap", status);
            return restoreLive();
        }
        // The curves reach the tool through their file.
        std::string path = (std::filesystem::temp_directory_path() / "orvane-serve-XXXXXX").string();
        const int descriptor = mkstemp(path.data());
        if (descriptor < 0) {
            fail("creating a temporary file for the curves", ERR_FILE_CREATE);
            return restoreLive();
        }
        close(descriptor);
        status = OrvaneSaveCorrelationImg(handle, path.c_str());
        std::string error;
        if (status == STATUS_OK) results->correlation = readCorrelationFile(path, error);
        std::filesystem::remove(path);
        if (status != STATUS_OK || !results->correlation) {
            fail("reading the correlation curves back" + (error.empty() ? "" : ": " + error),
                 status != STATUS_OK ? status : ERR_FILE_READ);
            return restoreLive();
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (job_.id == id) {
            job_.state = SnapJob::State::done;
            results_ = std::move(results);
        }
    }
    restoreLive();
}

bool Server::stopSnap() {
    const std::lock_guard lock(mutex_);
    if (job_.state != SnapJob::State::running) return false;
    job_.stopAsked = true;
    camera_.requestStop();
    return true;
}

void Server::routes(GuardedServer &http) {
    // Any request with the controller's token renews its lease.
    http.onAdmitted([this](const httplib::Request &request, httplib::Response &) {
        control_.holds(request.get_header_value(controlHeader));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (const WebAsset &asset : webAssets()) {
        http.Get(std::string(asset.path), [&asset](const httplib::Request &, httplib::Response &response) {
            response.set_header("Cache-Control", "no-store");
            // Nothing the page loads or asks for leaves this server.
            response.set_header("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'");
            response.set_content(reinterpret_cast<const char *>(asset.bytes.data()), asset.bytes.size(),
                                 std::string(asset.contentType).c_str());
        });
    }

    http.Get("/api/info", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        json document = info_;
        document["bitsPerPixel"] = bitsPerPixel_.load();
        document["controlled"] = control_.held();
        document["youControl"] = control_.holds(request.get_header_value(controlHeader));
        sendJson(response, 200, document);
    });

    http.Post("/api/control", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        const std::string token = control_.acquire();
        if (token.empty()) {
            refuse(response, 409, "another client controls the camera: this one may only watch");
            return;
        }
        sendJson(response, 200, {{"token", token}, {"header", controlHeader}, {"leaseSeconds", controlLease.count()}});
    });
    http.Delete("/api/control", [this](const httplib::Request &request, httplib::Response &response) {
        if (!control_.release(request.get_header_value(controlHeader))) {
            refuse(response, 409, "this client does not control the camera");
            return;
        }
        sendJson(response, 200, {{"released", true}});
    });
    // What a page sends as it goes away (a fetch with keepalive: a body, so JSON).
    http.Post("/api/control/leave", [this](const httplib::Request &request, httplib::Response &response) {
        const std::optional<json> body = jsonBody(request, response);
        if (!body || !onlyParameters(request, response, {})) return;
        if (!control_.leave(request.get_header_value(controlHeader))) {
            return refuse(response, 409, "this client does not control the camera");
        }
        sendJson(response, 200, {{"leaseSeconds", leaveGrace.count()}});
    });

    http.Get("/api/settings", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        const std::lock_guard lock(mutex_);
        sendJson(response, 200, settingsDocument(settings_));
    });
    http.Put("/api/settings", [this](const httplib::Request &request, httplib::Response &response) {
        const std::optional<json> body = jsonBody(request, response);
        if (!body || !onlyParameters(request, response, {}) || !controls(request, response)) return;
        const std::lock_guard changing(changing_);
        const std::optional<ServeSettings> current = settingsWhileNoSnapRuns(response);
        if (!current) return;
        const ServeSettings &previous = *current;
        std::string error;
        const std::optional<ServeSettings> next = changedSettings(previous, *body, error);
        if (!next) return refuse(response, 400, error);
        if (next->frame.subArrayPixels) {
            const std::string problem = subArrayFramesProblem(next->frame.frames, next->frame.pixelsPerImage(),
                                                              bitsPerPixel_.load(), "'frames'");
            if (!problem.empty()) return refuse(response, 400, problem);
        }
        const CameraThread::Outcome outcome = apply(*next, previous);
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome, "applying the settings");
        const std::lock_guard lock(mutex_);
        settings_ = *next;
        sendJson(response, 200, settingsDocument(settings_));
    });

    http.Get("/api/live", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        sendJson(response, 200, liveDocument());
    });
    http.Post("/api/live", [this](const httplib::Request &request, httplib::Response &response) {
        const std::optional<json> body = jsonBody(request, response);
        if (!body || !onlyParameters(request, response, {}) || !controls(request, response)) return;
        const std::lock_guard changing(changing_);
        if (!body->is_object() || body->size() != 1 || !body->contains("on") || !(*body)["on"].is_boolean()) {
            return refuse(response, 400, "the body is {\"on\": true} or {\"on\": false}");
        }
        const bool on = (*body)["on"].get<bool>();
        const std::optional<ServeSettings> current = settingsWhileNoSnapRuns(response);
        if (!current) return;
        const ServeSettings &settings = *current;
        const CameraThread::Outcome outcome = camera_.call([&](CameraHandle *handle) -> int32_t {
            if (on == camera_.liveFetching()) return STATUS_OK;
            return on ? startLive(handle, settings) : stopLive(handle);
        });
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome, on ? "starting live" : "stopping live");
        sendJson(response, 200, liveDocument());
    });
    http.Get("/api/live/frame", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"after"})) return;
        uint64_t after = 0;
        if (request.has_param("after")) {
            const std::optional<uint64_t> value =
                parseWholeNumber(request.get_param_value("after"), 0, std::numeric_limits<uint64_t>::max());
            if (!value) return refuse(response, 400, "'after' is a frame sequence number");
            after = *value;
        }
        if (!camera_.liveFetching()) return refuse(response, 409, "live mode is off");
        const LiveFrame frame = camera_.latestFrame(after, longestFrameWait);
        if (frame.counts.empty()) return refuse(response, 503, "no live frame yet");
        std::string bytes(frame.counts.size() * 2, '\0');
        for (std::size_t i = 0; i < frame.counts.size(); ++i) {
            bytes[2 * i] = static_cast<char>(frame.counts[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(frame.counts[i] >> 8);
        }
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Orvane-Images", std::to_string(frame.images));
        response.set_header("X-Orvane-Width", "32");
        response.set_header("X-Orvane-Height", std::to_string((frame.pixels + 31) / 32));
        response.set_header("X-Orvane-Pixels", std::to_string(frame.pixels));
        response.set_header("X-Orvane-Bits", std::to_string(frame.bits));
        response.set_header("X-Orvane-Sequence", std::to_string(frame.sequence));
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", frame.framesPerSecond);
        response.set_header("X-Orvane-Frame-Rate", rate);
        response.set_content(bytes, "application/octet-stream");
    });

    http.Get("/api/snap", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        sendJson(response, 200, snapDocument());
    });
    http.Post("/api/snap", [this](const httplib::Request &request, httplib::Response &response) {
        const std::optional<json> body = jsonBody(request, response);
        if (!body || !onlyParameters(request, response, {}) || !controls(request, response)) return;
        const std::lock_guard changing(changing_);
        const std::optional<ServeSettings> current = settingsWhileNoSnapRuns(response);
        if (!current) return;
        const ServeSettings &settings = *current;
        std::string error;
        const std::optional<SnapRequest> snap = snapRequest(*body, settings, error);
        if (!snap) return refuse(response, 400, error);
        if (snap->save) {
            const std::string base = (std::filesystem::path(options_.outFolder) / snap->save->base).string();
            const std::vector<std::string> files =
                settings.flim ? std::vector<std::string>{base + (snap->save->format == FileFormat::raw ? ".orvf" : ".ome.tiff")}
                              : snapFileNames(base, snap->save->format, settings.imagesPerFrame());
            if (const std::string problem = checkOutputFiles(files, snap->save->overwrite); !problem.empty()) {
                return refuse(response, 400, problem);
            }
        }
        uint64_t id = 0;
        {
            const std::lock_guard lock(mutex_);
            if (job_.state == SnapJob::State::running) return refuse(response, 409, "a snap is running");
            job_.state = SnapJob::State::running;
            job_.stopAsked = false;
            job_.error = nullptr;
            id = ++job_.id;
            job_.phase = "queued";
            job_.phaseStart = Clock::now();
        }
        camera_.post([this, settings, request = *snap, id](CameraHandle *handle) { runSnap(handle, settings, request, id); });
        sendJson(response, 202, {{"id", id}, {"state", "running"}});
    });

    http.Post("/api/snap/stop", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {}) || !controls(request, response)) return;
        if (!stopSnap()) return refuse(response, 409, "no snap is running");
        sendJson(response, 202, {{"stopping", true}});
    });

    http.Get("/api/snap/mean", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"counter"})) return;
        const std::optional<uint32_t> counter = wholeParameter(request, response, "counter", 1, 3);
        if (!counter) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap) return refuse(response, 409, "no snap has been taken");
        if (*counter > snap->means.size()) {
            return refuse(response, 400, "the snap holds " + std::to_string(snap->means.size()) + " counter(s)");
        }
        sendJson(response, 200,
                 {{"counter", *counter},
                  {"frames", snap->geometry.frames},
                  {"width", 32},
                  {"height", (snap->geometry.pixelsPerImage + 31) / 32},
                  {"mean", snap->means[*counter - 1]}});
    });
    http.Get("/api/flim/decay", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"pixel"})) return;
        const std::optional<uint32_t> pixel = wholeParameter(request, response, "pixel", 0, 2047);
        if (!pixel) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->flim) return refuse(response, 409, "no FLIM snap has been taken");
        if (*pixel >= snap->geometry.pixelsPerImage) return refuse(response, 400, "the pixel is outside the image");
        json shifts = json::array(), counts = json::array();
        for (std::size_t step = 0; step < snap->decay.size(); ++step) {
            shifts.push_back((snap->flimStartShift + static_cast<int32_t>(step) * snap->flimStepShift) *
                             static_cast<int32_t>(picosecondsPerBin));
            counts.push_back(snap->decay[step][*pixel]);
        }
        sendJson(response, 200, {{"pixel", *pixel}, {"gatePs", shifts}, {"counts", counts}});
    });
    http.Get("/api/correlation", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"pixel"})) return;
        const std::optional<uint32_t> pixel = wholeParameter(request, response, "pixel", 0, 2047);
        if (!pixel) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->correlation) return refuse(response, 409, "no snap with a correlation has been taken");
        if (*pixel >= snap->correlation->pixelCount) return refuse(response, 400, "the pixel is outside the image");
        const std::span<const double> g = snap->correlation->curve(*pixel);
        // Non-finite values (a pixel that never counted) become null.
        sendJson(response, 200,
                 {{"pixel", *pixel},
                  {"method", snap->correlation->mode == 1 ? "multitau" : "fft"},
                  {"tau", snap->correlation->tau},
                  {"g", std::vector<double>(g.begin(), g.end())}});
    });

    http.Post("/api/shutdown", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        if (!isLoopback(request.remote_addr)) return refuse(response, 403, "shutdown is taken only from this computer");
        if (control_.held() && !controls(request, response)) return;
        shutdown_ = true;
        sendJson(response, 200, {{"stopping", true}});
    });
}

}  // namespace

int runServe(const ServeOptions &options) {
    if (!isLoopback(options.bind)) {
        std::fprintf(stderr,
                     "orvane serve: WARNING: listening on %s: anyone who can reach this computer on that network "
                     "can watch and control the camera\n",
                     options.bind.c_str());
    }
    std::error_code folderError;
    if (!std::filesystem::is_directory(options.outFolder, folderError)) {
        std::fprintf(stderr, "orvane serve: --out-dir %s is not a folder\n", options.outFolder.c_str());
        return exitUsage;
    }
    std::optional<CameraThread> camera;
    camera.emplace(options.camera, livePeriod);
    if (camera->openStatus() != STATUS_OK) return exitFailure;  // explained by the open
    Server server(options, *camera);
    if (server.start() != STATUS_OK) return exitFailure;

    GuardedServer http{HttpLimits{}};
    // A reply goes out at once: with Nagle's algorithm its last segment
    // waits for the client's delayed acknowledgement of the one before,
    // which holds live frames to about 30 per second.
    http.set_tcp_nodelay(true);
    // Each connection holds a thread of the pool, a slow one until its
    // request time runs out: room for a few pages and their polling beside
    // dozens of clients that trickle their requests. cpp-httplib takes
    // ownership of the raw pointer.
    http.new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
    server.routes(http);
    const int wanted = static_cast<int>(options.port);  // 0..65535
    const int port = wanted == 0 ? http.bind_to_any_port(options.bind)
                                 : (http.bind_to_port(options.bind, wanted) ? wanted : -1);
    if (port < 0) {
        std::fprintf(stderr, "orvane serve: cannot listen on %s port %u (in use, or not an address of this computer)\n",
                     options.bind.c_str(), options.port);
        return exitFailure;
    }
    http.guard(options.bind, port);
    const bool ipv6 = options.bind.find(':') != std::string::npos;
    std::printf("Serving the camera on http://%s%s%s:%d/ (Ctrl-C or POST /api/shutdown stops)\n", ipv6 ? "[" : "",
                options.bind.c_str(), ipv6 ? "]" : "", port);
    std::fflush(stdout);

    std::atomic<bool> serving = true;
    std::thread watcher([&] {
        while (serving && !interrupted() && !server.shutdownRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        http.stop();
    });
    http.listen_after_bind();
    serving = false;
    watcher.join();
    const bool wasInterrupted = interrupted();
    std::printf("orvane serve: %s; closing the camera\n", wasInterrupted ? "interrupted" : "shutdown requested");
    std::fflush(stdout);
    server.stopSnap();  // a long burst would otherwise hold the close back until it ends
    camera.reset();
    std::printf("orvane serve: the camera is closed\n");
    return wasInterrupted ? exitInterrupted : exitSuccess;
}

}  // namespace orvane::tool

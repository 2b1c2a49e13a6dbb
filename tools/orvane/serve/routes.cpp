// The routes of `orvane serve`: the page, and the JSON API the page and
// other clients use (the table in README.md). Each checks its request
// completely before it touches the settings or the camera.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "orvane/camera/snap_geometry.h"
#include "orvane/cli/command_line.h"
#include "orvane/cli/output_check.h"
#include "orvane/serve/http_helpers.h"
#include "orvane/serve/server.h"
#include "orvane/serve/web_assets.h"

namespace orvane::tool {

using nlohmann::json;

namespace {

constexpr auto longestFrameWait = std::chrono::milliseconds(1000);

// Rows of an image of `pixels` pixels (a sub-array's last row may be short).
uint32_t imageRows(uint32_t pixels) { return (pixels + ORVANE_COLUMNS - 1) / ORVANE_COLUMNS; }

}  // namespace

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
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome.status, "applying the settings", outcome.libraryLines);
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
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome.status, on ? "starting live" : "stopping live", outcome.libraryLines);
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
        response.set_header("X-Orvane-Width", std::to_string(ORVANE_COLUMNS));
        response.set_header("X-Orvane-Height", std::to_string(imageRows(frame.pixels)));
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
            job_.phaseStart = SnapJob::Clock::now();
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
                  {"width", ORVANE_COLUMNS},
                  {"height", imageRows(snap->geometry.pixelsPerImage)},
                  {"mean", snap->means[*counter - 1]}});
    });
    http.Get("/api/flim/decay", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"pixel"})) return;
        const std::optional<uint32_t> pixel = wholeParameter(request, response, "pixel", 0, ORVANE_FULL_ARRAY_PIXELS - 1);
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
        json document = {{"pixel", *pixel}, {"gatePs", shifts}, {"counts", counts}};
        if (snap->lifetimes && std::isfinite(snap->lifetimes->lifetimeNs[*pixel])) {
            // The fitted model A exp(-(s - s_first) / tau) + B over the window, as mean counts per frame.
            const FlimLifetimes &l = *snap->lifetimes;
            const double frames = snap->geometry.frames, tauPs = l.lifetimeNs[*pixel] * 1000;
            json fitShifts = json::array(), fitCounts = json::array();
            for (uint32_t step = l.firstStep; step <= l.lastStep && step < shifts.size(); ++step) {
                const double fromFirstPs = (l.positions[step] - l.positions[l.firstStep]) * picosecondsPerBin;
                fitShifts.push_back(shifts[step]);
                fitCounts.push_back((l.amplitude[*pixel] * std::exp(-fromFirstPs / tauPs) + l.background[*pixel]) / frames);
            }
            document["fit"] = {{"gatePs", fitShifts}, {"counts", fitCounts}, {"lifetimeNs", l.lifetimeNs[*pixel]}};
        }
        sendJson(response, 200, document);
    });
    http.Get("/api/flim/lifetime", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {})) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->flim) return refuse(response, 409, "no FLIM snap has been taken");
        if (!snap->lifetimes) return refuse(response, 409, "no lifetimes for this snap: " + snap->lifetimeProblem);
        const FlimLifetimes &l = *snap->lifetimes;
        const auto finiteOrNull = [](const std::vector<double> &values) {
            json list = json::array();
            for (const double v : values) list.push_back(std::isfinite(v) ? json(v) : json(nullptr));
            return list;
        };
        json phasor = nullptr;
        if (!l.phasorG.empty()) phasor = {{"g", finiteOrNull(l.phasorG)}, {"s", finiteOrNull(l.phasorS)}};
        sendJson(response, 200,
                 {{"width", ORVANE_COLUMNS},
                  {"height", (snap->geometry.pixelsPerImage + ORVANE_COLUMNS - 1) / ORVANE_COLUMNS},
                  {"lifetimeNs", finiteOrNull(l.lifetimeNs)},
                  {"phasor", phasor},
                  {"phasorProblem", l.phasorProblem}});
    });
    http.Get("/api/correlation", [this](const httplib::Request &request, httplib::Response &response) {
        if (!onlyParameters(request, response, {"pixel"})) return;
        const std::optional<uint32_t> pixel = wholeParameter(request, response, "pixel", 0, ORVANE_FULL_ARRAY_PIXELS - 1);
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

}  // namespace orvane::tool

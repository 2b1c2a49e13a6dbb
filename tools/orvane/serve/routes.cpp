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

using HttpRequest = httplib::Request;
using HttpResponse = httplib::Response;

// The wait that a frame request hands to latestFrame. A handler occupies its thread of the pool
// while it waits, so this also bears on how many clients can poll at once.
constexpr auto longestFrameWait = std::chrono::milliseconds(1000);

// Rows of an image of `pixels` pixels (a sub-array's last row may be short).
uint32_t imageRows(uint32_t pixels) { return (pixels + ORVANE_COLUMNS - 1) / ORVANE_COLUMNS; }

json calibrationDocument(const std::optional<PhasorReference> &reference) {
    // A nullptr becomes JSON null, so the "calibration" field is present in the answers either
    // way.
    if (!reference) return nullptr;
    const OrvanePhasorCalibration &c = reference->calibration;
    return {{"lifetimeNs", reference->lifetimeNs},
            {"region", reference->region},
            {"modulation", c.modulation},
            {"phase", c.phase},
            {"gateWidthBins", c.gateWidthBins}};
}

}  // namespace

httplib::Server::Handler Server::checked(RouteRules rules, RouteHandler handler) {
    // The returned handler owns its copies of the rules and of the route, so it can outlive the
    // locals of routes(). A route whose rules take no body receives a JSON null in its place.
    return [this, rules = std::move(rules), handler = std::move(handler)](const HttpRequest &request, HttpResponse &response) {
        json body;
        if (rules.body) {
            std::optional<json> parsed = jsonBody(request, response);
            if (!parsed) return;
            body = std::move(*parsed);
        }
        if (!onlyParameters(request, response, rules.parameters)) return;
        // Control is tested last: a malformed request is told what is wrong with it whoever sends
        // it, and the route itself runs after every check its rules ask for has passed.
        if (rules.control && !controls(request, response)) return;
        handler(request, response, body);
    };
}

// The handlers run on the server's threads, several at a time. Those that change the settings,
// live mode or a run take changing_ for their whole length and mutex_ for short stretches inside
// it. Keep that order in new routes: taking changing_ while holding mutex_ could deadlock. Work on
// the camera goes through camera_, either with call, whose outcome the handler uses, or with post
// for runs that outlast the request.
void Server::routes(GuardedServer &http) {
    const RouteRules plain{};                                                  // no parameters, no body
    const RouteRules command{.parameters = {}, .body = true, .control = true};  // a change: the controller's JSON body
    const RouteRules controllerOnly{.parameters = {}, .body = false, .control = true};
    const RouteRules leaving{.parameters = {}, .body = true};  // the token is checked as it is released
    const RouteRules pixelQuery{.parameters = {"pixel"}};
    const RouteRules counterQuery{.parameters = {"counter"}};
    const RouteRules frameQuery{.parameters = {"after"}};
    // Any request with the controller's token renews its lease.
    http.onAdmitted([this](const HttpRequest &request, HttpResponse &) {
        // The result is ignored on purpose: a client without the token may still watch, and a
        // route that needs control asks for it through its rules. Returning Unhandled lets the
        // routing go on.
        control_.holds(request.get_header_value(controlHeader));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (const WebAsset &asset : webAssets()) {
        // The handler keeps a reference to its asset, so the table behind webAssets has to live as
        // long as the server.
        http.Get(std::string(asset.path), [&asset](const HttpRequest &, HttpResponse &response) {
            response.set_header("Cache-Control", "no-store");
            // Nothing the page loads or asks for leaves this server.
            response.set_header("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'");
            response.set_content(reinterpret_cast<const char *>(asset.bytes.data()), asset.bytes.size(),
                                 std::string(asset.contentType).c_str());
        });
    }

    http.Get("/api/info", checked(plain, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // info_ is copied, and the fields that change while the server runs are added to the copy.
        json document = info_;
        document["bitsPerPixel"] = bitsPerPixel_.load();
        document["controlled"] = control_.held();
        document["youControl"] = control_.holds(request.get_header_value(controlHeader));
        {
            // mutex_ is needed just for delivered_; control_ locks itself and bitsPerPixel_ is
            // atomic. The block ends before the answer is built, so sending does not hold up other
            // routes.
            const std::lock_guard lock(mutex_);
            document["delivered"] = delivered_;
        }
        sendJson(response, 200, document);
    }));

    http.Post("/api/control", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        // Any client may ask, as it has no token yet. While a lease runs the answer is a 409 even
        // for its holder, so a page that reloads has to keep its token instead of asking for a new
        // one.
        const std::string token = control_.acquire();
        if (token.empty()) {
            refuse(response, 409, "another client controls the camera: this one may only watch");
            return;
        }
        sendJson(response, 200, {{"token", token}, {"header", controlHeader}, {"leaseSeconds", controlLease.count()}});
    }));
    http.Delete("/api/control", [this](const HttpRequest &request, HttpResponse &response) {
        // The token is compared and cleared under one lock inside release, so of two deletes with
        // the same token one succeeds and the other gets the 409.
        if (!control_.release(request.get_header_value(controlHeader))) {
            refuse(response, 409, "this client does not control the camera");
            return;
        }
        sendJson(response, 200, {{"released", true}});
    });
    // What a page sends as it goes away (a fetch with keepalive: a body, so JSON).
    http.Post("/api/control/leave", checked(leaving, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // The admitted hook has just renewed this token to 30 s, and leave now cuts that to 3 s.
        // The next request with the token, say from the reloaded page, brings it back to 30 s.
        if (!control_.leave(request.get_header_value(controlHeader))) {
            return refuse(response, 409, "this client does not control the camera");
        }
        sendJson(response, 200, {{"leaseSeconds", leaveGrace.count()}});
    }));

    http.Get("/api/settings", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        // The lock is held while the document is built, so the answer cannot mix settings from
        // before and after a change.
        const std::lock_guard lock(mutex_);
        sendJson(response, 200, settingsDocument(settings_));
    }));
    http.Put("/api/settings", checked(command, [this](const HttpRequest &, HttpResponse &response, const json &body) {
        // Held to the end of the handler, this keeps another change, snap or stream from starting
        // between the idle test and the moment the new settings are stored.
        const std::lock_guard changing(changing_);
        const std::optional<ServeSettings> current = settingsWhileIdle(response);
        if (!current) return;
        const ServeSettings &previous = *current;
        std::string error;
        const std::optional<ServeSettings> next = changedSettings(previous, body, error);
        if (!next) return refuse(response, 400, error);
        // A sub-array's frame count is tested with its own image size and the bits per pixel in
        // force now. It happens before apply, so a count that does not fit is a plain 400 and the
        // camera is left as it was.
        if (next->frame.subArrayPixels) {
            const std::string problem = subArrayFramesProblem(next->frame.frames, next->frame.pixelsPerImage(),
                                                              bitsPerPixel_.load(), "'frames'");
            if (!problem.empty()) return refuse(response, 400, problem);
        }
        const CameraThread::Outcome outcome = apply(*next, previous);
        // A failure returns before settings_ is assigned, so the stored settings, which other
        // clients read, stay the previous ones.
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome.status, "applying the settings", outcome.libraryLines);
        // mutex_ is taken this late so that clients reading the settings or the state need not
        // wait while apply works on the camera.
        const std::lock_guard lock(mutex_);
        settings_ = *next;
        sendJson(response, 200, settingsDocument(settings_));
    }));

    http.Get("/api/live", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        sendJson(response, 200, liveDocument());
    }));
    http.Post("/api/live", checked(command, [this](const HttpRequest &, HttpResponse &response, const json &body) {
        const std::lock_guard changing(changing_);
        // The order of the tests matters: the size and the key mean something just for an object,
        // and "on" is known to exist before its type is read. A size of exactly 1 also refuses
        // unknown extra fields.
        if (!body.is_object() || body.size() != 1 || !body.contains("on") || !body["on"].is_boolean()) {
            return refuse(response, 400, "the body is {\"on\": true} or {\"on\": false}");
        }
        const bool on = body["on"].get<bool>();
        const std::optional<ServeSettings> current = settingsWhileIdle(response);
        if (!current) return;
        const ServeSettings &settings = *current;
        // The lambda borrows locals of this handler by reference. That fits call, which hands back
        // the outcome of the work; the routes that post work capture copies instead.
        const CameraThread::Outcome outcome = camera_.call([&](CameraHandle *handle) -> int32_t {
            // Asking for the state that is already in force succeeds and does nothing, so a client
            // may repeat its request.
            if (on == camera_.liveFetching()) return STATUS_OK;
            return on ? startLive(handle, settings) : stopLive(handle);
        });
        if (outcome.status != STATUS_OK) return libraryFailure(response, outcome.status, on ? "starting live" : "stopping live", outcome.libraryLines);
        sendJson(response, 200, liveDocument());
    }));
    http.Get("/api/live/frame", checked(frameQuery, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // Without the parameter, after is 0. A client that polls passes the X-Orvane-Sequence of
        // the last frame it received.
        uint64_t after = 0;
        if (request.has_param("after")) {
            const std::optional<uint64_t> value =
                parseWholeNumber(request.get_param_value("after"), 0, std::numeric_limits<uint64_t>::max());
            if (!value) return refuse(response, 400, "'after' is a frame sequence number");
            after = *value;
        }
        // The two refusals tell a client different things: 409 means live mode has to be switched
        // on first, 503 that it is on and asking again may bring a frame.
        if (!camera_.liveFetching()) return refuse(response, 409, "live mode is off");
        const LiveFrame frame = camera_.latestFrame(after, longestFrameWait);
        if (frame.counts.empty()) return refuse(response, 503, "no live frame yet");
        // Two bytes for each count, written by index below.
        std::string bytes(frame.counts.size() * 2, '\0');
        for (std::size_t i = 0; i < frame.counts.size(); ++i) {
            // The low byte goes first whatever the byte order of this machine: a count of 258 is
            // sent as 2, 1.
            bytes[2 * i] = static_cast<char>(frame.counts[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(frame.counts[i] >> 8);
        }
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Orvane-Images", std::to_string(frame.images));
        response.set_header("X-Orvane-Width", std::to_string(ORVANE_COLUMNS));
        response.set_header("X-Orvane-Height", std::to_string(imageRows(frame.pixels)));
        // The last row of a sub-array may be short, so the number of pixels can be less than width
        // times height. A client should take the length of the data from this header.
        response.set_header("X-Orvane-Pixels", std::to_string(frame.pixels));
        response.set_header("X-Orvane-Bits", std::to_string(frame.bits));
        response.set_header("X-Orvane-Sequence", std::to_string(frame.sequence));
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", frame.framesPerSecond);
        response.set_header("X-Orvane-Frame-Rate", rate);
        response.set_content(bytes, "application/octet-stream");
    }));

    http.Get("/api/snap", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        sendJson(response, 200, snapDocument());
    }));
    http.Post("/api/snap", checked(command, [this](const HttpRequest &, HttpResponse &response, const json &body) {
        const std::lock_guard changing(changing_);
        const std::optional<ServeSettings> current = settingsWhileIdle(response);
        if (!current) return;
        const ServeSettings &settings = *current;
        std::string error;
        const std::optional<SnapRequest> snap = snapRequest(body, settings, error);
        if (!snap) return refuse(response, 400, error);
        if (snap->save) {
            const std::string base = (std::filesystem::path(options_.outFolder) / snap->save->base).string();
            // A FLIM snap is checked as one file whose ending depends on the format. Any other
            // snap may need several, named by snapFileNames from the images per frame. Checking
            // them here tells the client of an existing file at once, before a run is queued.
            const std::vector<std::string> files =
                settings.flim ? std::vector<std::string>{base + (snap->save->format == FileFormat::raw ? ".orvf" : ".ome.tiff")}
                              : snapFileNames(base, snap->save->format, settings.imagesPerFrame());
            const std::string problem =
                checkOutputFiles(files, snap->save->overwrite, "tick \"Replace existing files\", or send \"overwrite\": true,");
            if (!problem.empty()) return refuse(response, 400, problem);
        }
        uint64_t id = 0;
        {
            const std::lock_guard lock(mutex_);
            // The busy test and the step to running share one hold of mutex_, so no other holder
            // of it can start a run in between.
            if (const std::string busy = busyLocked(); !busy.empty()) return refuse(response, 409, busy);
            job_.state = SnapJob::State::running;
            // What the previous job left behind is cleared: an old stop request would otherwise
            // carry over to this run, and an old error would show as its own.
            job_.stopAsked = false;
            job_.error = nullptr;
            // The number goes up by one for each accepted snap and is returned to the client,
            // which can so tell this run from an earlier one. A refused request uses up no number.
            id = ++job_.id;
            job_.phase = "queued";
            job_.phaseStart = SnapJob::Clock::now();
        }
        // The handler answers without waiting for the run, so everything the lambda needs is
        // captured by value; a reference to settings or snap would dangle once the handler
        // returns.
        camera_.post([this, settings, request = *snap, id](CameraHandle *handle) { runSnap(handle, settings, request, id); });
        // 202 says that the snap is accepted, not that it is finished. Its progress is read with
        // GET /api/snap.
        sendJson(response, 202, {{"id", id}, {"state", "running"}});
    }));

    http.Post("/api/snap/stop", checked(controllerOnly, [this](const HttpRequest &, HttpResponse &response, const json &) {
        // The answer goes out once the stop has been asked for; the run may still be ending when
        // the client reads it.
        if (!stopSnap()) return refuse(response, 409, "no snap is running");
        sendJson(response, 202, {{"stopping", true}});
    }));

    http.Get("/api/stream", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        sendJson(response, 200, streamDocument());
    }));
    http.Post("/api/stream", checked(command, [this](const HttpRequest &request, HttpResponse &response, const json &body) {
        const std::lock_guard changing(changing_);
        const std::optional<ServeSettings> current = settingsWhileIdle(response);
        if (!current) return;
        const ServeSettings &settings = *current;
        std::string error;
        const std::optional<StreamRequest> stream = streamRequest(body, settings, error);
        if (!stream) return refuse(response, 400, error);
        // The token is kept with the stream, so that the run can be tied to the client that
        // started it and not to whoever holds control later.
        const std::string controller = request.get_header_value(controlHeader);
        uint64_t id = 0;
        {
            // As for a snap, the busy test and the start of the stream happen under one hold of
            // mutex_. The stop flag is cleared in the same step, before the run is posted, so a
            // stop that arrives afterwards is not wiped out.
            const std::lock_guard lock(mutex_);
            if (const std::string busy = busyLocked(); !busy.empty()) return refuse(response, 409, busy);
            stream_.begin(*stream, controller);
            id = stream_.id;
            streamStop_ = false;
            streamResults_.reset();  // the maps of an earlier stream are not this one's
        }
        // Copies again, the controller's token included, because the stream outlives this request.
        camera_.post([this, settings, request = *stream, id, controller](CameraHandle *handle) {
            runStream(handle, settings, request, id, controller);
        });
        sendJson(response, 202, {{"id", id}, {"state", "running"}});
    }));
    http.Post("/api/stream/stop", checked(controllerOnly, [this](const HttpRequest &, HttpResponse &response, const json &) {
        if (!stopStream("stopped on request")) return refuse(response, 409, "no stream is running");
        sendJson(response, 202, {{"stopping", true}});
    }));
    http.Get("/api/stream/maps", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        // The shared pointer keeps these results alive until the answer is built, even if a new
        // stream resets streamResults_ meanwhile.
        const std::shared_ptr<const StreamResults> stream = streamResults();
        if (!stream) return refuse(response, 409, "no stream has been analysed");
        const CorrelationCurves &c = stream->curves;
        std::vector<double> amplitude(c.pixelCount);
        // The amplitude of a pixel is its curve at the first lag less 1, the value of an
        // uncorrelated signal: 1.25 gives 0.25. A value that is not finite stays so and is sent as
        // null.
        for (uint32_t p = 0; p < c.pixelCount; ++p) amplitude[p] = c.curve(p)[0] - 1;
        sendJson(response, 200,
                 {{"sequence", stream->sequence},
                  {"frames", stream->frames},
                  {"width", stream->columns},
                  {"height", stream->rows},
                  {"bin", stream->binning},
                  {"amplitude", numbersOrNull(amplitude)},
                  {"decaySeconds", numbersOrNull(stream->decaySeconds)}});
    }));
    http.Get("/api/stream/curve", checked(pixelQuery, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // The pixel is checked twice: here against the full array, and further down against the
        // image that was analysed, whose size is known once there are results.
        const std::optional<uint32_t> pixel = pixelParameter(request, response);
        if (!pixel) return;
        const std::shared_ptr<const StreamResults> stream = streamResults();
        if (!stream) return refuse(response, 409, "no stream has been analysed");
        if (!pixelInside(response, *pixel, stream->curves.pixelCount)) return;
        const double decay = stream->decaySeconds[*pixel];
        sendJson(response, 200,
                 {{"pixel", *pixel},
                  {"sequence", stream->sequence},
                  {"frames", stream->frames},
                  {"tau", stream->curves.tau},
                  {"g", numbersOrNull(stream->curves.curve(*pixel))},
                  {"decaySeconds", std::isfinite(decay) ? json(decay) : json(nullptr)}});
    }));

    http.Get("/api/snap/mean", checked(counterQuery, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // The range 1 to 3 is what the parameter may say at all. Whether this snap holds that many
        // counters is tested after it has been fetched.
        const std::optional<uint32_t> counter = wholeParameter(request, response, "counter", 1, 3);
        if (!counter) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap) return refuse(response, 409, "no snap has been taken");
        if (*counter > snap->means.size()) {
            return refuse(response, 400, "the snap holds " + std::to_string(snap->means.size()) + " counter(s)");
        }
        // Counters are numbered from 1 and the means from 0, so counter 1 reads means[0].
        sendJson(response, 200,
                 {{"counter", *counter},
                  {"frames", snap->geometry.frames},
                  {"width", ORVANE_COLUMNS},
                  {"height", imageRows(snap->geometry.pixelsPerImage)},
                  {"mean", snap->means[*counter - 1]}});
    }));
    http.Get("/api/flim/decay", checked(pixelQuery, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        const std::optional<uint32_t> pixel = pixelParameter(request, response);
        if (!pixel) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->flim) return refuse(response, 409, "no FLIM snap has been taken");
        if (!pixelInside(response, *pixel, snap->geometry.pixelsPerImage)) return;
        json shifts = json::array(), counts = json::array();
        for (std::size_t step = 0; step < snap->decay.size(); ++step) {
            // The gate's shift in bins is worked out first and then turned into picoseconds: with
            // a start of -10 and a step of 2, step 3 lies at -10 + 3 x 2 = -4 bins. The casts keep
            // the sum signed; with the unsigned step as it is, a negative shift would wrap to a
            // huge number.
            shifts.push_back((snap->flimStartShift + static_cast<int32_t>(step) * snap->flimStepShift) *
                             static_cast<int32_t>(picosecondsPerBin));
            // The decay is stored by gate step and then by pixel, so one pixel's curve takes one
            // value from each step.
            counts.push_back(snap->decay[step][*pixel]);
        }
        json document = {{"pixel", *pixel}, {"gatePs", shifts}, {"counts", counts}};
        // A pixel without a finite lifetime still gets its measured counts; the answer then has no
        // "fit" field.
        if (snap->lifetimes && std::isfinite(snap->lifetimes->lifetimeNs[*pixel])) {
            // The fitted model A exp(-(s - s_first) / tau) + B over the window, as mean counts per frame.
            const FlimLifetimes &l = *snap->lifetimes;
            // The lifetime is stored in nanoseconds and the shifts are in picoseconds: 2.5 ns
            // becomes 2500 ps.
            const double frames = snap->geometry.frames, tauPs = l.lifetimeNs[*pixel] * 1000;
            json fitShifts = json::array(), fitCounts = json::array();
            // The fit is drawn over its own window of steps, ends included. The second test keeps
            // the index inside the list of shifts.
            for (uint32_t step = l.firstStep; step <= l.lastStep && step < shifts.size(); ++step) {
                // The exponent uses the positions stored with the lifetimes, measured from the
                // first step of the window, while the point is drawn at the shift listed above.
                // Both lists have to be indexed by the same step.
                const double fromFirstPs = (l.positions[step] - l.positions[l.firstStep]) * picosecondsPerBin;
                fitShifts.push_back(shifts[step]);
                // Dividing by the frames puts the fit on the scale of the measured counts. With
                // amplitude 900, background 100 and 10 frames, the first step gives (900 + 100) /
                // 10 = 100, and one lifetime later it is about (331 + 100) / 10 = 43.
                fitCounts.push_back((l.amplitude[*pixel] * std::exp(-fromFirstPs / tauPs) + l.background[*pixel]) / frames);
            }
            document["fit"] = {{"gatePs", fitShifts}, {"counts", fitCounts}, {"lifetimeNs", l.lifetimeNs[*pixel]}};
        }
        sendJson(response, 200, document);
    }));
    http.Get("/api/flim/lifetime", checked(plain, [this](const HttpRequest &, HttpResponse &response, const json &) {
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->flim) return refuse(response, 409, "no FLIM snap has been taken");
        // A FLIM snap may exist without lifetimes; its decays can still be read, and the reason is
        // passed on here.
        if (!snap->lifetimes) return refuse(response, 409, "no lifetimes for this snap: " + snap->lifetimeProblem);
        const FlimLifetimes &l = *snap->lifetimes;
        // The reference is copied under the lock and used after it is released, so the phasors are
        // computed without blocking other routes. Calibration and phasors in one answer also
        // belong together, even if another request changes the reference meanwhile.
        std::optional<PhasorReference> reference;
        {
            const std::lock_guard lock(mutex_);
            reference = phasorReference_;
        }
        // The pointer leads into the local copy, which lives to the end of the handler. Phasors
        // are computed anew for each request, so a new or deleted calibration takes effect on the
        // snap already taken.
        FlimPhasors phasors = scanPhasors(l, reference ? &reference->calibration : nullptr);
        std::string calibrationProblem;
        if (reference && phasors.status == ERR_INVALID_OPERATION) {
            // A calibration of another gate width: this scan's phasors uncalibrated, and why.
            calibrationProblem = phasors.problem;
            // With the calibration left out, the client still gets phasors. "calibrated" is then
            // false, and calibrationProblem says why although a calibration is stored.
            phasors = scanPhasors(l, nullptr);
        }
        json phasor = nullptr;
        // Without phasors the field is null and phasorProblem carries the explanation; the
        // lifetimes are sent in either case.
        if (!phasors.g.empty()) {
            phasor = {{"g", numbersOrNull(phasors.g)},
                      {"s", numbersOrNull(phasors.s)},
                      {"calibrated", reference.has_value() && calibrationProblem.empty()}};
        }
        sendJson(response, 200,
                 {{"width", ORVANE_COLUMNS},
                  {"height", imageRows(snap->geometry.pixelsPerImage)},
                  {"lifetimeNs", numbersOrNull(l.lifetimeNs)},
                  {"phasor", phasor},
                  {"phasorProblem", phasors.problem},
                  {"calibration", calibrationDocument(reference)},
                  {"calibrationProblem", calibrationProblem}});
    }));
    http.Post("/api/flim/calibration", checked(command, [this](const HttpRequest &, HttpResponse &response, const json &body) {
        std::string error;
        const std::optional<CalibrationRequest> asked = calibrationRequest(body, error);
        if (!asked) return refuse(response, 400, error);
        // The body is checked first, so a malformed request gets a 400 even when there is no snap
        // to calibrate with.
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->lifetimes) return refuse(response, 409, "take a FLIM snap of the reference first");
        // A mask of known lifetime can be made just for this scene of the virtual camera. With any
        // other source the client has to use the whole image.
        const bool sceneHasReference = options_.camera.virtualCamera && options_.camera.scene == "lifetimes";
        if (asked->sceneRegion && !sceneHasReference) {
            return refuse(response, 400, "only the virtual camera's lifetimes scene has a region of known lifetime "
                                         "(orvane serve --virtual --scene lifetimes): calibrate with \"region\": \"all\"");
        }
        PhasorReference reference{.calibration = {}, .lifetimeNs = asked->lifetimeNs, .region = asked->sceneRegion ? "scene" : "all"};
        // For the region "all" the mask is left empty; otherwise it is made for the number of rows
        // in this scan.
        const std::vector<uint8_t> mask = asked->sceneRegion ? sceneReferenceMask(snap->lifetimes->rows) : std::vector<uint8_t>{};
        // The result goes into the local reference, without mutex_ held. phasorReference_ is
        // assigned after both status tests, so a failed calibration leaves the earlier one in
        // force.
        const int32_t status = calibratePhasors(*snap->lifetimes, asked->lifetimeNs, mask, reference.calibration);
        // This status gets its own 400, as the user can cure it by scanning again: 200 steps of
        // 100 ps from -10000 ps, for example, make up the 20000 ps.
        if (status == ERR_PERIOD_NOT_COVERED) {
            return refuse(response, 400, "the reference scan does not cover the 20 ns period: scan steps x step = "
                                         "20000 ps from -10000 ps");
        }
        if (status != STATUS_OK) return libraryFailure(response, status, "calibrating the phasors", "");
        const std::lock_guard lock(mutex_);
        phasorReference_ = reference;
        sendJson(response, 200, {{"calibration", calibrationDocument(phasorReference_)}});
    }));
    http.Delete("/api/flim/calibration", checked(controllerOnly, [this](const HttpRequest &, HttpResponse &response, const json &) {
        const std::lock_guard lock(mutex_);
        // No snap is needed for this, and repeating it is harmless: resetting an empty reference
        // changes nothing.
        phasorReference_.reset();
        sendJson(response, 200, {{"calibration", nullptr}});
    }));
    http.Get("/api/correlation", checked(pixelQuery, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        const std::optional<uint32_t> pixel = pixelParameter(request, response);
        if (!pixel) return;
        const std::shared_ptr<const SnapResults> snap = results();
        if (!snap || !snap->correlation) return refuse(response, 409, "no snap with a correlation has been taken");
        // The bound is the number of pixels in the correlation itself, the array that is indexed
        // next.
        if (!pixelInside(response, *pixel, snap->correlation->pixelCount)) return;
        // The span does not own its values. They belong to the results that snap keeps alive until
        // the handler returns.
        const std::span<const double> g = snap->correlation->curve(*pixel);
        // Non-finite values (a pixel that never counted) become null.
        sendJson(response, 200,
                 {{"pixel", *pixel},
                  {"method", snap->correlation->mode == 1 ? "multitau" : "fft"},
                  {"tau", snap->correlation->tau},
                  {"g", numbersOrNull(g)}});
    }));

    http.Post("/api/shutdown", checked(plain, [this](const HttpRequest &request, HttpResponse &response, const json &) {
        // The test uses the address of the connection's other end, not a header, so what the
        // client writes in its request has no influence on it.
        if (!isLoopback(request.remote_addr)) return refuse(response, 403, "shutdown is taken only from this computer");
        // While someone holds control, the controller alone may stop the server. With no
        // controller any client on this computer may, which is why the rules are plain and the
        // test stands here.
        if (control_.held() && !controls(request, response)) return;
        // The handler just raises the flag and still answers; the stopping itself is left to the
        // code that reads shutdown_.
        shutdown_ = true;
        sendJson(response, 200, {{"stopping", true}});
    }));
}

}  // namespace orvane::tool

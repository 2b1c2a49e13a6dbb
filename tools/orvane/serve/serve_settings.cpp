/*
 * Turns JSON request bodies into checked settings and requests for the camera, and writes the
 * settings back out as JSON. Each public parser clears the caller's error string, wraps the body
 * in a FieldReader, refuses unknown fields, reads and range-checks the rest, then tests rules that
 * span several fields. The reader keeps the first error only, so a parser can read several fields
 * in a row and look once at the end. On failure the result is nullopt and the error string holds
 * the message. Snap and stream requests are also checked against the current settings, because
 * these decide which counters are read.
 */
#include "orvane/serve/serve_settings.h"

#include "orvane.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace orvane::tool {

namespace {

using nlohmann::json;

// Reads typed fields out of one JSON object, keeping the first error. `path`
// names the object in messages ("dualGate.").
class FieldReader {
  public:
    // Both the object and the error string are held by reference and must outlive the reader.
    // Nested readers are given the same error string, so a failure at any depth is seen by the
    // outermost parser.
    FieldReader(const json &object, std::string path, std::string &error)
        : object_(object), path_(std::move(path)), error_(error) {}

    // The error string is the only failure state. It must therefore be empty before the first
    // read, which is why the public parsers clear it, and a failure message must not be empty.
    bool failed() const { return !error_.empty(); }
    // Later messages are dropped. A caller may thus report a general problem after a specific one:
    // a 'save.base' of the wrong type keeps "must be a string" although "is required" follows.
    void fail(const std::string &message) {
        if (error_.empty()) error_ = message;
    }

    // Refuses fields outside `known` and anything that is not an object.
    bool onlyFields(std::initializer_list<std::string_view> known) {
        // Call this before reading fields: on a value that is not an object, has() is false for
        // every name, so optional fields would quietly take their fallbacks.
        if (!object_.is_object()) {
            if (path_.empty()) {
                fail("the body must be a JSON object");
            } else {
                std::string name(path_, 0, path_.size() - 1);  // without the trailing '.'
                fail("'" + name + "' must be an object or null");
            }
            return false;
        }
        // A misspelt field is an error instead of being ignored, so a client learns that its
        // change had no effect. The path makes the message exact, as in 'dualGate.gapp'.
        for (const auto &[key, value] : object_.items()) {
            bool found = false;
            for (const std::string_view name : known) found = found || key == name;
            if (!found) {
                fail("unknown field '" + path_ + key + "'");
                return false;
            }
        }
        return true;
    }

    // True also for a field that is present but null; isNull() tells the two apart. The readers
    // below check has() first because at() throws on a missing key.
    bool has(std::string_view name) const { return object_.contains(name); }
    bool isNull(std::string_view name) const { return has(name) && object_.at(std::string(name)).is_null(); }

    // A whole number in [low, high]; `fallback` when absent (nullopt: required).
    std::optional<int64_t> whole(std::string_view name, int64_t low, int64_t high,
                                 std::optional<int64_t> fallback = std::nullopt) {
        // The fallback is returned as it is, without the range check. A null field counts as
        // present and fails the whole number test below, so null does not select the fallback.
        if (!has(name)) {
            if (!fallback) fail("'" + path_ + std::string(name) + "' is required");
            return fallback;
        }
        const json &value = object_.at(std::string(name));
        const std::string where = "'" + path_ + std::string(name) + "'";
        // The test is on the JSON type and not the value: 5 passes, while 5.0 is stored as
        // floating point and is refused.
        if (!value.is_number_integer()) {
            fail(where + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return std::nullopt;
        }
        // Large unsigned values do not fit an int64_t: out of range either way.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
            fail(where + " is " + std::to_string(low) + ".." + std::to_string(high) + ", not " + value.dump());
            return std::nullopt;
        }
        // An unsigned value is at most `high` here, so the conversion cannot wrap. Without the
        // check above, 18446744073709551615 would become -1 and pass as a shift in -500..500.
        const int64_t number = value.get<int64_t>();
        if (number < low || number > high) {
            fail(where + " is " + std::to_string(low) + ".." + std::to_string(high) + ", not " + value.dump());
            return std::nullopt;
        }
        return number;
    }

    // A number in [low, high]; `fallback` when absent.
    std::optional<double> decimal(std::string_view name, double low, double high, double fallback) {
        if (!has(name)) return fallback;
        const json &value = object_.at(std::string(name));
        // The range test is written as a negated "inside", so a NaN, for which each comparison is
        // false, is refused too. Whole numbers are accepted as well.
        if (!value.is_number() || !(value.get<double>() >= low && value.get<double>() <= high)) {
            // dump() prints the shortest form of a limit, 0.01, where std::to_string would give
            // 0.010000.
            fail("'" + path_ + std::string(name) + "' is a number from " + json(low).dump() + " to " + json(high).dump());
            return std::nullopt;
        }
        return value.get<double>();
    }

    // nullopt means either absent or of the wrong type; only failed() tells which. Callers that
    // use value_or() therefore have to check failed() afterwards.
    std::optional<bool> boolean(std::string_view name) {
        if (!has(name)) return std::nullopt;
        const json &value = object_.at(std::string(name));
        if (!value.is_boolean()) {
            fail("'" + path_ + std::string(name) + "' must be true or false");
            return std::nullopt;
        }
        return value.get<bool>();
    }

    std::optional<std::string> text(std::string_view name) {
        if (!has(name)) return std::nullopt;
        const json &value = object_.at(std::string(name));
        if (!value.is_string()) {
            fail("'" + path_ + std::string(name) + "' must be a string");
            return std::nullopt;
        }
        return value.get<std::string>();
    }

    // The nested object of `name` read by `read`, or nullopt for null; the
    // current value when absent.
    template <class T, class Read>
    void nested(std::string_view name, std::optional<T> &target, Read read) {
        if (!has(name)) return;
        if (isNull(name)) {
            target.reset();
            return;
        }
        // The path grows with each level, so a field "gap" inside "dualGate" is reported as
        // 'dualGate.gap'.
        FieldReader inner(object_.at(std::string(name)), path_ + std::string(name) + ".", error_);
        std::optional<T> value = read(inner);
        // Because the error string is shared, an earlier error in the outer object also leaves the
        // target unchanged. That does no harm, as the whole request is then refused.
        if (!inner.failed() && value) target = *value;
    }

  private:
    const json &object_;
    std::string path_;
    std::string &error_;
};

// The largest gate shift in either direction, in bins, and the last bin a FLIM scan may reach. At
// 20 ps per bin, 500 bins are the 10000 ps named in the FLIM message.
constexpr int64_t shiftLimit = 500;

std::optional<FineGate> readFineGate(FieldReader &r) {
    if (!r.onlyFields({"width", "shift"})) return std::nullopt;
    const auto width = r.whole("width", 0, 100);
    const auto shift = r.whole("shift", -shiftLimit, shiftLimit, 0);
    // A whole() that returns nullopt has recorded an error, so past this check each optional holds
    // a value and may be dereferenced. The other gate readers rely on the same order. The ranges
    // above also make the narrowing casts lossless.
    if (r.failed()) return std::nullopt;
    return FineGate{static_cast<uint16_t>(*width), static_cast<int16_t>(*shift)};
}

std::optional<CoarseWindow> readCoarseGate(FieldReader &r) {
    if (!r.onlyFields({"gate", "start", "stop"})) return std::nullopt;
    const auto gate = r.whole("gate", 1, 3, 1);
    const auto start = r.whole("start", 0, 65535);
    const auto stop = r.whole("stop", 0, 65535);
    if (r.failed()) return std::nullopt;
    // Equal values are refused too, so a window is at least one unit long.
    if (*start >= *stop) {
        r.fail("'coarseGate.start' comes before 'coarseGate.stop'");
        return std::nullopt;
    }
    return CoarseWindow{static_cast<uint16_t>(*gate), static_cast<uint16_t>(*start), static_cast<uint16_t>(*stop)};
}

std::optional<DualGate> readDualGate(FieldReader &r) {
    if (!r.onlyFields({"start", "width1", "width2", "gap"})) return std::nullopt;
    const auto start = r.whole("start", -shiftLimit, shiftLimit);
    const auto width1 = r.whole("width1", 0, 100);
    const auto width2 = r.whole("width2", 0, 100);
    const auto gap = r.whole("gap", 100, 1000);
    if (r.failed()) return std::nullopt;
    return DualGate{static_cast<int32_t>(*start), static_cast<uint32_t>(*width1), static_cast<uint32_t>(*width2),
                    static_cast<int32_t>(*gap)};
}

std::optional<TripleGate> readTripleGate(FieldReader &r) {
    if (!r.onlyFields({"start", "width1", "width2", "width3", "gap1", "gap2"})) return std::nullopt;
    const auto start = r.whole("start", -shiftLimit, shiftLimit);
    const auto width1 = r.whole("width1", 0, 100);
    const auto width2 = r.whole("width2", 0, 100);
    const auto width3 = r.whole("width3", 0, 100);
    const auto gap1 = r.whole("gap1", -1000, 1000);
    const auto gap2 = r.whole("gap2", 100, 1000);
    if (r.failed()) return std::nullopt;
    return TripleGate{static_cast<int32_t>(*start),  static_cast<uint32_t>(*width1), static_cast<uint32_t>(*width2),
                      static_cast<uint32_t>(*width3), static_cast<int32_t>(*gap1),  static_cast<int32_t>(*gap2)};
}

std::optional<FlimScan> readFlim(FieldReader &r) {
    if (!r.onlyFields({"steps", "stepPs", "startPs", "width"})) return std::nullopt;
    const auto steps = r.whole("steps", 1, 1000);
    const auto stepPs = r.whole("stepPs", picosecondsPerBin, 20000);
    const auto startPs = r.whole("startPs", -20000, 10000, 0);
    const auto width = r.whole("width", 0, 100, 10);
    if (r.failed()) return std::nullopt;
    // Steps and start are kept in whole bins, so a value between two bins is refused instead of
    // rounded: 110 ps is 5.5 bins of 20 ps. The remainder test also works for a negative start.
    if (*stepPs % picosecondsPerBin != 0 || *startPs % picosecondsPerBin != 0) {
        r.fail("'flim.stepPs' and 'flim.startPs' are multiples of 20 ps");
        return std::nullopt;
    }
    const int64_t step = *stepPs / picosecondsPerBin;
    const int64_t start = *startPs / picosecondsPerBin;
    // With 20 ps bins, 100 steps of 100 ps from 0 give 100 x 5 + 0 = 500 and pass; 101 steps give
    // 505 and fail. A negative start makes room: 1000 steps of one bin fit only from -500 bins,
    // that is -10000 ps, or earlier.
    if (*steps * step + start > shiftLimit) {
        r.fail("the FLIM scan ends past the gate period: steps x stepPs + startPs is at most 10000 ps");
        return std::nullopt;
    }
    return FlimScan{static_cast<uint16_t>(*steps), static_cast<uint16_t>(step), static_cast<int16_t>(start),
                    static_cast<uint16_t>(*width)};
}

// An unset option is written as null and not left out, so clients find every key in the document.
json optionalDocument(const auto &value, auto write) { return value ? write(*value) : json(nullptr); }

}  // namespace

// The order of the tests matters: a FLIM scan yields one image per step, whatever the counters,
// and a sub-array yields one. Only then does the counter setting decide. A scan of 50 steps gives
// 50. The snap and stream parsers check their counter number against this.
uint16_t ServeSettings::imagesPerFrame() const { return flim ? flim->steps : frame.subArrayPixels ? 1 : frame.counters; }

// Uses the field names and units that changedSettings() accepts. A null here stands for an unset
// option, and sending null there clears it.
json settingsDocument(const ServeSettings &s) {
    const FrameOptions &f = s.frame;
    return {
        {"frames", f.frames},
        {"counters", f.counters},
        {"summed", f.summedFrames},
        {"advanced", f.advanced},
        {"integration", f.integrationCycles ? json(*f.integrationCycles) : json(nullptr)},
        {"half", f.halfArray},
        {"subarray", f.subArrayPixels ? json(*f.subArrayPixels) : json(nullptr)},
        {"gate", optionalDocument(s.gate, [](const FineGate &g) { return json{{"width", g.widthPercent}, {"shift", g.shift}}; })},
        {"coarseGate", optionalDocument(s.coarseGate, [](const CoarseWindow &c) {
             return json{{"gate", c.gate}, {"start", c.start}, {"stop", c.stop}};
         })},
        {"dualGate", optionalDocument(s.dualGate, [](const DualGate &d) {
             return json{{"start", d.start}, {"width1", d.width1}, {"width2", d.width2}, {"gap", d.gap}};
         })},
        {"tripleGate", optionalDocument(s.tripleGate, [](const TripleGate &t) {
             return json{{"start", t.start}, {"width1", t.width1}, {"width2", t.width2},
                         {"width3", t.width3}, {"gap1", t.gap1},     {"gap2", t.gap2}};
         })},
        {"flim", optionalDocument(s.flim, [](const FlimScan &l) {
             // Shifts are stored in bins and reported in picoseconds, the reverse of readFlim().
             // The start may be negative, so its factor is cast to a signed type: -25 bins at 20
             // ps become -500.
             return json{{"steps", l.steps},
                         {"stepPs", l.stepShift * picosecondsPerBin},
                         {"startPs", l.startShift * static_cast<int>(picosecondsPerBin)},
                         {"width", l.widthPercent}};
         })},
        {"deadTime", s.deadTimeNs ? json(*s.deadTimeNs) : json(nullptr)},
    };
}

// Applies a partial change: absent fields keep their current value and null clears an optional
// one. The work is done on a copy that is returned only if every check passes, so a refused change
// leaves `current` as it was.
std::optional<ServeSettings> changedSettings(const ServeSettings &current, const json &change, std::string &error) {
    error.clear();
    FieldReader r(change, "", error);
    if (!r.onlyFields({"frames", "counters", "summed", "advanced", "integration", "half", "subarray", "gate",
                       "coarseGate", "dualGate", "tripleGate", "flim", "deadTime"})) {
        return std::nullopt;
    }
    ServeSettings next = current;
    FrameOptions &f = next.frame;
    // The current value is the fallback, so an absent field writes back what was there. Null is
    // refused for these three numbers, since they have no unset state.
    if (const auto v = r.whole("frames", 1, 131071, f.frames)) f.frames = static_cast<uint32_t>(*v);
    if (const auto v = r.whole("counters", 1, 3, f.counters)) f.counters = static_cast<uint16_t>(*v);
    if (const auto v = r.whole("summed", 1, 65535, f.summedFrames)) f.summedFrames = static_cast<uint16_t>(*v);
    // Null is handled before whole(), which would refuse it. An absent field matches neither
    // branch and keeps the current value; the same pattern serves 'subarray' and 'deadTime'.
    if (r.isNull("integration")) {
        f.integrationCycles.reset();
    } else if (r.has("integration")) {
        if (const auto v = r.whole("integration", 1, 65535)) f.integrationCycles = static_cast<uint16_t>(*v);
    }
    if (const auto v = r.boolean("advanced")) f.advanced = *v;
    if (const auto v = r.boolean("half")) f.halfArray = *v;
    if (r.isNull("subarray")) {
        f.subArrayPixels.reset();
    } else if (r.has("subarray")) {
        if (const auto v = r.whole("subarray", 1, ORVANE_MAX_SUBARRAY_PIXELS)) f.subArrayPixels = static_cast<uint16_t>(*v);
    }
    // A gate object replaces the old one as a whole and is not merged with it: {"gate": {"width":
    // 20}} sets the shift to 0, even if another shift was set before.
    r.nested("gate", next.gate, readFineGate);
    r.nested("coarseGate", next.coarseGate, readCoarseGate);
    r.nested("dualGate", next.dualGate, readDualGate);
    r.nested("tripleGate", next.tripleGate, readTripleGate);
    r.nested("flim", next.flim, readFlim);
    if (r.isNull("deadTime")) {
        next.deadTimeNs.reset();
    } else if (r.has("deadTime")) {
        if (const auto v = r.whole("deadTime", 1, 65535)) next.deadTimeNs = static_cast<uint16_t>(*v);
    }
    // Errors in single fields end here, so the checks below see only values that are within their
    // own ranges.
    if (r.failed()) return std::nullopt;

    // This and the following rules test the merged result, not just the fields sent. Switching
    // advanced mode off while an integration time is set is refused unless the same change sends
    // "integration": null.
    if (f.integrationCycles && !f.advanced) {
        r.fail("an integration time needs advanced mode: in standard mode the camera integrates 1040 cycles (10.4 us) "
               "per counter; tick \"Advanced mode\" (\"advanced\": true) to set one");
        return std::nullopt;
    }
    if (f.halfArray && f.subArrayPixels) {
        r.fail("'half' and 'subarray' exclude each other");
        return std::nullopt;
    }
    // Kinds set earlier count as well. To go from 'gate' to 'dualGate', a client sends "gate":
    // null together with the new object.
    const int gateKinds = (next.gate ? 1 : 0) + (next.coarseGate ? 1 : 0) + (next.dualGate ? 1 : 0) +
                          (next.tripleGate ? 1 : 0) + (next.flim ? 1 : 0);
    if (gateKinds > 1) {
        r.fail("give at most one of 'gate', 'coarseGate', 'dualGate', 'tripleGate' and 'flim'");
        return std::nullopt;
    }
    // The dual and triple gates and FLIM decide the counters read.
    const auto fixCounters = [&](const char *name, uint16_t counters) {
        // Only a count sent in this very change can conflict; a stored one is replaced. With 1
        // counter stored, a change with just a dual gate gives 2, while "counters": 3 beside it is
        // refused.
        if (change.contains("counters") && f.counters != counters) {
            r.fail(std::string("'") + name + "' reads " + std::to_string(counters) + " counter" +
                   (counters == 1 ? "" : "s") + ": drop 'counters' or give " + std::to_string(counters));
        }
        if (f.subArrayPixels) r.fail(std::string("'") + name + "' needs the full or half array, not 'subarray'");
        f.counters = counters;
    };
    // At most one of these three calls runs, since more than one gate kind has been refused above.
    if (next.dualGate) fixCounters("dualGate", 2);
    if (next.tripleGate) fixCounters("tripleGate", 3);
    if (next.flim) fixCounters("flim", 1);
    // Catches a stored count too: with 3 counters set, a change that sends only 'subarray' is
    // refused until it also sends "counters": 1. It has to come after the gates have fixed their
    // counts.
    if (f.subArrayPixels && f.counters != 1) r.fail("a sub-array reads one counter: 'counters' is 1");
    if (r.failed()) return std::nullopt;
    return next;
}

// Both parts are optional and independent, so an empty object is a valid body. `settings` is used
// only to check the correlation against what the camera will read.
std::optional<SnapRequest> snapRequest(const json &body, const ServeSettings &settings, std::string &error) {
    error.clear();
    FieldReader r(body, "", error);
    if (!r.onlyFields({"save", "correlation"})) return std::nullopt;
    SnapRequest request;
    r.nested("save", request.save, [](FieldReader &s) -> std::optional<SaveRequest> {
        if (!s.onlyFields({"base", "format", "overwrite"})) return std::nullopt;
        SaveRequest save;
        const std::optional<std::string> base = s.text("base");
        if (!base) {
            s.fail("'save.base' is required");
            return std::nullopt;
        }
        // Files go only into the folder the server was started for.
        const bool plain = !base->empty() && base->size() < 200 && base->front() != '.' &&
                           base->find_first_of("/\\") == std::string::npos &&
                           base->find('\0') == std::string::npos;
        if (!plain) {
            s.fail("'save.base' is a plain file name (no folder, not starting with '.', under 200 bytes)");
            return std::nullopt;
        }
        save.base = *base;
        if (const std::optional<std::string> format = s.text("format")) {
            if (*format == "ome-tiff") {
                save.format = FileFormat::omeTiff;
            } else if (*format == "raw") {
                save.format = FileFormat::raw;
            } else {
                s.fail("'save.format' is \"ome-tiff\" or \"raw\"");
            }
        }
        // A value of the wrong type also gives false here, but it has recorded an error that the
        // next line picks up.
        save.overwrite = s.boolean("overwrite").value_or(false);
        if (s.failed()) return std::nullopt;
        return save;
    });
    r.nested("correlation", request.correlation, [&](FieldReader &c) -> std::optional<CorrelationRequest> {
        if (!c.onlyFields({"method", "levels", "lags", "counter"})) return std::nullopt;
        CorrelationRequest correlation;
        const std::string method = c.text("method").value_or("multitau");
        if (method == "fft") {
            correlation.method = CorrelationMethod::fft;
        } else if (method != "multitau") {
            c.fail("'correlation.method' is \"multitau\" or \"fft\"");
            return std::nullopt;
        }
        const bool fft = correlation.method == CorrelationMethod::fft;
        // The size field of the other method is refused instead of ignored: {"method": "fft",
        // "levels": 12} fails, and so does 'lags' without a method, because multitau is the
        // default.
        if (c.has(fft ? "levels" : "lags")) {
            c.fail(fft ? "'correlation.levels' is for the multitau method" : "'correlation.lags' needs the fft method");
            return std::nullopt;
        }
        // One number holds the size for both methods, lags for fft and levels for multitau, so
        // `size` has meaning only together with `method`.
        const auto size = fft ? c.whole("lags", 3, 65536, 64) : c.whole("levels", 1, 32, 12);
        const auto counter = c.whole("counter", 1, 3, 1);
        if (c.failed()) return std::nullopt;
        correlation.size = static_cast<int32_t>(*size);
        correlation.counter = static_cast<uint16_t>(*counter);
        if (settings.flim) c.fail("correlation needs a snap without FLIM");
        // With a sub-array there is one image per frame, so counter 2 is refused even though it is
        // within 1..3. Under FLIM the images are scan steps; the error recorded just above is then
        // the one kept.
        if (correlation.counter > settings.imagesPerFrame()) {
            c.fail("'correlation.counter' " + std::to_string(correlation.counter) + " is not read: the snap has " +
                   std::to_string(settings.imagesPerFrame()) + " counter(s)");
        }
        if (c.failed()) return std::nullopt;
        return correlation;
    });
    if (r.failed()) return std::nullopt;
    return request;
}

std::optional<CalibrationRequest> calibrationRequest(const json &body, std::string &error) {
    error.clear();
    FieldReader r(body, "", error);
    if (!r.onlyFields({"lifetimeNs", "region"})) return std::nullopt;
    CalibrationRequest request;
    // The default lifetime comes from CalibrationRequest itself, so it is defined in one place.
    if (const auto lifetime = r.decimal("lifetimeNs", 0.01, 100, request.lifetimeNs)) request.lifetimeNs = *lifetime;
    const std::string region = r.text("region").value_or("all");
    // An unknown region is recorded here and the assignment below still runs; the request is
    // dropped at the failed() check.
    if (region != "all" && region != "scene") r.fail("'region' is \"all\" or \"scene\"");
    request.sceneRegion = region == "scene";
    if (r.failed()) return std::nullopt;
    return request;
}

std::optional<StreamRequest> streamRequest(const json &body, const ServeSettings &settings, std::string &error) {
    error.clear();
    FieldReader r(body, "", error);
    if (!r.onlyFields({"levels", "counter", "bin", "threads", "seconds"})) return std::nullopt;
    const auto levels = r.whole("levels", 1, 32, 12);
    const auto counter = r.whole("counter", 1, 3, 1);
    const auto bin = r.whole("bin", 1, 3, 1);
    const auto threads = r.whole("threads", 1, 64, defaultAnalysisThreads());
    const auto seconds = r.whole("seconds", 0, 86400, 0);
    // Must come before the checks against the settings, which dereference `counter` and `bin`;
    // either is empty if its field was refused.
    if (r.failed()) return std::nullopt;
    // The maps are per pixel of one counter: a gate scan's positions are no counters.
    if (settings.flim) r.fail("a stream is analysed per counter: switch FLIM off");
    // The range 1..3 is only the outer limit; the current settings decide what is really read.
    // With 2 counters set, counter 3 is refused here.
    if (*counter > settings.imagesPerFrame()) {
        r.fail("'counter' " + std::to_string(*counter) + " is not read: the camera reads " +
               std::to_string(settings.imagesPerFrame()) + " counter(s)");
    }
    if (*bin > 1 && settings.frame.subArrayPixels) r.fail("'bin' needs the full or half array, not a sub-array");
    if (r.failed()) return std::nullopt;
    return StreamRequest{static_cast<int32_t>(*levels), static_cast<uint16_t>(*counter), static_cast<uint32_t>(*bin),
                         static_cast<uint32_t>(*threads), static_cast<uint32_t>(*seconds)};
}

}  // namespace orvane::tool

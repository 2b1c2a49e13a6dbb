// The lifetime analysis of a FLIM gate scan the tool holds, shared by flim
// (the scan it has just taken) and show (a scan read from a file): every
// pixel fitted by the library (OrvaneLifetimeFit), the summary over the
// bright pixels, the table of the regions of interest, the calibrated
// phasors when the scan covers the 20 ns period, and the lifetime image,
// its picture and the phasor plot as files.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane.h"
#include "orvane/cli/command_options.h"
#include "orvane/formats/flim_file.h"

namespace orvane::tool {

struct LifetimeSummary {
    uint32_t bright = 0;
    double median = NAN, low = NAN, high = NAN;  // median and the 16th and 84th percentiles, ns
    double medianError = NAN;
    uint32_t fewCounts = 0, noFit = 0, outOfRange = 0, saturated = 0;
};

// The lifetimes inside one region of interest: of the pixels (binned blocks)
// that lie wholly inside it, those fitted without a flag.
struct RegionLifetimes {
    RegionOfInterest region;
    uint32_t pixels = 0;  // inside the region (binned: blocks)
    uint32_t fitted = 0;  // of them with a lifetime
    double median = NAN, low = NAN, high = NAN;  // ns, over the fitted ones
    double counts = 0;    // over the scan, every pixel inside
};

struct PhasorSummary {
    bool covered = false;     // the scan covers the period: there are phasors
    bool calibrated = false;  // with a reference
    double g = NAN, s = NAN;  // mean over the bright pixels
    std::vector<double> gs, ss;  // per pixel of the map (NaN: too few counts)
};

struct LifetimeAnalysis {
    uint32_t rows = 0;       // of the camera image
    uint32_t steps = 0;
    uint32_t binning = 1;
    uint32_t mapRows = 0, mapColumns = 0;  // of the maps (binned)
    uint32_t firstStep = 0, lastStep = 0;  // the fit window, indices from 0
    std::vector<double> lifetime, error, amplitude, background, chiSquare;  // per pixel of the map
    std::vector<uint32_t> flags;
    std::vector<uint8_t> bright;  // the pixels the summary takes
    LifetimeSummary summary;
    PhasorSummary phasor;
    std::vector<RegionLifetimes> regions;  // as requested
    uint32_t pixels() const { return mapRows * mapColumns; }
};

// A failed library call: its status and what was being done.
struct LifetimeFailure {
    int32_t status = STATUS_OK;
    std::string doing;
};

// Fits, summarises and tables `scan` as `options` ask (binning, threads,
// minimum counts, the reference and its pixels, the regions); a scan that
// does not cover the period has no phasors, which is no failure.
LifetimeFailure analyseLifetimes(const GateScanCounts &scan, const LifetimeAnalysisOptions &options,
                                 LifetimeAnalysis &out);

// The lines flim prints: window, bright pixels, lifetime, what was not
// fitted, the phasor, and the regions' table when there are regions.
std::string describeLifetimes(const LifetimeAnalysis &analysis);

// The same as members of a JSON document.
nlohmann::json lifetimeDocument(const LifetimeAnalysis &analysis);

// The files of --out BASE: the phasor plot only for a scan of the whole period.
std::vector<std::string> lifetimeOutputFiles(const std::string &base);

// Where a lifetime image comes from: the camera (which then names itself and
// its settings in the file) or the raw file header of the scan; its frames,
// and the file it was read from.
struct LifetimeFileSource {
    CameraHandle *camera = nullptr;
    const uint8_t *rawHeader = nullptr;  // ORVANE_RAW_HEADER_BYTES, or null
    uint64_t frames = 0;
    std::string file{};                  // empty: a scan just taken
    bool overwrite = false;
};

// Writes the files of `base` (the names written go into `written`) and, with
// `say`, a line naming them. On a failure returns why (the library has
// printed its own line for a status).
std::string saveLifetimeFiles(const LifetimeAnalysis &analysis, const std::string &base,
                              const LifetimeFileSource &source, bool say, std::vector<std::string> &written);

}  // namespace orvane::tool

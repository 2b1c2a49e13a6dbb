/*
 * Turns a gate scan's counts into lifetime maps, summaries, text, JSON and files. analyseLifetimes
 * leads: it lends the scan's arrays to the library's fit, cuts the maps to the binned size, then
 * derives the bright-pixel summary, the regions and the phasors. All of that lands in one
 * LifetimeAnalysis, which the describing, JSON and saving functions read without changing it. The
 * bright mask ties the parts together: the summary sets it, and the phasor mean and the picture's
 * value range use it. NaN marks a value that does not exist, so readers of the maps test for
 * finite values.
 */
#include "orvane/commands/lifetime_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "orvane/formats/float_image_file.h"
#include "orvane/formats/image.h"
#include "orvane/formats/png_picture.h"
#include "orvane/formats/printed.h"

namespace orvane::tool {

namespace {

// A value at fraction q of the sorted values (nearest rank).
double quantile(const std::vector<double> &sorted, double q) {
    // NaN, not 0, for an empty list: it makes comparisons false in summarise and comes out as null
    // in the JSON.
    if (sorted.empty()) return NAN;
    // The list has to be sorted and q within 0 to 1. The rank is rounded over size - 1: with 10
    // values and q 0.95, 0.95 * 9 = 8.55 gives index 9, the last value.
    const auto at = static_cast<std::size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)));
    return sorted[at];
}

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

// Bright pixels: fitted without a flag and a decay of at least a quarter of
// the 95th percentile of the fitted amplitudes, so that the dim background
// (whose decay is noise) stays out.
LifetimeSummary summarise(const LifetimeAnalysis &maps, std::vector<uint8_t> &bright) {
    LifetimeSummary summary;
    const uint32_t pixels = maps.pixels();
    std::vector<double> amplitudes;
    for (uint32_t p = 0; p < pixels; ++p) {
        // Each comparison adds 0 or 1. A pixel with two flags counts in two of these sums, so
        // together they may come to more than the number of flagged pixels.
        summary.fewCounts += (maps.flags[p] & ORVANE_LIFETIME_FEW_COUNTS) != 0;
        summary.noFit += (maps.flags[p] & ORVANE_LIFETIME_NO_FIT) != 0;
        summary.outOfRange += (maps.flags[p] & ORVANE_LIFETIME_OUT_OF_RANGE) != 0;
        summary.saturated += (maps.flags[p] & ORVANE_LIFETIME_SATURATED) != 0;
        if (maps.flags[p] == 0 && std::isfinite(maps.amplitude[p])) amplitudes.push_back(maps.amplitude[p]);
    }
    std::sort(amplitudes.begin(), amplitudes.end());
    // A 95th percentile of 400 counts makes the threshold 100. Taking the percentile, not the
    // maximum, keeps a few extreme amplitudes from raising it. With no usable amplitude the
    // threshold is NaN.
    const double threshold = 0.25 * quantile(amplitudes, 0.95);
    std::vector<double> lifetimes, errors;
    bright.assign(pixels, 0);
    for (uint32_t p = 0; p < pixels; ++p) {
        // Written as !(a >= b) and not a < b so that a NaN on either side also drops the pixel;
        // with a NaN threshold no pixel is bright and the summary's quantiles are NaN.
        if (maps.flags[p] != 0 || !(maps.amplitude[p] >= threshold) || !std::isfinite(maps.lifetime[p])) continue;
        bright[p] = 1;
        lifetimes.push_back(maps.lifetime[p]);
        errors.push_back(maps.error[p]);
    }
    std::sort(lifetimes.begin(), lifetimes.end());
    std::sort(errors.begin(), errors.end());
    summary.bright = static_cast<uint32_t>(lifetimes.size());
    summary.median = quantile(lifetimes, 0.5);
    summary.low = quantile(lifetimes, 0.16);
    summary.high = quantile(lifetimes, 0.84);
    summary.medianError = quantile(errors, 0.5);
    return summary;
}

// The region's pixels of the map: the binned blocks wholly inside it.
RegionLifetimes regionLifetimes(const GateScanCounts &scan, const LifetimeAnalysis &maps,
                                const RegionOfInterest &region) {
    RegionLifetimes out;
    out.region = region;
    const uint32_t b = maps.binning;
    std::vector<double> lifetimes;
    for (uint32_t row = 0; row < maps.mapRows; ++row) {
        // A block covers rows row * b to row * b + b - 1. With binning 4 and a region of rows 6 to
        // 12, block 1 (4 to 7) starts too early, block 2 (8 to 11) is taken and block 3 (12 to 15)
        // ends too late.
        if (row * b < region.firstRow || row * b + b - 1 > region.lastRow) continue;
        for (uint32_t column = 0; column < maps.mapColumns; ++column) {
            if (column * b < region.firstColumn || column * b + b - 1 > region.lastColumn) continue;
            ++out.pixels;
            const std::size_t p = std::size_t{row} * maps.mapColumns + column;
            // The bright mask is not asked here: a dim pixel in a region counts as long as its fit
            // has no flag and a finite lifetime.
            if (maps.flags[p] != 0 || !std::isfinite(maps.lifetime[p])) continue;
            lifetimes.push_back(maps.lifetime[p]);
        }
    }
    std::sort(lifetimes.begin(), lifetimes.end());
    out.fitted = static_cast<uint32_t>(lifetimes.size());
    out.median = quantile(lifetimes, 0.5);
    out.low = quantile(lifetimes, 0.16);
    out.high = quantile(lifetimes, 0.84);
    const std::size_t imagePixels = std::size_t{scan.rows} * imageColumns;
    // The sum runs over the camera's own pixels and all gate positions, not over the map: pixels
    // of blocks cut by the region's edge, and pixels without a fit, are included. The counts lie
    // image after image, so step k starts at k * imagePixels.
    for (uint32_t k = 0; k < scan.steps(); ++k) {
        for (uint32_t row = region.firstRow; row <= region.lastRow && row < scan.rows; ++row) {
            for (uint32_t column = region.firstColumn; column <= region.lastColumn; ++column) {
                out.counts += scan.counts[k * imagePixels + std::size_t{row} * imageColumns + column];
            }
        }
    }
    return out;
}

// The pixels of `region` in an image of `rows` x 32 pixels.
std::vector<uint8_t> regionMask(const RegionOfInterest &region, uint32_t rows) {
    std::vector<uint8_t> mask(std::size_t{rows} * imageColumns, 0);
    for (uint32_t row = region.firstRow; row <= region.lastRow && row < rows; ++row) {
        for (uint32_t column = region.firstColumn; column <= region.lastColumn; ++column) {
            mask[std::size_t{row} * imageColumns + column] = 1;
        }
    }
    return mask;
}

// The phasors: calibrated with the reference when one is given.
LifetimeFailure phasors(const OrvaneLifetimeStack &stack, const OrvaneLifetimeOptions &fit,
                        const LifetimeAnalysisOptions &options, uint32_t pixels, PhasorSummary &result) {
    OrvanePhasorCalibration calibration{};
    calibration.structBytes = sizeof calibration;
    calibration.modulation = 1;
    if (const std::optional<double> reference = options.referenceNs) {
        const std::vector<uint8_t> mask =
            options.referenceRegion ? regionMask(*options.referenceRegion, stack.rows) : std::vector<uint8_t>();
        const int32_t status = OrvanePhasorCalibrate(&stack, *reference, mask.empty() ? nullptr : mask.data(),
                                                     &calibration);
        // A scan that does not cover the period is no failure: the lifetimes stand without
        // phasors. The empty result leaves covered false, and describeLifetimes and
        // lifetimeDocument then say there are none.
        if (status == ERR_PERIOD_NOT_COVERED) return {};
        if (status != STATUS_OK) return {status, "calibrating the phasors"};
        result.calibrated = true;
    }
    // Sized for the unbinned image, as capacity tells the library, and cut to the rows and columns
    // it reports once the call has succeeded. With 2 x 2 binning of 64 x 32 pixels 32 x 16 = 512
    // stay.
    result.gs.assign(pixels, NAN);
    result.ss.assign(pixels, NAN);
    std::vector<uint32_t> flags(pixels);
    OrvanePhasorMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = pixels;
    maps.g = result.gs.data();
    maps.s = result.ss.data();
    maps.flags = flags.data();
    const int32_t status = OrvanePhasor(&stack, &fit, result.calibrated ? &calibration : nullptr, &maps);
    if (status == ERR_PERIOD_NOT_COVERED) return {};
    if (status != STATUS_OK) return {status, "computing the phasors"};
    result.covered = true;
    result.gs.resize(std::size_t{maps.rows} * maps.columns);
    result.ss.resize(result.gs.size());
    return {};
}

// Testing low is enough: both ends come from the same list, so they are NaN together when it is
// empty.
std::string range(double low, double high) {
    return std::isfinite(low) ? printed("%.3f to %.3f", low, high) : std::string("-");
}

std::string describeRegions(const std::vector<RegionLifetimes> &regions) {
    // 6 is the length of the heading "region"; a longer name widens the column for all rows.
    std::size_t nameWidth = 6;
    for (const RegionLifetimes &r : regions) nameWidth = std::max(nameWidth, r.region.name.size());
    const int width = static_cast<int>(nameWidth);
    std::string text = printed("Regions:\n  %-*s  %9s  %-18s  %13s  %14s\n", width, "region", "median ns",
                               "68 % within, ns", "fitted pixels", "counts");
    for (const RegionLifetimes &r : regions) {
        const std::string median = std::isfinite(r.median) ? printed("%.3f", r.median) : std::string("-");
        text += printed("  %-*s  %9s  %-18s  %13s  %14.0f\n", width, r.region.name.c_str(), median.c_str(),
                        range(r.low, r.high).c_str(), printed("%u of %u", r.fitted, r.pixels).c_str(), r.counts);
    }
    return text;
}

}  // namespace

// Returns the first failing step and its status, or an empty result on success. After a failure
// out may be half filled and must not be used.
LifetimeFailure analyseLifetimes(const GateScanCounts &scan, const LifetimeAnalysisOptions &options,
                                 LifetimeAnalysis &out) {
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof stack;
    stack.steps = scan.steps();
    stack.rows = scan.rows;
    stack.columns = imageColumns;
    stack.counts = scan.counts.data();
    stack.positions = scan.positions.data();
    stack.gateWidthBins = scan.gateWidthBins;
    std::vector<uint8_t> saturated = scan.saturated;  // the analyses only read the stack's copy
    stack.saturated = saturated.empty() ? nullptr : saturated.data();
    OrvaneLifetimeOptions fit{};
    fit.structBytes = sizeof fit;
    std::ignore = OrvaneLifetimeDefaults(&fit);  // fails only for a null pointer
    // Set after OrvaneLifetimeDefaults, which would otherwise overwrite them. minCounts keeps the
    // library's default unless the options give one.
    fit.binning = options.binning;
    fit.threads = options.threads;
    if (options.minCounts) fit.minCounts = *options.minCounts;

    const uint32_t capacity = scan.rows * imageColumns;
    out = LifetimeAnalysis{};
    out.rows = scan.rows;
    out.steps = scan.steps();
    out.binning = options.binning;
    // The library writes through plain pointers, so the maps get room for the unbinned image, the
    // largest a map can be, before the pointers are taken. NaN is the start value, so an entry
    // that is not written does not read as a lifetime.
    for (std::vector<double> *map : {&out.lifetime, &out.error, &out.amplitude, &out.background, &out.chiSquare}) {
        map->assign(capacity, NAN);
    }
    out.flags.assign(capacity, 0);
    OrvaneLifetimeMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = capacity;
    maps.lifetimeNs = out.lifetime.data();
    maps.lifetimeErrorNs = out.error.data();
    maps.amplitude = out.amplitude.data();
    maps.background = out.background.data();
    maps.chiSquare = out.chiSquare.data();
    maps.flags = out.flags.data();
    if (const int32_t status = OrvaneLifetimeFit(&stack, &fit, &maps); status != STATUS_OK) {
        return {status, "fitting the lifetimes"};
    }
    // The fit reports the map's size and the window it used. These go into out before the resize,
    // which asks out.pixels().
    out.mapRows = maps.rows;
    out.mapColumns = maps.columns;
    out.firstStep = maps.firstStep;
    out.lastStep = maps.lastStep;
    for (std::vector<double> *map : {&out.lifetime, &out.error, &out.amplitude, &out.background, &out.chiSquare}) {
        map->resize(out.pixels());
    }
    out.flags.resize(out.pixels());
    out.summary = summarise(out, out.bright);
    for (const RegionOfInterest &region : options.regions) out.regions.push_back(regionLifetimes(scan, out, region));

    // Gets the same stack and fit options as the lifetimes, so the phasor maps line up with
    // out.bright pixel by pixel.
    if (LifetimeFailure failure = phasors(stack, fit, options, capacity, out.phasor); failure.status != STATUS_OK) {
        return failure;
    }
    if (out.phasor.covered) {
        double g = 0, s = 0;
        uint32_t count = 0;
        for (uint32_t p = 0; p < out.pixels(); ++p) {
            if (out.bright[p] && std::isfinite(out.phasor.gs[p]) && std::isfinite(out.phasor.ss[p])) {
                g += out.phasor.gs[p];
                s += out.phasor.ss[p];
                ++count;
            }
        }
        // The mean weighs the bright pixels equally. With none that has finite phasors, g and s
        // keep their initial values and no division by 0 happens.
        if (count > 0) out.phasor.g = g / count, out.phasor.s = s / count;
    }
    return {};
}

std::string describeLifetimes(const LifetimeAnalysis &analysis) {
    const LifetimeSummary &summary = analysis.summary;
    const std::string binned = analysis.binning > 1 ? printed(", binned %u x %u", analysis.binning, analysis.binning)
                                                    : std::string();
    // Gate positions are counted from 1 in the text and from 0 in the JSON window: firstStep 3
    // prints as position 4.
    std::string text = printed("Window:        gate positions %u to %u of %u%s\n", analysis.firstStep + 1,
                               analysis.lastStep + 1, analysis.steps, binned.c_str());
    text += printed("Bright pixels: %u of %u\n", summary.bright, analysis.pixels());
    text += printed("Lifetime:      median %.3f ns, 68 %% of the bright pixels within %.3f to %.3f ns, median "
                    "error %.3f ns\n",
                    summary.median, summary.low, summary.high, summary.medianError);
    text += printed("Not fitted:    %u with too few counts, %u without a decay told from noise, %u out of range, "
                    "%u with counts clipped at 255\n",
                    summary.fewCounts, summary.noFit, summary.outOfRange, summary.saturated);
    if (analysis.phasor.covered) {
        text += printed("Phasor:        %s, mean of the bright pixels g %.3f, s %.3f\n",
                        analysis.phasor.calibrated ? "calibrated" : "not calibrated (no reference)", analysis.phasor.g,
                        analysis.phasor.s);
    } else {
        // For example 100 steps of 200 ps span 20000 ps, the 20 ns period.
        text += "Phasor:        none: the scan does not cover the 20 ns period (START_PS -10000 and STEPS x "
                "STEP_PS 20000)\n";
    }
    if (!analysis.regions.empty()) text += describeRegions(analysis.regions);
    return text;
}

nlohmann::json lifetimeDocument(const LifetimeAnalysis &analysis) {
    const LifetimeSummary &summary = analysis.summary;
    nlohmann::json regions = nlohmann::json::array();
    for (const RegionLifetimes &r : analysis.regions) {
        regions.push_back({{"name", r.region.name},
                           {"columns", {r.region.firstColumn, r.region.lastColumn}},
                           {"rows", {r.region.firstRow, r.region.lastRow}},
                           {"pixels", r.pixels},
                           {"fittedPixels", r.fitted},
                           {"medianLifetimeNs", number(r.median)},
                           {"lifetimeNs16th", number(r.low)},
                           {"lifetimeNs84th", number(r.high)},
                           {"counts", r.counts}});
    }
    const PhasorSummary &phasor = analysis.phasor;
    return {{"steps", analysis.steps},
            {"binning", analysis.binning},
            {"window", {analysis.firstStep, analysis.lastStep}},
            {"pixels", analysis.pixels()},
            {"brightPixels", summary.bright},
            {"medianLifetimeNs", number(summary.median)},
            {"lifetimeNs16th", number(summary.low)},
            {"lifetimeNs84th", number(summary.high)},
            {"medianErrorNs", number(summary.medianError)},
            {"notFitted",
             {{"fewCounts", summary.fewCounts},
              {"noFit", summary.noFit},
              {"outOfRange", summary.outOfRange},
              {"saturated", summary.saturated}}},
            {"phasor", phasor.covered ? nlohmann::json{{"calibrated", phasor.calibrated},
                                                       {"g", number(phasor.g)},
                                                       {"s", number(phasor.s)}}
                                      : nlohmann::json(nullptr)},
            {"regions", regions}};
}

std::vector<std::string> lifetimeOutputFiles(const std::string &base) {
    // The order is fixed: saveLifetimeFiles takes the names by index. The phasor name is listed
    // even when no phasor picture gets written, so the check before the run covers it.
    return {base + "-lifetime.ome.tiff", base + "-lifetime.png", base + "-phasor.png"};
}

// Returns an empty string on success, otherwise the reason. written grows after each file that
// succeeded, so after a failure it still tells which files were finished.
std::string saveLifetimeFiles(const LifetimeAnalysis &analysis, const std::string &base,
                              const LifetimeFileSource &source, bool say, std::vector<std::string> &written) {
    const std::vector<std::string> names = lifetimeOutputFiles(base);
    const uint32_t b = analysis.binning;
    const uint32_t rows = analysis.rows;
    // cameraPixels brings binned maps back to the camera's rows, so the saved channels have the
    // image's size whatever the binning.
    FloatImageFile file{.path = names[0],
                        .rows = rows,
                        .channels = {{"lifetime (ns)", cameraPixels(analysis.lifetime, b, rows)},
                                     {"lifetime error (ns)", cameraPixels(analysis.error, b, rows)},
                                     {"amplitude (counts)", cameraPixels(analysis.amplitude, b, rows)},
                                     {"reduced chi-square", cameraPixels(analysis.chiSquare, b, rows)}},
                        .description = printed("mono-exponential lifetimes by Poisson maximum likelihood of a "
                                               "%u-position gate scan of %llu frames",
                                               analysis.steps, static_cast<unsigned long long>(source.frames)) +
                                       (source.file.empty() ? std::string() : ", from " + source.file),
                        .overwrite = source.overwrite,
                        .rawHeader = source.rawHeader};
    if (const int32_t status = writeFloatImageFile(file, source.camera); status != STATUS_OK) {
        return "cannot save " + names[0] + ": " + OrvaneStatusText(status);
    }
    written.push_back(names[0]);
    const Image image = imageFromValues(file.channels[0].values);
    std::vector<double> shown;
    for (uint32_t p = 0; p < analysis.pixels(); ++p) {
        if (analysis.bright[p]) shown.push_back(analysis.lifetime[p]);
    }
    std::sort(shown.begin(), shown.end());
    // The range runs from the 1st to the 99th percentile of the bright lifetimes, so outliers do
    // not flatten the picture: of 1000 values, indices 10 and 989. With no bright pixel both ends
    // are NaN and the whole image gives the range.
    ValueRange range{quantile(shown, 0.01), quantile(shown, 0.99)};
    if (shown.empty()) range = valueRange(image);
    std::string failure;
    if (!writePng(names[1], renderPicture(image, range, 8, " ns"), failure)) return failure;
    written.push_back(names[1]);
    if (analysis.phasor.covered) {
        if (!writePng(names[2], renderPhasorPicture(analysis.phasor.gs, analysis.phasor.ss), failure)) return failure;
        written.push_back(names[2]);
    }
    if (say) {
        std::string line = "Wrote";
        for (const std::string &name : written) line += " " + name;
        std::puts(line.c_str());
    }
    return {};
}

}  // namespace orvane::tool

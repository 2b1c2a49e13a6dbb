/*
 * Turns a stored FLIM scan, raw or OME-TIFF, into one summed image per gate position. Both readers
 * go the same way: they refuse files whose pixels or shape do not suit, fill in rows, gate width
 * and positions, note what had to be assumed, and then pass the images through ScanSum, which
 * writes into the scan they return. Images are taken frame by frame, one per position, so an
 * image's index modulo the number of steps gives its position. Refusals, read errors and an
 * interruption return nothing, with the reason in `problem`, so no partial sum is handed out.
 */
#include "orvane/formats/flim_file.h"

#include <cmath>
#include <cstdio>

#include "orvane/cli/interrupt.h"
#include "orvane/formats/image.h"
#include "orvane/formats/raw_series.h"
#include "orvane/formats/printed.h"

namespace orvane::tool {

namespace {

constexpr double binPs = 20;             // the unit of the library's gate positions
// A fit of amplitude, lifetime and background takes 4 positions, from the
// first past the pulse: never the scan's first.
constexpr uint32_t fewestFitSteps = 5;
constexpr uint64_t chunkBytes = 8u << 20;
constexpr double eightBitTop = 255;      // an 8-bit counter stops there

// The number must fill the whole text: "20" gives 20, while "20 ps" stops after two characters and
// gives nothing. std::stod throws on text without a number or out of its range; that too ends as
// nothing, so callers see one kind of absence.
std::optional<double> settingNumber(const OmeTiffFile &file, std::string_view key) {
    const std::string *text = file.setting(key);
    if (text == nullptr) return std::nullopt;
    try {
        std::size_t used = 0;
        const double value = std::stod(*text, &used);
        if (used == text->size() && std::isfinite(value)) return value;
    } catch (...) {
    }
    return std::nullopt;
}

// The checks every FLIM file passes before its counts are summed.
bool checkScanShape(uint32_t rows, uint32_t steps, double widthPercent, std::string &problem) {
    if (rows != uint32_t{ORVANE_ROWS} && rows != uint32_t{ORVANE_ROWS} / 2) {
        problem = "its images are " + std::to_string(rows) + " rows high: a FLIM scan is of the full or half array";
        return false;
    }
    if (steps < fewestFitSteps) {
        problem = "a lifetime fit needs 4 gate positions past the pulse, so 5 or more; its scan has " +
                  std::to_string(steps);
        return false;
    }
    // Written as a negated range so that NaN fails as well. A width the OME-TIFF does not record
    // arrives as 0 and is refused here, which is why that reader may dereference its optional
    // width afterwards.
    if (!(widthPercent > 0 && widthPercent <= 100)) {
        problem = "it records no gate width (gate 1's duty cycle in percent)";
        return false;
    }
    return true;
}

// The scan's positions, `stepPs` apart from `startPs`.
void placePositions(FlimFileScan &out, uint32_t steps, double startPs, double stepPs) {
    out.startPs = startPs;
    out.stepPs = stepPs;
    out.scan.positions.resize(steps);
    // Positions are kept in bins, not ps: from 0 ps in steps of 100 ps they are 0, 5, 10 and so
    // on.
    for (uint32_t k = 0; k < steps; ++k) out.scan.positions[k] = (startPs + k * stepPs) / binPs;
}

const char *const startNote =
    "the file does not record where the scan starts: its positions count from 0 ps (--gate-start PS places "
    "them; the lifetimes and a calibrated phasor do not depend on it)";
const char *const deliveredNote =
    "the file does not record the gate shifts and width the camera's calibration delivered: the nominal ones "
    "stand in";

// Adds the images of the frames to the scan, marking where an 8-bit count
// reached the counter's top.
class ScanSum {
  public:
    // scan.rows must be set before this runs, as it fixes the pixels per image and so the size of
    // `counts`. The scan is held by reference and must outlive this object. For 16-bit counts
    // `saturated` stays empty, meaning that nothing is known.
    ScanSum(GateScanCounts &scan, uint32_t steps, bool eightBit)
        : scan_(scan), pixels_(std::size_t{scan.rows} * imageColumns), eightBit_(eightBit) {
        scan_.counts.assign(std::size_t{steps} * pixels_, 0.0);
        scan_.saturated.assign(eightBit ? scan_.counts.size() : 0, 0);
    }
    template <typename Value>
    void add(uint32_t step, std::size_t pixel, Value value) {
        const std::size_t at = step * pixels_ + pixel;
        scan_.counts[at] += value;
        // The test is on the single frame's value, not on the sum: a sum of 255 over several
        // frames is no sign of a full counter. Once set, the mark stays, whatever later frames
        // hold.
        if (eightBit_ && value == eightBitTop) scan_.saturated[at] = 1;
    }
    std::size_t pixels() const { return pixels_; }

  private:
    GateScanCounts &scan_;
    std::size_t pixels_;
    bool eightBit_;
};

}  // namespace

// The mere presence of the steps setting is enough here; whether its value is usable is decided in
// readFlimOmeTiffScan.
bool isFlimOmeTiff(const OmeTiffFile &file) {
    return file.moduloType == "lifetime" || file.setting("FLIM steps") != nullptr;
}

std::optional<FlimFileScan> readFlimRawScan(const std::string &path, std::optional<double> gateStartPs,
                                            std::string &problem) {
    const std::optional<RawSeries> series = openRawSeries(path, problem);
    if (!series) return std::nullopt;
    const OrvaneRawHeader &header = series->header;
    if (!series->flim()) {
        problem = "it holds no FLIM scan";
        return std::nullopt;
    }
    if (header.bitsPerPixel != 8 && header.bitsPerPixel != 16) {
        problem = "its pixels are not counts of 8 or 16 bits";
        return std::nullopt;
    }
    if (header.signedData != 0) {
        problem = "it holds signed counts (a background subtracted): the fit takes counts of photons";
        return std::nullopt;
    }
    const uint32_t steps = series->imagesPerFrame;
    if (!checkScanShape(series->rows(), steps, header.gateDutyCyclePercent[0], problem)) return std::nullopt;
    if (header.pixelCount != series->rows() * imageColumns) {
        problem = "its images are not whole rows of 32 pixels";
        return std::nullopt;
    }
    if (series->frames == 0) {
        problem = "it holds no complete frame";
        return std::nullopt;
    }
    FlimFileScan out;
    out.rawHeader = series->headerBlock;
    out.scan.rows = series->rows();
    // Percent to bins of 20 ps: 100 % is 1000 bins, or 20 ns, so 25 % gives 250 bins, or 5000 ps.
    out.scan.gateWidthBins = header.gateDutyCyclePercent[0] * 10.0;
    // The header's bin width is divided by 1000 to get ps, and 0 falls back to the nominal 20 ps.
    // A stored width of 17000 with a step shift of 6 places the positions 102 ps apart.
    const double shiftPs = header.flimBinWidth != 0 ? header.flimBinWidth / 1000.0 : binPs;
    placePositions(out, steps, gateStartPs.value_or(0), header.flimStepShift * shiftPs);
    if (!gateStartPs) out.notes.emplace_back(startNote);
    out.notes.emplace_back(deliveredNote);

    const bool eightBit = header.bitsPerPixel == 8;
    ScanSum sum(out.scan, steps, eightBit);
    const uint32_t imageBytes = series->imageBytes;
    const auto onFrames = [&](std::span<const uint8_t> bytes, uint64_t frames) {
        for (uint64_t f = 0; f < frames; ++f) {
            for (uint32_t k = 0; k < steps; ++k) {
                // With 10 steps, position 3 of the chunk's second frame (f = 1) is image 13 of the
                // chunk. f counts from the start of this chunk, which is enough because the sum
                // does not depend on which frame an image came from.
                const uint8_t *image = bytes.data() + (f * steps + k) * imageBytes;
                for (std::size_t p = 0; p < sum.pixels(); ++p) {
                    // Little-endian counts, as the camera delivered them.
                    const uint32_t value = eightBit ? image[p] : uint32_t{image[2 * p]} | uint32_t{image[2 * p + 1]} << 8;
                    sum.add(k, p, value);
                }
            }
        }
        return !interrupted();
    };
    if (!readSeriesFrames(*series, 0, series->frames, chunkBytes, onFrames, [] { return true; }, problem)) {
        // onFrames can stop the reading but writes no reason, so an empty `problem` after a failed
        // read is taken as the interruption.
        if (problem.empty()) problem = "interrupted";
        return std::nullopt;
    }
    out.frames = series->frames;
    return out;
}

std::optional<FlimFileScan> readFlimOmeTiffScan(const std::string &path, const OmeTiffFile &file,
                                                std::optional<double> gateStartPs, std::string &problem) {
    if (file.floatingPoint || file.signedData || (file.bitsPerSample != 8 && file.bitsPerSample != 16)) {
        problem = "its pixels are computed values or signed numbers, not counts of photons";
        return std::nullopt;
    }
    if (file.width != imageColumns) {
        problem = "its images are not the camera's 32 pixels wide";
        return std::nullopt;
    }
    if (file.sizeC > 1) {
        problem = "it holds " + std::to_string(file.sizeC) + " channels: a gate scan has one";
        return std::nullopt;
    }
    const std::optional<double> declared = settingNumber(file, "FLIM steps");
    // A declared count outside 0 to the library's maximum, or none at all, gives way to the number
    // of Modulo labels. A declared 0 counts as sensible and is then refused by checkScanShape,
    // which also guarantees at least 5 steps for the division and the label indexing below.
    const bool sensible = declared && *declared >= 0 && *declared <= double{ORVANE_STACK_MAX_GATE_POSITIONS};
    const uint32_t steps = sensible ? static_cast<uint32_t>(*declared) : static_cast<uint32_t>(file.moduloValues.size());
    std::optional<double> width = settingNumber(file, "Internal gate 1 duty cycle (%)");
    if (!width) width = settingNumber(file, "Internal gate duty cycle (%)");
    if (!checkScanShape(file.height, steps, width.value_or(0), problem)) return std::nullopt;

    FlimFileScan out;
    out.scan.rows = file.height;
    out.scan.gateWidthBins = *width * 10.0;
    // Labels are used only in ps and with exactly one per step; otherwise the positions are
    // rebuilt from the recorded step. Neither note is added on this path, since the file states
    // its positions.
    if (file.moduloUnit == "ps" && file.moduloValues.size() == steps) {
        // The positions the file labels; --gate-start moves them all.
        const double shift = gateStartPs ? *gateStartPs - file.moduloValues[0] : 0.0;
        out.scan.positions.resize(steps);
        // Each label keeps its own distance to the others: labels 1000 and 1200 with a requested
        // start of 0 shift by -1000 and become bins 0 and 10.
        for (uint32_t k = 0; k < steps; ++k) out.scan.positions[k] = (file.moduloValues[k] + shift) / binPs;
        out.startPs = file.moduloValues[0] + shift;
        out.stepPs = file.moduloValues[1] - file.moduloValues[0];
    } else {
        const std::optional<double> stepShift = settingNumber(file, "FLIM shift %");
        if (!stepShift || !(*stepShift > 0)) {
            problem = "it records neither its gate positions nor the step between them";
            return std::nullopt;
        }
        const double shiftPs = settingNumber(file, "FLIM bin width (ps)").value_or(binPs);
        placePositions(out, steps, gateStartPs.value_or(0), *stepShift * shiftPs);
        if (!gateStartPs) out.notes.emplace_back(startNote);
        out.notes.emplace_back(deliveredNote);
    }
    // Only whole frames are summed, so that each position gets the same number of images: 23 pages
    // of 5 steps make 4 frames, and 3 pages are left out.
    out.frames = file.pages / steps;
    if (out.frames == 0) {
        problem = "it holds no complete frame of " + std::to_string(steps) + " gate positions";
        return std::nullopt;
    }
    if (const uint64_t rest = file.pages - out.frames * steps; rest > 0) {
        out.notes.push_back(printed("its last %llu pages make no whole frame: they are left out",
                                    static_cast<unsigned long long>(rest)));
    }
    ScanSum sum(out.scan, steps, file.bitsPerSample == 8);
    const uint64_t pages = out.frames * steps;
    // Pages are numbered from 1, hence the `page - 1` below. Returning false ends the reading, on
    // a page of the wrong size (with a reason), on an interruption, or once the last page of a
    // whole frame is added.
    const auto onPage = [&](uint32_t page, std::span<const double> values) {
        if (page > pages) return false;
        if (values.size() != sum.pixels()) {
            problem = "page " + std::to_string(page) + " is not an image of the scan";
            return false;
        }
        const uint32_t k = (page - 1) % steps;
        for (std::size_t p = 0; p < values.size(); ++p) sum.add(k, p, values[p]);
        return page < pages && !interrupted();
    };
    // A false result alone is no failure, because onPage itself stops the reading after the last
    // page it needs; only a reason in `problem` makes it one. `problem` must therefore be empty on
    // entry.
    if (!readOmeTiffPages(path, onPage, problem) && !problem.empty()) return std::nullopt;
    if (interrupted()) {
        problem = "interrupted";
        return std::nullopt;
    }
    return out;
}

}  // namespace orvane::tool

// The lifetime exports: maximum-likelihood and rapid lifetime maps and
// calibrated phasors of a gate scan the caller holds or of the last FLIM
// snap (processing/lifetime_fit.h, processing/phasor.h).
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "device/sensor_geometry.h"
#include "processing/gate_scan.h"
#include "processing/lifetime_fit.h"
#include "processing/phasor.h"
#include "settings/flim_settings.h"

namespace orvane {
namespace {

// Turns a gate scan into lifetime maps, a phasor calibration or phasor maps. The scan is either
// the caller's stack, checked by checkStack, or the last snap, summed by snapScan. onStack and
// onSnap hide that difference and hand a GateScan to the same lifetimeOf, calibrationOf or
// phasorOf. These return a bare status, which the exports report under their own name. A
// calibration taken from a reference scan stays with the caller, who passes it to the phasor
// exports.
static_assert(ORVANE_LIFETIME_FEW_COUNTS == kFewCounts && ORVANE_LIFETIME_NO_FIT == kNoFit &&
              ORVANE_LIFETIME_OUT_OF_RANGE == kOutsideRange && ORVANE_LIFETIME_SATURATED == kSaturated);
// Steps and flags cross between the public structs and the processing code without translation, so
// this value and the flag values above must be equal on both sides.
static_assert(ORVANE_LIFETIME_AUTOMATIC == kAutomaticStep);

constexpr const char *kDefaults = "OrvaneLifetimeDefaults";
constexpr const char *kFit = "OrvaneLifetimeFit";
constexpr const char *kRapid = "OrvaneLifetimeRapid";
constexpr const char *kCalibrate = "OrvanePhasorCalibrate";
constexpr const char *kPhasor = "OrvanePhasor";
constexpr const char *kSnapStack = "OrvaneSnapLifetimeStack";
constexpr const char *kSnapFit = "OrvaneSnapLifetimeFit";
constexpr const char *kSnapRapid = "OrvaneSnapLifetimeRapid";
constexpr const char *kSnapCalibrate = "OrvaneSnapPhasorCalibrate";
constexpr const char *kSnapPhasor = "OrvaneSnapPhasor";

constexpr double kDefaultMinCounts = 100;
// 16777216 pixels, for instance 4096 by 4096. The limit is applied before pixels are multiplied by
// steps.
constexpr size_t kMaxStackPixels = size_t{1} << 24;
constexpr double kWidthMatchBins = 0.5;
// A stack of the layout before its saturated mask: read as without one.
constexpr size_t kStackBytesWithoutMask = offsetof(OrvaneLifetimeStack, saturated);

// A failure's line under `context`; success prints nothing.
int32_t reported(const char *context, int32_t status) {
    return status == STATUS_OK ? STATUS_OK : report(context, status);
}

// A caller's map of `pixels` entries, empty when not wanted (NULL).
template <typename T>
std::span<T> mapOf(T *map, size_t pixels) {
    return map != nullptr ? std::span<T>(map, pixels) : std::span<T>();
}

// The caller's stack checked and viewed as a scan; STATUS_OK or the code.
int32_t checkStack(const OrvaneLifetimeStack *stack, GateScan &scan) {
    if (stack == nullptr || stack->counts == nullptr || stack->positions == nullptr) return ERR_NULL_POINTER;
    // A struct that ends just before the mask is still accepted, and the mask is then not read;
    // anything shorter is refused.
    if (stack->structBytes < kStackBytesWithoutMask) return ERR_OUT_OF_RANGE;
    // Widened before multiplying, because a 32-bit product of 65536 by 65536 would come out as 0
    // and hide the true size.
    const size_t pixels = size_t{stack->rows} * stack->columns;
    if (stack->steps < 2 || stack->steps > kMaxScanSteps || pixels == 0 || pixels > kMaxStackPixels)
        return ERR_OUT_OF_RANGE;
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(stack->gateWidthBins > 0 && stack->gateWidthBins <= kExcitationPeriodBins)) return ERR_OUT_OF_RANGE;
    const std::span<const double> positions(stack->positions, stack->steps);
    // Positions must be finite and must not step back, but neighbours may be equal. The test after
    // the loop then refuses a scan that does not move at all: 0, 5, 5, 10 passes and 5, 5, 5 does
    // not.
    for (size_t k = 0; k < positions.size(); ++k) {
        if (!std::isfinite(positions[k]) || (k > 0 && positions[k] < positions[k - 1])) return ERR_OUT_OF_RANGE;
    }
    if (!(positions.back() > positions.front())) return ERR_OUT_OF_RANGE;
    const std::span<const double> counts(stack->counts, pixels * stack->steps);
    for (const double n : counts)
        if (!(n >= 0 && n <= HUGE_VAL)) return ERR_OUT_OF_RANGE;  // NaN fails both
    const uint8_t *saturated = stack->structBytes >= sizeof(OrvaneLifetimeStack) ? stack->saturated : nullptr;
    // A mask needs one entry per count, that is pixels times steps, not one per pixel. A null mask
    // counts as none.
    scan = {counts, positions, stack->rows, stack->columns, stack->gateWidthBins,
            saturated != nullptr ? std::span(saturated, counts.size()) : std::span<const uint8_t>()};
    return STATUS_OK;
}

// Options in the form the analysis takes. The window inside fit is not set by checkOptions:
// automatic ends can only be settled against a scan, so the requested steps are kept beside it
// until chooseWindow runs.
struct CheckedOptions {
    LifetimeOptions fit;
    uint32_t firstStep = kAutomaticStep;
    uint32_t lastStep = kAutomaticStep;
    uint32_t binning = 1;
};

int32_t checkOptions(const OrvaneLifetimeOptions *options, CheckedOptions &checked) {
    if (options == nullptr) return ERR_NULL_POINTER;
    // structBytes comes first because || stops at the first true test, so the later fields of a
    // struct that is too short are not read.
    if (options->structBytes < sizeof(OrvaneLifetimeOptions) || options->background > 1 ||
        !(options->minCounts >= 0 && options->minCounts <= HUGE_VAL) || options->binning < 1 || options->binning > 3 ||
        options->threads > kMaxAnalysisThreads)
        return ERR_OUT_OF_RANGE;
    checked.fit.minCounts = options->minCounts;
    checked.fit.background = options->background == 1;
    // 0 is accepted and means one thread.
    checked.fit.threads = options->threads == 0 ? 1 : options->threads;
    checked.firstStep = options->firstStep;
    checked.lastStep = options->lastStep;
    checked.binning = options->binning;
    return STATUS_OK;
}

// The maps of a checked scan.
int32_t lifetimeOf(const GateScan &raw, const OrvaneLifetimeOptions *options, OrvaneLifetimeMaps *maps, bool fit) {
    CheckedOptions checked;
    if (const int32_t status = checkOptions(options, checked); status != STATUS_OK) return status;
    if (maps == nullptr) return ERR_NULL_POINTER;
    if (maps->structBytes < sizeof(OrvaneLifetimeMaps)) return ERR_OUT_OF_RANGE;
    // Refuses a scan smaller than one bin in either direction, such as 2 rows at binning 3, before
    // binScan sees it.
    if (raw.rows < checked.binning || raw.columns < checked.binning) return ERR_OUT_OF_RANGE;
    // Declared ahead of scan so that it outlives it, since the scan returned by binScan may refer
    // to values held here.
    BinnedScan binned;
    const GateScan scan = binScan(raw, checked.binning, binned);
    const size_t pixels = scan.pixels();
    // Capacity is measured against the scan after binning, not the one passed in.
    if (maps->capacity < pixels) return ERR_OUT_OF_RANGE;
    // Two steps are enough for the rapid estimate. The fit needs three, and a fourth when the
    // background is fitted as well, as that is one more value to find.
    const uint32_t minimum = !fit ? 2 : checked.fit.background ? 4 : 3;
    // Fills the window from the requested or automatic steps. The steps settled on are written
    // back at the end, so the caller can see which ones were used.
    if (!chooseWindow(scan, checked.firstStep, checked.lastStep, minimum, checked.fit.window)) return ERR_OUT_OF_RANGE;
    LifetimeMaps out{mapOf(maps->lifetimeNs, pixels), mapOf(maps->lifetimeErrorNs, pixels),
                     mapOf(maps->amplitude, pixels), mapOf(maps->background, pixels),
                     mapOf(maps->chiSquare, pixels), mapOf(maps->rapidLifetimeNs, pixels), mapOf(maps->flags, pixels)};
    // The rapid call offers only the rapid lifetime and the flags. Other maps the caller supplied
    // are left as they were.
    if (!fit) out = {{}, {}, {}, {}, {}, out.rapidLifetimeNs, out.flags};
    lifetimeMaps(scan, checked.fit, out, fit);
    // Written only after the analysis, so a refused call leaves these fields alone. The sizes are
    // those after binning, which the caller needs to read the maps.
    maps->rows = scan.rows;
    maps->columns = scan.columns;
    maps->firstStep = checked.fit.window.first;
    maps->lastStep = checked.fit.window.last;
    return STATUS_OK;
}

// No binning takes place here, so a mask holds one byte for each pixel of the scan as given. A
// null mask is passed on as an empty span.
int32_t calibrationOf(const GateScan &scan, double lifetimeNs, const uint8_t *mask,
                      OrvanePhasorCalibration *calibration) {
    if (calibration == nullptr) return ERR_NULL_POINTER;
    if (calibration->structBytes < sizeof(OrvanePhasorCalibration)) return ERR_OUT_OF_RANGE;
    if (!(lifetimeNs > 0 && lifetimeNs <= HUGE_VAL)) return ERR_OUT_OF_RANGE;
    // Has its own code, so the caller can tell a scan that is too short for a phasor from a bad
    // argument.
    if (!coversPeriod(scan.positions)) return ERR_PERIOD_NOT_COVERED;
    const auto measured =
        summedPhasor(scan, mask != nullptr ? std::span(mask, scan.pixels()) : std::span<const uint8_t>());
    // A missing phasor or one of magnitude 0 gives nothing to calibrate against; the negated
    // comparison catches NaN as well.
    if (!measured || !(std::abs(*measured) > 0)) return ERR_OUT_OF_RANGE;
    // The lifetime changes from nanoseconds to gate bins here, the unit the gate width is in.
    const PhasorCalibration c = phasorCalibration(*measured, lifetimeNs / kGateBinNs);
    calibration->modulation = c.modulation;
    calibration->phase = c.phase;
    // Kept so that phasorOf can refuse a scan taken with a different gate width.
    calibration->gateWidthBins = scan.gateWidthBins;
    return STATUS_OK;
}

int32_t phasorOf(const GateScan &raw, const OrvaneLifetimeOptions *options,
                 const OrvanePhasorCalibration *calibration, OrvanePhasorMaps *maps) {
    CheckedOptions checked;
    if (const int32_t status = checkOptions(options, checked); status != STATUS_OK) return status;
    if (maps == nullptr) return ERR_NULL_POINTER;
    if (maps->structBytes < sizeof(OrvanePhasorMaps)) return ERR_OUT_OF_RANGE;
    PhasorCalibration factor;
    // The calibration is optional: with null, factor keeps its default values and the width
    // comparison below is skipped.
    if (calibration != nullptr) {
        if (calibration->structBytes < sizeof(OrvanePhasorCalibration) || !std::isfinite(calibration->modulation) ||
            !std::isfinite(calibration->phase))
            return ERR_OUT_OF_RANGE;
        factor = {calibration->modulation, calibration->phase};
    }
    if (raw.rows < checked.binning || raw.columns < checked.binning) return ERR_OUT_OF_RANGE;
    if (!coversPeriod(raw.positions)) return ERR_PERIOD_NOT_COVERED;
    // The widths may differ by half a bin: 20.0 against 20.5 passes, 20.0 against 20.6 is refused.
    // A stored width of 0 or less skips the comparison, which lets a caller fill in modulation and
    // phase without a width.
    if (calibration != nullptr && calibration->gateWidthBins > 0 &&
        std::abs(calibration->gateWidthBins - raw.gateWidthBins) > kWidthMatchBins)
        return ERR_INVALID_OPERATION;
    BinnedScan binned;
    const GateScan scan = binScan(raw, checked.binning, binned);
    const size_t pixels = scan.pixels();
    if (maps->capacity < pixels) return ERR_OUT_OF_RANGE;
    // Of the options, only binning, minCounts and threads matter here. The step window and the
    // background switch are checked with the others but not used, so the whole scan goes into the
    // phasor.
    phasorMaps(scan, factor, checked.fit.minCounts, checked.fit.threads,
               {mapOf(maps->g, pixels), mapOf(maps->s, pixels), mapOf(maps->intensity, pixels),
                mapOf(maps->flags, pixels)});
    maps->rows = scan.rows;
    maps->columns = scan.columns;
    return STATUS_OK;
}

// The last snap's images summed into `counts`, where its counts saturated
// into `saturated` (as many values, or null: not wanted), its delivered
// positions into `positions`, and the scan over them.
int32_t snapScan(const CameraHandle *handle, std::span<double> counts, uint8_t *saturated, std::span<double> positions,
                 GateScan &scan) {
    const SnapView snap = handle->snapView();
    const size_t values = size_t{snap.imagesPerFrame} * snap.pixelCount;
    // Both capacities are tested before the first write, so a refusal leaves the caller's arrays
    // as they were.
    if (counts.size() < values || positions.size() < snap.imagesPerFrame) return ERR_OUT_OF_RANGE;
    const std::span<uint8_t> saturatedValues = saturated != nullptr ? std::span(saturated, values) : std::span<uint8_t>();
    sumSnapPositions(snap, counts.first(values), saturatedValues);
    const DeviceRecord &record = *handle->deviceRecord;
    // Uses the settings recorded for the snap, not the live ones, so changing the gates afterwards
    // does not move the positions of images already taken. The gate width below follows the same
    // rule.
    flimScanPositions(record.calibration, handle->snapSettings, positions.first(snap.imagesPerFrame));
    scan = {counts.first(values), positions.first(snap.imagesPerFrame), imageRows(snap.pixelCount), kRowPixels,
            flimGateWidthBins(record.calibration, handle->snapSettings), saturatedValues};
    return STATUS_OK;
}

// A handle whose last snap is a FLIM scan of two positions or more.
int32_t checkSnap(const CameraHandle *handle) {
    if (!hasDevice(handle)) return ERR_NULL_POINTER;
    if (!handle->runFlags.snapValid) return ERR_INVALID_OPERATION;
    const SnapView snap = handle->snapView();
    // Whether the snap is a FLIM scan is judged from the snap itself, not from the current FLIM
    // state, so switching that state later does not change the answer.
    if (!snap.flim || snap.imagesPerFrame < 2 || snap.pixelCount < kHalfArrayPixels) return ERR_INVALID_OPERATION;
    return STATUS_OK;
}

// The snap summed into storage the call owns, then `analysis` on its scan.
template <typename Analysis>
int32_t onSnap(const CameraHandle *handle, Analysis analysis) {
    // Has to come first: the lines below and snapScan dereference the handle and its device record
    // unchecked.
    if (const int32_t status = checkSnap(handle); status != STATUS_OK) return status;
    const SnapView snap = handle->snapView();
    // These vectors hold the data the scan refers to and are freed on return, so an analysis must
    // not keep the scan. What it wants to keep goes into the caller's structs.
    std::vector<double> counts(size_t{snap.imagesPerFrame} * snap.pixelCount);
    std::vector<uint8_t> saturated(counts.size());
    std::vector<double> positions(snap.imagesPerFrame);
    GateScan scan;
    if (const int32_t status = snapScan(handle, counts, saturated.data(), positions, scan); status != STATUS_OK)
        return status;
    return analysis(scan);
}

// The stack checked, then `analysis` on its scan.
template <typename Analysis>
int32_t onStack(const OrvaneLifetimeStack *stack, Analysis analysis) {
    GateScan scan;
    if (const int32_t status = checkStack(stack, scan); status != STATUS_OK) return status;
    return analysis(scan);
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneLifetimeDefaults(OrvaneLifetimeOptions *options) {
    // Nothing is read from the struct, and structBytes is filled in too, so the caller can pass it
    // uninitialised. The initialiser goes by position and has to follow the field order.
    if (options == nullptr) return reported(kDefaults, ERR_NULL_POINTER);
    *options = {sizeof(OrvaneLifetimeOptions), ORVANE_LIFETIME_AUTOMATIC, ORVANE_LIFETIME_AUTOMATIC, 1,
                kDefaultMinCounts, 1, 1};
    return STATUS_OK;
}

extern "C" int32_t OrvaneLifetimeFit(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                                     OrvaneLifetimeMaps *maps) try {
    // true asks for the full fit, which is offered all the maps, the rapid lifetime included.
    return reported(kFit, onStack(stack, [&](const GateScan &scan) { return lifetimeOf(scan, options, maps, true); }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kFit);
}

extern "C" int32_t OrvaneLifetimeRapid(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                                       OrvaneLifetimeMaps *maps) try {
    // Runs the same checks as the fit, options included, but needs only two steps in its window.
    return reported(kRapid, onStack(stack, [&](const GateScan &scan) { return lifetimeOf(scan, options, maps, false); }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kRapid);
}

extern "C" int32_t OrvanePhasorCalibrate(const OrvaneLifetimeStack *reference, double lifetimeNs, const uint8_t *mask,
                                         OrvanePhasorCalibration *calibration) try {
    return reported(kCalibrate, onStack(reference, [&](const GateScan &scan) {
                      return calibrationOf(scan, lifetimeNs, mask, calibration);
                  }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kCalibrate);
}

extern "C" int32_t OrvanePhasor(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                                const OrvanePhasorCalibration *calibration, OrvanePhasorMaps *maps) try {
    return reported(kPhasor,
                  onStack(stack, [&](const GateScan &scan) { return phasorOf(scan, options, calibration, maps); }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kPhasor);
}

extern "C" int32_t OrvaneSnapLifetimeStack(CameraHandle *handle, double *counts, uint64_t countCapacity,
                                           double *positions, uint32_t positionCapacity,
                                           OrvaneLifetimeStack *stack) try {
    if (const int32_t status = checkSnap(handle); status != STATUS_OK) return reported(kSnapStack, status);
    if (counts == nullptr || positions == nullptr || stack == nullptr) return reported(kSnapStack, ERR_NULL_POINTER);
    // The caller must set structBytes beforehand, as it decides whether the saturated field may be
    // read.
    if (stack->structBytes < kStackBytesWithoutMask) return reported(kSnapStack, ERR_OUT_OF_RANGE);
    // The mask has no capacity of its own: when given, it must have room for images per frame
    // times pixels, as many entries as the counts take up.
    uint8_t *saturated = stack->structBytes >= sizeof(OrvaneLifetimeStack) ? stack->saturated : nullptr;
    GateScan scan;
    const int32_t status = snapScan(handle, std::span(counts, static_cast<size_t>(countCapacity)), saturated,
                                    std::span(positions, positionCapacity), scan);
    if (status != STATUS_OK) return reported(kSnapStack, status);
    // Filled only after the sums succeed. The stack then describes the caller's own arrays and can
    // go to OrvaneLifetimeFit or OrvanePhasor for as long as those arrays live; structBytes and
    // saturated stay as the caller set them.
    stack->steps = scan.steps();
    stack->rows = scan.rows;
    stack->columns = scan.columns;
    stack->counts = counts;
    stack->positions = positions;
    stack->gateWidthBins = scan.gateWidthBins;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSnapStack);
}

extern "C" int32_t OrvaneSnapLifetimeFit(CameraHandle *handle, const OrvaneLifetimeOptions *options,
                                         OrvaneLifetimeMaps *maps) try {
    // The snap is summed again on each call. To run several analyses on one snap,
    // OrvaneSnapLifetimeStack sums it once and the stack exports can reuse the result.
    return reported(kSnapFit, onSnap(handle, [&](const GateScan &scan) { return lifetimeOf(scan, options, maps, true); }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSnapFit);
}

extern "C" int32_t OrvaneSnapLifetimeRapid(CameraHandle *handle, const OrvaneLifetimeOptions *options,
                                           OrvaneLifetimeMaps *maps) try {
    return reported(kSnapRapid,
                  onSnap(handle, [&](const GateScan &scan) { return lifetimeOf(scan, options, maps, false); }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSnapRapid);
}

extern "C" int32_t OrvaneSnapPhasorCalibrate(CameraHandle *handle, double lifetimeNs, const uint8_t *mask,
                                             OrvanePhasorCalibration *calibration) try {
    // The last snap serves as the reference here, so the result has to be kept by the caller
    // before the sample is snapped and passed to OrvaneSnapPhasor.
    return reported(kSnapCalibrate, onSnap(handle, [&](const GateScan &scan) {
                      return calibrationOf(scan, lifetimeNs, mask, calibration);
                  }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSnapCalibrate);
}

extern "C" int32_t OrvaneSnapPhasor(CameraHandle *handle, const OrvaneLifetimeOptions *options,
                                    const OrvanePhasorCalibration *calibration, OrvanePhasorMaps *maps) try {
    return reported(kSnapPhasor, onSnap(handle, [&](const GateScan &scan) {
                      return phasorOf(scan, options, calibration, maps);
                  }));
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSnapPhasor);
}

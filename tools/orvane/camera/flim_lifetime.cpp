/*
 * Fetches the library's lifetime fit of a FLIM snap together with the scan behind it, and computes
 * phasors from that scan. snapLifetimes needs the camera handle and fills a FlimLifetimes;
 * scanPhasors and calibratePhasors then work from the stored scan alone, through the view that
 * stack() builds. Nothing is printed here: failures travel back as a status, with a text beside it
 * for phasors.
 */
#include "orvane/camera/flim_lifetime.h"

namespace orvane::tool {

// The result owns nothing: its pointers lead into this object's vectors, so it must not outlive
// the object or a resize of them.
OrvaneLifetimeStack FlimLifetimes::stack() const {
    OrvaneLifetimeStack s{};
    s.structBytes = sizeof s;
    s.steps = static_cast<uint32_t>(positions.size());
    s.rows = rows;
    s.columns = columns;
    s.counts = counts.data();
    s.positions = positions.data();
    s.gateWidthBins = gateWidthBins;
    s.saturated = saturated.empty() ? nullptr : const_cast<uint8_t *>(saturated.data());  // only read
    return s;
}

// Fits first and copies the scan second. If the fit fails, the scan members keep their earlier
// contents while the three maps are already reset, so out is consistent only after STATUS_OK.
int32_t snapLifetimes(CameraHandle *handle, const OrvaneSnapGeometry &geometry, FlimLifetimes &out) {
    const uint32_t pixels = geometry.pixelsPerImage;
    const uint32_t steps = geometry.imagesPerFrame;
    OrvaneLifetimeOptions options{};
    options.structBytes = sizeof options;
    if (const int32_t status = OrvaneLifetimeDefaults(&options); status != STATUS_OK) return status;
    out.lifetimeNs.assign(pixels, 0.0);
    out.amplitude.assign(pixels, 0.0);
    out.background.assign(pixels, 0.0);
    OrvaneLifetimeMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = pixels;
    // The vectors got their final size above; resizing one after this point could leave the
    // library writing to freed memory.
    maps.lifetimeNs = out.lifetimeNs.data();
    maps.amplitude = out.amplitude.data();
    maps.background = out.background.data();
    if (const int32_t status = OrvaneSnapLifetimeFit(handle, &options, &maps); status != STATUS_OK) return status;
    out.firstStep = maps.firstStep;
    out.lastStep = maps.lastStep;

    out.counts.assign(static_cast<std::size_t>(steps) * pixels, 0.0);
    out.positions.assign(steps, 0.0);
    out.saturated.assign(out.counts.size(), 0);
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof stack;
    stack.saturated = out.saturated.data();
    const int32_t status =
        OrvaneSnapLifetimeStack(handle, out.counts.data(), out.counts.size(), out.positions.data(), steps, &stack);
    out.rows = stack.rows;
    out.columns = stack.columns;
    out.gateWidthBins = stack.gateWidthBins;
    return status;
}

// Both ends of the region count as inside. With 32 columns the first marked pixel is 4 * 32 + 18 =
// 146 and the last 27 * 32 + 29 = 893; an image with fewer than 28 rows holds only part of the
// region, or none.
std::vector<uint8_t> sceneReferenceMask(uint32_t rows) {
    const SceneRegion &r = lifetimesSceneReference;
    std::vector<uint8_t> mask(std::size_t{rows} * ORVANE_COLUMNS);
    for (std::size_t p = 0; p < mask.size(); ++p) {
        const std::size_t row = p / ORVANE_COLUMNS, column = p % ORVANE_COLUMNS;
        mask[p] = row >= r.firstRow && row <= r.lastRow && column >= r.firstColumn && column <= r.lastColumn;
    }
    return mask;
}

FlimPhasors scanPhasors(const FlimLifetimes &scan, const OrvanePhasorCalibration *calibration) {
    OrvaneLifetimeOptions options{};
    options.structBytes = sizeof options;
    FlimPhasors phasors;
    if (const int32_t status = OrvaneLifetimeDefaults(&options); status != STATUS_OK) {
        phasors.status = status;
        phasors.problem = OrvaneStatusText(status);
        return phasors;
    }
    const std::size_t pixels = std::size_t{scan.rows} * scan.columns;
    std::vector<double> g(pixels), s(pixels);
    OrvanePhasorMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = static_cast<uint32_t>(pixels);
    maps.g = g.data();
    maps.s = s.data();
    const OrvaneLifetimeStack stack = scan.stack();
    const int32_t status = OrvanePhasor(&stack, &options, calibration, &maps);
    phasors.status = status;
    // The maps move out only on success, so empty g and s mean that there are no phasors.
    if (status == STATUS_OK) {
        phasors.g = std::move(g);
        phasors.s = std::move(s);
    } else if (status == ERR_PERIOD_NOT_COVERED) {
        phasors.problem = "the scan does not cover the 20 ns period (steps x step = 20000 ps from -10000 ps)";
    } else if (status == ERR_INVALID_OPERATION && calibration != nullptr) {
        phasors.problem = "the calibration holds for a gate of another width: calibrate again with this one";
    } else {
        phasors.problem = OrvaneStatusText(status);
    }
    return phasors;
}

int32_t calibratePhasors(const FlimLifetimes &scan, double lifetimeNs, const std::vector<uint8_t> &mask,
                         OrvanePhasorCalibration &calibration) {
    // Clears the caller's calibration before the attempt, so an earlier one is lost even when this
    // call fails.
    calibration = {};
    calibration.structBytes = sizeof calibration;
    const OrvaneLifetimeStack stack = scan.stack();
    return OrvanePhasorCalibrate(&stack, lifetimeNs, mask.empty() ? nullptr : mask.data(), &calibration);
}

}  // namespace orvane::tool

// The lifetimes of the last FLIM snap, per pixel, as the library fits them
// (maximum likelihood with a constant background, its automatic window), the
// scan they were fitted from, and its phasors where the scan covers the
// excitation period, calibrated with a reference of known lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane.h"
#include "orvane/camera/lifetimes_scene.h"

namespace orvane::tool {

struct FlimLifetimes {
    std::vector<double> lifetimeNs;  // per pixel, NaN where the library found none
    std::vector<double> amplitude;   // A: counts (summed over the frames) at the window's first position
    std::vector<double> background;  // B: counts per position
    std::vector<double> positions;   // per gate position, the delivered shift in bins of 20 ps
    uint32_t firstStep = 0, lastStep = 0;  // the fitted window
    // The scan: per position, every pixel's counts summed over the frames.
    std::vector<double> counts;
    std::vector<uint8_t> saturated;  // as counts: 1 where a frame's 8-bit count was 255
    uint32_t rows = 0, columns = 0;
    double gateWidthBins = 0;  // the gate's delivered width

    OrvaneLifetimeStack stack() const;
};

// On the camera thread, after a FLIM snap: the library's status of the fit.
int32_t snapLifetimes(CameraHandle *handle, const OrvaneSnapGeometry &geometry, FlimLifetimes &out);

// The virtual camera's lifetimes scene holds a region of one 2.5 ns decay
// (rows 4..27, columns 18..29): a reference of known lifetime in every scan.
inline constexpr double sceneReferenceNs = lifetimesSceneReference.lifetimeNs;
// One byte per pixel of an image of `rows` rows of 32, 1 inside that region.
std::vector<uint8_t> sceneReferenceMask(uint32_t rows);

struct FlimPhasors {
    std::vector<double> g, s;  // per pixel, NaN with too few counts; empty when there are none
    int32_t status = STATUS_OK;  // the library's, for none
    std::string problem;         // why there are none
};

// The phasors of the scan, calibrated by `calibration` (null: not
// calibrated). None, with the reason, for a scan that does not cover the
// 20 ns period or a calibration of another gate width.
FlimPhasors scanPhasors(const FlimLifetimes &scan, const OrvanePhasorCalibration *calibration);

// The calibration that moves the summed phasor of the pixels of `mask`
// (empty: every pixel) onto that of `lifetimeNs`; the library's status.
int32_t calibratePhasors(const FlimLifetimes &scan, double lifetimeNs, const std::vector<uint8_t> &mask,
                         OrvanePhasorCalibration &calibration);

}  // namespace orvane::tool

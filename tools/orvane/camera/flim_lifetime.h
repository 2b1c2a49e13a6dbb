// The lifetimes of the last FLIM snap, per pixel, as the library fits them
// (maximum likelihood with a constant background, its automatic window), and
// their uncalibrated phasors where the scan covers the excitation period.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane.h"

namespace orvane::tool {

struct FlimLifetimes {
    std::vector<double> lifetimeNs;  // per pixel, NaN where the library found none
    std::vector<double> amplitude;   // A: counts (summed over the frames) at the window's first position
    std::vector<double> background;  // B: counts per position
    std::vector<double> positions;   // per gate position, the delivered shift in bins of 20 ps
    uint32_t firstStep = 0, lastStep = 0;  // the fitted window
    std::vector<double> phasorG, phasorS;  // per pixel (NaN: too few counts); empty without a phasor
    std::string phasorProblem;             // why there is none
};

// On the camera thread, after a FLIM snap. Returns the library's status of
// the fit; a phasor the scan does not allow is not a failure.
int32_t snapLifetimes(CameraHandle *handle, const OrvaneSnapGeometry &geometry, FlimLifetimes &out);

}  // namespace orvane::tool

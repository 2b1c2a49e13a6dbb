// The decay a FLIM snap shows at each pixel: for every gate position of the
// scan, the pixel's mean count over the snap's frames; and the image of the
// pixels' means over every position.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvane.h"

namespace orvane::tool {

struct FlimDecay {
    std::vector<std::vector<double>> steps;  // per gate position, the pixel means over the frames
    std::vector<double> mean;                // per pixel, the mean over the positions
};

// `images` is the snap's buffer as OrvaneSnapGetImageBuffer hands it out
// (frame after frame, the positions of a frame in scan order, little-endian
// counts of geometry.bitsPerPixel bits), at least geometry.imageBytes long.
FlimDecay flimDecay(std::span<const uint8_t> images, const OrvaneSnapGeometry &geometry);

}  // namespace orvane::tool

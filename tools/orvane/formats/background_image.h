// The background a snap subtracts: the mean image of a file the camera wrote
// earlier (a raw .orv file, or an OME-TIFF file with one image per page),
// rounded to 16-bit counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::tool {

struct BackgroundImage {
    std::vector<uint16_t> pixels;  // the mean of each pixel, row order
    uint32_t images = 0;           // images averaged
    std::string error;             // set when the file could not be used
};

// Reads `path` and averages counter 1 of every frame (a raw file) or every
// page (an OME-TIFF file) over `pixelCount` pixels, which the file's images
// must hold.
BackgroundImage readBackgroundImage(const std::string &path, uint32_t pixelCount);

}  // namespace orvane::tool

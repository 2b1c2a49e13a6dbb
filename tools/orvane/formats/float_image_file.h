// Computed images (lifetimes, means, deviations) saved as one float OME-TIFF
// of named channels through the library's stack writer. Its images are 32
// pixels wide, as the camera's: a map of binned blocks is spread back over
// the camera pixels of each block first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane.h"

namespace orvane::tool {

struct FloatChannel {
    std::string name;
    std::vector<double> values;  // rows x 32, row after row (NaN where there is no value)
};

struct FloatImageFile {
    std::string path;
    uint32_t rows = 0;
    std::vector<FloatChannel> channels;
    double frameSeconds = 0;  // 0: not known
    std::string description;
    bool overwrite = false;
    const uint8_t *rawHeader = nullptr;  // the raw file header of the source, for a file without a camera
};

// STATUS_OK or the stack writer's failure (nothing is left behind then). The
// file names the camera (and its settings) given one, else those of the
// raw header given.
int32_t writeFloatImageFile(const FloatImageFile &file, CameraHandle *camera);

// A map of (rows / binning) x (32 / binning) blocks as `rows` x 32 camera
// pixels: each block's value over its pixels, NaN for the pixels outside
// whole blocks. A map of `pixels` values that is not binned (binning 1)
// fills the first `pixels` camera pixels (a sub-array's short last row).
std::vector<double> cameraPixels(std::span<const double> map, uint32_t binning, uint32_t rows);

}  // namespace orvane::tool

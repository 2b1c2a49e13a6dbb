// A snap saved as one OME-TIFF stack through the library's stack writer: the
// frames as time, the counters as channels "counter 1", "counter 2", ... and,
// for a FLIM snap, the gate positions as an axis of their own at the shifts
// the camera delivered, in the snap's own pixel type (8 or 16 bits). Readers
// such as tifffile, napari and Fiji see one stack ("TCYX", or "THCYX" with
// the gate axis) instead of one file per counter.
#pragma once

#include <cstdint>
#include <string>

#include "orvane.h"

namespace orvane::tool {

struct SnapStackFile {
    std::string path;         // BASE.ome.tiff
    uint32_t firstFrame = 1;  // the snap's frames saved, from 1, both included
    uint32_t lastFrame = 1;
    double frameSeconds = 0;  // one frame time, 0: not known
    bool overwrite = false;
};

// Writes the last snap of `camera` (images of whole rows only). STATUS_OK or
// the library's failure (the target is then left as it was).
int32_t writeSnapStack(CameraHandle *camera, const SnapStackFile &file);

}  // namespace orvane::tool

// A FLIM gate scan read back from a file the camera library or the tool
// writes: a raw FLIM file (.orvf: a snap's, or a continuous run's series) or
// a FLIM OME-TIFF stack, its images summed per gate position over every
// frame, as the lifetime analysis takes a scan.
//
// What a file does not record is said, with what is taken in its place: a
// raw header records the scan's step, its bin width and the gate's width in
// percent, not where the scan starts (positions then count from 0 ps, or
// from --gate-start) nor the shifts and width the camera's calibration
// delivered (the nominal ones stand in for them). The lifetimes depend only
// on the positions' distances, and a phasor calibrated with a reference of
// the same file on neither.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane.h"
#include "orvane/formats/ome_tiff_file.h"

namespace orvane::tool {

// A gate scan: one image of counts per gate position, summed over the frames.
struct GateScanCounts {
    uint32_t rows = 0;               // image rows (64, or 32 for the half array), 32 pixels each
    std::vector<double> counts;      // positions x rows x 32: position after position, row after row
    std::vector<double> positions;   // the gate shift of each position, bins of 20 ps, increasing
    double gateWidthBins = 0;        // the gate's width in bins
    std::vector<uint8_t> saturated;  // as counts: 1 where a frame's 8-bit count was 255; empty: none known
    uint32_t steps() const { return static_cast<uint32_t>(positions.size()); }
};

struct FlimFileScan {
    GateScanCounts scan;
    uint64_t frames = 0;                 // summed into the scan
    double stepPs = 0;                   // between two positions
    double startPs = 0;                  // of the first position
    std::vector<std::string> notes;      // what the file does not record and what stands in for it
    std::optional<std::array<uint8_t, ORVANE_RAW_HEADER_BYTES>> rawHeader;  // of a raw file
};

// A FLIM OME-TIFF file: its Modulo annotation says lifetime, or its settings
// name a FLIM scan.
bool isFlimOmeTiff(const OmeTiffFile &file);

// The scan of a raw FLIM file (the first of a series stands for the series);
// nothing, with the reason in `problem`, for one the analysis cannot take.
std::optional<FlimFileScan> readFlimRawScan(const std::string &path, std::optional<double> gateStartPs,
                                            std::string &problem);

// The scan of a FLIM OME-TIFF file `file` describes.
std::optional<FlimFileScan> readFlimOmeTiffScan(const std::string &path, const OmeTiffFile &file,
                                                std::optional<double> gateStartPs, std::string &problem);

}  // namespace orvane::tool

// The OME-XML document of a stack file: frames as time, channels with their
// names, the gate positions of a FLIM scan as a lifetime axis of their own
// (a Modulo annotation along T), pixel types for counts and for computed
// images, physical sizes with units, and, when the frames come from a
// camera, its identity and the settings they were taken with. Valid against
// the 2015-01 schema as it stands.
//
// Planes lie in the file in the order XYZCT: the channels of one gate
// position together, the gate positions of one frame together, then the next
// frame. With G gate positions SizeT is frames x G, and the annotation tells
// readers (tifffile, Bio-Formats) to split T into frames and a lifetime axis
// of G positions, labelled in ps.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/acquisition_record.h"

namespace orvane {

struct StackDocument {
    uint32_t rows = 0;                      // SizeY; SizeX is 32
    const char *pixelType = "";             // "uint8", "uint16" or "float"
    uint32_t frames = 0;
    uint32_t gatePositions = 0;             // 0: no lifetime axis
    std::span<const double> gatePositionsPs;  // the positions of the scan, in order
    std::span<const char *const> channelNames;  // one per channel
    double frameSeconds = 0;                // time from frame to frame; 0: not written
    double pixelSizeUm = 0;                 // 0: not written
    const char *imageName = nullptr;        // folders are cut off
    const char *description = nullptr;
    const char *acquisitionDate = nullptr;  // "YYYY-MM-DDThh:mm:ss"; null: now
    const AcquisitionRecord *source = nullptr;  // the camera (and settings), or null
    bool sourceSettings = false;                // the source's settings are those of the frames
};

// The document, UTF-8; empty when Mini-XML runs out of memory.
std::string BuildStackOmeXml(const StackDocument &stack);

}  // namespace orvane

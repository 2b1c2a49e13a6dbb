// The OME-XML document an OME-TIFF file carries in its first page: the image
// stack's dimensions and the camera settings it was taken with, built and
// serialised with Mini-XML.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "files/acquisition_record.h"

namespace orvane {

inline constexpr size_t kOmeXmlBytes = 10000;
using OmeDocument = std::array<char, kOmeXmlBytes>;

// Pixels Type of a stack of counter images: signed types only for counters 2
// and 3 when the data are signed.
const char *omeCountsType(int32_t counter, bool signedData, bool sixteenBit);

struct OmeStack {
    int32_t counter = 1;           // 1, 2 or 3: the counter whose images the file holds
    const char *name = "";         // the caller's base name, without extension
    uint32_t sizeT = 1;            // pages in the file
    uint32_t flim = 0;             // 1 for a FLIM stack
    int32_t averaged = 0;          // 1 for an averaged image
    const char *pixelType = "";    // Pixels Type of what the pages hold
    uint32_t rows = 0;             // image height of the pages (SizeY)
    uint32_t pixelCount = 0;       // pixels per image ("Number of pixels")
    uint32_t averagedFrames = 0;   // frames averaged ("Number of averaged frames")
};

// The detector's serial as the documents give it: "<device ID>,
// v<version><revision letter>, <board serial>", cut to `size` - 1 bytes.
void omeDetectorSerial(const DeviceRecord &device, char *out, size_t size);

// `text` as document text: each byte that starts no character an XML
// document may hold (bytes that are not UTF-8, control characters) becomes
// U+FFFD, so that text from any file system or board gives a well-formed
// document.
std::string omeDocumentText(const char *text);

// The image name of a base name: what follows its last '/' or '\\', as
// document text.
std::string omeImageName(const char *name);

// Builds the document of `stack`, taken by `source`, into `out`,
// NUL-terminated; a longer document is cut at kOmeXmlBytes - 1 characters.
void BuildOmeXml(const AcquisitionRecord &source, const OmeStack &stack, std::span<char, kOmeXmlBytes> out);

}  // namespace orvane

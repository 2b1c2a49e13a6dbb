// The OME-TIFF files the library writes (.ome.tiff), as `orvane show` reads
// them: the pages through libtiff, the description from the OME-XML document
// in the first page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::tool {

struct OmeTiffFile {
    // From the TIFF directories.
    uint32_t pages = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerSample = 0;
    bool floatingPoint = false;
    bool signedData = false;
    // From the OME-XML document (empty or 0 when it says nothing).
    std::string imageName;
    std::string acquisitionDate;
    std::string detector;  // model and serial number
    std::string serialNumber;  // the detector's: the board serial
    std::string pixelType;
    uint32_t sizeT = 0;
    uint32_t sizeC = 0;
    std::string timeIncrement;  // with its unit
    std::vector<std::pair<std::string, std::string>> settings;  // the camera settings annotation, in order
    uint16_t counter = 1;  // the counter the file holds, as its settings say (1 when they do not)
    bool hasDocument = false;
};

// True when the file starts like a little-endian TIFF file.
bool hasTiffSignature(const std::vector<uint8_t> &firstBytes);

// Reads the directories and the document; on failure says why.
std::optional<OmeTiffFile> readOmeTiff(const std::string &path, std::string &error);

// The pixels of page `page` (from 1) as numbers, row after row.
bool readOmeTiffPage(const std::string &path, uint32_t page, std::vector<double> &values, std::string &error);

// Several lines in words, as describeRawHeader does for raw files.
std::string describeOmeTiff(const OmeTiffFile &file);

}  // namespace orvane::tool

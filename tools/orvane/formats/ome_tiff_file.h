// The OME-TIFF files the library writes (.ome.tiff), as `orvane show` reads
// them: the pages through libtiff, the description from the OME-XML document
// in the first page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    // The Modulo annotation of a FLIM stack: what the steps along T within
    // each frame are ("lifetime"), their unit ("ps", or "bin" for indices)
    // and each step's value; empty without one.
    std::string moduloType, moduloUnit;
    std::vector<double> moduloValues;

    // The value of a camera setting, or null.
    const std::string *setting(std::string_view key) const;
};

// True when the file starts like a little-endian TIFF file.
bool hasTiffSignature(const std::vector<uint8_t> &firstBytes);

// Reads the directories and the document; on failure says why.
std::optional<OmeTiffFile> readOmeTiff(const std::string &path, std::string &error);

// The pixels of page `page` (from 1) as numbers, row after row.
bool readOmeTiffPage(const std::string &path, uint32_t page, std::vector<double> &values, std::string &error);

// Every page in order, each handed to onPage(page from 1, its pixels) once,
// reading the file once through; onPage returns false to stop. False on a
// read error (the reason in `error`) or a stop.
bool readOmeTiffPages(const std::string &path,
                      const std::function<bool(uint32_t, std::span<const double>)> &onPage, std::string &error);

// Several lines in words, as describeRawHeader does for raw files.
std::string describeOmeTiff(const OmeTiffFile &file);

}  // namespace orvane::tool

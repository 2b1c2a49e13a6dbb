// A continuous run's series of raw files (BASE.orv, BASE2.orv, ...; .orvf
// with FLIM) as one dataset of frames, and its frames read in order in
// pieces of bounded size, never the whole of a file.
//
// Each file counts its frame records by its length: the whole records in it
// are read, also where its header counts others (each file starts with the
// previous file's count; a run killed before its stop never writes the
// last), and the bytes after the last whole record never are. A file that
// is not the last and holds less than a split file holds was ended by a
// fault: the run lost data there, a frame begun in it is left out, and the
// frames after it follow a gap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane.h"

namespace orvane::tool {

struct SeriesFileInfo {
    std::string path;
    uint64_t size = 0;           // bytes on disk
    uint32_t headerRecords = 0;  // frame records the header counts
    uint64_t records = 0;        // whole frame records the length holds: the ones read
    uint64_t tailBytes = 0;      // bytes after them, never read
    bool endedByFault = false;   // a gap follows this file
};

// Bytes of one file that belong to the dataset's frames, in frame order.
struct SeriesPart {
    uint32_t file = 0;
    uint64_t offset = 0;  // in the file
    uint64_t bytes = 0;
};

struct RawSeries {
    std::array<uint8_t, ORVANE_RAW_HEADER_BYTES> headerBlock{};  // of the first file
    OrvaneRawHeader header{};
    std::vector<SeriesFileInfo> files;
    uint32_t imagesPerFrame = 0;  // counters, or FLIM steps
    uint32_t imageBytes = 0;
    uint64_t frameBytes = 0;
    uint64_t frames = 0;               // whole frames of the dataset
    std::vector<uint64_t> gaps;        // frames that follow a gap (no pair across one is correlated)
    uint64_t droppedImages = 0;        // images of frames cut by a fault or the end
    std::vector<std::string> notes;    // header counts and lengths that disagree, files left out
    std::vector<SeriesPart> parts;     // concatenated: frames x frameBytes

    bool flim() const { return header.flimPresent != 0; }
    uint32_t rows() const { return (uint32_t{header.pixelCount} + ORVANE_COLUMNS - 1) / ORVANE_COLUMNS; }
    // The FLIM gate positions in ps, from the scan's first (the header
    // records the step, not where the scan starts); none without FLIM.
    std::vector<double> gatePositionsPs() const;
    // From one frame to the next by the header's settings, in s (0: not known).
    double frameSeconds() const;
    // "12345 frames x 3 counters x 64 x 32 (16-bit), 3.2 s"
    std::string shapeText() const;
};

// The series `path` names: its first file (BASE.orv, BASE.orvf), or BASE
// when one of those exists. Nothing, with the reason in `error`, for a file
// that is not a continuous run's raw file.
std::optional<RawSeries> openRawSeries(const std::string &path, std::string &error);

// The series in a command's JSON document: its first file, how many files,
// frames, images per frame (counters or FLIM steps), pixel width, frame time,
// duration and gaps.
nlohmann::json seriesDocument(const RawSeries &series);

// Reads frames [first, stop) of the dataset in pieces of whole frames, about
// chunkBytes each (one frame at least): onFrames(bytes, frames) for each
// piece, onGap() before the first frame after each gap inside the range.
// Either callback returns false to stop. False on a read error (the reason
// in `error`) or a stop.
bool readSeriesFrames(const RawSeries &series, uint64_t first, uint64_t stop, uint64_t chunkBytes,
                      const std::function<bool(std::span<const uint8_t>, uint64_t)> &onFrames,
                      const std::function<bool()> &onGap, std::string &error);

}  // namespace orvane::tool

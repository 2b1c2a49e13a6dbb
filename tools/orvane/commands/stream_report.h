// What `orvane stream` tells while it runs and when it ends, and the files of
// a continuous run: BASE.orv, BASE2.orv, BASE3.orv, ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::tool {

// The run so far.
struct StreamTally {
    double seconds = 0;          // since the start
    uint64_t bytes = 0;          // moved to the files or handed over
    uint64_t frameBytes = 0;     // bytes of one frame
    uint64_t lastFill = 0;       // camera memory the last call found (what it moved)
    uint64_t memoryBytes = 0;    // the camera's memory
    uint64_t memoryFullCalls = 0;
    int64_t framesLost = -1;     // known only for the virtual camera; -1: unknown

    uint64_t frames() const { return frameBytes == 0 ? 0 : bytes / frameBytes; }
    double megabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// "12.3 s  395.1 MB/s  1234567 frames  memory 12% (62 MiB)  lost 0"; a lost
// count that is unknown reads "lost ?" once the memory overflowed, else "lost 0".
std::string formatStreamLine(const StreamTally &tally);

// The files of the series whose first file is `first` (BASE.orv or
// BASE.orvf), in order, as long as they follow one another on disk. A name
// without one of the two extensions is the only file of its series.
std::vector<std::string> seriesFiles(const std::string &first);

}  // namespace orvane::tool

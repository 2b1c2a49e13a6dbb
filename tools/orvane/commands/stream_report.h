// What `orvane stream` tells while it runs and when it ends, and the files of
// a continuous run: BASE.orv, BASE2.orv, BASE3.orv, ...
#pragma once

#include <cstdint>
#include <optional>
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
    bool analysing = false;      // --correlate: the analysis's progress too
    uint64_t framesAnalysed = 0;

    uint64_t frames() const { return frameBytes == 0 ? 0 : bytes / frameBytes; }
    // Frames the camera took that the analysis has not seen yet: handed over
    // but not analysed, or still in the camera's memory.
    uint64_t framesBehind() const {
        const uint64_t taken = frameBytes == 0 ? 0 : (bytes + lastFill) / frameBytes;
        return taken > framesAnalysed ? taken - framesAnalysed : 0;
    }
    double megabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// "12.3 s  395.1 MB/s  1234567 frames  memory 12% (62 MiB)  lost 0"; a lost
// count that is unknown reads "lost ?" once the memory overflowed, else "lost 0".
// While analysing, "  analysed 1234000 (behind 567)" follows.
std::string formatStreamLine(const StreamTally &tally);

// Whether the host drains the camera memory as fast as the camera fills it,
// told from the calls alone: each call moves what the memory held (up to its
// limit) and takes its time doing it (the link, the disk); the next call finds
// what the camera sent meanwhile. A host that cannot keep up finds more at
// each call, and the memory overflows some seconds later: the watch says so
// as soon as the rates are clear, before the first frame is lost.
class DrainWatch {
  public:
    explicit DrainWatch(uint64_t memoryBytes) : memoryBytes_(memoryBytes) {}
    // One call: the bytes it moved, the seconds it took, and the seconds
    // from the previous call's start to this one's.
    void observe(uint64_t bytes, double callSeconds, double sincePreviousCall);
    // Once, when the host falls behind: "the disk takes 290 MB/s, the camera
    // sends 328 MB/s: its memory (512 MiB) fills in about 9 s, then frames
    // are lost".
    std::optional<std::string> warning();

  private:
    uint64_t memoryBytes_;
    uint64_t drained_ = 0;    // bytes of every call
    double busySeconds_ = 0;  // their time inside the calls
    uint64_t sent_ = 0;       // bytes each call found, sent since the previous call's start
    double sentSeconds_ = 0;
    uint64_t previousBytes_ = 0;
    uint32_t growing_ = 0;  // calls in a row that found more than the one before
    uint32_t calls_ = 0;
    bool warned_ = false;
};

// The files of the series whose first file is `first` (BASE.orv or
// BASE.orvf), in order, as long as they follow one another on disk. A name
// without one of the two extensions is the only file of its series.
std::vector<std::string> seriesFiles(const std::string &first);

}  // namespace orvane::tool

// The analysis `orvane stream --correlate` runs while it streams: the
// library's streaming analysis object fed with every buffer a run to memory
// hands over, or every image a run to file writes, a gap marked wherever the
// run lost frames, and at the end the
// correlation file, the mean and deviation images and the table of the most
// correlated pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/cli/command_options.h"
#include "orvane.h"

namespace orvane::tool {

// The files the analysis writes for `options` (empty without --correlate).
std::vector<std::string> streamResultFiles(const StreamOptions &options);

class StreamCorrelation {
  public:
    StreamCorrelation() = default;
    ~StreamCorrelation();
    StreamCorrelation(const StreamCorrelation &) = delete;
    StreamCorrelation &operator=(const StreamCorrelation &) = delete;

    // Creates the object for the run the camera is set up for; the failure
    // is explained.
    int32_t start(const StreamOptions &options, uint32_t bitsPerPixel, double frameSeconds);
    int32_t feed(const uint8_t *data, uint64_t bytes);
    // The image sink of a run to file (OrvaneContAcqToFileSetImageSink,
    // `user` the object): feeds the images as the run writes them.
    static void feedImages(const uint8_t *data, uint64_t bytes, void *user);
    // The first failure of those feeds since the last call, or STATUS_OK.
    int32_t takeFeedStatus();
    // Frames were lost after what was fed: no pair across them is correlated.
    void markGap();
    uint64_t framesAnalysed() const;
    uint64_t gaps() const;
    // Ends the run, saves the files, prints the table; the exit status.
    int finish(const StreamOptions &options, CameraHandle *camera);

  private:
    OrvaneStreamAnalysis *analysis_ = nullptr;
    uint32_t rows_ = 0;          // camera rows of the images saved
    uint32_t mapColumns_ = 32;   // columns of the analysed (binned) image
    uint32_t binning_ = 1;
    double frameSeconds_ = 0;
    uint64_t droppedBytes_ = 0;  // of incomplete frames before gaps
    int32_t feedStatus_ = STATUS_OK;
};

}  // namespace orvane::tool

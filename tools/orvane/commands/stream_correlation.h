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

#include <nlohmann/json.hpp>

#include "orvane/cli/command_options.h"
#include "orvane/formats/correlation_file.h"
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
    // After a buffer of the run: a gap where the camera lost frames since the
    // buffer before (its memory overflowed: ERR_MEMORY_FULL, or a transfer
    // dropped, which the virtual camera counts in `framesLost`; -1: unknown).
    void noteLosses(int32_t bufferStatus, int64_t framesLost);
    uint64_t framesAnalysed() const;
    uint64_t gaps() const;
    // The curves of the counter analysed over the frames so far (NaN at the
    // lags no pair reached yet) and each pixel's decay time in seconds.
    int32_t readCorrelation(CorrelationCurves &curves, std::vector<double> &decay);
    // Columns of the analysed (binned) image.
    uint32_t mapColumns() const { return mapColumns_; }
    // The run is over: an incomplete last frame is dropped; returns the
    // bytes of incomplete frames left out over the run.
    uint64_t endRun();
    // Ends the run, saves the files, prints the table (or, given `document`,
    // fills it with the results instead); the exit status.
    int finish(const StreamOptions &options, CameraHandle *camera, nlohmann::json *document = nullptr);

  private:
    OrvaneStreamAnalysis *analysis_ = nullptr;
    uint32_t image_ = 1;         // the counter analysed
    int64_t framesLost_ = 0;     // by the camera, as of the last buffer
    uint32_t rows_ = 0;          // camera rows of the images saved
    uint32_t mapColumns_ = 32;   // columns of the analysed (binned) image
    uint32_t binning_ = 1;
    double frameSeconds_ = 0;
    uint64_t droppedBytes_ = 0;  // of incomplete frames before gaps
    int32_t feedStatus_ = STATUS_OK;
};

}  // namespace orvane::tool

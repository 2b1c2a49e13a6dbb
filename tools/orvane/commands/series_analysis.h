// The streaming analysis of a continuous run's series, shared by `stats` and
// `correlate`: every frame of the series fed to one analysis object in pieces
// of a few MiB, with the gaps the series' files mark.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orvane.h"
#include "orvane/formats/raw_series.h"

namespace orvane::tool {

struct StreamAnalysisDeleter {
    void operator()(OrvaneStreamAnalysis *analysis) const { OrvaneStreamAnalysisDestroy(analysis); }
};

struct StackWriterDeleter {
    void operator()(OrvaneStackWriter *writer) const {
        [[maybe_unused]] const int32_t destroyed = OrvaneStackWriterDestroy(writer);  // always STATUS_OK
    }
};

// The series `path` names, its notes said on standard error as "orvane
// COMMAND: ..."; nothing (the reason said) when it cannot be read or holds
// no complete frame.
std::optional<RawSeries> openSeriesFor(const char *command, const std::string &path);

// Frames [first, stop) of the series, 0-based.
struct FrameSpan {
    uint64_t first = 0;
    uint64_t stop = 0;
    uint64_t count() const { return stop - first; }
};

// The frames --frames A:B (1-based, both included, either end open: the
// series' first or last) names; nothing, the reason said as "orvane
// COMMAND: ...", when they are not all among the series' frames.
std::optional<FrameSpan> chosenFrames(const RawSeries &series, std::optional<uint64_t> first,
                                      std::optional<uint64_t> last, const char *command);

// BASE of the series' first file BASE.orv or BASE.orvf.
std::string seriesStem(const RawSeries &series);

// The series' shape, frame time and `threads` (0: the machine's cores) in
// an analysis configuration with nothing chosen to compute yet.
OrvaneStreamConfig seriesStreamConfig(const RawSeries &series, uint32_t threads);

// Creates the object of `config` into `analysis` and feeds it the frames
// `frames` of the series, a gap marked where the files mark one. The tool's
// exit status; failures are explained on standard error as "orvane
// COMMAND: ...".
int analyseSeries(const RawSeries &series, FrameSpan frames, const OrvaneStreamConfig &config, const char *command,
                  std::unique_ptr<OrvaneStreamAnalysis, StreamAnalysisDeleter> &analysis);

}  // namespace orvane::tool

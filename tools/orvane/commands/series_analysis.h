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

// BASE of the series' first file BASE.orv or BASE.orvf.
std::string seriesStem(const RawSeries &series);

// The series' shape, frame time and `threads` (0: the machine's cores) in
// an analysis configuration with nothing chosen to compute yet.
OrvaneStreamConfig seriesStreamConfig(const RawSeries &series, uint32_t threads);

// Creates the object of `config` into `analysis` and feeds it every frame
// of the series, a gap marked where the files mark one. The tool's exit
// status; failures are explained on standard error as "orvane COMMAND: ...".
int analyseSeries(const RawSeries &series, const OrvaneStreamConfig &config, const char *command,
                  std::unique_ptr<OrvaneStreamAnalysis, StreamAnalysisDeleter> &analysis);

}  // namespace orvane::tool

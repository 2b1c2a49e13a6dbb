// The tool's commands; each returns the process exit status.
#pragma once

#include <nlohmann/json.hpp>

#include "orvane/cli/command_options.h"
#include "orvane/formats/correlation_file.h"

namespace orvane::tool {

int runList(const ListOptions &options);
int runInfo(const InfoOptions &options);
int runSnap(const SnapOptions &options);
int runLive(const LiveOptions &options);
int runShow(const ShowOptions &options);
int runCorrelate(const CorrelateOptions &options);
int runStream(const StreamOptions &options);
int runServe(const ServeOptions &options);
int runConvert(const ConvertOptions &options);
int runStats(const StatsOptions &options);
// correlate with a series' file in place of a snap
int runSeriesCorrelate(const CorrelateOptions &options);
int runFlim(const FlimOptions &options);

// The document of `correlate --json`, of a snap (`settings`, series null) or
// a series (`series`, settings null): the most correlated pixel is the
// correlation's pixel.
nlohmann::json correlateDocument(const CorrelateOptions &options, const nlohmann::json &settings,
                                 const nlohmann::json &series, const CorrelationCurves &curves, uint32_t correlated,
                                 uint32_t brightest, double brightestMean);

}  // namespace orvane::tool

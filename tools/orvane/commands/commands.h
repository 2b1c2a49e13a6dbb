// The tool's commands; each returns the process exit status.
#pragma once

#include "orvane/cli/command_options.h"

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

}  // namespace orvane::tool

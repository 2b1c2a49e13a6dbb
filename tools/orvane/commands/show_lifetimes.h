// orvane show of a FLIM file: what orvane flim does with a scan it takes,
// without a camera: the lifetime table, the lifetime image, its picture and
// the phasor plot, from the file's counts summed over its frames.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "orvane/cli/command_options.h"

namespace orvane::tool {

enum class FlimFileKind { raw, omeTiff };

// Empty when the files of --out may be written, else why not.
std::string lifetimeOutputProblem(const ShowOptions &options);

// Prints the lifetimes of the FLIM file options.file (or adds them to
// `document` with --json) and writes the files of --out. A scan the analysis
// cannot take is said and fails only when a lifetime option asked for one.
// Returns the exit status.
int showFlimLifetimes(const ShowOptions &options, FlimFileKind kind, nlohmann::json &document);

}  // namespace orvane::tool

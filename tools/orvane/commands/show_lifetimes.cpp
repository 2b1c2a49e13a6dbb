/*
 * Turns a stored FLIM recording into a lifetime analysis, reported as text on stdout or as the
 * "lifetime" entry of a JSON document. The file is read into one FlimFileScan, whose scan feeds
 * the analysis and whose frame count, notes and header go on to the report and the saved files. A
 * failed read or a refused scan ends in success unless options.lifetimeAsked is set, while a
 * failed save is a failure either way. showFlimLifetimes does not call lifetimeOutputProblem
 * itself, so a caller that wants the output names checked beforehand has to call it first.
 */
#include "orvane/commands/show_lifetimes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/output_check.h"
#include "orvane/commands/lifetime_analysis.h"
#include "orvane/formats/flim_file.h"
#include "orvane/formats/ome_tiff_file.h"
#include "orvane/formats/printed.h"

namespace orvane::tool {

namespace {

// How the counts came together, in words.
std::string describeScan(const FlimFileScan &file) {
    // The width is given twice, and dividing the bins by 10 gives percent: 300 bins print as 30 %,
    // 1000 as 100 %.
    std::string text = printed("Lifetimes:     of %llu frames summed, %u gate positions %g ps apart from %g ps, "
                               "gate %g %% (%g bins) wide\n",
                               static_cast<unsigned long long>(file.frames), file.scan.steps(), file.stepPs,
                               file.startPs, file.scan.gateWidthBins / 10.0, file.scan.gateWidthBins);
    // Only the first note carries the label; the later ones are indented by the same 15 columns so
    // that they line up under it.
    for (std::size_t i = 0; i < file.notes.size(); ++i) {
        text += (i == 0 ? "Note:          " : "               ") + file.notes[i] + "\n";
    }
    return text;
}

// A raw file is read in one step, an OME-TIFF in two: its structure first, then the scan that the
// structure describes. An empty result leaves the reason to `problem`.
std::optional<FlimFileScan> readScan(const ShowOptions &options, FlimFileKind kind, std::string &problem) {
    if (kind == FlimFileKind::raw) return readFlimRawScan(options.file, options.gateStartPs, problem);
    const std::optional<OmeTiffFile> file = readOmeTiff(options.file, problem);
    if (!file) return std::nullopt;
    return readFlimOmeTiffScan(options.file, *file, options.gateStartPs, problem);
}

}  // namespace

std::string lifetimeOutputProblem(const ShowOptions &options) {
    const LifetimeAnalysisOptions &lifetime = options.lifetime;
    if (!lifetime.outBase) return {};
    return checkOutputFiles(lifetimeOutputFiles(*lifetime.outBase), lifetime.overwrite);
}

int showFlimLifetimes(const ShowOptions &options, FlimFileKind kind, nlohmann::json &document) {
    const bool text = !options.json;
    std::string problem;
    const std::optional<FlimFileScan> file = readScan(options, kind, problem);
    if (!file) {
        // Tested before the problem is reported, so a read that fails after Ctrl-C gives the
        // interrupt status and leaves the document untouched.
        if (interrupted()) return exitInterrupted;
        if (options.json) {
            document["lifetime"] = {{"problem", problem}};
        } else {
            std::printf("\nLifetimes:     none: %s\n", problem.c_str());
        }
        if (!options.lifetimeAsked) return exitSuccess;
        std::fprintf(stderr, "orvane show: no lifetimes of %s: %s\n", options.file.c_str(), problem.c_str());
        return exitFailure;
    }
    if (text) {
        std::printf("\n%s", describeScan(*file).c_str());
        // Flushed so that the scan's description is visible while the analysis runs.
        std::fflush(stdout);
    }
    LifetimeAnalysis analysis;
    if (const LifetimeFailure failure = analyseLifetimes(file->scan, options.lifetime, analysis);
        failure.status != STATUS_OK) {
        // The library refused the scan (a window past the pulse too short to fit): said, and a failure
        // only when lifetimes were asked for.
        const std::string why = failure.doing + ": " + OrvaneStatusText(failure.status);
        if (options.json) {
            document["lifetime"] = {{"problem", why}};
        } else {
            std::printf("Lifetimes:     none: %s\n", why.c_str());
        }
        if (!options.lifetimeAsked) return exitSuccess;
        explainFailure(failure.status, failure.doing, false);
        return exitFailure;
    }
    if (text) std::fputs(describeLifetimes(analysis).c_str(), stdout);
    std::vector<std::string> written;
    if (const std::optional<std::string> &base = options.lifetime.outBase) {
        // The source only points into the header held by `file`, so `file` must outlive the save.
        // The pointer is null when the scan has no raw header.
        const LifetimeFileSource source{.rawHeader = file->rawHeader ? file->rawHeader->data() : nullptr,
                                        .frames = file->frames,
                                        .file = options.file,
                                        .overwrite = options.lifetime.overwrite};
        if (const std::string failure = saveLifetimeFiles(analysis, *base, source, text, written); !failure.empty()) {
            std::fprintf(stderr, "orvane show: %s\n", failure.c_str());
            return exitFailure;
        }
    }
    // Reached only after a successful save, if one was wanted; without an output base the "files"
    // list is empty.
    if (options.json) {
        nlohmann::json lifetime = lifetimeDocument(analysis);
        lifetime["frames"] = file->frames;
        lifetime["stepPs"] = file->stepPs;
        lifetime["startPs"] = file->startPs;
        lifetime["gateWidthBins"] = file->scan.gateWidthBins;
        lifetime["notes"] = file->notes;
        lifetime["files"] = written;
        document["lifetime"] = lifetime;
    }
    return exitSuccess;
}

}  // namespace orvane::tool

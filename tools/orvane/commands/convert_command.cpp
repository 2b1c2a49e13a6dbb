// orvane convert: a continuous run's series of raw files as an OME-TIFF
// stack (frames as time, counters as channels, FLIM steps as the gate
// axis) written by the library's stack writer, read and written in pieces
// of a few MiB. Past the planes one file may hold, the stack goes on in
// OUT2.ome.tiff, OUT3.ome.tiff, ..., each a stack of its own. Its progress
// is drawn on standard error when that is a terminal (or with --progress).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/cli/progress.h"
#include "orvane/commands/commands.h"
#include "orvane/commands/series_analysis.h"
#include "orvane/formats/raw_series.h"

namespace orvane::tool {

namespace {

// The piece size handed to the reader: 4 << 20 is 4,194,304 bytes.
constexpr uint64_t kPieceBytes = 4u << 20;
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;
constexpr std::string_view kStackExtension = ".ome.tiff";

// Prints the message and hands the status back, so a caller can refuse in one return statement.
// Bad options pass exitUsage; the default is for failures of the work itself.
int failure(const std::string &message, int status = exitFailure) {
    std::fprintf(stderr, "orvane convert: %s\n", message.c_str());
    return status;
}

// The writers of the output files, each given up unless finished.
using Writer = std::unique_ptr<OrvaneStackWriter, StackWriterDeleter>;

// How the frames of the series become planes.
struct PlaneLayout {
    std::vector<uint32_t> images;  // the images of a frame taken, 0-based, in plane order
    uint32_t gatePositions = 0;    // FLIM steps, or 0
    uint32_t channels = 0;
    uint64_t planeBytes = 0;       // rows x 32 pixels
    bool direct = false;           // a frame's bytes are its planes as they are

    // Without gate steps the second factor is 1, not 0: three counters make 3 planes a frame, and
    // one counter with 16 FLIM steps makes 16.
    uint64_t planesPerFrame() const { return uint64_t{channels} * std::max<uint32_t>(1, gatePositions); }
};

// The first file carries no number: the stem "out" gives out.ome.tiff for index 1 and
// out2.ome.tiff for index 2.
std::string outputName(const std::string &stem, uint32_t index) {
    return index <= 1 ? stem + std::string(kStackExtension) : stem + std::to_string(index) + std::string(kStackExtension);
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Works in a fixed order: settle the frames and the plane layout, check every output name, open
// all writers, stream the frames through them, then finish them all. What the options get wrong is
// refused before a writer exists. From then on a return on failure destroys the writers, which
// gives up those not finished.
int runConvert(const ConvertOptions &options) {
    const std::optional<RawSeries> opened = openSeriesFor("convert", options.series);
    if (!opened) return exitFailure;
    const RawSeries &series = *opened;

    const std::optional<FrameSpan> chosen = chosenFrames(series, options.firstFrame, options.lastFrame, "convert");
    if (!chosen) return exitUsage;
    // The span counts from 0 with an exclusive stop; from here frames count from 1 with both ends
    // included. A span of 0 to 700 becomes frames 1 to 700.
    const uint64_t first = chosen->first + 1;
    const uint64_t last = chosen->stop;

    PlaneLayout layout;
    const OrvaneRawHeader &h = series.header;
    std::vector<std::string> names;
    std::vector<double> positionsPs;
    // In a FLIM series the images of a frame are the gate steps of one counter, so all of them are
    // taken and there is a single channel. Otherwise each image is a counter and becomes a
    // channel.
    if (series.flim()) {
        if (!options.counters.empty()) return failure("a FLIM series holds one counter: drop --counters", exitUsage);
        layout.gatePositions = series.imagesPerFrame;
        layout.channels = 1;
        for (uint32_t i = 0; i < series.imagesPerFrame; ++i) layout.images.push_back(i);
        names.emplace_back("counter 1");
        positionsPs = series.gatePositionsPs();
    } else {
        std::vector<uint16_t> counters = options.counters;
        // An empty choice means every counter of the series.
        if (counters.empty()) {
            for (uint16_t c = 1; c <= series.imagesPerFrame; ++c) counters.push_back(c);
        }
        // The order given is the order of the channels: counters 3 and 1 put images 2 and 0 into
        // the planes, and the names follow along.
        for (const uint16_t c : counters) {
            if (c > series.imagesPerFrame) {
                return failure("the series holds " + std::to_string(series.imagesPerFrame) +
                                   " counter(s); --counters " + std::to_string(c) + " is not among them",
                               exitUsage);
            }
            layout.images.push_back(c - 1u);
            names.push_back("counter " + std::to_string(c));
        }
        layout.channels = static_cast<uint32_t>(counters.size());
    }
    const uint32_t bytesPerPixel = h.bitsPerPixel / 8u;
    // The widening to 64 bits comes before the multiplication. 64 rows of 32 pixels at 2 bytes
    // make 4096 bytes.
    layout.planeBytes = uint64_t{series.rows()} * ORVANE_COLUMNS * bytesPerPixel;
    // The count alone is not enough: counters 2 and 1 of a series of two are all there, yet in the
    // wrong order for a direct copy.
    bool inOrder = layout.images.size() == series.imagesPerFrame;
    for (size_t i = 0; i < layout.images.size(); ++i) inOrder = inOrder && layout.images[i] == i;
    // Only when the images are complete, in order and exactly as large as planes can the bytes
    // read go to the writer without the gathering copy.
    layout.direct = inOrder && layout.planeBytes == series.imageBytes;

    // A file holds whole frames only, so the division rounds down: 1000 planes a file at 3 planes
    // a frame give 333 frames, or 999 planes.
    const uint64_t framesPerFile = options.planesPerFile / layout.planesPerFrame();
    // Zero would also be the divisor of the file count below.
    if (framesPerFile == 0) {
        return failure("one frame is " + std::to_string(layout.planesPerFrame()) + " planes, more than --planes-per-file " +
                           std::to_string(options.planesPerFile),
                       exitUsage);
    }
    const uint64_t frames = last - first + 1;
    // Rounded up, so a partly filled last file counts: 700 frames at 333 a file give 1032 / 333 =
    // 3 files.
    const uint64_t fileCount = (frames + framesPerFile - 1) / framesPerFile;
    // The extension is cut off by its length alone, so outFile must already end in it.
    const std::string stem = options.outFile.substr(0, options.outFile.size() - kStackExtension.size());
    std::vector<std::string> outputs;
    for (uint64_t i = 1; i <= fileCount; ++i) outputs.push_back(outputName(stem, static_cast<uint32_t>(i)));
    // All names are checked together before the first writer opens, so one existing file stops the
    // run before any output is begun.
    if (const std::string problem = checkOutputFiles(outputs, options.overwrite); !problem.empty()) return failure(problem);

    // These pointers go into the strings of names, which must not be changed while the pointers
    // are in use.
    std::vector<const char *> channelNames;
    channelNames.reserve(names.size());
    for (const std::string &name : names) channelNames.push_back(name.c_str());
    std::vector<Writer> writers;
    // All the files are opened before any frame is read, so one that cannot be started costs no
    // conversion time. With frames 1 to 700 at 333 a file, the passes begin at 1, 334 and 667.
    for (uint64_t i = 0; i < fileCount; ++i) {
        const uint64_t begin = first + i * framesPerFile;
        // The last file takes what is left: from frame 667 that is min(333, 701 - 667) = 34.
        const uint64_t count = std::min(framesPerFile, last + 1 - begin);
        const std::string description = "Frames " + std::to_string(begin) + " to " + std::to_string(begin + count - 1) +
                                        " of the continuous run " + baseName(series.files.front().path) + " (" +
                                        std::to_string(series.files.size()) + " files, " +
                                        std::to_string(series.frames) + " frames)" +
                                        (series.flim() ? "; gate positions from the scan's first" : "");
        const std::string imageName = baseName(outputs[i]);
        OrvaneStackDescription d{};
        d.rows = series.rows();
        d.pixelType = bytesPerPixel == 1 ? ORVANE_PIXELS_UINT8 : ORVANE_PIXELS_UINT16;
        d.frames = static_cast<uint32_t>(count);
        d.channels = layout.channels;
        d.gatePositions = layout.gatePositions;
        d.channelNames = channelNames.data();
        // A series without gate steps has no positions and passes null, matching its gatePositions
        // of 0.
        d.gatePositionsPs = positionsPs.empty() ? nullptr : positionsPs.data();
        d.frameSeconds = series.frameSeconds();
        d.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
        d.imageName = imageName.c_str();
        d.description = description.c_str();
        d.rawHeader = series.headerBlock.data();
        OrvaneStackWriter *writer = nullptr;
        const int32_t status =
            OrvaneStackWriterOpen(&writer, outputs[i].c_str(), &d, nullptr, options.overwrite ? ORVANE_STACK_OVERWRITE : 0);
        if (status != STATUS_OK) {
            explainFailure(status, "starting " + outputs[i], false);
            return exitFailure;
        }
        // The unique_ptr takes the writer over at once, so each later return releases it.
        writers.emplace_back(writer);
    }

    // Planes of frames gathered where the frame's bytes are not its planes.
    std::vector<uint8_t> planes;
    // Counts across pieces and files alike; both the current file and the room left in it are
    // derived from it, so it must advance with every append that succeeds.
    uint64_t done = 0;  // frames written
    bool interruptedHere = false;
    // Splits a run of frames at the file boundaries. With 333 frames a file, 330 done and 10 to
    // write, the first turn puts 3 into file 0 and the second puts 7 into file 1. A failure is
    // explained here, so callers only pass the false on.
    const auto append = [&](const uint8_t *bytes, uint64_t count) {
        while (count > 0) {
            const size_t file = static_cast<size_t>(done / framesPerFile);
            const uint64_t take = std::min(count, framesPerFile - done % framesPerFile);
            const int32_t status = OrvaneStackWriterAppend(writers[file].get(), bytes, take * layout.planesPerFrame() *
                                                                                           layout.planeBytes);
            if (status != STATUS_OK) {
                explainFailure(status, "writing " + outputs[file], false);
                return false;
            }
            bytes += take * layout.planesPerFrame() * layout.planeBytes;
            count -= take;
            done += take;
        }
        return true;
    };
    // Frames of the series in the planes of the stack: as they are, or gathered.
    const auto convert = [&](std::span<const uint8_t> data, uint64_t count) {
        if (layout.direct) return append(data.data(), count);
        const uint64_t frameOut = layout.planesPerFrame() * layout.planeBytes;
        // The buffer is kept between pieces to reuse its memory, and is zeroed each time, so an
        // image shorter than its plane is followed by zeros.
        planes.assign(static_cast<size_t>(count * frameOut), 0);
        for (uint64_t f = 0; f < count; ++f) {
            const uint8_t *frame = data.data() + f * series.frameBytes;
            uint8_t *out = planes.data() + f * frameOut;
            // The index i is the plane's place in the output, images[i] the image's place in the
            // frame. With images 2 and 0, the third image is copied first.
            for (size_t i = 0; i < layout.images.size(); ++i) {
                std::memcpy(out + i * layout.planeBytes, frame + uint64_t{layout.images[i]} * series.imageBytes,
                            series.imageBytes);
            }
        }
        return append(planes.data(), count);
    };
    // The option forces the bar on even where standard error is no terminal.
    ProgressDisplay progress(stderr, options.progress || progressWanted(false, fileno(stderr)));
    const auto started = Clock::now();
    // Set one period back, so the first piece converted draws the bar without waiting.
    auto drawn = started - kProgressPeriod;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // Called with each piece read. An interrupt is looked at before the piece is converted, and
    // the flag lets the code after the read tell Ctrl-C from a failed write, as both return false.
    const auto onFrames = [&](std::span<const uint8_t> data, uint64_t count) {
        if (interrupted()) {
            interruptedHere = true;
            return false;
        }
        if (!convert(data, count)) return false;
        if (const auto now = Clock::now(); progress.enabled() && now - drawn >= kProgressPeriod) {
            drawn = now;
            const double fraction = static_cast<double>(done) / static_cast<double>(frames);
            const double elapsed = seconds(now - started);
            // The expected total is projected from the pace so far: 250 of 1000 frames after 5 s
            // give 5 / 0.25 = 20 s. It must follow convert, which moves done forward and so keeps
            // the fraction above 0.
            progress.draw("Converting", fraction, elapsed, elapsed / fraction);
        }
        return true;
    };
    std::string error;
    // The reader takes the span from 0 with an exclusive stop again, hence first - 1 and an
    // unchanged last.
    const bool read = readSeriesFrames(series, first - 1, last, kPieceBytes, onFrames, [] { return true; }, error);
    // The bar's line is ended before a message is printed, so the reason for a failure starts on a
    // line of its own.
    progress.finish("Converting", read, seconds(Clock::now() - started));
    if (!read) {
        // The writers' temporary files go with them.
        if (interruptedHere) return failure("interrupted: nothing was written", exitInterrupted);
        // A text here is the reader's own reason. Without one the failure came from append, which
        // has already explained it, so only the status is returned.
        if (!error.empty()) return failure(error);
        return exitFailure;
    }
    // No file is finished until every frame has been appended to its writer. If one fails here,
    // the writers after it are still unfinished and are given up on return.
    for (size_t i = 0; i < writers.size(); ++i) {
        if (const int32_t status = OrvaneStackWriterFinish(writers[i].get()); status != STATUS_OK) {
            explainFailure(status, "completing " + outputs[i], false);
            return exitFailure;
        }
    }
    nlohmann::json written = nlohmann::json::array();
    for (size_t i = 0; i < writers.size(); ++i) {
        OrvaneStackWriterState state{};
        if (OrvaneStackWriterGetState(writers[i].get(), &state) != STATUS_OK) continue;  // finished: it cannot fail
        // The same arithmetic as at the opening, so the frames reported are those the file's
        // description names.
        const uint64_t begin = first + i * framesPerFile;
        const uint64_t count = std::min(framesPerFile, last + 1 - begin);
        written.push_back({{"file", outputs[i]},
                           {"firstFrame", begin},
                           {"lastFrame", begin + count - 1},
                           {"planes", state.planes},
                           {"fileBytes", state.fileBytes},
                           {"bigTiff", state.bigTiff != 0}});
        // With --json the per-file lines are left out, so that standard output holds the document
        // alone.
        if (options.json) continue;
        std::printf("Wrote %s: frames %llu to %llu, %llu planes, %llu bytes%s\n", outputs[i].c_str(),
                    static_cast<unsigned long long>(begin), static_cast<unsigned long long>(begin + count - 1),
                    static_cast<unsigned long long>(state.planes), static_cast<unsigned long long>(state.fileBytes),
                    state.bigTiff ? " (BigTIFF)" : "");
    }
    if (options.json) {
        printJson({{"command", "convert"},
                   {"series", seriesDocument(series)},
                   {"channels", names},
                   {"steps", layout.gatePositions},
                   {"files", written}});
        return exitSuccess;
    }
    // Shown only for a split stack, since the single-file case has no boundary to explain.
    if (writers.size() > 1) {
        std::printf("The stack is split into %zu files of at most %llu frames (%llu planes each at most): each is a "
                    "stack of its own\n",
                    writers.size(), static_cast<unsigned long long>(framesPerFile),
                    static_cast<unsigned long long>(options.planesPerFile));
    }
    if (!series.gaps.empty()) {
        std::printf("The series has %zu gap%s (files ended by a fault): the frames on either side follow one "
                    "another in the stack\n",
                    series.gaps.size(), series.gaps.size() == 1 ? "" : "s");
    }
    return exitSuccess;
}

}  // namespace orvane::tool

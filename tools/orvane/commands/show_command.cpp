// orvane show: the header of a raw or OME-TIFF file in words and one of its
// images: a heat map on a colour terminal, a plain summary elsewhere, a PNG
// picture on request, or one JSON document.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/commands/show_lifetimes.h"
#include "orvane/formats/flim_file.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/formats/heat_map.h"
#include "orvane/formats/image.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/formats/ome_tiff_file.h"
#include "orvane/formats/png_picture.h"
#include "orvane/formats/raw_file.h"
#include "orvane/formats/raw_series.h"
#include "orvane/commands/stream_report.h"

namespace orvane::tool {

namespace {

// The library's reader widens 8- and 16-bit pixels; a mean file stored as
// doubles it cannot read, so those are decoded here.
bool readDoubleImage(std::ifstream &file, const OrvaneRawHeader &header, std::vector<double> &values) {
    // A double takes eight bytes, so an image of 2048 pixels needs 16,384. The caller has already
    // refused a header with a pixel count of zero.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(header.pixelCount) * 8);
    // A stream whose fail bit is set does not seek, so the state is cleared before the move to the
    // first image of the first record.
    file.clear();
    file.seekg(static_cast<std::streamoff>(rawImageOffset(header, 1, 1)));
    if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    values.resize(header.pixelCount);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint64_t word = 0;
        // The file's bytes are little-endian. Starting at the last one and shifting puts the word
        // together the same way on any host: 00 00 00 00 00 00 F0 3F becomes 0x3FF0000000000000,
        // which memcpy then takes over bit for bit as 1.0.
        for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        std::memcpy(&values[i], &word, sizeof word);
    }
    return true;
}

// Declared ahead because showCorrelation, which comes before the definition, builds its "file"
// member with it.
nlohmann::json fileDocument(const std::string &path, const char *format, uint64_t fileBytes);

// A correlation file: its curves in summary and the most correlated pixel's curve.
int showCorrelation(const ShowOptions &options) {
    std::string error;
    const std::optional<CorrelationCurves> curves = readCorrelationFile(options.file, error);
    if (!curves) {
        std::fprintf(stderr, "orvane show: %s\n", error.c_str());
        return exitFailure;
    }
    const uint32_t pixel = mostCorrelatedPixel(*curves);
    if (options.json) {
        std::error_code sizeError;
        // The overload with an error code does not throw when the size cannot be read. Its return
        // value is then meaningless, so the document gets 0 bytes instead.
        const uint64_t fileBytes = std::filesystem::file_size(options.file, sizeError);
        printJson({{"command", "show"},
                   {"file", fileDocument(options.file, "correlation", sizeError ? 0 : fileBytes)},
                   {"correlation", correlationDocument(*curves, pixel)}});
        return exitSuccess;
    }
    std::printf("File:          %s (correlation curves)\n", options.file.c_str());
    // The pixel index runs along the rows, so division gives the row and the remainder the column,
    // both counted from 0, unlike frames and counters.
    std::printf("Most correlated pixel: %u (row %u, column %u)\n", pixel, pixel / ORVANE_COLUMNS, pixel % ORVANE_COLUMNS);
    std::fputs(describeCorrelation(*curves, pixel, 40).c_str(), stdout);
    return exitSuccess;
}

// For a request that does not suit the file, such as a frame or counter it does not hold. The exit
// status differs from that of fileFailure, so a script can tell a wrong option from a bad file.
int usageFailure(const std::string &message) {
    std::fprintf(stderr, "orvane show: %s\n", message.c_str());
    return exitUsage;
}

// For files that cannot be opened, read or written, and for contents that cannot be shown. Like
// usageFailure it returns the status, so a caller can report and leave in one statement.
int fileFailure(const std::string &message) {
    std::fprintf(stderr, "orvane show: %s\n", message.c_str());
    return exitFailure;
}

// The image chosen from a file, with what to call it.
struct ShownImage {
    // Filled by readRawFile or readOmeTiffFile, and only complete when they return exitSuccess;
    // runShow uses it for the map, the summary and the picture without caring which format it came
    // from.
    Image image;
    uint32_t frame = 1;
    uint16_t counter = 1;
    const char *unit = "counts";
    bool flim = false;  // an OME-TIFF file of a gate scan
};

// What every image file says of itself, under the same names for raw and
// OME-TIFF files (null where a file does not tell).
nlohmann::json fileDocument(const std::string &path, const char *format, uint64_t fileBytes) {
    return {{"path", path}, {"format", format}, {"fileBytes", fileBytes}};
}

// Adds to the path, format and size that fileDocument has already put under "file", and sets
// "raw". The members under "file" match those of omeTiffDocument, so a reader of the JSON need not
// know the format; a change to one set belongs in the other too.
void rawHeaderDocument(const OrvaneRawHeader &header, uint64_t fileSize, nlohmann::json &document) {
    nlohmann::json coarse = nlohmann::json::array();
    // An absent gate is stored as null instead of being left out, so the array keeps three entries
    // and the position in it still tells which gate is meant.
    for (std::size_t g = 0; g < 3; ++g) {
        coarse.push_back(header.coarseGatePresent[g] == 1
                             ? nlohmann::json{{"start", header.coarseGateStart[g]}, {"stop", header.coarseGateStop[g]}}
                             : nlohmann::json());
    }
    // A FLIM file's records are its gate positions, one image each.
    const bool flim = header.flimPresent != 0 && header.flimSteps > 0;
    // Records and frames differ for a gate scan. With 250 steps and 500 stored records this gives
    // 250 images per frame and 2 frames, and the integer division leaves an incomplete last scan
    // uncounted. The flimSteps > 0 test above keeps the divisor from being zero.
    const uint32_t images = flim ? header.flimSteps : imagesPerRecord(header);
    const uint64_t frames = storedFrameRecords(header, fileSize) / (flim ? header.flimSteps : 1u);
    nlohmann::json &file = document["file"];
    file.update({
        {"imageWidth", header.columns},
        {"imageHeight", header.rows},
        {"pixelsPerImage", header.pixelCount},
        {"bitsPerPixel", header.bitsPerPixel},
        {"signedData", header.signedData != 0},
        {"floatingPoint", header.bitsPerPixel == 64},
        {"frames", frames},
        {"imagesPerFrame", images},
        {"counters", flim ? 1u : images},
        {"steps", flim ? header.flimSteps : 0u},
        {"counter", header.averaged ? nlohmann::json(header.averagedCounter) : nlohmann::json(nullptr)},
        {"integrationCycles", header.integrationCycles},
        {"summedFrames", header.summedFrames},
        {"averaged", header.averaged != 0},
        {"averagedFrames", header.averaged ? nlohmann::json(header.averagedFrames) : nlohmann::json(nullptr)},
        {"acquisitionDate", std::string(header.timestamp)},
        {"boardSerial", std::string(header.boardSerial)},
    });
    // The firmware number is stored in hundredths and the revision as an offset from 'A': 215 with
    // revision 1 is passed on as 2.15 and 'B'.
    document["raw"] = {
        {"deviceId", std::string(header.deviceId)},
        {"firmware", versionText(header.firmwareVersion / 100.0, static_cast<char>('A' + header.firmwareRevision))},
        {"frameRecords", header.frameRecords},
        {"storedFrameRecords", storedFrameRecords(header, fileSize)},
        {"deadTimeCorrection", header.deadTimeCorrection != 0},
        {"gateDutyCyclePercent", std::to_array(header.gateDutyCyclePercent)},
        {"holdOff", header.holdOff},
        {"backgroundSubtraction", header.backgroundSubtraction != 0},
        {"syncInFrames", header.syncInFrames},
        {"flimStepBins", header.flimStepShift},
        {"flimFrameLengthCycles", header.flimFrameLength},
        {"coarseGateCycles", coarse},
    };
    // Present but null, as "raw" is for an OME-TIFF file, so both keys exist whatever the format.
    document["omeTiff"] = nullptr;
}

// A whole number among the camera settings the document records, or null.
nlohmann::json settingValue(const OmeTiffFile &file, std::string_view key, uint32_t divisor = 1) {
    // The value counts only if the whole text is a number that is not negative: "12" passes, while
    // "12 ns", an empty text and "-1" do not. After such a value the search goes on, so a later
    // entry with the same key can still answer.
    for (const auto &[name, value] : file.settings) {
        if (name != key) continue;
        char *end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // The division is a whole-number one. With the divisor 10 used for the integration time,
        // 10400 ns becomes 1040 cycles, the unit in which a raw header gives it.
        if (end != value.c_str() && *end == '\0' && number >= 0) return number / static_cast<long>(divisor);
    }
    return nullptr;
}

void omeTiffDocument(const OmeTiffFile &file, nlohmann::json &document) {
    nlohmann::json settings = nlohmann::json::object();
    // If a key occurs twice, the later value replaces the earlier one here, whereas settingValue
    // takes the first that is a valid number.
    for (const auto &[key, value] : file.settings) settings[key] = value;
    const nlohmann::json steps = settingValue(file, "FLIM steps");
    // A file without the FLIM setting counts as having one gate position, which leaves the frame
    // count below undivided.
    const uint32_t gatePositions = steps.is_number() ? steps.get<uint32_t>() : 1;
    const uint32_t channels = std::max<uint32_t>(file.sizeC, 1);
    // The planes come from the declared dimensions, or from the page count when sizeT is 0. With
    // sizeT 100 and 3 channels there are 300 planes, and dividing by the channels further down
    // gives 100 frames again.
    const uint32_t planes = file.sizeT != 0 ? file.sizeT * channels : file.pages;
    const nlohmann::json averagedFrames = settingValue(file, "Number of averaged frames");
    // The detector's serial number reads "device ID, vFIRMWARE, board serial".
    const std::string boardSerial = file.serialNumber.substr(file.serialNumber.rfind(", ") == std::string::npos
                                                                 ? 0
                                                                 : file.serialNumber.rfind(", ") + 2);
    // The members mirror those of rawHeaderDocument. What the file does not tell becomes null,
    // including the board serial when nothing follows the last separator.
    nlohmann::json &shown = document["file"];
    shown.update({
        {"imageWidth", file.width},
        {"imageHeight", file.height},
        {"pixelsPerImage", uint64_t{file.width} * file.height},
        {"bitsPerPixel", file.bitsPerSample},
        {"signedData", file.signedData},
        {"floatingPoint", file.floatingPoint},
        {"frames", planes / (gatePositions * channels)},
        {"imagesPerFrame", steps.is_number() ? gatePositions : channels},
        {"counters", channels},
        {"steps", steps.is_number() ? gatePositions : 0u},
        {"counter", channels == 1 ? nlohmann::json(file.counter) : nlohmann::json(nullptr)},
        {"integrationCycles", settingValue(file, "Hardware integration time (ns)", 10)},
        {"summedFrames", settingValue(file, "Summed frames")},
        {"averaged", averagedFrames.is_number()},
        {"averagedFrames", averagedFrames},
        {"acquisitionDate", file.acquisitionDate},
        {"boardSerial", boardSerial.empty() ? nlohmann::json(nullptr) : nlohmann::json(boardSerial)},
    });
    document["raw"] = nullptr;
    document["omeTiff"] = {
        {"pages", file.pages},
        {"name", file.imageName},
        {"detector", file.detector},
        {"pixelType", file.pixelType},
        {"sizeT", file.sizeT},
        {"sizeC", file.sizeC},
        {"timeIncrement", file.timeIncrement},
        {"settings", settings},
    };
}

// One file of a continuous run's series, as show counts its frames.
struct SeriesFile {
    // The name is kept as well as the count because readRawFile passes it to the library once it
    // has found the file that holds the wanted frame.
    std::string name;
    uint64_t frames = 0;
};

// The files of the series `first` begins and the complete frame records of
// each (by its header and size); a later file that cannot be read ends the list.
std::vector<SeriesFile> seriesOf(const std::string &first, const OrvaneRawHeader &header, uint64_t firstSize) {
    // The first file's header and size are already known, so it goes in without being read again;
    // the loop then starts at index 1 to leave it out.
    std::vector<SeriesFile> series{{first, storedFrameRecords(header, firstSize)}};
    const std::vector<std::string> names = seriesFiles(first);
    for (size_t i = 1; i < names.size(); ++i) {
        std::ifstream next(names[i], std::ios::binary);
        std::vector<uint8_t> start(rawDataOffset);
        next.read(reinterpret_cast<char *>(start.data()), static_cast<std::streamsize>(start.size()));
        // A file that could not be opened yields no bytes and ends the list here too. Stopping
        // matters: if a bad file were skipped, the frames of the files after it would move down
        // and --frame would pick the wrong ones.
        if (static_cast<size_t>(next.gcount()) < rawDataOffset || !hasRawSignature(start)) break;
        next.clear();
        next.seekg(0, std::ios::end);
        // The size comes from the end position and goes with this file's own header into the frame
        // count, so files of different length are each counted by what they really hold.
        const uint64_t size = static_cast<uint64_t>(next.tellg());
        const OrvaneRawHeader later = rawHeaderOf(start);
        series.push_back({names[i], storedFrameRecords(later, size)});
    }
    return series;
}

// Header of a raw file in words (or into the document) and the chosen image.
// The first file of a continuous run's series (BASE.orv with BASE2.orv, ...
// beside it) stands for the whole series: its frames are counted across the
// files, and --frame picks one of them.
int readRawFile(const ShowOptions &options, std::ifstream &file, const std::vector<uint8_t> &start,
                nlohmann::json &document, ShownImage &shown) {
    // runShow has cut the vector to the bytes actually read, so its size shows whether the header
    // is whole. This has to come before rawHeaderOf is given the bytes.
    if (start.size() < rawDataOffset) return fileFailure(options.file + " is cut short inside its header");
    file.clear();
    file.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(file.tellg());
    const OrvaneRawHeader header = rawHeaderOf(start);
    if (options.json) {
        document["file"] = fileDocument(options.file, "raw", fileSize);
        rawHeaderDocument(header, fileSize, document);
    } else {
        // The header is printed before the image is checked, so a file without a usable image
        // still has its header described. The flush keeps this text ahead of an error message on
        // standard error when both go to the same place.
        std::printf("File:          %s (%llu bytes)\n", options.file.c_str(), static_cast<unsigned long long>(fileSize));
        std::fputs(describeRawHeader(header, fileSize).c_str(), stdout);
        std::fflush(stdout);
    }
    // Both counts come from the file. Without this test a header of zeros would go on to the frame
    // arithmetic and the reading of an image with no pixels.
    if (header.pixelCount == 0 || imagesPerRecord(header) == 0) return fileFailure("the header describes no image");
    const std::vector<SeriesFile> series = seriesOf(options.file, header, fileSize);
    // This counts records, and in a FLIM file each gate position is one. For such a file --frame
    // therefore picks a gate position, while "frames" under "file" counts whole scans.
    uint64_t frames = 0;
    for (const SeriesFile &part : series) frames += part.frames;
    if (series.size() > 1) {
        if (options.json) {
            nlohmann::json files = nlohmann::json::array();
            for (const SeriesFile &part : series) files.push_back({{"file", part.name}, {"frames", part.frames}});
            document["series"] = {{"files", files}, {"frames", frames}};
        } else {
            std::printf("Series:        %zu files, %llu frames in all\n", series.size(),
                        static_cast<unsigned long long>(frames));
            // A running start turns the counts into ranges over the series: files of 1000 and 500
            // frames are listed as 1 to 1000 and 1001 to 1500.
            uint64_t first = 1;
            for (const SeriesFile &part : series) {
                std::printf("               %s: frames %llu to %llu\n", part.name.c_str(),
                            static_cast<unsigned long long>(first),
                            static_cast<unsigned long long>(first + part.frames - 1));
                first += part.frames;
            }
        }
    }
    // As a dataset: the frames whole across the files, gaps and notes left to convert and stats.
    std::string ignored;
    // A mean file is not opened as a series. If opening fails, the reason is dropped and the
    // "dataset" member keeps the null runShow gave it; the image can still be shown.
    if (const std::optional<RawSeries> dataset = header.averaged ? std::nullopt : openRawSeries(options.file, ignored)) {
        if (options.json) {
            document["dataset"] = seriesDocument(*dataset);
        } else {
            std::printf("Dataset:       %s\n", dataset->shapeText().c_str());
        }
    }
    // Tested only now so that the header and the list of files have been reported even for a file
    // with no complete frame.
    if (frames == 0) return fileFailure(options.file + " holds no complete frame");
    // A mean file holds one image, of the counter named in its header.
    const uint16_t counter = header.averaged ? 1 : options.counter.value_or(1);
    // The image index into a mean file is 1 whatever counter it came from, so a --counter that
    // disagrees with the header has to be refused here; the range test below would not notice it.
    if (header.averaged && options.counter && *options.counter != header.averagedCounter) {
        return usageFailure(options.file + " holds only the mean of counter " + std::to_string(header.averagedCounter));
    }
    // The limit is the total over the series, not the first file's count. The search for the right
    // file below relies on it, as it does not check the last file itself.
    if (options.frame > frames) {
        return usageFailure(options.file + " holds frames 1 to " + std::to_string(frames) + "; --frame " +
                            std::to_string(options.frame) + " is not among them");
    }
    if (counter > imagesPerRecord(header)) {
        return usageFailure(options.file + " has " + std::to_string(imagesPerRecord(header)) +
                            " counter(s); --counter " + std::to_string(counter) + " is not among them");
    }
    if (header.bitsPerPixel == 64) {
        std::vector<double> values;
        if (!readDoubleImage(file, header, values)) return fileFailure(options.file + " is cut short inside its image");
        shown.image = imageFromValues(values);
    } else {
        // The file of the series that holds the frame, and its place there.
        size_t part = 0;
        // Frames of earlier files are subtracted until the rest falls inside one. With files of
        // 1000 and 500 frames, frame 1200 becomes frame 200 of the second, while frame 1000 stays
        // in the first because the comparison is strict.
        uint64_t frame = options.frame;
        while (part + 1 < series.size() && frame > series[part].frames) frame -= series[part++].frames;
        const std::string &name = series[part].name;
        std::vector<uint16_t> pixels(header.pixelCount);
        // The library call takes a buffer for the header as well. Size, sign and bit depth below
        // still come from the first file's header, which stands for the series.
        std::vector<uint8_t> headerCopy(ORVANE_RAW_HEADER_BYTES);
        const int32_t status = OrvaneReadOrvaneFileFormatImage(name.c_str(), static_cast<uint32_t>(frame), counter,
                                                               pixels.data(), headerCopy.data());
        if (status != STATUS_OK) {
            explainFailure(status, "reading " + name, false);
            return exitFailure;
        }
        shown.image = imageFromCounts(pixels, header.signedData != 0, header.bitsPerPixel);
    }
    // The number reported is the one asked for, counted over the series, not the place inside the
    // file found above. For a mean file the counter is the one its header names, not the index 1
    // used for reading.
    shown.frame = options.frame;
    shown.counter = header.averaged ? header.averagedCounter : counter;
    shown.unit = header.averaged ? "mean counts" : "counts";
    return exitSuccess;
}

// The same for an OME-TIFF file: one page per frame (FLIM: per gate
// position); each counter is a file of its own, which says which it holds.
int readOmeTiffFile(const ShowOptions &options, nlohmann::json &document, ShownImage &shown) {
    std::string error;
    const std::optional<OmeTiffFile> file = readOmeTiff(options.file, error);
    if (!file) return fileFailure("cannot read " + options.file + ": " + error);
    if (options.json) {
        std::error_code sizeError;
        const uint64_t fileBytes = std::filesystem::file_size(options.file, sizeError);
        document["file"] = fileDocument(options.file, "ome-tiff", sizeError ? 0 : fileBytes);
        omeTiffDocument(*file, document);
    } else {
        std::printf("File:          %s\n", options.file.c_str());
        std::fputs(describeOmeTiff(*file).c_str(), stdout);
        std::fflush(stdout);
    }
    // The picture and the heat map are laid out for imageColumns pixels across, so another width
    // is refused after the description has been printed.
    if (file->width != imageColumns) {
        return fileFailure(options.file + " holds images " + std::to_string(file->width) +
                           " pixels wide, not the camera's 32");
    }
    // A stack of channels (snap --stack) holds, frame after frame, an image of
    // each counter: --frame counts frames and --counter picks the channel.
    const uint32_t channels = std::max<uint32_t>(file->sizeC, 1);
    // Three cases, in this order: a stack checks the counter against its channels and then the
    // frame; a single-channel file checks that the counter, if given, is its own; and only then
    // the frame against the pages.
    if (channels > 1) {
        const uint16_t counter = options.counter.value_or(1);
        if (counter > channels) {
            return usageFailure(options.file + " holds counters 1 to " + std::to_string(channels) + "; --counter " +
                                std::to_string(counter) + " is not among them");
        }
        // Only whole groups of channels count as frames: 301 pages with 3 channels give 100
        // frames, and the odd page cannot be picked.
        if (options.frame > file->pages / channels) {
            return usageFailure(options.file + " holds frames 1 to " + std::to_string(file->pages / channels) +
                                "; --frame " + std::to_string(options.frame) + " is not among them");
        }
    } else if (options.counter && *options.counter != file->counter) {
        return usageFailure(options.file + " holds only counter " + std::to_string(file->counter) +
                            " (an OME-TIFF file holds one counter: the others are the files BASE, BASE2, BASE3)");
    } else if (options.frame > file->pages) {
        return usageFailure(options.file + " holds pages 1 to " + std::to_string(file->pages) + "; --frame " +
                            std::to_string(options.frame) + " is not among them");
    }
    const uint16_t counter = channels > 1 ? options.counter.value_or(1) : file->counter;
    // Pages count from 1 and the counters of a frame lie next to each other. With 3 channels,
    // frame 2 and counter 1 give (2 - 1) * 3 + 1 = page 4, and counter 3 gives page 6.
    const uint32_t page = channels > 1 ? (options.frame - 1) * channels + counter : options.frame;
    std::vector<double> values;
    if (!readOmeTiffPage(options.file, page, values, error)) {
        return fileFailure("cannot read " + options.file + ": " + error);
    }
    shown.image = imageFromValues(values);
    shown.frame = options.frame;
    shown.counter = counter;
    shown.unit = file->floatingPoint ? "mean counts" : "counts";
    shown.flim = isFlimOmeTiff(*file);
    return exitSuccess;
}

// The pixels that took part are counted apart from the image size, because the mean must be
// divided by the number of values really added.
struct Summary {
    uint64_t pixels = 0;
    double total = 0;
};

Summary summarise(const Image &image) {
    Summary summary;
    for (const double value : image.values) {
        // One NaN added to the total would make the total and the mean NaN, so such pixels are
        // left out of both sum and count.
        if (std::isnan(value)) continue;
        ++summary.pixels;
        summary.total += value;
    }
    return summary;
}

}  // namespace

// Works in a fixed order: output files are checked, the start of the input decides the format, one
// reader fills document and shown, then the image is summarised, drawn and written, and the
// lifetimes come last. The readers print their header text themselves unless JSON is asked for, in
// which case the members are collected in document.
int runShow(const ShowOptions &options) {
    // Tested before the input is opened, so an output that cannot be written is reported before
    // any reading or fitting is done.
    if (options.pngFile) {
        if (const std::string problem = checkOutputFiles({*options.pngFile}, options.overwrite); !problem.empty()) {
            return fileFailure(problem);
        }
    }
    if (const std::string problem = lifetimeOutputProblem(options); !problem.empty()) return fileFailure(problem);
    std::ifstream file(options.file, std::ios::binary);
    if (!file) return fileFailure("cannot open " + options.file + ": " + std::generic_category().message(errno));
    std::vector<uint8_t> start(rawDataOffset);
    file.read(reinterpret_cast<char *>(start.data()), static_cast<std::streamsize>(start.size()));
    // Cut to what was read, so that the format tests below see the true length; a short file would
    // otherwise look as if it went on with zeros.
    start.resize(static_cast<std::size_t>(file.gcount()));
    // Reading a file shorter than the header block sets the end and fail bits, and the seek to the
    // end would then fail and give no size.
    file.clear();
    file.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    // Asked first, because a correlation file has neither an image nor a header the code below
    // could use. The min keeps first() within the span for a file shorter than the correlation
    // header.
    if (looksLikeCorrelationFile(std::span(start).first(std::min(start.size(), correlationHeaderSize)), size)) {
        return showCorrelation(options);
    }

    // These members start as null and are replaced only when there is something to say, so a
    // reader of the JSON finds the keys in any image document.
    nlohmann::json document = {
        {"command", "show"}, {"series", nullptr}, {"dataset", nullptr}, {"png", nullptr}, {"lifetime", nullptr}};
    ShownImage shown;
    int result = exitSuccess;
    // Empty for a file without a gate scan; otherwise it also tells showFlimLifetimes which format
    // to read.
    std::optional<FlimFileKind> flim;
    if (start.size() >= rawSignatureSize && hasRawSignature(start)) {
        result = readRawFile(options, file, start, document, shown);
        if (rawHeaderOf(start).flimPresent != 0) flim = FlimFileKind::raw;
    } else if (hasTiffSignature(start)) {
        result = readOmeTiffFile(options, document, shown);
        if (shown.flim) flim = FlimFileKind::omeTiff;
    } else {
        return fileFailure(options.file +
                           " is not a raw image file of this camera (.orv, .orvf), an OME-TIFF file or a correlation "
                           "file");
    }
    if (result != exitSuccess) return result;
    // Whether the file is a gate scan is known only after it has been read, so options that need
    // one are refused here and not with the other checks at the top.
    if (options.lifetimeAsked && !flim) {
        return usageFailure("--out, --bin, --min-counts, --reference, --roi, --gate-start and --threads are for a "
                            "FLIM file; " + options.file + " holds no gate scan");
    }

    // One range serves the heat map, the colour bar, the JSON and the picture, so the same count
    // has the same place on the scale in each of them.
    const ValueRange range = valueRange(shown.image);
    const Summary summary = summarise(shown.image);
    // An image with no valid pixel gets a mean of 0 instead of a division by zero.
    const double mean = summary.pixels > 0 ? summary.total / static_cast<double>(summary.pixels) : 0.0;
    if (options.json) {
        document["image"] = {{"frame", shown.frame}, {"counter", shown.counter}, {"pixels", summary.pixels},
                             {"minimum", range.low}, {"maximum", range.high}, {"mean", mean},
                             {"total", summary.total}};
    } else if (options.printMap && colourWantedOnStdout(options.colour)) {
        std::printf("\nFrame %u, counter %u:\n", shown.frame, shown.counter);
        std::fputs(renderHeatMap(shown.image, range).c_str(), stdout);
        std::fputs(renderColourBar(range, imageColumns, shown.unit).c_str(), stdout);
    } else if (options.printMap) {
        std::printf("\nFrame %u, counter %u: %llu pixels, smallest %s, largest %s, mean %s, total %s %s\n",
                    shown.frame, shown.counter, static_cast<unsigned long long>(summary.pixels),
                    formatValue(range.low).c_str(), formatValue(range.high).c_str(), formatValue(mean).c_str(),
                    formatValue(summary.total).c_str(), shown.unit);
    }
    if (options.pngFile) {
        // The size is checked before the picture is rendered, and a refusal counts as a usage
        // error because the scale is the user's choice.
        const std::string tooLarge = pictureSizeProblem(shown.image, range, options.pngScale);
        if (!tooLarge.empty()) return usageFailure(tooLarge);
        const RgbRaster picture = renderPicture(shown.image, range, options.pngScale);
        std::string error;
        if (!writePng(*options.pngFile, picture, error)) {
            return fileFailure("cannot write " + *options.pngFile + ": " + error);
        }
        if (options.json) {
            document["png"] = {{"file", *options.pngFile}, {"width", picture.width}, {"height", picture.height}};
        } else {
            std::printf("Wrote %s (%u pixels wide, %u high)\n", options.pngFile->c_str(), picture.width,
                        picture.height);
        }
    }
    // Comes after the image output, so a failed analysis leaves the map and the PNG already made.
    // The document is passed along for the lifetime results.
    if (flim) {
        if (const int status = showFlimLifetimes(options, *flim, document); status != exitSuccess) return status;
    }
    // Printed once, at the very end: the failure returns above leave before it, so a run that
    // fails there does not print the collected document.
    if (options.json) printJson(document);
    return exitSuccess;
}

}  // namespace orvane::tool

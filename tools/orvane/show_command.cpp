// orvane show: a raw file's header in words and one of its images.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera_session.h"
#include "commands.h"
#include "correlation_file.h"
#include "heat_map.h"
#include "image.h"
#include "png_picture.h"
#include "raw_header.h"

namespace orvane::tool {

namespace {

// The library's reader widens 8- and 16-bit pixels; a mean file stored as
// doubles it cannot read, so those are decoded here.
bool readDoubleImage(std::ifstream &file, const RawHeader &header, std::vector<double> &values) {
    // Eight bytes per pixel: this path is taken only for files of 64 bits per pixel.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(header.pixelCount) * 8);
    // seekg does nothing on a stream whose failbit is set, so any state left by an earlier read is
    // dropped first.
    file.clear();
    file.seekg(static_cast<std::streamoff>(rawImageOffset(header, 1, 1)));
    if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    values.resize(header.pixelCount);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint64_t word = 0;
        // The file stores each double low byte first. Starting at byte 7 and shifting left
        // rebuilds the word on a host of any byte order: bytes 00 00 00 00 00 00 F0 3F give
        // 0x3FF0000000000000, which is 1.0.
        for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        // memcpy moves the bit pattern into the double; a plain assignment would convert the
        // integer's value instead.
        std::memcpy(&values[i], &word, sizeof word);
    }
    return true;
}

// A correlation file: its curves in summary and the most correlated pixel's curve.
int showCorrelation(const ShowOptions &options) {
    std::string error;
    const std::optional<CorrelationCurves> curves = readCorrelationFile(options.file, error);
    if (!curves) {
        std::fprintf(stderr, "orvane show: %s\n", error.c_str());
        return exitFailure;
    }
    std::printf("File:          %s (correlation curves)\n", options.file.c_str());
    const uint32_t pixel = mostCorrelatedPixel(*curves);
    // Pixels are numbered row by row, 32 to a row: pixel 100 is row 3, column 4, both counted from
    // 0.
    std::printf("Most correlated pixel: %u (row %u, column %u)\n", pixel, pixel / 32, pixel % 32);
    std::fputs(describeCorrelation(*curves, pixel, 40).c_str(), stdout);
    return exitSuccess;
}

// For requests the file cannot satisfy (a frame or counter it lacks). Trouble with the file itself
// returns exitFailure instead, so scripts can tell the two apart.
int usageFailure(const std::string &message) {
    std::fprintf(stderr, "orvane show: %s\n", message.c_str());
    return exitUsage;
}

}  // namespace

// Identifies the file from its first bytes, prints the header, checks the requested frame and
// counter against it, and only then reads pixels. Each output after that is optional, so without a
// map or PNG the image is still read and a damaged one still reported.
int runShow(const ShowOptions &options) {
    std::ifstream file(options.file, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "orvane show: cannot open %s: %s\n", options.file.c_str(), std::strerror(errno));
        return exitFailure;
    }
    // The buffer keeps its full length, zero-filled, when the file is shorter; `got` is what tells
    // real bytes from padding.
    std::vector<uint8_t> start(rawDataOffset);
    file.read(reinterpret_cast<char *>(start.data()), static_cast<std::streamsize>(start.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    // A short read leaves eofbit and failbit set; without the clear, tellg would return -1 and the
    // size would become a huge unsigned number.
    file.clear();
    file.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(file.tellg());
    // Tested before the raw signature, since a file without that signature is rejected below. The
    // span is cut to the bytes really read, so padding is never taken for header content.
    if (looksLikeCorrelationFile(std::span(start).first(std::min(got, correlationHeaderSize)), size)) {
        return showCorrelation(options);
    }
    if (got < rawSignatureSize || !hasRawSignature(start)) {
        std::fprintf(stderr, "orvane show: %s is not a raw image file of this camera (.orv, .orvf)\n",
                     options.file.c_str());
        return exitFailure;
    }
    // The signature matched, so this is a raw file that ends early; decoding on would read padding
    // as header fields.
    if (got < rawDataOffset) {
        std::fprintf(stderr, "orvane show: %s is cut short inside its header\n", options.file.c_str());
        return exitFailure;
    }
    file.clear();
    file.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(file.tellg());
    const RawHeader header = decodeRawHeader(std::span(start).subspan<rawSignatureSize, rawHeaderSize>());
    std::printf("File:          %s (%llu bytes)\n", options.file.c_str(), static_cast<unsigned long long>(fileSize));
    std::fputs(describeRawHeader(header, fileSize).c_str(), stdout);
    // Pushes the description out before any message on stderr, so the two stay in order when both
    // go to one place.
    std::fflush(stdout);

    // Checked after the description is printed, so the user still sees what such a header says.
    if (header.pixelCount == 0 || header.imagesPerRecord() == 0) {
        std::fprintf(stderr, "orvane show: the header describes no image\n");
        return exitFailure;
    }
    const uint64_t frames = header.storedFrameRecords(fileSize);
    if (frames == 0) {
        std::fprintf(stderr, "orvane show: %s holds no complete frame\n", options.file.c_str());
        return exitFailure;
    }
    // A mean file holds one image, of the counter named in its header.
    const uint16_t counter = header.averaged ? 1 : options.counter;
    // With a mean of counter 3, --counter 1 and --counter 3 are both accepted and show the same
    // image, while --counter 2 is refused.
    if (header.averaged && options.counter != 1 && options.counter != header.averagedCounter) {
        return usageFailure(options.file + " holds only the mean of counter " + std::to_string(header.averagedCounter));
    }
    if (options.frame > frames) {
        return usageFailure(options.file + " holds frames 1 to " + std::to_string(frames) + "; --frame " +
                            std::to_string(options.frame) + " is not among them");
    }
    // Uses the mapped counter, which is 1 for a mean file whatever its header names.
    if (counter > header.imagesPerRecord()) {
        return usageFailure(options.file + " has " + std::to_string(header.imagesPerRecord()) + " counter(s); --counter " +
                            std::to_string(counter) + " is not among them");
    }

    Image image;
    if (header.bitsPerPixel == 64) {
        std::vector<double> values;
        if (!readDoubleImage(file, header, values)) {
            std::fprintf(stderr, "orvane show: %s is cut short inside its image\n", options.file.c_str());
            return exitFailure;
        }
        image = imageFromValues(values);
    } else {
        // 16-bit elements serve 8-bit files too, because the library widens their pixels.
        std::vector<uint16_t> pixels(header.pixelCount);
        std::vector<uint8_t> headerCopy(rawHeaderSize);
        const int32_t status = OrvaneReadOrvaneFileFormatImage(options.file.c_str(), options.frame, counter,
                                                               pixels.data(), headerCopy.data());
        if (status != STATUS_OK) {
            explainFailure(status, "reading " + options.file, false);
            return exitFailure;
        }
        image = imageFromCounts(pixels, header.signedData != 0, header.bitsPerPixel);
    }

    // One range serves the map, its colour bar and the PNG, so a colour stands for the same value
    // in all three.
    const ValueRange range = valueRange(image);
    if (options.printMap) {
        std::printf("\nFrame %u, counter %u:\n", options.frame, header.averaged ? header.averagedCounter : counter);
        std::fputs(renderHeatMap(image, range).c_str(), stdout);
        std::fputs(renderColourBar(range, imageColumns, header.averaged ? "mean counts" : "counts").c_str(), stdout);
    }
    if (options.pngFile) {
        const RgbRaster picture = renderPicture(image, range, options.pngScale);
        std::string error;
        if (!writePng(*options.pngFile, picture, error)) {
            std::fprintf(stderr, "orvane show: cannot write %s: %s\n", options.pngFile->c_str(), error.c_str());
            return exitFailure;
        }
        std::printf("Wrote %s (%u x %u pixels)\n", options.pngFile->c_str(), picture.width, picture.height);
    }
    return exitSuccess;
}

}  // namespace orvane::tool

/*
 * Averages the images of a raw or TIFF file pixel by pixel into one 16-bit background image. The
 * file name's extension picks the reader; both readers check that the images fit the requested
 * pixel count, add every image into a table of doubles and hand that table to the same rounding
 * step. The image count has to be set before that step, since it is the divisor. On failure the
 * result carries an error text and its pixels stay empty.
 */
#include "orvane/formats/background_image.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "orvane/formats/raw_file.h"

namespace orvane::tool {
namespace {

constexpr uint32_t kImageWidth = 32;

bool endsWith(const std::string &text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Rounds the sums to whole counts (half up), at most 65535.
void finish(BackgroundImage &result, const std::vector<double> &sums) {
    // Callers arrive with at least one image, so the division below has a nonzero divisor. Two
    // images that sum to 5 give 2.5, which rounds to 3.
    result.pixels.resize(sums.size());
    for (size_t p = 0; p < sums.size(); ++p) {
        const double mean = std::floor(sums[p] / result.images + 0.5);
        result.pixels[p] = static_cast<uint16_t>(std::min(mean, 65535.0));
    }
}

// One little-endian sample of a raw file.
double sampleAt(const uint8_t *data, uint32_t bytes, size_t index) {
    // Samples are 1 or 2 bytes wide; any other width is read as an 8-byte double.
    if (bytes == 1) return data[index];
    if (bytes == 2) return data[2 * index] | data[2 * index + 1] << 8;
    uint64_t bits = 0;
    // Starting at the highest byte builds the same word on any host, whatever its own byte order.
    for (int b = 7; b >= 0; --b) bits = bits << 8 | data[8 * index + b];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Takes the same three widths as sampleAt but keeps the bytes in host order. The memcpy avoids
// reading a wider type through a byte pointer.
double nativeSampleAt(const uint8_t *data, uint32_t bytes, size_t index) {
    if (bytes == 1) return data[index];
    if (bytes == 2) {
        uint16_t value = 0;
        std::memcpy(&value, data + 2 * index, sizeof value);
        return value;
    }
    double value = 0;
    std::memcpy(&value, data + 8 * index, sizeof value);
    return value;
}

BackgroundImage readRaw(const std::string &path, uint32_t pixelCount) {
    BackgroundImage result;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and do not set its end-of-file flag, so a
    // file that failed to open is caught here. An empty file passes on to the size check below.
    if (!file.eof() && !file) {
        result.error = "cannot read " + path;
        return result;
    }
    // The size is tested first, so that the signature and the header are looked for only in a file
    // long enough to hold them.
    if (bytes.size() < rawDataOffset || !hasRawSignature(bytes)) {
        result.error = path + " is not a raw image file of the camera";
        return result;
    }
    const OrvaneRawHeader header = rawHeaderOf(bytes);
    // The pixel count must match exactly here, whereas readTiff also accepts pages with more
    // pixels than asked for.
    if (header.pixelCount != pixelCount) {
        result.error = path + " holds images of " + std::to_string(header.pixelCount) + " pixels, the snap " +
                       std::to_string(pixelCount);
        return result;
    }
    const uint64_t frames = storedFrameRecords(header, bytes.size());
    // Stopping here also keeps finish from dividing by zero.
    if (frames == 0) {
        result.error = path + " holds no complete image";
        return result;
    }
    std::vector<double> sums(pixelCount, 0.0);
    for (uint32_t frame = 1; frame <= frames; ++frame) {
        const uint8_t *image = bytes.data() + rawImageOffset(header, frame, 1);
        for (uint32_t p = 0; p < pixelCount; ++p) sums[p] += sampleAt(image, bytesPerPixel(header), p);
    }
    result.images = static_cast<uint32_t>(frames);
    finish(result, sums);
    return result;
}

// Lets the unique_ptr close the file on each early return of readTiff.
struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

BackgroundImage readTiff(const std::string &path, uint32_t pixelCount) {
    BackgroundImage result;
    // The handlers belong to the whole library, not to this one file: libtiff prints nothing from
    // here on, and failures are told through the result's error.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) {
        result.error = "cannot read " + path + " as a TIFF file";
        return result;
    }
    std::vector<double> sums(pixelCount, 0.0);
    // TIFFOpen has already loaded the first page, so the loop handles a page before it asks for
    // the next one.
    do {
        uint32_t width = 0, rows = 0;
        uint16_t bits = 0, samples = 1;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &rows);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        // Checked for each page, as pages of one file may differ. The accepted bit depths are the
        // widths nativeSampleAt can read, and a page with extra rows contributes its first
        // pixelCount pixels.
        if (width != kImageWidth || samples != 1 || (bits != 8 && bits != 16 && bits != 64) ||
            static_cast<uint64_t>(rows) * width < pixelCount) {
            result.error = path + " does not hold camera images of " + std::to_string(pixelCount) + " pixels";
            return result;
        }
        const uint32_t bytes = bits / 8u;
        std::vector<uint8_t> page(static_cast<size_t>(width) * rows * bytes);
        for (uint32_t row = 0; row < rows; ++row) {
            if (TIFFReadScanline(tiff.get(), page.data() + static_cast<size_t>(row) * width * bytes, row) < 0) {
                result.error = "cannot read page " + std::to_string(result.images + 1) + " of " + path;
                return result;
            }
        }
        // libtiff hands the samples over in the host's byte order.
        for (uint32_t p = 0; p < pixelCount; ++p) sums[p] += nativeSampleAt(page.data(), bytes, p);
        // Counted after the page was added, which is why the read error above names page images +
        // 1.
        ++result.images;
    } while (TIFFReadDirectory(tiff.get()));
    finish(result, sums);
    return result;
}

}  // namespace

BackgroundImage readBackgroundImage(const std::string &path, uint32_t pixelCount) {
    // The comparison is case sensitive: a name ending in .TIF goes to the raw reader.
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return readTiff(path, pixelCount);
    return readRaw(path, pixelCount);
}

}  // namespace orvane::tool

/*
 * Opens a TIFF file through libtiff and either summarises it or hands out its pixels as doubles.
 * readOmeTiff takes the size and sample type from the first directory and, when that directory has
 * an image description, lets readDocument and readModulo fill the rest of OmeTiffFile from its
 * XML; describeOmeTiff turns the struct into text. Both page readers go through readCurrentPage,
 * which reads whichever directory the handle stands at, so they must position the handle first.
 * Each reader opens the path anew through openTiff and closes it on return; they share only the
 * last libtiff error, kept per thread.
 */
#include "orvane/formats/ome_tiff_file.h"

#include <mxml.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvane::tool {

namespace {

// libtiff reports through handlers; the last error becomes the tool's
// message instead of a line of libtiff's own on standard error.
thread_local std::string lastTiffError;

// Text beyond 511 characters is cut, and a later error replaces an earlier one, so callers see the
// last thing libtiff reported.
void keepError(const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = text;
}

void ignoreWarning(const char *, const char *, va_list) {}

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Returns an empty handle and fills `error` on failure; on success `error` is left alone. The
// handlers are installed for the whole process, but the text they keep belongs to the calling
// thread. Clearing it first stops an error from a previous file being reported for this one.
TiffHandle openTiff(const std::string &path, std::string &error) {
    TIFFSetErrorHandler(keepError);
    TIFFSetWarningHandler(ignoreWarning);
    lastTiffError.clear();
    TiffHandle tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) error = lastTiffError.empty() ? "libtiff cannot open it" : lastTiffError;
    return tiff;
}

// Deleting the root frees the whole tree, so every node pointer found in it is valid only while
// the owning pointer lives.
struct XmlDeleter {
    void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};

// A null node and a missing attribute both give an empty string, so callers can pass the result of
// a failed search straight in.
std::string attribute(mxml_node_t *node, const char *name) {
    const char *value = node != nullptr ? mxmlElementGetAttr(node, name) : nullptr;
    return value != nullptr ? value : "";
}

// Unlike decimal, this accepts digits followed by other text: "3 x" gives 3. Empty or unreadable
// text gives 0, which the struct uses for "not stated".
uint32_t number(const std::string &text) {
    try {
        return text.empty() ? 0 : static_cast<uint32_t>(std::stoul(text));
    } catch (...) {
        return 0;
    }
}

// The search starts after `top` and stays below it, so `top` itself is not matched. The loops over
// repeated elements rely on the same rule: they pass the last match as the starting node to get
// the next one.
mxml_node_t *element(mxml_node_t *top, const char *name) {
    return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}

// The text inside an element (opaque text nodes keep their spaces).
std::string innerText(mxml_node_t *node) {
    std::string text;
    for (mxml_node_t *child = node != nullptr ? mxmlGetFirstChild(node) : nullptr; child != nullptr;
         child = mxmlGetNextSibling(child)) {
        if (const char *part = mxmlGetOpaque(child)) text += part;
    }
    return text;
}

// A number of an attribute, or nothing.
std::optional<double> decimal(const std::string &text) {
    try {
        // stod stops at the first character it cannot use, so the whole text must be consumed:
        // "12.5" is accepted, "12.5 ps" is not. Empty text makes stod throw and ends in the same
        // empty result, as do "inf" and "nan" through isfinite.
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value)) return value;
    } catch (...) {
    }
    return std::nullopt;
}

// The steps of the Modulo annotation: its Labels, or Start to End by Step
// (at most as many as a stack may have gate positions).
void readModulo(mxml_node_t *root, OmeTiffFile &file) {
    mxml_node_t *modulo = element(root, "ModuloAlongT");
    if (modulo == nullptr) return;
    file.moduloType = attribute(modulo, "Type");
    file.moduloUnit = attribute(modulo, "Unit");
    constexpr std::size_t mostSteps = 4096;
    // Labels take precedence over the range attributes. Labels past the 4096th are not read.
    for (mxml_node_t *label = mxmlFindElement(modulo, modulo, "Label", nullptr, nullptr, MXML_DESCEND);
         label != nullptr && file.moduloValues.size() < mostSteps;
         label = mxmlFindElement(label, modulo, "Label", nullptr, nullptr, MXML_DESCEND)) {
        const std::optional<double> value = decimal(innerText(label));
        // One label that is not a number discards all the values, since a gap would shift the
        // later steps against their images. The type and unit read above stay set.
        if (!value) {
            file.moduloValues.clear();
            return;
        }
        file.moduloValues.push_back(*value);
    }
    if (!file.moduloValues.empty()) return;
    const std::optional<double> start = decimal(attribute(modulo, "Start"));
    const std::optional<double> end = decimal(attribute(modulo, "End"));
    const double step = decimal(attribute(modulo, "Step")).value_or(1);
    // A missing or unreadable Step has already become 1; a missing Start or End, a step of zero or
    // less, or a reversed range leaves the values empty.
    if (!start || !end || !(step > 0) || *end < *start) return;
    // Both ends count, and adding 0.5 before floor rounds to the nearest whole step. From 0 to 0.3
    // by 0.1 the division gives slightly under 3; rounding makes it 3, plus 1 is 4 values: 0, 0.1,
    // 0.2 and 0.3.
    const double count = std::floor((*end - *start) / step + 0.5) + 1;
    // Compared as a double before the cast below, because a huge range with a tiny step could
    // exceed what size_t holds.
    if (count > static_cast<double>(mostSteps)) return;
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
        file.moduloValues.push_back(*start + static_cast<double>(k) * step);
    }
}

void readDocument(const char *description, OmeTiffFile &file) {
    // The opaque callback loads text as whole strings instead of splitting it into words, which
    // innerText depends on.
    const std::unique_ptr<mxml_node_t, XmlDeleter> tree(mxmlLoadString(nullptr, description, MXML_OPAQUE_CALLBACK));
    if (!tree) return;
    mxml_node_t *root = tree.get();
    mxml_node_t *pixels = element(root, "ome:Pixels");
    // Without a Pixels element the XML is not treated as a document: hasDocument stays false and
    // the other fields keep their defaults.
    if (pixels == nullptr) return;
    file.hasDocument = true;
    file.imageName = attribute(element(root, "ome:Image"), "Name");
    file.acquisitionDate = innerText(element(root, "ome:AcquisitionDate"));
    mxml_node_t *detector = element(root, "ome:Detector");
    file.detector = attribute(detector, "Model");
    file.serialNumber = attribute(detector, "SerialNumber");
    if (!file.serialNumber.empty()) file.detector += ", " + file.serialNumber;
    file.pixelType = attribute(pixels, "Type");
    file.sizeT = number(attribute(pixels, "SizeT"));
    file.sizeC = number(attribute(pixels, "SizeC"));
    if (const std::string increment = attribute(pixels, "TimeIncrement"); !increment.empty()) {
        file.timeIncrement = increment + " " + attribute(pixels, "TimeIncrementUnit");
    }
    for (mxml_node_t *entry = element(root, "ome:M"); entry != nullptr;
         entry = mxmlFindElement(entry, root, "ome:M", nullptr, nullptr, MXML_DESCEND)) {
        file.settings.emplace_back(attribute(entry, "K"), innerText(entry));
        // The counter of the file (BASE2 holds counter 2), among the camera settings.
        if (file.settings.back().first == "Counter#") {
            // Only 1 to 3 is accepted; anything else, including the 0 from unreadable text, leaves
            // the counter as it was, 1 by default.
            const uint32_t counter = number(file.settings.back().second);
            if (counter >= 1 && counter <= 3) file.counter = static_cast<uint16_t>(counter);
        }
    }
    readModulo(root, file);
}

// Copying the bytes avoids reading through a pointer that may not be aligned for T, as the line
// buffer is only an array of bytes.
template <class T>
T valueAt(const uint8_t *bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);  // the host reads its own TIFF byte order through libtiff
    return value;
}

// `floating` matters only for 32 bits, where it wins over `isSigned`; 64 bits are read as a
// double. A double represents every 8, 16 and 32 bit integer exactly, so the conversion loses
// nothing.
double sampleAt(const uint8_t *bytes, uint32_t bits, bool floating, bool isSigned) {
    switch (bits) {
        case 8: return isSigned ? static_cast<double>(valueAt<int8_t>(bytes)) : bytes[0];
        case 16: return isSigned ? static_cast<double>(valueAt<int16_t>(bytes)) : valueAt<uint16_t>(bytes);
        case 32: return floating ? static_cast<double>(valueAt<float>(bytes))
                                 : isSigned ? static_cast<double>(valueAt<int32_t>(bytes)) : valueAt<uint32_t>(bytes);
        default: return valueAt<double>(bytes);
    }
}

}  // namespace

// The size is tested first so that the indexing stays in range. Big-endian files, which start with
// "MM", and BigTIFF files, whose number is 43 instead of 42, return false.
bool hasTiffSignature(const std::vector<uint8_t> &firstBytes) {
    return firstBytes.size() >= 4 && firstBytes[0] == 'I' && firstBytes[1] == 'I' && firstBytes[2] == 42 &&
           firstBytes[3] == 0;
}

std::optional<OmeTiffFile> readOmeTiff(const std::string &path, std::string &error) {
    const TiffHandle tiff = openTiff(path, error);
    if (!tiff) return std::nullopt;
    OmeTiffFile file;
    file.pages = static_cast<uint32_t>(TIFFNumberOfDirectories(tiff.get()));
    uint16_t bits = 0, format = SAMPLEFORMAT_UINT, samples = 1;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &file.width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &file.height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    file.bitsPerSample = bits;
    file.floatingPoint = format == SAMPLEFORMAT_IEEEFP;
    file.signedData = format == SAMPLEFORMAT_INT;
    // Tags that are absent fall back to the TIFF defaults, and the default of 1 bit per sample is
    // rejected here. 64 bits pass only as floating point.
    if (samples != 1 || (bits != 8 && bits != 16 && bits != 32 && bits != 64) || (bits == 64 && !file.floatingPoint) ||
        file.width == 0 || file.height == 0) {
        error = "its pages are not the camera's images (one sample of 8, 16, 32 or 64 bits per pixel)";
        return std::nullopt;
    }
    // The string belongs to libtiff and lasts only while the handle is open, so it is parsed at
    // once. A file without a description still succeeds, with hasDocument false.
    const char *description = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr) {
        readDocument(description, file);
    }
    return file;
}

namespace {

// The pixels of the directory libtiff is at, page `page` of the file.
bool readCurrentPage(TIFF *tiff, uint32_t page, std::vector<double> &values, std::string &error) {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    // sampleAt reads up to bits / 8 bytes for each column, so the line must hold them all: 512
    // pixels of 16 bits need 1024 bytes. The product is taken in 64 bits so that a large width
    // cannot wrap.
    if (lineBytes < static_cast<tmsize_t>(uint64_t{width} * bits / 8) || bits % 8 != 0) {
        error = "page " + std::to_string(page) + " has an unexpected layout";
        return false;
    }
    std::vector<uint8_t> line(static_cast<std::size_t>(lineBytes));
    // The vector is emptied but keeps its memory, which lets readOmeTiffPages reuse it from page
    // to page. After a failed row it holds the rows read so far, so callers must not use it when
    // this returns false.
    values.clear();
    values.reserve(static_cast<std::size_t>(width) * height);
    for (uint32_t row = 0; row < height; ++row) {
        if (TIFFReadScanline(tiff, line.data(), row, 0) != 1) {
            error = lastTiffError.empty() ? "page " + std::to_string(page) + " is cut short" : lastTiffError;
            return false;
        }
        for (uint32_t column = 0; column < width; ++column) {
            values.push_back(sampleAt(line.data() + std::size_t{column} * (bits / 8), bits,
                                      format == SAMPLEFORMAT_IEEEFP, format == SAMPLEFORMAT_INT));
        }
    }
    return true;
}

}  // namespace

bool readOmeTiffPage(const std::string &path, uint32_t page, std::vector<double> &values, std::string &error) {
    const TiffHandle tiff = openTiff(path, error);
    if (!tiff) return false;
    // Pages count from 1 and libtiff's directories from 0. Page 0 is refused before the
    // subtraction, which would wrap around.
    if (page == 0 || TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page - 1)) != 1) {
        error = "it has no page " + std::to_string(page);
        return false;
    }
    return readCurrentPage(tiff.get(), page, values, error);
}

bool readOmeTiffPages(const std::string &path,
                      const std::function<bool(uint32_t, std::span<const double>)> &onPage, std::string &error) {
    const TiffHandle tiff = openTiff(path, error);
    if (!tiff) return false;
    std::vector<double> values;
    for (uint32_t page = 1;; ++page) {
        // A newly opened file stands at its first directory, so page 1 is read before any advance.
        // The order matters: read, hand over, then move on.
        if (!readCurrentPage(tiff.get(), page, values, error)) return false;
        // The span points into `values`, which the next page overwrites, so onPage must copy
        // whatever it wants to keep. A stop does not write to `error`, unlike a failed read.
        if (!onPage(page, values)) return false;
        if (TIFFReadDirectory(tiff.get()) != 1) break;
    }
    return true;
}

// Returns the first match when a key occurs twice. The pointer refers into `settings` and becomes
// invalid when that vector changes.
const std::string *OmeTiffFile::setting(std::string_view key) const {
    for (const auto &[name, value] : settings) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string describeOmeTiff(const OmeTiffFile &file) {
    std::string text;
    const auto line = [&text](const char *label, const std::string &value) {
        // The label is padded to 15 characters, which with the terminator fills the 16 bytes
        // exactly; a longer label would be cut.
        char head[16];
        std::snprintf(head, sizeof head, "%-15s", label);
        text += head + value + "\n";
    };
    const std::string kind = file.floatingPoint ? std::to_string(file.bitsPerSample) + "-bit floating point"
                                                : std::to_string(file.bitsPerSample) + " bit " +
                                                      (file.signedData ? "signed" : "unsigned");
    line("Format:", "OME-TIFF, " + std::to_string(file.pages) + (file.pages == 1 ? " page" : " pages"));
    // The pixel count is multiplied in 64 bits: 65536 x 65536 would come out as 0 in 32.
    line("Geometry:", std::to_string(file.width) + " pixels wide, " + std::to_string(file.height) + " high (" +
                          std::to_string(uint64_t{file.width} * file.height) + " per image), " + kind);
    if (!file.hasDocument) {
        line("Metadata:", "no OME-XML document in the first page");
        return text;
    }
    if (!file.imageName.empty()) line("Name:", file.imageName);
    if (!file.detector.empty()) line("Camera:", file.detector);
    if (!file.acquisitionDate.empty()) line("Taken:", file.acquisitionDate + " (local time)");
    // A document with 100 along T and 3 along C gives "100 along T, 3 along C"; a single C is left
    // out, and a T of 0 drops the whole line.
    if (file.sizeT != 0) {
        std::string images = std::to_string(file.sizeT) + " along T";
        if (file.sizeC > 1) images += ", " + std::to_string(file.sizeC) + " along C";
        if (!file.timeIncrement.empty()) images += ", every " + file.timeIncrement;
        line("Images:", images);
    }
    for (const auto &[key, value] : file.settings) line("Setting:", std::string(key).append(": ").append(value));
    return text;
}

}  // namespace orvane::tool

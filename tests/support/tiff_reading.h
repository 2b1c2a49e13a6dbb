// Reads TIFF files back with libtiff and tiffdump, for the writer and saver tests.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

struct TiffPage {
    // TIFFGetField is variadic and writes through these addresses unchecked, so each width must be
    // the one libtiff uses for the tag: a 32-bit `bits`, for instance, would have only two of its
    // bytes written.
    uint32_t width = 0, length = 0, rowsPerStrip = 0;
    uint16_t bits = 0, compression = 0, photometric = 0, samplesPerPixel = 0, planar = 0, resolutionUnit = 0,
             sampleFormat = 0;
    float xResolution = 0, yResolution = 0;
    uint32_t strips = 0;
    // Both describe the first strip only, as does `strip`; `strips` tells whether there are more.
    uint64_t stripOffset = 0, stripByteCount = 0;
    // Tells a missing description from an empty one.
    bool hasDescription = false;
    std::string description;
    std::vector<uint8_t> strip;  // as TIFFReadEncodedStrip returns it
};

// When `opened` is false there are no pages, but `messages` may still say why.
struct TiffFile {
    bool opened = false;
    std::vector<TiffPage> pages;
    std::vector<std::string> messages;  // libtiff warnings and errors while reading
};

// libtiff's handlers carry no user pointer, so the messages need a place reachable from anywhere.
// It is shared by the whole program: reads must not overlap.
inline std::vector<std::string> &tiffMessages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void collectTiffMessage(const char *module, const char *format, va_list args) {
    char text[512];
    // Cuts longer messages to 511 characters and the NUL.
    std::vsnprintf(text, sizeof text, format, args);
    tiffMessages().push_back(std::string(module != nullptr ? module : "") + ": " + text);
}

// Every directory, every tag the writer sets, and the strip of each page.
inline TiffFile readTiff(const std::string &path) {
    TiffFile result;
    tiffMessages().clear();
    // The handlers are global to libtiff. They go in before the open, so that its failures are
    // collected too, and the old ones come back on both paths below.
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(collectTiffMessage);
    TIFFErrorHandler oldError = TIFFSetErrorHandler(collectTiffMessage);
    // "c": no strip chopping, so the strip reads back as written.
    TIFF *tif = TIFFOpen(path.c_str(), "rc");
    if (tif != nullptr) {
        result.opened = true;
        // TIFFOpen has already read the first directory, so the loop handles a page before asking
        // for the next.
        do {
            // A fresh page each turn: TIFFGetField leaves its target alone when it has no value
            // for a tag, so the field stays 0 instead of repeating the previous page's.
            TiffPage page;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.length);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
            TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
            TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &page.planar);
            TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
            TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
            char *description = nullptr;
            page.hasDescription = TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) == 1;
            // The text belongs to libtiff and is copied before the next directory replaces it.
            if (page.hasDescription) page.description = description;
            // These arrays also stay libtiff's: do not free them or keep them past this turn.
            uint64_t *offsets = nullptr;
            uint64_t *counts = nullptr;
            TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
            TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
            page.strips = TIFFNumberOfStrips(tif);
            if (offsets != nullptr) page.stripOffset = offsets[0];
            if (counts != nullptr) page.stripByteCount = counts[0];
            // Room for a full decoded strip: 64 pixels of 16 bits by 32 rows, one sample each,
            // take 64 * 2 * 32 = 4096 bytes.
            page.strip.resize(static_cast<size_t>(TIFFStripSize(tif)));
            const tmsize_t got = TIFFReadEncodedStrip(tif, 0, page.strip.data(), TIFFStripSize(tif));
            // Shrinks to what was really decoded; a read error (-1) leaves the strip empty.
            page.strip.resize(got > 0 ? static_cast<size_t>(got) : 0);
            result.pages.push_back(std::move(page));
        } while (TIFFReadDirectory(tif) == 1);
        TIFFClose(tif);
    }
    TIFFSetWarningHandler(oldWarning);
    TIFFSetErrorHandler(oldError);
    // Copied, because the next read clears the shared list.
    result.messages = tiffMessages();
    return result;
}

// The tag numbers of each directory, as tiffdump lists them.
inline std::vector<std::vector<int>> tiffdumpTags(const std::string &path) {
    std::vector<std::vector<int>> directories;
    const std::string command = "tiffdump '" + path + "' 2>&1";
    // pclose runs on return and waits for tiffdump to end. An empty result can mean no pipe, no
    // tiffdump or no directory in its output.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return directories;
    const std::regex directory("^Directory \\d+:");
    // Matches "ImageWidth (256) SHORT (3) 1<64>" and captures 256, the number in the first
    // parentheses; the type's number in the second is not kept.
    const std::regex entry("^\\S.* \\((\\d+)\\) [A-Z0-9]+ \\(\\d+\\) \\d+<");
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::smatch match;
        const std::string text(line);
        // A directory line opens a new list, and later entries go to the last one; entries before
        // the first directory are passed over.
        if (std::regex_search(text, directory)) {
            directories.emplace_back();
        } else if (std::regex_search(text, match, entry) && !directories.empty()) {
            directories.back().push_back(std::stoi(match[1]));
        }
    }
    return directories;
}

}  // namespace orvane::test

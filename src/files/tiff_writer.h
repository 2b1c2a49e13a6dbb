// A small writer of exactly the OME-TIFF layout the savers produce: a
// little-endian classic TIFF, one uncompressed strip of 32 x rows samples per
// page, the same fixed set of tags on every page and the OME-XML document as
// the ImageDescription of the first page only.
//
// File layout (every offset is known when the file is opened, so it goes out
// in one sequential pass, no seek back):
//   0        header: "II", 42, offset of the first directory
//   8        XResolution 1/1 and YResolution 1/1, shared by every directory
//   24       the description with its NUL, zero padding to a 16-byte boundary
//   strips   the strips of pages 1 to n, back to back (each a multiple of 32
//            bytes, so every strip starts on a 16-byte boundary)
//   dirs     the directories of pages 1 to n, back to back: page 1 with 15
//            entries (ImageDescription included), the others with 14; each
//            points to the next, the last to 0
// The strips are written straight from the caller's pixels with gathered
// writes; consecutive pages that lie back to back in memory go out as one
// piece, so a contiguous stack is written like one plain write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/uio.h>

#include "device/allocation.h"
#include "device/sensor_geometry.h"
#include "files/output_file.h"
#include "files/tiff_encoding.h"

namespace orvane {

struct TiffLayout {
    uint32_t rows = 0;            // image height; the width is always 32
    uint32_t bitsPerSample = 0;   // 8, 16 or 64
    TiffSampleFormat sampleFormat = TiffSampleFormat::UnsignedInteger;
    uint32_t pageCount = 0;
};

class TiffWriter {
  public:
    enum class Result { Ok, CannotCreate, NoMemory, WriteFailed };

    // Starts the file of `path` for `layout.pageCount` pages; `description` is the first
    // page's ImageDescription. The pixels of every page must stay valid and
    // unchanged until finish(): they are written from where they are.
    Result open(const char *path, const TiffLayout &layout, const char *description);

    // Adds the next page: `pixels` holds up to 32 x rows samples,
    // little-endian; missing samples at the end of the page are 0.
    Result writePage(std::span<const uint8_t> pixels);

    // Writes what is queued and the directories, and closes the file; fails
    // unless every announced page was given and every write succeeded.
    Result finish();

    // Gives the finished file its name (see OutputFile); false when it cannot.
    // Until then the file is not there, and a destroyed writer removes it.
    [[nodiscard]] bool commit() { return file_.commit(); }

    static constexpr uint32_t kWidth = kRowPixels;

  private:
    void queue(const void *data, size_t size);
    bool flushQueue();
    bool writeDirectories();

    OutputFile file_;
    TiffLayout layout_{};
    size_t descriptionBytes_ = 0;  // with its NUL
    uint32_t descriptionValue_ = 0;  // its entry's value field: offset, or the text when it fits
    size_t stripBytes_ = 0;
    uint64_t firstStrip_ = 0;      // file offset of page 1's strip
    uint64_t firstDirectory_ = 0;  // file offset of page 1's directory
    uint32_t pagesWritten_ = 0;
    ZeroedArray<uint8_t> head_;    // header, resolutions, description, padding
    ZeroedArray<iovec> pieces_;
    int pieceCount_ = 0;
    ZeroedArray<uint8_t> zeros_;   // padding of pages given fewer samples
    bool failed_ = false;
};

}  // namespace orvane

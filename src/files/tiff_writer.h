// A small writer of exactly the OME-TIFF layout the savers produce: a
// little-endian classic TIFF, one uncompressed strip of 32 x rows samples per
// page, the same fixed set of tags on every page and the OME-XML document as
// the ImageDescription of the first page only.
//
// File layout (every offset known before the first byte is written, so each
// page goes out in one sequential pass, no seek back):
//   0      header: "II", 42, offset of the first directory (8)
//   8      page 1: directory (15 entries), XResolution, YResolution, the
//          description with its NUL, zero padding to a 16-byte boundary, strip
//   ...    page k: directory (14 entries), XResolution, YResolution, padding, strip
// Strips start on 16-byte boundaries; a directory's next-directory offset is
// the end of its page's strip, 0 on the last page. Pages are staged in a
// buffer and go to the file in large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/allocation.h"
#include "files/output_file.h"

namespace orvane {

enum class TiffSampleFormat : uint16_t { UnsignedInteger = 1, IeeeFloat = 3 };

struct TiffLayout {
    uint32_t rows = 0;            // image height; the width is always 32
    uint32_t bitsPerSample = 0;   // 8, 16 or 64
    TiffSampleFormat sampleFormat = TiffSampleFormat::UnsignedInteger;
    uint32_t pageCount = 0;
};

class TiffWriter {
  public:
    enum class Result { Ok, CannotCreate, NoMemory, WriteFailed };

    // Creates `path` and prepares `layout.pageCount` pages; `description` is
    // the first page's ImageDescription (it must outlive the writer).
    Result open(const char *path, const TiffLayout &layout, const char *description);

    // Appends the next page: `pixels` holds up to 32 x rows samples,
    // little-endian; missing samples at the end of the page are 0.
    Result writePage(std::span<const uint8_t> pixels);

    // Writes out what is staged and closes the file; fails unless every
    // announced page was written and every write succeeded.
    Result finish();

    // The finished file is the caller's; until then a destroyed writer removes it.
    void keep() { file_.keep(); }

    static constexpr uint32_t kWidth = 32;

  private:
    size_t directoryBlockBytes(bool firstPage) const;
    bool flushStaging();

    OutputFile file_;
    TiffLayout layout_{};
    const char *description_ = nullptr;
    size_t descriptionBytes_ = 0;  // with its NUL
    size_t stripBytes_ = 0;
    uint32_t pagesWritten_ = 0;
    uint64_t fileOffset_ = 0;       // where the next staged byte lands in the file
    ZeroedArray<uint8_t> staging_;
    size_t stagingCapacity_ = 0;
    size_t stagingUsed_ = 0;
    bool failed_ = false;
};

}  // namespace orvane

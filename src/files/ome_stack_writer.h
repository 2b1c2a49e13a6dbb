// The writer of stack files: an uncompressed little-endian TIFF of planes of
// 32 x rows samples, one strip per page, the OME-XML document as the first
// page's ImageDescription, the planes appended in file order while the file
// is written, so a stack of any length goes out with a fixed buffer.
//
// The plane count is declared at the open, so every offset is known before
// the first byte: the file is a classic TIFF when it stays within 4 GiB and
// a BigTIFF when it would pass them, decided there, and written in one
// sequential pass with no seek back:
//   0        header: classic "II", 42, first directory (8 bytes); BigTIFF
//            "II", 43, 8, 0, first directory (16 bytes)
//   then     XResolution and YResolution, one rational each (pixels per cm
//            when the pixel size is known, else 1/1 without a unit)
//   then     the description with its NUL, zero padding to a 16-byte boundary
//   strips   the planes, back to back, as appended
//   dirs     one directory per plane, back to back, written by finish: the
//            first with 15 entries (ImageDescription included), the others
//            with 14; each points to the next, the last to 0
// Appends are gathered in a 4 MiB buffer (planes of 2 to 8 KiB would
// otherwise cost a system call each); an append of at least a buffer's worth
// into an empty buffer goes out from the caller's memory without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "device/allocation.h"
#include "files/output_file.h"
#include "files/tiff_encoding.h"

namespace orvane {

struct StackLayout {
    uint32_t rows = 0;            // 1..64; the width is 32
    uint32_t bytesPerSample = 0;  // 1, 2 or 4
    TiffSampleFormat sampleFormat = TiffSampleFormat::UnsignedInteger;
    uint64_t planes = 0;
    double pixelSizeUm = 0;       // 0: not known
};

// What the file of `layout` with a description of `descriptionBytes` bytes
// (its NUL included) is: its form and size when complete.
struct StackFileSize {
    TiffForm form = TiffForm::Classic;
    uint64_t bytes = 0;
};
StackFileSize stackFileSize(const StackLayout &layout, size_t descriptionBytes);

class OmeStackWriter {
  public:
    enum class Result { Ok, CannotCreate, NoMemory, WriteFailed };

    // Starts the file of `path` under a temporary name beside it and writes
    // the header, resolutions and `description`.
    Result open(const char *path, const StackLayout &layout, const std::string &description);

    // Appends whole planes (a multiple of planeBytes(), at most the planes
    // still missing; the caller checks).
    Result append(std::span<const uint8_t> planes);

    // Once every plane is in: writes the directories and closes the file,
    // then gives it its name, replacing what had that name or, without
    // `replace`, only while nothing has it. Any failure removes the file.
    Result finish(bool replace);

    // Removes the unfinished file.
    void abort() { file_ = OutputFile(); }

    uint64_t planeBytes() const { return planeBytes_; }
    uint64_t planesWritten() const { return planesWritten_; }
    const StackFileSize &size() const { return size_; }

  private:
    bool flush();
    bool writeDirectories();

    OutputFile file_;
    StackLayout layout_{};
    StackFileSize size_{};
    uint64_t planeBytes_ = 0;
    uint64_t firstStrip_ = 0;
    uint64_t firstDirectory_ = 0;
    uint64_t resolutionOffset_ = 0;
    uint64_t descriptionOffset_ = 0;
    uint64_t descriptionBytes_ = 0;
    uint64_t planesWritten_ = 0;
    ZeroedArray<uint8_t> buffer_;
    size_t buffered_ = 0;
};

}  // namespace orvane

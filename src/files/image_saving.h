// What the image savers share: format codes, file names, and the raw file
// writer. The savers read the snap through its SnapView and describe it with
// an AcquisitionRecord; nothing here reaches into the camera handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/raw_file_format.h"
#include "files/tiff_writer.h"

namespace orvane {

namespace save_format {
inline constexpr uint32_t RAW = 0;
inline constexpr uint32_t OME_TIFF = 2;
}  // namespace save_format

inline constexpr size_t kFileNameBytes = 256;  // 255 characters and the NUL
using FileName = std::array<char, kFileNameBytes>;

// The names of the `names.size()` files of a save: base + extension, then
// base + "2" + extension and base + "3" + extension (counters 2 and 3).
// Checked before any file is made: ERR_OUT_OF_RANGE for an empty base name,
// one that names a folder (ends in '/') or a name of 256 characters or more;
// ERR_FILE_CREATE when a name is taken by something other than a regular
// file (a FIFO would block the save, a device or folder is no image file),
// which is left unopened. Reported under `context`.
int32_t composeFileNames(const char *context, const char *base, const char *extension, std::span<FileName> names);

// Copies a composed name into `filePath`, the record of the file last written.
void recordFilePath(std::span<char> filePath, const FileName &name);

// Writes signature, `header` and `data` to `path`; STATUS_OK, or
// ERR_FILE_CREATE (reported under `context`) with no file left behind.
int32_t writeRawFile(const char *context, const FileName &path, std::span<const uint8_t, kRawHeaderBytes> header,
                     std::span<const uint8_t> data);

// The status a failed TIFF step reports.
int32_t tiffFailure(const char *context, TiffWriter::Result result);

}  // namespace orvane

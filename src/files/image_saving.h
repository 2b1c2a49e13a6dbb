// What the image savers share: format codes, the snap as its settings copy
// and recorded pixel width describe it, file names, and the raw file writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "api/camera_handle.h"
#include "files/tiff_writer.h"

namespace orvane {

namespace save_format {
inline constexpr uint32_t RAW = 0;
inline constexpr uint32_t OME_TIFF = 2;
}  // namespace save_format

inline constexpr size_t kFileNameBytes = 256;  // 255 characters and the NUL
using FileName = std::array<char, kFileNameBytes>;

// The images of the last snap: geometry from snapSettings, width from the
// width recorded when the snap completed.
struct SnapImages {
    const uint8_t *data = nullptr;  // frame buffer past its width byte
    uint32_t bitsPerPixel = 8;
    uint32_t bytesPerPixel = 1;
    uint32_t pixelCount = 0;
    uint32_t frameCount = 0;
    uint32_t counters = 0;  // images per frame of a normal snap

    size_t imageBytes() const { return size_t{pixelCount} * bytesPerPixel; }
    // `count` images from image `index` (0-based, acquisition order).
    std::span<const uint8_t> images(uint64_t index, uint64_t count) const {
        return {data + index * imageBytes(), static_cast<size_t>(count * imageBytes())};
    }
    // True when `count` images fit in the frame buffer.
    bool fits(uint64_t count) const;
};

SnapImages snapImages(const CameraHandle &handle);

// The names of the `names.size()` files of a save: base + extension, then
// base + "2" + extension and base + "3" + extension (counters 2 and 3).
// Checked before any file is made: ERR_OUT_OF_RANGE for an empty base name,
// one that names a folder (ends in '/') or a name of 256 characters or more;
// ERR_FILE_CREATE when a name is taken by something other than a regular
// file (a FIFO would block the save, a device or folder is no image file),
// which is left unopened. Reported under `context`.
int32_t composeFileNames(const char *context, const char *base, const char *extension, std::span<FileName> names);

// Copies a composed name into the handle's filePath.
void recordFilePath(CameraHandle &handle, const FileName &name);

// Writes signature, the handle's rawHeader and `data` to `path`; STATUS_OK,
// or ERR_FILE_CREATE (reported under `context`) with no file left behind.
int32_t writeRawFile(const char *context, const FileName &path, const CameraHandle &handle,
                     std::span<const uint8_t> data);

// The status a failed TIFF step reports.
int32_t tiffFailure(const char *context, TiffWriter::Result result);

}  // namespace orvane

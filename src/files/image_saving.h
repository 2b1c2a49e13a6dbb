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

// base + suffix + extension; false when that is 256 characters or longer.
bool composeFileName(FileName &out, const char *base, const char *suffix, const char *extension);

// Copies a composed name into the handle's filePath.
void recordFilePath(CameraHandle &handle, const FileName &name);

// Writes signature, the handle's rawHeader and `data` to `path`; STATUS_OK,
// or ERR_FILE_CREATE (reported under `context`) with no file left behind.
int32_t writeRawFile(const char *context, const FileName &path, const CameraHandle &handle,
                     std::span<const uint8_t> data);

// The status a failed TIFF step reports.
int32_t tiffFailure(const char *context, TiffWriter::Result result);

}  // namespace orvane

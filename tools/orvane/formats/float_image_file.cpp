/*
 * Saves named maps of doubles as float planes through the library's stack writer, and spreads
 * binned maps over the 32-column camera grid so that they fit such a plane. Writing runs in a
 * fixed order: describe, open, append one plane per channel, finish. The first failing status is
 * returned at once, and WriterOwner destroys the writer on every way out.
 */
#include "orvane/formats/float_image_file.h"

#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "orvane/formats/image.h"

namespace orvane::tool {

namespace {

struct WriterOwner {
    OrvaneStackWriter *writer = nullptr;
    ~WriterOwner() { std::ignore = OrvaneStackWriterDestroy(writer); }
};

}  // namespace

int32_t writeFloatImageFile(const FloatImageFile &file, CameraHandle *camera) {
    std::vector<const char *> names;
    // These pointers borrow the strings inside `file`, and the description borrows `names`, so
    // neither may change before the writer is opened.
    for (const FloatChannel &channel : file.channels) names.push_back(channel.name.c_str());
    OrvaneStackDescription description{};
    description.rows = file.rows;
    description.pixelType = ORVANE_PIXELS_FLOAT32;
    description.frames = 1;
    description.channels = static_cast<uint32_t>(file.channels.size());
    description.channelNames = names.data();
    description.frameSeconds = file.frameSeconds;
    description.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
    description.imageName = file.path.c_str();
    description.description = file.description.empty() ? nullptr : file.description.c_str();
    // A camera takes precedence: the raw header is passed on only without one.
    description.rawHeader = camera == nullptr ? file.rawHeader : nullptr;
    WriterOwner owner;
    if (const int32_t status = OrvaneStackWriterOpen(&owner.writer, file.path.c_str(), &description, camera,
                                                     file.overwrite ? ORVANE_STACK_OVERWRITE : 0);
        status != STATUS_OK) {
        return status;
    }
    const std::size_t planePixels = std::size_t{file.rows} * imageColumns;
    std::vector<float> plane(planePixels);
    for (const FloatChannel &channel : file.channels) {
        // Little-endian floats: the plane's bytes as this machine holds them.
        static_assert(std::endian::native == std::endian::little);
        for (std::size_t i = 0; i < planePixels; ++i) {
            // A channel shorter than the plane is filled up with NaN, and values beyond it are
            // ignored, so each append has the full size: 64 rows make 2048 floats, 8192 bytes.
            plane[i] = i < channel.values.size() ? static_cast<float>(channel.values[i])
                                                 : std::numeric_limits<float>::quiet_NaN();
        }
        // Planes go out in the order of `channels`, the same order as the names in the
        // description; changing one alone would mislabel the images.
        if (const int32_t status = OrvaneStackWriterAppend(owner.writer, plane.data(), planePixels * sizeof(float));
            status != STATUS_OK) {
            return status;
        }
    }
    return OrvaneStackWriterFinish(owner.writer);
}

std::vector<double> cameraPixels(std::span<const double> map, uint32_t binning, uint32_t rows) {
    std::vector<double> pixels(std::size_t{rows} * imageColumns, std::numeric_limits<double>::quiet_NaN());
    // Taking 0 as unbinned also keeps it out of the divisions below.
    if (binning <= 1) {
        for (std::size_t i = 0; i < map.size() && i < pixels.size(); ++i) pixels[i] = map[i];
        return pixels;
    }
    // Rounded down, so partial blocks at the right and bottom keep their NaN: binning 3 gives 10
    // block columns, and camera columns 30 and 31 stay empty.
    const uint32_t blockColumns = imageColumns / binning;
    const uint32_t blockRows = rows / binning;
    for (uint32_t blockRow = 0; blockRow < blockRows; ++blockRow) {
        for (uint32_t blockColumn = 0; blockColumn < blockColumns; ++blockColumn) {
            const std::size_t block = std::size_t{blockRow} * blockColumns + blockColumn;
            if (block >= map.size()) continue;
            for (uint32_t r = 0; r < binning; ++r) {
                for (uint32_t c = 0; c < binning; ++c) {
                    // With binning 4 there are 8 blocks to a row, so block 9 is row 1, column 1;
                    // its pixel r = 2, c = 3 lands at 6 x 32 + 7 = 199.
                    pixels[(std::size_t{blockRow} * binning + r) * imageColumns + blockColumn * binning + c] =
                        map[block];
                }
            }
        }
    }
    return pixels;
}

}  // namespace orvane::tool

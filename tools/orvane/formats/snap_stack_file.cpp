/*
 * Saves a range of frames from the camera's last snap as one stack file. Geometry and pixel buffer
 * come from the library, a description of the stack's axes is built from them, and the chosen
 * bytes go to a stack writer in one append, without being reordered. The first library call that
 * fails ends the work, and its status is returned.
 */
#include "orvane/formats/snap_stack_file.h"

#include <memory>
#include <vector>

namespace orvane::tool {

namespace {

struct WriterDeleter {
    void operator()(OrvaneStackWriter *writer) const {
        [[maybe_unused]] const int32_t destroyed = OrvaneStackWriterDestroy(writer);  // always STATUS_OK
    }
};

}  // namespace

int32_t writeSnapStack(CameraHandle *camera, const SnapStackFile &file) {
    OrvaneSnapGeometry geometry{};
    if (const int32_t status = OrvaneSnapGetGeometry(camera, &geometry); status != STATUS_OK) return status;
    // Frames count from 1, so a snap of 0 frames is refused whatever range is asked for. The
    // whole-row test keeps the later division into rows exact.
    if (geometry.pixelsPerImage % ORVANE_COLUMNS != 0 || file.firstFrame < 1 || file.firstFrame > file.lastFrame ||
        file.lastFrame > geometry.frames) {
        return ERR_OUT_OF_RANGE;
    }
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    if (const int32_t status = OrvaneSnapGetImageBuffer(camera, &data, &bits); status != STATUS_OK) return status;

    // The snap holds, frame after frame, each image of the frame (its counters
    // or its gate positions) row after row: the stack's plane order already.
    const bool flim = geometry.flimSteps > 0;
    std::vector<double> positionsPs;
    if (flim) {
        // Only the gate positions are used afterwards; the counts just give the call its buffer.
        // Widening to size_t first keeps the product from wrapping at 32 bits.
        std::vector<double> counts(std::size_t{geometry.flimSteps} * geometry.pixelsPerImage);
        positionsPs.resize(geometry.flimSteps);
        OrvaneLifetimeStack scan{};
        scan.structBytes = sizeof scan;
        if (const int32_t status = OrvaneSnapLifetimeStack(camera, counts.data(), counts.size(), positionsPs.data(),
                                                           geometry.flimSteps, &scan);
            status != STATUS_OK) {
            return status;
        }
        for (double &position : positionsPs) position *= 20.0;  // bins of 20 ps
    }
    std::vector<std::string> names;
    for (uint32_t channel = 1; channel <= (flim ? 1 : geometry.imagesPerFrame); ++channel) {
        names.push_back("counter " + std::to_string(channel));
    }
    // Pointers are taken once names is complete, because a growing vector can move its strings and
    // leave earlier c_str() results dangling.
    std::vector<const char *> channelNames;
    channelNames.reserve(names.size());
    for (const std::string &name : names) channelNames.push_back(name.c_str());
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    const std::string imageName = file.path.substr(file.path.rfind('/') + 1);

    OrvaneStackDescription description{};
    description.rows = geometry.pixelsPerImage / ORVANE_COLUMNS;
    description.pixelType = bits == 16 ? ORVANE_PIXELS_UINT16 : ORVANE_PIXELS_UINT8;
    description.frames = file.lastFrame - file.firstFrame + 1;
    description.channels = static_cast<uint32_t>(names.size());
    description.gatePositions = flim ? geometry.flimSteps : 0;
    description.channelNames = channelNames.data();
    description.gatePositionsPs = flim ? positionsPs.data() : nullptr;
    description.frameSeconds = file.frameSeconds;
    description.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
    description.imageName = imageName.c_str();
    OrvaneStackWriter *opened = nullptr;
    if (const int32_t status = OrvaneStackWriterOpen(&opened, file.path.c_str(), &description, camera,
                                                     file.overwrite ? ORVANE_STACK_OVERWRITE : 0);
        status != STATUS_OK) {
        return status;
    }
    // Owns the writer from here, so a failed append and a finished file both end in its
    // destruction.
    const std::unique_ptr<OrvaneStackWriter, WriterDeleter> writer(opened);
    const uint64_t frameBytes = uint64_t{geometry.imagesPerFrame} * geometry.pixelsPerImage * (bits / 8);
    // Frames 3 to 5 skip two frames and append three.
    const uint8_t *first = data + (file.firstFrame - 1) * frameBytes;
    if (const int32_t status = OrvaneStackWriterAppend(writer.get(), first, description.frames * frameBytes);
        status != STATUS_OK) {
        return status;
    }
    return OrvaneStackWriterFinish(writer.get());
}

}  // namespace orvane::tool

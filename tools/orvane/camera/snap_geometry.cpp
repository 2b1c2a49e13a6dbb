/*
 * Works out the block multiple, duration and file names of a snap from the parameters passed in,
 * and keeps no state. subArrayFramesProblem turns the result of subArrayFrameMultiple into a
 * message, and snapFileNames builds on fileExtension.
 */
#include "orvane/camera/snap_geometry.h"

#include <algorithm>
#include <numeric>

namespace orvane::tool {

uint32_t subArrayFrameMultiple(uint32_t pixels, uint32_t bytesPerPixel) {
    constexpr uint32_t blockBytes = 1024;
    // Two units per pixel: 100 pixels at 2 bytes make 400 bytes a frame, gcd(1024, 400) is 16, so
    // 1024 / 16 = 64 frames fill 25 whole blocks.
    const uint32_t frameBytes = pixels * 2 * bytesPerPixel;
    return frameBytes == 0 ? 1 : blockBytes / std::gcd(blockBytes, frameBytes);
}

std::string subArrayFramesProblem(uint32_t frames, uint32_t pixels, uint32_t bits, const std::string &framesName) {
    const uint32_t multiple = subArrayFrameMultiple(pixels, bits / 8);
    if (frames % multiple == 0) return {};
    return "a sub-array snap moves whole 1024-byte blocks: with " + std::to_string(pixels) + " pixels at " +
           std::to_string(bits) + " bit " + framesName + " must be a multiple of " + std::to_string(multiple);
}

double expectedSnapSeconds(uint32_t frames, uint16_t summedFrames, uint16_t integrationCycles, double bytes,
                           double bytesPerSecond) {
    constexpr double secondsPerCycle = 10e-9;
    // The cast comes first so that the product is taken in double and cannot wrap at 32 bits.
    return static_cast<double>(frames) * summedFrames * integrationCycles * secondsPerCycle + bytes / bytesPerSecond;
}

std::string fileExtension(FileFormat format) { return format == FileFormat::raw ? ".orv" : ".ome.tiff"; }

std::vector<std::string> snapFileNames(const std::string &base, FileFormat format, uint16_t counters) {
    std::vector<std::string> files{base + fileExtension(format)};
    if (format == FileFormat::omeTiff) {
        for (uint16_t counter = 2; counter <= counters; ++counter) {
            files.push_back(base + std::to_string(counter) + fileExtension(format));
        }
    }
    return files;
}

std::string meanFileBase(const std::string &base, uint16_t counter) { return base + "-mean" + std::to_string(counter); }

}  // namespace orvane::tool

// Arithmetic of a snap that the tool needs before and after the library
// call (the frame limit comes from the library: OrvaneGetFrameLimits): the
// frame counts a sub-array snap can move, the expected duration
// for the progress bar, and the names of the files a save writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/cli/command_options.h"

namespace orvane::tool {

// A sub-array snap moves every pixel as two units and only in whole
// 1024-byte blocks: its frame count must be a multiple of this.
uint32_t subArrayFrameMultiple(uint32_t pixels, uint32_t bytesPerPixel);
// Empty when `frames` frames of a sub-array of `pixels` pixels at `bits` bit
// fill whole blocks; otherwise the reason, naming the frame count as `framesName`.
std::string subArrayFramesProblem(uint32_t frames, uint32_t pixels, uint32_t bits, const std::string &framesName);

// The rough rate of a snap's transfer over USB, for the expected times of
// the progress bars.
constexpr double kSnapTransferBytesPerSecond = 200e6;

// Burst time (frames x summed x integration cycles of 10 ns) plus the
// transfer of `bytes` at `bytesPerSecond`.
double expectedSnapSeconds(uint32_t frames, uint16_t summedFrames, uint16_t integrationCycles, double bytes,
                           double bytesPerSecond);

// The files one save of a snap writes: BASE.orv, or BASE.ome.tiff with
// BASE2.ome.tiff and BASE3.ome.tiff for the further counters.
std::vector<std::string> snapFileNames(const std::string &base, FileFormat format, uint16_t counters);
// The mean image of one counter: BASE-meanC.orv or BASE-meanC.ome.tiff.
std::string meanFileBase(const std::string &base, uint16_t counter);
std::string fileExtension(FileFormat format);

}  // namespace orvane::tool

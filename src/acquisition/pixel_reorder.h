// From the camera's wire order to images in row order.
//
// Full and half array: the FPGA reads the array from both ends at once. Each
// block of 64 wire units (a unit is one pixel value: a byte in 8-bit mode, a
// little-endian word in 16-bit mode) carries row q in its even units and row
// N/32 - 1 - q in its odd units, 32 pixels each, so the even units in order
// form the first half of the image and the odd units its second half with the
// rows reversed. Sub-array: every pixel comes as a pair of units of which only
// the first holds the value; pixels arrive in row order.
//
// Every kernel comes in a portable plain form and in SIMD forms for x86-64
// (SSE2 always, SSSE3 and AVX2 when the processor has them; the AVX-512 path
// takes AVX2's), chosen as device/instruction_set.h says; all give the same
// bytes. Output pointers may sit at any byte address. The SIMD forms write
// the output with non-temporal stores, so that a large output does not first
// read every destination line into the cache: straight from the registers
// when the output starts on a 64-byte line, and for sub-arrays from the
// output's first line boundary on wherever it starts; full-array images off
// a line go through a small cache-resident scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/instruction_set.h"
#include "device/sensor_geometry.h"

namespace orvane {

// The set whose kernels run when `wanted` is asked for (see kernelSetFor).
InstructionSet reorderKernelSet(InstructionSet wanted);

struct ImageLayout {
    uint32_t pixelCount;     // N
    uint32_t bytesPerPixel;  // 1 or 2
};

// Full or half array (N a non-zero multiple of 64): reorders the whole images
// of `wire` (N * P bytes each) into `out` at the same offsets. Returns the
// number of images written, limited by what `out` holds; 0 for a layout the
// rule does not cover.
uint32_t reorderFullArray(std::span<const uint8_t> wire, std::span<uint8_t> out, ImageLayout layout,
                          InstructionSet path = widestInstructionSet());

// Sub-array: keeps the first unit of every whole unit pair of `wire` (2 * N * P
// bytes per image), as far as `out` (N * P bytes per image) holds them. A
// wire span that ends inside an image still delivers that image's leading
// pixels. Returns the number of whole images written.
uint32_t reorderSubArray(std::span<const uint8_t> wire, std::span<uint8_t> out, ImageLayout layout,
                         InstructionSet path = widestInstructionSet());

// Live frame: 16-bit units always. N >= 1024: each of `counterCount` images by
// the full-array rule; N < 1024: one image by the sub-array rule. The high byte
// of every pixel is kept only for 16-bit data and is 0 otherwise. Writes at
// most out.size() bytes and reads at most staging.size().
void reorderLiveFrame(std::span<const uint8_t> staging, std::span<uint8_t> out, uint32_t pixelCount,
                      uint32_t counterCount, bool sixteenBit, InstructionSet path = widestInstructionSet());

}  // namespace orvane

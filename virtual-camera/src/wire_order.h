// The camera's wire order: which image pixel each unit of a transfer holds.
//
// Full and half array (N = 2048 or 1024 pixels): the FPGA reads the array from
// both ends at once. Unit 2j carries pixel j (the top half in row order); the
// odd units carry the bottom half with its 32-pixel rows in reverse order:
// unit N - 63 + 2m - 64r carries pixel N/2 + 32r + m.
// Sub-array (N < 1024): each pixel travels as two units, the value and a
// discarded pad unit; pixels in row order.
#pragma once

#include <cstdint>
#include <vector>

namespace vcam {

inline constexpr int32_t kPadUnit = -1;

// Units per image on the wire: N for the full and half array, 2N for a sub-array.
inline uint32_t wireUnits(uint32_t pixels) { return pixels >= 1024 ? pixels : 2 * pixels; }

// For each wire unit of one image, the pixel (row order) it carries, or
// kPadUnit for the discarded half of a sub-array pair.
std::vector<int32_t> wireToPixel(uint32_t pixels);

}  // namespace vcam

/*
 * Builds the lookup from wire unit to pixel for one image size.
 */
#include "wire_order.h"

namespace vcam {

std::vector<int32_t> wireToPixel(uint32_t pixels) {
    std::vector<int32_t> map(wireUnits(pixels), kPadUnit);
    if (pixels < 1024) {
        for (uint32_t p = 0; p < pixels; ++p) map[2 * p] = static_cast<int32_t>(p);
        return map;
    }
    const uint32_t n = pixels;
    for (uint32_t j = 0; j < n / 2; ++j) map[2 * j] = static_cast<int32_t>(j);
    // With N = 2048, unit 1985 carries pixel 1024 and unit 1 carries pixel 2016.
    for (uint32_t r = 0; r < n / 64; ++r)
        for (uint32_t m = 0; m < 32; ++m) map[n - 63 + 2 * m - 64 * r] = static_cast<int32_t>(n / 2 + 32 * r + m);
    return map;
}

}  // namespace vcam

// The default calibration in flash sectors 50 and 51 (documented in
// virtual_camera.h): a falling dead-time table with a flat tail, rising
// width tables, identity shift ramps and three trim codes.
#include "model.h"

namespace vcam {
namespace {

constexpr uint32_t kDeadTimeSector = 50;
constexpr uint32_t kGateSector = 51;
constexpr uint32_t kShiftTables = 606;
constexpr uint32_t kTrimCodes = 6612;

void put16(Flash &flash, uint32_t address, int32_t value) {
    const auto v = static_cast<uint16_t>(value);
    flash.set(address, static_cast<uint8_t>(v & 0xFF));
    flash.set(address + 1, static_cast<uint8_t>(v >> 8));
}

}  // namespace

void writeDefaultCalibration(Flash &flash) {
    const uint32_t dead = kDeadTimeSector * flash::SECTOR_BYTES;
    for (int32_t code = 0; code < 64; ++code)
        put16(flash, dead + 2 * static_cast<uint32_t>(code), code <= 40 ? 200 - 3 * code : 78);

    const uint32_t gates = kGateSector * flash::SECTOR_BYTES;
    for (int32_t g = 0; g < 3; ++g) {
        for (int32_t i = 0; i <= 100; ++i)
            put16(flash, gates + static_cast<uint32_t>(202 * g + 2 * i), i == 0 ? 0 : 10 * i - 2 * g);
        for (int32_t i = 0; i <= 1000; ++i)
            put16(flash, gates + kShiftTables + static_cast<uint32_t>(2002 * g + 2 * i), i - 500);
    }
    constexpr int32_t kTrim[3] = {11, 17, 23};
    for (uint32_t t = 0; t < 3; ++t) put16(flash, gates + kTrimCodes + 2 * t, kTrim[t]);
}

}  // namespace vcam

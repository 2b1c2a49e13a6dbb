// OrvaneListCameras: the board serials on the bus, for choosing a camera
// before opening it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/export_guard.h"
#include "api/status.h"
#include "device/board_list.h"
#include "orvane.h"

namespace {
// Fills a caller-owned flat array with the serials that ListBoardSerials finds, one per slot of
// ORVANE_SERIAL_BYTES, and reports how many boards there are. A null array with capacity 0 is
// accepted and delivers only the count, so a caller can size the array first and then call again.
constexpr const char *kContext = "OrvaneListCameras";
}  // namespace

extern "C" int32_t OrvaneListCameras(char *serials, int32_t capacity, int32_t *count) try {
    using namespace orvane;
    if (count == nullptr || (serials == nullptr && capacity > 0)) return report(kContext, ERR_NULL_POINTER);
    if (capacity < 0) return report(kContext, ERR_OUT_OF_RANGE);
    std::vector<std::string> found;
    if (const int32_t status = ListBoardSerials(found); status != STATUS_OK) return report(kContext, status);
    *count = static_cast<int32_t>(found.size());
    // The count is not limited by capacity: 3 boards with capacity 2 give a count of 3 and two
    // filled slots.
    const size_t filled = std::min(found.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < filled; ++i) {
        char *slot = serials + i * ORVANE_SERIAL_BYTES;
        std::memset(slot, 0, ORVANE_SERIAL_BYTES);
        // One byte less than the slot is copied at most, so a zero from the memset ends even a
        // shortened serial.
        std::copy_n(found[i].data(), std::min<size_t>(found[i].size(), ORVANE_SERIAL_BYTES - 1), slot);
    }
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kContext);
}

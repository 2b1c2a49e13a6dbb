/*
 * Splits a wait into slices, 120 ms into 50, 50 and 20, checking the stop request before each and
 * after the last.
 */
#include "device/stop_request.h"

#include <algorithm>

#include "device/platform_sleep.h"

namespace orvane {

bool sleepUnlessStopped(const StopRequest &stop, uint32_t milliseconds) {
    do {
        if (stop.requested()) return false;
        const uint32_t slice = std::min(milliseconds, kStopSliceMs);
        sleepMilliseconds(slice);
        milliseconds -= slice;
    } while (milliseconds > 0);
    return !stop.requested();
}

}  // namespace orvane

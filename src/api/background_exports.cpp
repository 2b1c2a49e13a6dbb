// OrvaneSetBackgroundImg and OrvaneSetBackgroundSubtraction.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/background_subtraction.h"

using namespace orvane;

namespace {
// Once the handle is known to hold a device, the background image goes on to the settings layer
// together with the run flags, while the subtraction switch is only stored in those flags.
constexpr const char *kSetBackgroundSubtraction = "OrvaneSetBackgroundSubtraction";
}  // namespace

extern "C" int32_t OrvaneSetBackgroundImg(CameraHandle *handle, const uint8_t *image) try {
    if (!hasDevice(handle)) return report(context::setBackgroundImg, ERR_NULL_POINTER);
    return setBackgroundImage(*handle->deviceRecord, handle->runFlags, image);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setBackgroundImg);
}

// Only 1 switches the subtraction on; the value is kept as given (the saved
// files record it).
extern "C" int32_t OrvaneSetBackgroundSubtraction(CameraHandle *handle, uint32_t enable) try {
    if (!hasDevice(handle)) return report(kSetBackgroundSubtraction, ERR_NULL_POINTER);
    // No value is refused: 2, for example, is stored as it stands and STATUS_OK returned, so code
    // that reads this field must compare with 1 and not just test for nonzero.
    handle->runFlags.backgroundSubtraction = enable;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kSetBackgroundSubtraction);
}

#include <cstring>

#include "api/export_guard.h"
#include "api/status.h"
#include "device/front_panel_link.h"
#include "orvane.h"

namespace {
constexpr const char *kContext = "OrvaneSetFrontPanelLibrary";
constexpr size_t kMaxPathBytes = 4096;
}  // namespace

extern "C" int32_t OrvaneSetFrontPanelLibrary(const char *path) try {
    using namespace orvane;
    const char *chosen = path != nullptr ? path : "";
    // The state comes before the value range, as in every export.
    if (openFrontPanelDevices() > 0) return report(kContext, ERR_INVALID_OPERATION);
    if (strnlen(chosen, kMaxPathBytes) >= kMaxPathBytes) return report(kContext, ERR_OUT_OF_RANGE);
    // A camera opened on another thread since the check still refuses the change.
    if (!setFrontPanelLibraryPathWhileIdle(chosen)) return report(kContext, ERR_INVALID_OPERATION);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kContext);
}

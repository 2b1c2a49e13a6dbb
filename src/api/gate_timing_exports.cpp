// The gate exports: fine and coarse gate values, gate modes, the dual and
// triple gates and the deliverable width and shift queries.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/gate_timing.h"

using namespace orvane;

namespace {
// Each export checks the handle and returns the status of the gate timing code, which receives the
// gate numbers and values as given. The setters pass the run flags along with the device record;
// the two queries pass the record alone and answer through their out pointer.
constexpr const char *kGetGateWidth = "OrvaneGetGateWidth";
constexpr const char *kGetGateShift = "OrvaneGetGateShift";
}  // namespace

extern "C" int32_t OrvaneSetGateValues(CameraHandle *handle, uint16_t shift, uint16_t width) try {
    if (!hasDevice(handle)) return report(context::gateValuesCore, ERR_NULL_POINTER);
    // The gate is fixed at 1; the other exports that deal with a single gate take its number from
    // the caller. The cast lets a negative shift travel through the unsigned parameter: 65526
    // arrives as -10.
    return OrvaneSetGateValues_Multi(*handle->deviceRecord, handle->runFlags, 1, static_cast<int16_t>(shift), width);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::gateValuesCore);
}

extern "C" int32_t OrvaneSetGateMode(CameraHandle *handle, uint16_t gate, uint32_t mode) try {
    if (!hasDevice(handle)) return report(context::setGateMode, ERR_NULL_POINTER);
    return setGateMode(*handle->deviceRecord, handle->runFlags, gate, mode);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setGateMode);
}

extern "C" int32_t OrvaneSetCoarseGateValues(CameraHandle *handle, uint16_t gate, uint16_t start, uint16_t stop) try {
    if (!hasDevice(handle)) return report(context::setCoarseGateValues, ERR_NULL_POINTER);
    return setCoarseGateValues(*handle->deviceRecord, handle->runFlags, gate, start, stop);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setCoarseGateValues);
}

// The start and the gap are signed while the widths are not, so a negative start or gap reaches
// setDualGate as such, but a negative width from the caller would arrive as a very large one.
extern "C" int32_t OrvaneSetDualGate(CameraHandle *handle, uint32_t enable, int32_t start, uint32_t width1,
                                     uint32_t width2, int32_t gap) try {
    if (!hasDevice(handle)) return report(context::dualGateState, ERR_NULL_POINTER);
    return setDualGate(*handle->deviceRecord, handle->runFlags, enable, start, width1, width2, gap);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::dualGateState);
}

extern "C" int32_t OrvaneSetTripleGate(CameraHandle *handle, uint32_t enable, int32_t start, uint32_t width1,
                                       uint32_t width2, uint32_t width3, int32_t gap1, int32_t gap2) try {
    if (!hasDevice(handle)) return report(context::setTripleGate, ERR_NULL_POINTER);
    // Neighbouring widths share a type, and so do the gaps, so two swapped arguments would still
    // compile. The order here has to follow the declaration of setTripleGate.
    return setTripleGate(*handle->deviceRecord, handle->runFlags, enable, start, width1, width2, width3, gap1, gap2);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setTripleGate);
}

extern "C" int32_t OrvaneGetGateWidth(CameraHandle *handle, uint16_t gate, int16_t width, double *out) try {
    if (!hasDevice(handle)) return report(kGetGateWidth, ERR_NULL_POINTER);
    return OrvaneGetGateWidth_Multi(*handle->deviceRecord, gate, width, out);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kGetGateWidth);
}

// Takes a signed shift but answers in an unsigned 16-bit value, whereas the width query answers in
// a double.
extern "C" int32_t OrvaneGetGateShift(CameraHandle *handle, uint16_t gate, int16_t shift, uint16_t *out) try {
    if (!hasDevice(handle)) return report(kGetGateShift, ERR_NULL_POINTER);
    return OrvaneGetGateShift_Multi(*handle->deviceRecord, gate, shift, out);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kGetGateShift);
}

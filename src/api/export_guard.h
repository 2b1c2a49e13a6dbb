// The guard every export body runs in, so that no exception crosses the C
// edge. Text and vectors inside the link and the open sequence allocate; when
// memory runs out there, the export reports ERR_NO_MEMORY under its context
// name instead of throwing std::bad_alloc at its caller. Each export's body
// is a function-try-block with this one handler:
//
//     extern "C" int32_t OrvaneExample(CameraHandle *handle) try {
//         ...
//     } catch (const std::bad_alloc &) {
//         return orvane::outOfMemory(context);
//     }
#pragma once

#include <cstdint>
#include <new>

#include "api/status.h"

namespace orvane {

inline int32_t outOfMemory(const char *context) { return report(context, ERR_NO_MEMORY); }

}  // namespace orvane

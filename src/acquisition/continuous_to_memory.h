// Continuous acquisition to memory: the same run as to file, but each
// GetBuffer call drains part of the camera memory into the frame buffer and
// hands the whole images there to the application, which must consume them
// before the next call overwrites them. Callers have checked the handle and
// its device record; these report every other failure under their context name.
#pragma once

#include <cstdint>

#include "acquisition/continuous_run.h"
#include "acquisition/continuous_to_file.h"
#include "device/device_record.h"

namespace orvane {

namespace context {
inline constexpr const char *contToMemoryStart = "OrvaneContAcqToMemoryStart";
inline constexpr const char *contToMemoryGetBuffer = "OrvaneContAcqToMemoryGetBuffer";
inline constexpr const char *contToMemoryStop = "OrvaneContAcqToMemoryStop";
}  // namespace context

// Loads the camera with `runWord` and starts the run.
int32_t ContinuousToMemoryStart(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t runWord);

// Drains at most 128 MiB of camera memory: whole chunks in equal numbers per
// counter, or else one partial read of whole frames. *data receives the
// frame buffer and *byteCount the bytes of whole images now in it (0 when
// the camera held too little for a read). Refused while no run goes
// (ERR_INVALID_OPERATION), then null outputs (ERR_NULL_POINTER).
int32_t ContinuousToMemoryGetBuffer(DeviceRecord &record, ContinuousRun &run, RunFlags &flags,
                                    double *byteCount, uint8_t **data);

// Stops the camera with `stopWord` (and finishes the files of a run to file).
int32_t ContinuousToMemoryStop(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t stopWord);

}  // namespace orvane

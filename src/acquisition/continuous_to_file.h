// Continuous acquisition to file: the camera acquires without end into its
// memory, each GetMemory call drains what it holds (at most 128 MiB) into
// the run's series of raw files, and the stop finishes the last file.
// Callers have checked the handle and its device record; these report every
// other failure under their context name.
#pragma once

#include <cstdint>
#include <ctime>

#include "acquisition/continuous_run.h"
#include "device/device_record.h"
#include "settings/run_flags.h"

namespace orvane {

namespace context {
inline constexpr const char *contToFileStart = "OrvaneContAcqToFileStart";
inline constexpr const char *contToFileGetMemory = "OrvaneContAcqToFileGetMemory";
inline constexpr const char *contToFileStop = "OrvaneContAcqToFileStop";
}  // namespace context

// Creates the first file of the series `base` (".orvf" with FLIM on, else
// ".orv"), loads the camera with `runWord`, writes the series header (the
// settings, the pixel width the camera reports for the run, `startTime`) and
// starts the run. An existing file of the series is refused
// (ERR_FILE_CREATE) before the camera is touched; a run that does not start
// removes its file again.
int32_t ContinuousToFileStart(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, const char *base,
                              const std::tm &startTime, uint16_t runWord);

// Drains the camera memory into the files; `bytesMoved` receives the bytes
// written (the fill found, when a transfer or camera fault ends the call).
int32_t ContinuousToFileGetMemory(DeviceRecord &record, ContinuousRun &run, RunFlags &flags,
                                  double &bytesMoved);

// Stops the camera with `stopWord` and finishes the last file (whole frames,
// their count in the header), also when the camera reports a fault.
int32_t ContinuousToFileStop(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t stopWord);

}  // namespace orvane

// Continuous acquisition to file: the camera acquires without end into its
// memory, each GetMemory call drains what it holds (at most 128 MiB) into
// the run's series of raw files, and the stop finishes the last file.
// Callers have checked the handle and its device record; these report every
// other failure under their context name.
#pragma once

#include <cstdint>
#include <span>

#include "acquisition/continuous_run.h"
#include "device/device_record.h"
#include "files/raw_file_format.h"

namespace orvane {

namespace context {
inline constexpr const char *contToFileStart = "OrvaneContAcqToFileStart";
inline constexpr const char *contToFileGetMemory = "OrvaneContAcqToFileGetMemory";
inline constexpr const char *contToFileStop = "OrvaneContAcqToFileStop";
}  // namespace context

// The run flags a continuous run reads and changes.
struct ContinuousFlags {
    uint32_t &continuousRunning;
    uint32_t &snapValid;
};

// Creates the first file of the series `base` (".orvf" with FLIM on, else
// ".orv"), loads the camera with `runWord`, writes `header` with the pixel
// width the camera reports, and starts the run. An existing file of the
// series is refused (ERR_FILE_CREATE) before the camera is touched; a run
// that does not start removes its file again.
int32_t ContinuousToFileStart(DeviceRecord &record, ContinuousRun &run, ContinuousFlags flags, const char *base,
                              std::span<uint8_t, kRawHeaderBytes> header, uint16_t runWord);

// Drains the camera memory into the files; `bytesMoved` receives the bytes
// written (the fill found, when a transfer or camera fault ends the call).
int32_t ContinuousToFileGetMemory(DeviceRecord &record, ContinuousRun &run, ContinuousFlags flags,
                                  double &bytesMoved);

// Stops the camera with `stopWord` and finishes the last file (whole frames,
// their count in the header), also when the camera reports a fault.
int32_t ContinuousToFileStop(DeviceRecord &record, ContinuousRun &run, ContinuousFlags flags, uint16_t stopWord);

}  // namespace orvane

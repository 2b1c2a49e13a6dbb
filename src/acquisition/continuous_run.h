// What continuous runs to file and to memory share: the camera's start and
// stop sequences, and the stream of images drained from the camera memory,
// which carries an image that straddles two reads into the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/device_record.h"
#include "orvane.h"
#include "files/raw_file_series.h"
#include "settings/settings_record.h"

namespace orvane {

inline constexpr uint32_t kContinuousFetchBytes = 0x8000000;  // camera memory drained per call at most
inline constexpr int kContinuousTimeoutMs = 10000;

// The images of a run as they come out of the camera memory. Every drain
// moves the leading pixels of an image that the previous read cut (only a
// sub-array image can end inside a transfer) to `lead` bytes past the start
// of the frame buffer and reads after them, so the images start there whole.
// (A run to file puts them where a direct write takes them as they lie.)
class ContinuousStream {
  public:
    // A new run with the geometry of `settings` (its is16Bit is the run's width).
    void begin(const SettingsRecord &settings);

    struct Drained {
        int32_t result = 0;  // the reader's result (>= 0) or ERR_PIPE_READ
        size_t bytes = 0;    // whole images from `lead` bytes past the start of the frame buffer
        bool read = false;   // the frame buffer was written
    };
    // One read with the ReadStream count convention (chunks, or -bytes).
    Drained drain(DeviceRecord &record, int32_t count, size_t lead = 0);

    uint32_t imageBytes() const { return imageBytes_; }

  private:
    uint32_t imageBytes_ = 0;
    size_t carryAt_ = 0;     // where the partial image sits in the frame buffer
    size_t carryBytes_ = 0;  // its bytes
};

// The state of a continuous run that lasts from one call to the next.
struct ContinuousRun {
    ContinuousStream stream;
    std::unique_ptr<RawFileSeries> files;      // runs to file: the open series (finished when it goes)
    uint64_t splitBytes = kRawFileSplitBytes;  // file size at which a series splits
    // Where a run to file also hands the images it writes; null: nowhere.
    OrvaneImageSink imageSink = nullptr;
    void *imageSinkUser = nullptr;
};

// Clears the stop request, loads every register and the continuous mode
// word with hold set (camera held); the status read back.
int32_t LoadContinuousRun(DeviceRecord &record, uint16_t runWord);
// Records the pixel width the camera reports for the loaded run in is16Bit,
// the one source of the width for the data and any header. Returns 8 or 16.
uint32_t SampleRunWidth(DeviceRecord &record);
// Waits 100 ms and releases the hold: the camera acquires. The status read back.
int32_t ReleaseContinuousRun(DeviceRecord &record, uint16_t runWord);
// The stop sequence: `stopWord`, one frame time (cut short by a stop
// request), `stopWord` with hold. The first camera fault ends it and is
// returned.
int32_t StopContinuousRun(DeviceRecord &record, uint16_t stopWord);

}  // namespace orvane

#include "acquisition/continuous_to_memory.h"

#include <algorithm>

#include "acquisition/frame_readout.h"
#include "acquisition/pixel_reorder.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "files/raw_file_series.h"

namespace orvane {

int32_t ContinuousToMemoryStart(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t runWord) {
    // Live frames or a run to file would lose the camera to this run.
    if (flags.liveMode || flags.continuous == ContinuousKind::ToFile)
        return report(context::contToMemoryStart, ERR_INVALID_OPERATION);
    flags.continuous = ContinuousKind::None;  // a run to memory going on ends here
    run.files.reset();
    if (LoadContinuousRun(record, runWord) < 0) return report(context::contToMemoryStart, record.status);
    SampleRunWidth(record);
    if (ReleaseContinuousRun(record, runWord) < 0) return report(context::contToMemoryStart, record.status);
    run.stream.begin(*record.settings);
    flags.continuous = ContinuousKind::ToMemory;
    record.link().setTimeout(kContinuousTimeoutMs);
    return STATUS_OK;
}

int32_t ContinuousToMemoryGetBuffer(DeviceRecord &record, ContinuousRun &run, RunFlags &flags,
                                    double *byteCount, uint8_t **data) {
    // A run to file: the images taken here would be missing from its files.
    if (flags.continuous != ContinuousKind::ToMemory)
        return report(context::contToMemoryGetBuffer, ERR_INVALID_OPERATION);
    if (byteCount == nullptr || data == nullptr) return report(context::contToMemoryGetBuffer, ERR_NULL_POINTER);
    const SettingsRecord &settings = *record.settings;
    bool latched = false;
    const uint32_t fill = std::min(ReadMemoryFill(record, latched), kContinuousFetchBytes);
    if (boardGone(record.link(), latched)) {
        // A lost board reads an empty memory: the run would seem to wait for frames forever.
        record.status = ERR_USB_NOT_RECOGNIZED;
        return report(context::contToMemoryGetBuffer, record.status);
    }
    const uint32_t chunks = fill / kTransferBytes;
    const uint32_t counters = std::max<uint32_t>(settings.counterCount, 1);

    int32_t count = 0;
    if (chunks >= counters) {
        count = static_cast<int32_t>(chunks / counters * counters);  // every counter's images in equal numbers
    } else {
        // One read of whole frames of the full array, at most one transfer.
        const uint32_t unit = kFullArrayPixels * counters * (settings.is16Bit ? 2u : 1u);
        const uint32_t bytes = std::min(fill, kTransferBytes) / unit * unit;
        if (bytes == 0) {
            *data = record.frameBuffer.get();
            *byteCount = 0;  // nothing new: the previous images must not be taken again
            return STATUS_OK;
        }
        count = -static_cast<int32_t>(bytes);
    }
    const ContinuousStream::Drained drained = run.stream.drain(record, count);
    if (drained.read) flags.snapValid = false;  // the snap in the frame buffer is gone
    if (drained.result < 0) return ERR_PIPE_READ;
    const int32_t status = record.status;
    if (status == ERR_VOLTAGE_DROP || status == ERR_TOO_MUCH_LIGHT) return report(context::contToMemoryGetBuffer, status);
    // A full memory lost frames in the camera; those read arrived intact.
    *data = record.frameBuffer.get();
    *byteCount = static_cast<double>(drained.bytes);
    if (status == ERR_MEMORY_FULL) return report(context::contToMemoryGetBuffer, status);
    return STATUS_OK;
}

int32_t ContinuousToMemoryStop(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t stopWord) {
    flags.continuous = ContinuousKind::None;  // first: whatever the camera says, the run is over
    const int32_t camera = StopContinuousRun(record, stopWord);
    const bool finished = !run.files || run.files->finish();
    run.files.reset();
    if (camera < 0) return report(context::contToMemoryStop, camera);
    if (!finished) return report(context::contToMemoryStop, ERR_FILE_CREATE);
    return STATUS_OK;
}

}  // namespace orvane

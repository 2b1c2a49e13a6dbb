/*
 * Takes the camera through a continuous run and cuts the bytes drained from it into whole images.
 * A start calls LoadContinuousRun, SampleRunWidth, ReleaseContinuousRun and then begin, because
 * the image size depends on the sampled width. Between drains the unfinished tail stays in the
 * frame buffer, so its bytes must survive until the next call.
 */
#include "acquisition/continuous_run.h"

#include <cstring>

#include "acquisition/frame_readout.h"
#include "acquisition/run_control.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"
#include "device/stop_request.h"

namespace orvane {
namespace {

constexpr uint32_t kStartSettleMs = 100;

}  // namespace

void ContinuousStream::begin(const SettingsRecord &settings) {
    imageBytes_ = settings.pixelCount * (settings.is16Bit ? 2u : 1u);
    carryAt_ = carryBytes_ = 0;
}

ContinuousStream::Drained ContinuousStream::drain(DeviceRecord &record, int32_t count, size_t lead) {
    uint8_t *frames = record.frameBuffer.get();
    // Moved before the read, which stores from lead + carryBytes_ on and could overwrite the tail;
    // memmove, as both places may overlap.
    if (carryBytes_ > 0 && carryAt_ != lead) std::memmove(frames + lead, frames + carryAt_, carryBytes_);
    const StreamRead read = ReadStream(record, count, lead + carryBytes_);
    Drained drained;
    // A failed read may have stored earlier chunks, so the split below runs then too.
    drained.result = read.result < 0 ? ERR_PIPE_READ : read.result;
    drained.read = read.storedBytes > 0;
    // Whole images go out; the tail of a cut image waits for the next read.
    const size_t total = carryBytes_ + read.storedBytes;
    // With 3000-byte images, 1000 carried and 8192 stored make 9192: 9000 go out, 192 are carried.
    drained.bytes = imageBytes_ == 0 ? 0 : total / imageBytes_ * imageBytes_;
    carryAt_ = lead + drained.bytes;
    carryBytes_ = total - drained.bytes;
    return drained;
}

int32_t LoadContinuousRun(DeviceRecord &record, uint16_t runWord) {
    record.stopRequest.clear();  // a stop asked for before this run is not for it
    WriteRunRegisters(record, runWord | mode_word::HOLD);
    return record.status;
}

uint32_t SampleRunWidth(DeviceRecord &record) {
    const bool wide = (readStatusWord(record.link()) & status_bit::DATA_16BIT) != 0;
    record.settings->is16Bit = wide ? 1 : 0;
    return wide ? 16 : 8;
}

int32_t ReleaseContinuousRun(DeviceRecord &record, uint16_t runWord) {
    sleepMilliseconds(kStartSettleMs);
    WriteRunRegisters(record, runWord);
    return record.status;
}

int32_t StopContinuousRun(DeviceRecord &record, uint16_t stopWord) {
    WriteRunRegisters(record, stopWord);
    if (record.status < 0) return record.status;
    // The wait follows the record's current settings, so they must still be those of the run.
    sleepUnlessStopped(record.stopRequest, FrameTimeMilliseconds(*record.settings));  // a stop request cuts it short
    WriteRunRegisters(record, stopWord | mode_word::HOLD);
    return record.status;
}

}  // namespace orvane

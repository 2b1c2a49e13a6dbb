#include "acquisition/snap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>

#include "acquisition/frame_readout.h"
#include "acquisition/pixel_reorder.h"
#include "acquisition/run_control.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "device/little_endian.h"
#include "device/platform_sleep.h"
#include "device/stop_request.h"
#include "settings/frame_limits.h"

namespace orvane {
namespace {

constexpr int32_t kMaxWideFrames = 65536;  // 16-bit bursts the camera memory holds
constexpr int kMinTransferTimeoutMs = 10000;
constexpr double kCyclesToMilliseconds = 1e-5;  // 10 ns cycles
constexpr double kSecondsPerCycle = 10e-9;

constexpr const char *kTooManyWideFrames =
    "(ERROR) When the background subtraction, dead-time correction or normal acquisition mode are enabled, a "
    "maximum of 65536 images can be acquired\n";

// Writes a mode word to WI_CONTROL (run bit inverted on the wire) and sends
// it: false when the board did not take it.
bool writeModeWord(const FrontPanelLink &link, uint16_t modeWord) {
    link.setWireIn(WI_CONTROL, modeWord ^ mode_word::HOLD, control::COMPOSED_MASK);
    return link.updateWireIns();
}

// Twice the burst duration, at least 10 s; the product is formed in 64 bits
// and a burst too long for the FrontPanel time-out gets the longest it takes.
int transferTimeoutMs(const SettingsRecord &settings) {
    uint64_t cycles = 0;
    if (__builtin_mul_overflow(uint64_t{2} * settings.frameCount, settings.summedFrames, &cycles) ||
        __builtin_mul_overflow(cycles, uint64_t{settings.integrationTime}, &cycles)) {
        return INT_MAX;
    }
    const double ms = std::trunc(static_cast<double>(cycles) * kCyclesToMilliseconds);
    return static_cast<int>(std::clamp(ms, static_cast<double>(kMinTransferTimeoutMs), static_cast<double>(INT_MAX)));
}

// One frame time in whole milliseconds.
uint32_t frameTimeMs(const SettingsRecord &settings) {
    const double cycles = static_cast<double>(settings.summedFrames) * settings.integrationTime;
    return static_cast<uint32_t>(std::min(std::trunc(cycles * kCyclesToMilliseconds), static_cast<double>(UINT32_MAX)));
}

// The camera picks 8-bit pixels when it sums one frame or has the advanced
// flag, unless background subtraction or dead-time correction (bits of the
// mode word, sent afresh by every run start) need the 16 bits.
bool eightBitRegisters(const SettingsRecord &s) { return (s.summedFrames & 0xFFFF) == 1 || (s.advancedFlag & 1u) != 0; }

// True when the camera, loaded with `loaded`, records the burst that `stored`
// describes: the same frames, images per frame, image size and pixel width.
bool sameBurstShape(const SettingsRecord &stored, const SettingsRecord &loaded) {
    const bool flim = stored.flimState != 0 || loaded.flimState != 0;
    return stored.frameCount == loaded.frameCount && stored.counterCount == loaded.counterCount &&
           stored.pixelCount == loaded.pixelCount && eightBitRegisters(stored) == eightBitRegisters(loaded) &&
           stored.flimState == loaded.flimState && (!flim || stored.flimSteps == loaded.flimSteps);
}

// The images (frames for a sub-array) a snap with these settings reads.
uint64_t snapReadCount(const SettingsRecord &settings) {
    return settings.pixelCount >= kHalfArrayPixels ? uint64_t{snapImagesPerFrame(settings)} * settings.frameCount
                                                   : settings.frameCount;
}

// One frame period of the camera in milliseconds: a FLIM frame lasts its
// frame length (or the steps' exposures when none is set).
double framePeriodMs(const SettingsRecord &loaded) {
    double cycles = static_cast<double>(loaded.summedFrames) * loaded.integrationTime;
    if (loaded.flimState != 0) cycles = loaded.flimFrameLength != 0 ? loaded.flimFrameLength : cycles * loaded.flimSteps;
    return std::max(cycles, 1.0) * kCyclesToMilliseconds;
}

// The burst gate of a snap: before each transfer it waits, in slices that
// look at the stop request, until the camera memory holds the transfer's
// bytes, so that no read waits for frames still to come. The memory fill
// says what it holds; should the fill never show them, the waits end once
// they have lasted the whole burst and one frame more by the frame period,
// when the camera has taken the frames by its own clock.
class BurstWait {
  public:
    explicit BurstWait(DeviceRecord &record)
        : record_(record), periodMs_(framePeriodMs(record.loadedSettings)),
          frames_(std::max<uint32_t>(record.settings->frameCount, 1)),
          limitMs_(std::min(std::ceil(periodMs_ * (static_cast<double>(frames_) + 1)), static_cast<double>(UINT64_MAX / 2))) {}

    bool operator()(uint64_t transferBytes, uint64_t burstBytes) {
        const uint64_t frameBytes = std::max<uint64_t>(burstBytes / frames_, 1);
        for (;;) {
            if (record_.stopRequest.requested()) return false;
            if (static_cast<double>(waitedMs_) >= limitMs_) return true;
            bool latched = false;
            const uint64_t fill = ReadMemoryFill(record_, latched);
            if (!latched || fill >= transferBytes) return true;  // a lost board: the transfer reports it
            const uint64_t missingFrames = (transferBytes - fill + frameBytes - 1) / frameBytes;
            const double dueMs = std::min(std::ceil(static_cast<double>(missingFrames) * periodMs_),
                                          limitMs_ - static_cast<double>(waitedMs_));
            const auto sliceMs = static_cast<uint32_t>(std::clamp(dueMs, 1.0, static_cast<double>(kStopSliceMs)));
            sleepMilliseconds(sliceMs);
            waitedMs_ += sliceMs;
        }
    }

  private:
    DeviceRecord &record_;
    double periodMs_;
    uint32_t frames_;
    double limitMs_;
    uint64_t waitedMs_ = 0;
};

// Ends an armed snap at once on a stop request: the end-of-snap word, the
// status it leaves recorded for the next prepare, no snap held.
int32_t stopSnapOnRequest(DeviceRecord &record, RunFlags &flags) {
    const FrontPanelLink link = record.link();
    const bool taken = writeModeWord(link, ComposeModeWord(flags, *record.settings, mode_word::STOPPED_HOLD));
    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED
                                                      : foldStatus(word, STATUS_OK, StatusFold::AfterStop);
    flags.snapPrepared = false;
    flags.snapValid = false;
    return report(context::snapAcquire, ERR_STOPPED_ON_REQUEST);
}

}  // namespace

int32_t SnapPrepare(DeviceRecord &record, RunFlags &flags) {
    const SettingsRecord &settings = *record.settings;
    // Live frames or a continuous run would lose the camera to the snap.
    if (flags.liveMode || flags.continuousRunning()) return report(context::snapPrepare, ERR_INVALID_OPERATION);
    // Settings stored since the last apply would describe a burst other than
    // the one the camera is about to record.
    if (!sameBurstShape(settings, record.loadedSettings)) return report(context::snapPrepare, ERR_INVALID_OPERATION);
    if (record.status < 0) return report(context::snapPrepare, record.status);  // an earlier fault stands

    const FrontPanelLink link = record.link();
    if ((readStatusWord(link) & status_bit::DATA_16BIT) && static_cast<int32_t>(settings.frameCount) > kMaxWideFrames) {
        printOut("%s", kTooManyWideFrames);
        return report(context::snapPrepare, ERR_INVALID_OPERATION);
    }
    // A stop asked for before this snap began is not for it; one from here
    // on ends it.
    record.stopRequest.clear();
    bool taken = writeModeWord(link, ComposeModeWord(flags, settings, mode_word::SNAP | mode_word::HOLD));
    sleepMilliseconds(1);
    taken = writeModeWord(link, ComposeModeWord(flags, settings, mode_word::SNAP)) && taken;
    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED : statusToCode(word, STATUS_OK);
    if (record.status < 0) return report(context::snapPrepare, record.status);
    flags.snapPrepared = true;
    // The camera records the burst now; the pages its readout will write are
    // faulted in meanwhile, so that the readout keeps pace with the link
    // also on the first snap after an open.
    PrefaultSnapReadout(record, snapReadCount(settings), (word & status_bit::DATA_16BIT) != 0);
    return STATUS_OK;
}

int32_t SnapAcquire(DeviceRecord &record, RunFlags &flags, SettingsRecord &snapSettings, uint32_t &snapPixelBits) {
    const SettingsRecord &settings = *record.settings;
    // A continuous run started since the prepare holds the camera.
    if (!flags.snapPrepared || flags.continuousRunning()) return report(context::snapAcquire, ERR_INVALID_OPERATION);

    const FrontPanelLink link = record.link();
    link.setTimeout(transferTimeoutMs(settings));
    BurstWait burstWait(record);
    const BurstGate gate = std::ref(burstWait);
    const int32_t read = settings.pixelCount >= kHalfArrayPixels
                             ? ReadSnapFrames(record, snapReadCount(settings), gate)
                             : ReadSnapFramesSubArray(record, snapReadCount(settings), gate);
    if (read == ERR_STOPPED_ON_REQUEST) return stopSnapOnRequest(record, flags);
    // The reader's result stands for the status; its own fault records are
    // read afresh after the stop.
    record.status = std::min<int32_t>(read, STATUS_OK);
    if (read < 0) {
        // A refused burst leaves the frame buffer alone; any other failure
        // has written into it, and the previous snap is gone.
        if (read != ERR_OUT_OF_RANGE) flags.snapValid = false;
        return report(context::snapAcquire, read);  // the snap stays armed
    }

    if (!sleepUnlessStopped(record.stopRequest, frameTimeMs(settings))) return stopSnapOnRequest(record, flags);
    const bool taken = writeModeWord(link, ComposeModeWord(flags, settings, mode_word::STOPPED_HOLD));
    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    // A board lost before the stop: its zeros are no clean status, and the camera was not stopped.
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED
                                                      : foldStatus(word, STATUS_OK, StatusFold::AfterStop);
    if (record.status < 0) {
        flags.snapValid = false;  // the buffer holds a burst no settings copy describes
        return report(context::snapAcquire, record.status);
    }

    flags.snapPrepared = false;
    flags.snapValid = true;
    snapSettings = settings;
    snapPixelBits = record.frameBuffer[kSnapWidthByte];  // the width byte this read wrote
    return STATUS_OK;
}

uint32_t SnapPixelBits(uint32_t snapPixelBits, const SettingsRecord &settings) {
    if (snapPixelBits != 0) return snapPixelBits;
    return settings.is16Bit ? 16 : 8;
}

uint32_t SnapFrameLimit(const SettingsRecord &settings, const RunFlags &flags, bool wide) {
    uint64_t limit = StoredFrameLimit(settings, flags);
    if (wide) limit = std::min<uint64_t>(limit, kMaxWideFrames);
    const bool subArray = settings.pixelCount < kHalfArrayPixels;
    const uint64_t frameBytes =
        SnapWireBytes(uint64_t{snapImagesPerFrame(settings)} * settings.pixelCount, wide ? 2 : 1, subArray);
    if (frameBytes > 0) limit = std::min(limit, kMaxSnapWireBytes / frameBytes);
    return static_cast<uint32_t>(limit);
}

double FrameSeconds(const SettingsRecord &settings) {
    return static_cast<double>(settings.summedFrames) * settings.integrationTime * kSecondsPerCycle;
}

int32_t SnapImageAt(const SnapView &snap, uint16_t *destination, uint32_t position, uint16_t counter) {
    // Position and counter name an image of the snap; no pair reads outside it.
    const uint64_t images = snap.imageCount();
    if (position == 0 || position > images || counter == 0 || counter > snap.counterCount) {
        return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    }
    const uint64_t index = (position - 1) + static_cast<uint64_t>(counter - 1);
    if (index >= images || !snap.holds(index + 1)) return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    const std::span<const uint8_t> image = snap.images(index, 1);
    for (uint32_t k = 0; k < snap.pixelCount; ++k) {
        destination[k] = snap.bytesPerPixel == 2 ? loadLittleEndian<uint16_t>(&image[2 * k]) : image[k];
    }
    return STATUS_OK;
}

}  // namespace orvane

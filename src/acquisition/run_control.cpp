#include "acquisition/run_control.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "device/endpoints.h"
#include "device/sensor_geometry.h"
#include "device/platform_sleep.h"

namespace orvane {

uint16_t ComposeModeWord(const RunFlags &flags, const SettingsRecord &settings, uint16_t baseWord) {
    uint32_t word = baseWord;
    if (flags.triggerOutState == 1)
        word |= control::TRIGGER_OUT_STATE1;
    else if (flags.triggerOutState == 2)
        word |= control::TRIGGER_OUT_STATE2;
    if (settings.deadTimeCorrection != 0) word |= control::DEAD_TIME_CORRECTION;
    if (flags.backgroundOn()) word |= control::BACKGROUND_SUBTRACTION;
    if (flags.syncInOn()) word |= control::SYNC_IN;
    return static_cast<uint16_t>(word);
}

namespace {

// Fields of the run registers beyond the single bits of endpoints.h.
constexpr uint32_t kLowHalf = 0x0000FFFF;
constexpr uint32_t kHighHalf = 0xFFFF0000;
constexpr uint32_t kWholeWord = 0xFFFFFFFF;
constexpr uint32_t kFrameField = 0x0001FFFF;     // the 17-bit frame counts
constexpr uint32_t kSignBit = 0x80000000;        // sign of a sign-and-magnitude shift in the high half
constexpr uint32_t kHighMagnitude = 0x7FFF0000;  // its magnitude

// `value` moved to the lowest bit of the field `mask`; the mask given with it
// on the wire keeps what lies outside the field.
constexpr uint32_t placed(uint32_t value, uint32_t mask) { return value << std::countr_zero(mask); }

// Arithmetic in the camera's signed 32-bit registers: products wrap as the
// 32-bit words they are sent in.
int32_t wrapping(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

uint32_t magnitudeHigh(int32_t value) { return placed(static_cast<uint32_t>(std::llabs(value)), kHighMagnitude); }

}  // namespace

void WriteRunRegisters(DeviceRecord &record, uint16_t modeWord) {
    const SettingsRecord &s = *record.settings;
    const FrontPanelLink link = record.link();

    const int32_t integration = static_cast<int32_t>(s.integrationTime);
    // Gate-on time: the gate 1 duty cycle scales it while gate 1 is on.
    const int32_t gateOn = s.gateMode[0] != GateMode::Off
                               ? wrapping(static_cast<int64_t>(integration) * static_cast<int32_t>(s.gateDutyCycle[0])) / 100
                               : integration;
    const uint32_t syncFrames = s.flimState != 0 ? s.syncInFrames * s.flimSteps : s.syncInFrames;
    const uint32_t pixels = s.pixelCount >= kHalfArrayPixels ? s.pixelCount / 2 : s.pixelCount;

    link.setWireIn(WI_INTEGRATION, s.integrationTime, kLowHalf);
    link.setWireIn(WI_SUMMING, s.summedFrames, kLowHalf);
    link.setWireIn(WI_OPTIONS, placed(s.advancedFlag & 1u, options::ADVANCED), options::ADVANCED);
    link.setWireIn(WI_OPTIONS, 0, options::ALWAYS_ZERO_BIT1);
    link.setWireIn(WI_FRAMES_PLUS_ONE, (s.frameCount + 1) & kFrameField, kFrameField);
    link.setWireIn(WI_FRAMES, s.frameCount & kFrameField, kFrameField);
    link.setWireIn(WI_GATE_TIME, static_cast<uint32_t>(wrapping(static_cast<int64_t>(gateOn) * 10) >> 1), kWholeWord);
    link.setWireIn(WI_OPTIONS, placed(s.flimState, options::FLIM), options::FLIM);
    link.setWireIn(WI_WINDOW, s.flimSteps, kLowHalf);
    link.setWireIn(WI_WINDOW, placed(s.flimStepShift - 1, kHighHalf), kHighHalf);  // the step shift less one
    link.setWireIn(WI_FLIM_FRAME_LENGTH, s.flimFrameLength, kWholeWord);
    link.setWireIn(WI_OPTIONS, placed(s.counterCount - 1, options::COUNTERS_MASK), options::COUNTERS_MASK);
    link.setWireIn(WI_OPTIONS, placed(s.signedData & 1u, options::SIGNED_DATA), options::SIGNED_DATA);
    link.setWireIn(WI_OPTIONS, s.syncInFrames != 0 ? options::SYNC_IN_FRAMES : 0u, options::SYNC_IN_FRAMES);
    link.setWireIn(WI_INTEGRATION, placed(syncFrames, kHighHalf), kHighHalf);
    link.setWireIn(WI_SUMMING, s.flimStartShift < 0 ? kSignBit : 0u, kSignBit);
    link.setWireIn(WI_SUMMING, magnitudeHigh(s.flimStartShift), kHighMagnitude);
    link.setWireIn(WI_SHIFT, s.flimStopShift < 0 ? kSignBit : 0u, kSignBit);
    link.setWireIn(WI_SHIFT, magnitudeHigh(s.flimStopShift), kHighMagnitude);
    link.setWireIn(WI_PIXELS, pixels, kLowHalf);

    sleepMilliseconds(1);
    bool taken = link.updateWireIns();
    record.loadedSettings = s;
    sleepMilliseconds(1);

    link.setWireIn(WI_CONTROL, modeWord ^ control::RUN, control::COMPOSED_MASK);
    taken = link.updateWireIns() && taken;

    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED : statusToCode(word, STATUS_OK);
}

}  // namespace orvane

namespace orvane {

uint32_t FrameTimeMilliseconds(const SettingsRecord &settings) {
    const double cycles = static_cast<double>(settings.summedFrames) * settings.integrationTime;
    return static_cast<uint32_t>(std::min(std::trunc(cycles * 1e-5), static_cast<double>(UINT32_MAX)));
}

}  // namespace orvane

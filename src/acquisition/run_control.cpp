#include "acquisition/run_control.h"

#include <cstdlib>

#include "device/endpoints.h"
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

// Arithmetic in the camera's signed 32-bit registers: products wrap as the
// 32-bit words they are sent in.
int32_t wrapping(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)); }

uint32_t magnitudeHigh(int32_t value) { return static_cast<uint32_t>(std::llabs(value)) << 16; }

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
    const uint32_t pixels = s.pixelCount >= 1024 ? s.pixelCount / 2 : s.pixelCount;

    link.setWireIn(WI_INTEGRATION, s.integrationTime, 0x0000FFFF);
    link.setWireIn(WI_SUMMING, s.summedFrames, 0x0000FFFF);
    link.setWireIn(WI_OPTIONS, s.advancedFlag & 1u, options::ADVANCED);
    link.setWireIn(WI_OPTIONS, 0, options::ALWAYS_ZERO_BIT1);
    link.setWireIn(WI_FRAMES_PLUS_ONE, (s.frameCount + 1) & 0x1FFFF, 0x0001FFFF);
    link.setWireIn(WI_FRAMES, s.frameCount & 0x1FFFF, 0x0001FFFF);
    link.setWireIn(WI_GATE_TIME, static_cast<uint32_t>(wrapping(static_cast<int64_t>(gateOn) * 10) >> 1), 0xFFFFFFFF);
    link.setWireIn(WI_OPTIONS, s.flimState * 4, options::FLIM);
    link.setWireIn(WI_WINDOW, s.flimSteps, 0x0000FFFF);
    link.setWireIn(WI_WINDOW, (s.flimStepShift << 16) - 0x10000, 0xFFFF0000);
    link.setWireIn(WI_FLIM_FRAME_LENGTH, s.flimFrameLength, 0xFFFFFFFF);
    link.setWireIn(WI_OPTIONS, s.counterCount * 8 - 8, options::COUNTERS_MASK);
    link.setWireIn(WI_OPTIONS, (s.signedData & 1u) << 6, options::SIGNED_DATA);
    link.setWireIn(WI_OPTIONS, s.syncInFrames != 0 ? options::SYNC_IN_FRAMES : 0u, options::SYNC_IN_FRAMES);
    link.setWireIn(WI_INTEGRATION, syncFrames << 16, 0xFFFF0000);
    link.setWireIn(WI_SUMMING, s.flimStartShift < 0 ? 0x80000000u : 0u, 0x80000000);
    link.setWireIn(WI_SUMMING, magnitudeHigh(s.flimStartShift), 0x7FFF0000);
    link.setWireIn(WI_SHIFT, s.flimStopShift < 0 ? 0x80000000u : 0u, 0x80000000);
    link.setWireIn(WI_SHIFT, magnitudeHigh(s.flimStopShift), 0x7FFF0000);
    link.setWireIn(WI_PIXELS, pixels, 0x0000FFFF);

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

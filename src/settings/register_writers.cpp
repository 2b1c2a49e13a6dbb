/*
 * Turns a gate or hold-off request into wire-in values and trigger pulses on the FrontPanel link.
 * WriteGate checks the gate number, makes it a zero-based index and picks the writer for the
 * operation; that writer takes its bits from one table. setWireIn only stages a value and
 * updateWireIns sends it, so a latch pulse must come after the update. The fine and coarse writers
 * also store the values in the settings, where WriteGateOff reads the fine ones.
 */
#include "settings/register_writers.h"

#include <array>

#include "api/status.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"

namespace orvane {
namespace {

// The enables are masks for setWireIn; the latches are bit numbers for activateTriggerIn.
struct GateBits {
    uint32_t fineEnable;   // WI_CONTROL
    uint32_t coarseEnable; // WI_CONTROL
    int shiftLatch;        // TI_CONTROL bits
    int endLatch;
    int coarseLatch;
};

constexpr std::array<GateBits, kGateCount> kGateBits = {{
    {control::GATE1_FINE, control::GATE1_COARSE, trigger::GATE1_SHIFT, trigger::GATE1_END, trigger::GATE1_COARSE},
    {control::GATE2_FINE, control::GATE2_COARSE, trigger::GATE2_SHIFT, trigger::GATE2_END, trigger::GATE2_COARSE},
    {control::GATE3_FINE, control::GATE3_COARSE, trigger::GATE3_SHIFT, trigger::GATE3_END, trigger::GATE3_COARSE},
}};

constexpr uint32_t kLowHalf = 0x0000FFFF;
constexpr uint32_t kWholeWord = 0xFFFFFFFF;
constexpr uint32_t kGateLatchWaitMs = 10;
constexpr uint32_t kGateOffWaitMs = 100;
constexpr uint32_t kHoldOffLatchWaitMs = 300;
constexpr int32_t kShiftCentre = 500;

// Sends the latched word, then pulses its latch between two 10 ms waits.
void sendAndLatch(const FrontPanelLink &link, int latchBit) {
    link.updateWireIns();
    sleepMilliseconds(kGateLatchWaitMs);
    link.activateTriggerIn(TI_CONTROL, latchBit);
    sleepMilliseconds(kGateLatchWaitMs);
}

void writeFine(const FrontPanelLink &link, SettingsRecord &settings, int index, int16_t shift, int16_t width) {
    const GateBits &bits = kGateBits[index];
    // FLIM scanning is held off while the fine-gate values load.
    link.setWireIn(WI_OPTIONS, 0, options::FLIM);
    link.updateWireIns();
    settings.fineGateShift[index] = shift;
    settings.fineGateWidth[index] = width;
    // The mask covers both enables, so choosing fine also clears coarse.
    link.setWireIn(WI_CONTROL, bits.fineEnable, bits.fineEnable | bits.coarseEnable);
    link.setWireIn(WI_SHIFT, signMagnitudeLow(shift), kLowHalf);
    sendAndLatch(link, bits.shiftLatch);
    // The end on the shift's own scale: shift -100 with width 300 ends at -300, shift 0 with width
    // 1000 at 500.
    const int32_t end = shift + width - kShiftCentre;
    // The end goes through the same wire as the shift, which must therefore be latched before this
    // overwrites it.
    link.setWireIn(WI_SHIFT, signMagnitudeLow(end), kLowHalf);
    sendAndLatch(link, bits.endLatch);
    // FLIM comes back only if the low bit of its stored state is set.
    link.setWireIn(WI_OPTIONS, (settings.flimState & 1u) ? options::FLIM : 0u, options::FLIM);
    link.updateWireIns();
}

void writeCoarse(const FrontPanelLink &link, SettingsRecord &settings, int index, uint32_t start, uint32_t stop) {
    const GateBits &bits = kGateBits[index];
    settings.coarseGateStart[index] = start;
    settings.coarseGateStop[index] = stop;
    link.setWireIn(WI_CONTROL, bits.coarseEnable, bits.fineEnable | bits.coarseEnable);
    // Start fills the low half and stop the high half: 10 and 1040 give 0x0410000A.
    link.setWireIn(WI_WINDOW, (start & kLowHalf) | (stop << 16), kWholeWord);
    sendAndLatch(link, bits.coarseLatch);
}

void writeOff(const FrontPanelLink &link, int index) {
    const GateBits &bits = kGateBits[index];
    // No latch pulse follows, and the stored gate values stay as they are.
    link.setWireIn(WI_CONTROL, 0, bits.fineEnable | bits.coarseEnable);
    link.updateWireIns();
    sleepMilliseconds(kGateOffWaitMs);
}

}  // namespace

void WriteGate(const FrontPanelLink &link, SettingsRecord &settings, int gate, GateOperation operation, int32_t a,
               int32_t b) {
    if (gate < 1 || gate > kGateCount) return;
    const int index = gate - 1;
    switch (operation) {
        case GateOperation::Fine:
            writeFine(link, settings, index, static_cast<int16_t>(a), static_cast<int16_t>(b));
            break;
        case GateOperation::Coarse:
            writeCoarse(link, settings, index, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
            break;
        case GateOperation::Off:
            writeOff(link, index);
            break;
    }
}

void WriteGateOff(const FrontPanelLink &link, SettingsRecord &settings, int gate) {
    // Checked here as well because gate - 1 indexes the settings before WriteGate makes its own
    // check.
    if (gate < 1 || gate > kGateCount) return;
    WriteGate(link, settings, gate, GateOperation::Off, settings.fineGateShift[gate - 1],
              settings.fineGateWidth[gate - 1]);
}

int32_t WriteHoldOff(const FrontPanelLink &link, uint16_t code) {
    if (code >= kHoldOffCodeLimit) {
        printOut("Invalid hold-off value\n");
        return -1;
    }
    link.setWireIn(WI_HOLDOFF, code, kLowHalf);
    link.updateWireIns();
    sleepMilliseconds(kHoldOffLatchWaitMs);
    link.activateTriggerIn(TI_CONTROL, trigger::HOLDOFF_LATCH);
    return 0;
}

}  // namespace orvane

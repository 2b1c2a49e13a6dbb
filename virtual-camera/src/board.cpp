// The camera design's registers: power, status, latches, background upload.
#include <algorithm>
#include <utility>

#include "model.h"

namespace vcam {
namespace {

// Sensor power comes up this long after the power bit.
constexpr uint64_t kPowerUpDelay = 50 * kMillisecond;

bool isSet(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

int32_t signMagnitude(uint32_t low16) {
    const auto magnitude = static_cast<int32_t>(low16 & 0x7FFF);
    return (low16 & 0x8000) ? -magnitude : magnitude;
}

}  // namespace

// Counts an operation and tells whether the armed strike hits it. With strikeIn at 3 the first two
// counted calls return None and the third returns the strike and disarms it.
Strike Board::step(bool transfer) {
    ++operations;
    if (transfer) ++transfers;
    // The order of the tests matters: the countdown must not move when nothing is armed, or when a
    // pipe strike meets an operation that is no transfer.
    if (strikeIn == 0 || (isPipeStrike(strike) && !transfer) || --strikeIn > 0) return Strike::None;
    return std::exchange(strike, Strike::None);
}

// The delay runs from the moment the power bit rose, so the answer changes with time alone,
// without a new register write.
bool Board::powerUp(uint64_t now) const {
    return powerOn && !powerNeverUp && now >= powerOnAt + kPowerUpDelay;
}

// Units are narrow only for a single summed exposure or advanced mode, and only without
// corrections. Summing 1 alone gives false; adding background subtraction gives true.
bool Board::wide() const {
    const uint32_t control = wireIns[wi::CONTROL];
    const bool single = (wireIns[wi::SUMMING] & 0xFFFF) == 1;
    const bool advanced = isSet(wireIns[wi::OPTIONS], opt::ADVANCED);
    const bool corrected = isSet(control, ctl::BACKGROUND_SUBTRACT) || isSet(control, ctl::DEAD_TIME_CORRECTION);
    return !((single || advanced) && !corrected);
}

// The forced bits go in before the power bit is decided, because a forced light fault has to hold
// it down.
uint32_t Board::statusWord(uint64_t now) {
    if (!cameraDesign()) return 0;
    uint32_t word = acquisition.statusBits(now);
    for (int bit : {0, 1, 3, 5, 6, 8})
        if (forced[static_cast<size_t>(bit)] != FaultMode::Off) word |= 1u << bit;
    // The over-illumination protection holds the sensor off.
    if (powerUp(now) && !isSet(word, st::TOO_MUCH_LIGHT)) word |= st::POWER_UP;
    if (wide()) word |= st::WIDE;
    return word;
}

uint32_t Board::wireOut(int endpoint, uint64_t now) {
    if (!answers()) return 0;
    // Answered ahead of the design check, so the flash can be polled while another design is
    // loaded.
    if (endpoint == wo::FLASH_STATUS) return flash.statusBusy ? 1u : 0u;
    if (!cameraDesign()) return 0;
    switch (endpoint) {
        case wo::STATUS:
            return statusWord(now);
        case wo::MEMORY_LO:
            // The fill is split over two 16-bit words: 0x12000 reads as 0x2000 here and 1 in the
            // high word. Both halves belong together only when read at the same time.
            return acquisition.memoryFill(now) & 0xFFFF;
        case wo::MEMORY_HI:
            return acquisition.memoryFill(now) >> 16;
        case wo::VERSION:
            return config.firmwareWord;
        default:
            return 0;
    }
}

// Takes the status word that was read out: a one-time fault stays until its bit has appeared
// there, and a sticky one stays regardless.
void Board::afterLatch(uint32_t status) {
    // Faults forced once that clear when they have been seen.
    for (int bit : {0, 6, 8}) {
        auto &mode = forced[static_cast<size_t>(bit)];
        if (mode == FaultMode::Once && isSet(status, 1u << bit)) mode = FaultMode::Off;
    }
}

// The old values are kept so that rising edges can be told from bits that are merely still set.
void Board::receiveWireIns(const std::array<uint32_t, kWireInCount> &values, uint64_t now) {
    const auto previous = wireIns;
    wireIns = values;
    if (isSet(values[wi::FLASH_CMD], flash::RESET)) flash.resetInterface();
    if (!cameraDesign()) return;

    const uint32_t before = previous[wi::CONTROL];
    const uint32_t control = values[wi::CONTROL];
    // Only the rising edge sets the time; sending the power bit again does not restart the
    // power-up delay.
    if (isSet(control, ctl::POWER) && !isSet(before, ctl::POWER)) {
        powerOn = true;
        powerOnAt = now;
    } else if (!isSet(control, ctl::POWER)) {
        powerOn = false;
    }
    if (isSet(values[wi::OPTIONS], opt::PROTECTION_RESET) && !isSet(previous[wi::OPTIONS], opt::PROTECTION_RESET)) {
        auto &light = forced[1];
        if (light == FaultMode::Once) light = FaultMode::Off;
    }
    const bool acquiring = isSet(control, ctl::RUN) && isSet(control, ctl::ACQUIRE);
    if (control != before && !acquiring) {
        // A control word that stops the run clears the run's faults.
        for (int bit : {3, 5}) {
            auto &mode = forced[static_cast<size_t>(bit)];
            if (mode == FaultMode::Once) mode = FaultMode::Off;
        }
    }
    // Comes after wireIns is replaced, because a starting run reads its parameters from there.
    acquisition.onControl(*this, before, control, now);
}

// Pulses are counted before the design check, so the count includes those that a design without
// camera registers ignores.
void Board::pulse(int bit) {
    if (!answers() || bit < 0 || bit >= static_cast<int>(triggerCount.size())) return;
    ++triggerCount[static_cast<size_t>(bit)];
    if (bit == trig::FLASH) {
        runFlashCommand();
        return;
    }
    if (!cameraDesign()) return;
    // Latches take the wire value at the pulse and hold it until the next one. Index 0 is the
    // hold-off, 1 to 6 the shift and end of each gate, 7 to 12 the coarse start and stop, 13 to 15
    // the trims; paramsOf() relies on this layout.
    const auto latch = [this](int which, int32_t value) {
        latched[static_cast<size_t>(which)] = value;
        ++latchCount[static_cast<size_t>(which)];
    };
    if (bit == trig::HOLDOFF) latch(0, static_cast<int32_t>(wireIns[wi::HOLDOFF] & 0xFFFF));
    if (bit == trig::TRIM) {
        const uint32_t trim = wireIns[wi::TRIM];
        // One byte per trim, low five bits used: 0x030201 latches 1, 2 and 3.
        for (int t = 0; t < 3; ++t) latch(13 + t, static_cast<int32_t>((trim >> (8 * t)) & 0x1F));
    }
    for (int g = 0; g < 3; ++g) {
        const uint32_t shift = wireIns[wi::SHIFT];
        const uint32_t window = wireIns[wi::WINDOW];
        // Shift and end share the same wire half, so each value has to be sent and pulsed before
        // the other is sent.
        if (bit == trig::GATE_SHIFT[g]) latch(1 + 2 * g, signMagnitude(shift & 0xFFFF));
        if (bit == trig::GATE_END[g]) latch(2 + 2 * g, signMagnitude(shift & 0xFFFF));
        if (bit == trig::COARSE[g]) {
            latch(7 + 2 * g, static_cast<int32_t>(window & 0xFFFF));
            latch(8 + 2 * g, static_cast<int32_t>(window >> 16));
        }
    }
    const uint32_t control = wireIns[wi::CONTROL];
    const bool uploadMode = isSet(control, ctl::BACKGROUND_UPLOAD) && isSet(control, ctl::RUN);
    if (bit == trig::BACKGROUND_START) {
        backgroundArmed = uploadMode;
        backgroundReceived = false;
    }
    if (bit == trig::BACKGROUND_DONE) {
        // An upload counts only if it was armed by a start pulse and data came in before this one.
        if (backgroundArmed && backgroundReceived) ++backgroundUploads;
        backgroundArmed = false;
    }
}

long Board::writePipe(int endpoint, std::span<const uint8_t> data) {
    if (!answers()) return kFailed;
    if (endpoint == pipe::FLASH_IN) {
        // Bytes beyond the page buffer are dropped, yet the full length is reported as written.
        std::copy_n(data.begin(), std::min(data.size(), flash.pageBuffer.size()), flash.pageBuffer.begin());
        return static_cast<long>(data.size());
    }
    if (!cameraDesign() || endpoint != pipe::BACKGROUND) return kFailed;
    // Outside an upload the design takes the data and drops them.
    if (backgroundArmed) {
        // Each write begins at the start of the buffer, so a second write replaces the first
        // instead of continuing it, and a short one leaves the old tail.
        std::copy_n(data.begin(), std::min(data.size(), background.size()), background.begin());
        backgroundReceived = true;
    }
    return static_cast<long>(data.size());
}

long Board::readPipe(int endpoint, std::span<uint8_t> data, int timeoutMs) {
    if (!answers()) return noData(timeoutMs);
    if (endpoint == pipe::FLASH_OUT) return readFlash(data, timeoutMs);
    if (!cameraDesign()) return noData(timeoutMs);
    if (endpoint == pipe::FRAMES) return acquisition.readFrames(data, timeoutMs);
    if (endpoint == pipe::LIVE) return acquisition.readLive(data, timeoutMs);
    return noData(timeoutMs);
}

}  // namespace vcam

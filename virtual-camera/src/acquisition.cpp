/*
 * Turns control words and the clock into a stream of frames that readers drain. A control word
 * that changes the run mode copies the board's registers into run_, derives the frame period and
 * sizes from them and clears the counters. After that, elapsed time divided by the period tells
 * how many frames exist; a continuous run books them as stored or dropped each time produce() is
 * called. The readers wait on the model's clock and then let the frame source make the bytes, with
 * bytesRead_ as the position in the stored stream.
 */
#include "acquisition.h"

#include <algorithm>
#include <cstring>

#include "model.h"
#include "wire_order.h"

namespace vcam {
namespace {

bool isSet(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

// Bit 15 is the sign and the low 15 bits the size, not two's complement: 0x8005 gives -5, and
// 0x8000 gives 0.
int32_t signMagnitude(uint32_t low16) {
    const auto magnitude = static_cast<int32_t>(low16 & 0x7FFF);
    return (low16 & 0x8000) ? -magnitude : magnitude;
}

// RUN and ACQUIRE must both be set. LIVE wins when CONTINUOUS is set too, and a run with neither
// is a snap.
RunMode modeOf(uint32_t control) {
    if (!isSet(control, ctl::RUN) || !isSet(control, ctl::ACQUIRE)) return RunMode::Stopped;
    if (isSet(control, ctl::LIVE)) return RunMode::Live;
    if (isSet(control, ctl::CONTINUOUS)) return RunMode::Continuous;
    return RunMode::Snap;
}

// The pixel count register carries N / 2 for the full and half array.
uint32_t pixelsOf(uint32_t reg) {
    if (reg == 0) return 2048;
    // 1024 and above gives 2048, 512 to 1023 gives 1024, and a smaller count such as 256 is taken
    // as it stands.
    if (reg >= 512) return reg >= 1024 ? 2048 : 1024;
    return reg;
}

// Copies what a run needs out of the registers and latches, so wires changed during the run take
// effect only at the next start.
RunParams paramsOf(const Board &board) {
    const auto &w = board.wireIns;
    RunParams run;
    run.pixels = pixelsOf(w[wi::PIXELS] & 0xFFFF);
    run.integration = w[wi::INTEGRATION] & 0xFFFF;
    run.summed = w[wi::SUMMING] & 0xFFFF;
    run.wide = board.wide();
    const uint32_t control = w[wi::CONTROL];
    const uint32_t options = w[wi::OPTIONS];
    // The two-bit field holds the count less one, capped at three: 0, 1, 2, 3 give 1, 2, 3, 3.
    const uint32_t counters = std::min<uint32_t>(((options >> opt::COUNTERS_SHIFT) & 3) + 1, 3);
    run.flim = isSet(options, opt::FLIM) && run.pixels >= 1024;
    // At least one step, because imagesPerFrame goes into frameBytes_, which is used as a divisor.
    const uint32_t steps = std::max<uint32_t>(w[wi::WINDOW] & 0xFFFF, 1);
    run.imagesPerFrame = run.pixels < 1024 ? 1 : run.flim ? steps : counters;
    run.flimStepShift = static_cast<int32_t>(w[wi::WINDOW] >> 16) + 1;
    run.flimStart = signMagnitude(w[wi::SUMMING] >> 16);
    run.flimStop = signMagnitude(w[wi::SHIFT] >> 16);
    for (size_t g = 0; g < 3; ++g) {
        GateSetting &gate = run.gates[g];
        gate.mode = isSet(control, ctl::FINE_GATE[g])     ? GateSetting::Fine
                    : isSet(control, ctl::COARSE_GATE[g]) ? GateSetting::Coarse
                                                          : GateSetting::Off;
        gate.shift = board.latched[1 + 2 * g];
        // The latch count tells a gate end latched as 0 from one never latched, which falls back
        // to 500.
        gate.end = board.latchCount[2 + 2 * g] ? board.latched[2 + 2 * g] : 500;
        gate.coarseStart = board.latched[7 + 2 * g];
        gate.coarseStop = board.latched[8 + 2 * g];
    }
    // The dead time of the latched hold-off code, from the camera's own calibration.
    const uint32_t code = static_cast<uint32_t>(board.latched[0]) & 63;
    // Entries are two bytes, low byte first, so code 5 is read at offsets 10 and 11 of the sector.
    const uint32_t at = 50 * flash::SECTOR_BYTES + 2 * code;
    const uint32_t dead = board.flash.byte(at) | (board.flash.byte(at + 1) << 8);
    run.deadTimeNs = dead < 1000 ? dead : 0;
    run.deadTimeCorrection = isSet(control, ctl::DEAD_TIME_CORRECTION);
    run.subtractBackground = isSet(control, ctl::BACKGROUND_SUBTRACT);
    for (size_t k = 0; k < run.background.size(); ++k)
        run.background[k] = static_cast<uint16_t>(board.background[2 * k] | (board.background[2 * k + 1] << 8));
    return run;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// A word that leaves the mode as it was does not disturb the run; a change between two running
// modes starts afresh.
void Acquisition::onControl(Board &board, uint32_t previous, uint32_t control, uint64_t now) {
    const RunMode mode = modeOf(control);
    if (mode != mode_) {
        mode_ = RunMode::Stopped;
        if (mode != RunMode::Stopped) start(board, mode, now);
    }
    // A control word that stops the run clears the run's faults.
    if (control != previous && mode == RunMode::Stopped) memoryFull_ = forbidden_ = false;
}

void Acquisition::start(Board &board, RunMode mode, uint64_t now) {
    mode_ = mode;
    run_ = paramsOf(board);
    const uint32_t frameCount = board.wireIns[wi::FRAMES] & 0x1FFFF;
    // Zero registers count as one, which keeps period_ above zero for the division in
    // recordedFrames().
    const uint64_t cycles = static_cast<uint64_t>(std::max(1u, run_.integration)) * std::max(1u, run_.summed);
    const uint32_t flimLength = board.wireIns[wi::FLIM_FRAME_LENGTH];
    // A cycle is 10 ns: integration 100 summed 2 times is 200 cycles, a period of 2000 ns. A FLIM
    // run without a frame length multiplies that by its images per frame.
    period_ = 10 * (run_.flim ? (flimLength ? flimLength : cycles * run_.imagesPerFrame) : cycles);
    unitBytes_ = run_.wide ? 2 : 1;
    imageBytes_ = static_cast<uint64_t>(wireUnits(run_.pixels)) * unitBytes_;
    frameBytes_ = imageBytes_ * run_.imagesPerFrame;
    burstFrames_ = std::min<uint64_t>(frameCount, memoryBytes_ / frameBytes_);
    start_ = now;
    framesSeen_ = framesStored_ = bytesRead_ = framesDropped_ = 0;
    drops_.clear();
    // Room for two-byte units even in a narrow run, since readLive() writes two bytes per unit.
    scratch_.resize(static_cast<size_t>(wireUnits(run_.pixels)) * 2);
    source_.start(run_, model().scene);
}

uint64_t Acquisition::recordedFrames(uint64_t now) const { return now > start_ ? (now - start_) / period_ : 0; }

// Books the frames due since the last call against the room there is now. It must therefore run
// before bytesRead_ moves on, or frames that met a full memory would count as stored. A second
// call at the same time changes nothing.
void Acquisition::produce(uint64_t now) {
    if (mode_ != RunMode::Continuous) return;
    const uint64_t total = recordedFrames(now);
    if (total <= framesSeen_) return;
    const uint64_t arriving = total - framesSeen_;
    const uint64_t fill = framesStored_ * frameBytes_ - bytesRead_;
    // Only whole frames fit: with room for 3 frames, 1 waiting and 5 arriving, 2 are kept and 3
    // dropped. The inner minimum stops the subtraction wrapping when the memory size was lowered
    // below the fill.
    const uint64_t room = (memoryBytes_ - std::min<uint64_t>(fill, memoryBytes_)) / frameBytes_;
    const uint64_t kept = std::min(arriving, room);
    framesStored_ += kept;
    framesSeen_ = total;
    if (kept < arriving) {
        // Frames arriving at a full memory are lost; the rest keep their indices.
        memoryFull_ = true;
        framesDropped_ += arriving - kept;
        // With nothing stored since the last loss, the gap is the same one and its record is
        // extended.
        if (!drops_.empty() && drops_.back().first == framesStored_)
            drops_.back().second = framesDropped_;
        else
            drops_.emplace_back(framesStored_, framesDropped_);
    }
}

// Each record carries the total dropped so far, so the newest one that applies is enough. With the
// record (2, 3), stored frame 1 stays 1 and stored frame 2 is recorded frame 5.
uint64_t Acquisition::originalFrame(uint64_t storedFrame) const {
    for (auto it = drops_.rbegin(); it != drops_.rend(); ++it)
        if (storedFrame >= it->first) return storedFrame + it->second;
    return storedFrame;
}

uint32_t Acquisition::statusBits(uint64_t now) {
    produce(now);
    return (memoryFull_ ? st::MEMORY_FULL : 0u) | (forbidden_ ? st::FORBIDDEN : 0u);
}

uint32_t Acquisition::memoryFill(uint64_t now) {
    if (mode_ == RunMode::Snap) {
        const uint64_t recorded = std::min(recordedFrames(now), burstFrames_) * frameBytes_;
        return static_cast<uint32_t>(recorded > bytesRead_ ? recorded - bytesRead_ : 0);
    }
    if (mode_ != RunMode::Continuous) return 0;
    produce(now);
    return static_cast<uint32_t>(framesStored_ * frameBytes_ - bytesRead_);
}

// A time-out still moves the clock on by the full limit; a negative time-out counts as zero.
bool Acquisition::waitFor(uint64_t readyAt, int timeoutMs) {
    Clock &clock = model().clock;
    const uint64_t now = clock.now();
    if (readyAt <= now) return true;
    const uint64_t limit = static_cast<uint64_t>(std::max(timeoutMs, 0)) * kMillisecond;
    if (readyAt - now > limit) {
        clock.waitUntil(now + limit);
        return false;
    }
    clock.waitUntil(readyAt);
    return true;
}

// Delivers the whole length or nothing. A timed-out read leaves bytesRead_ alone, so a retry
// continues at the same byte.
long Acquisition::readFrames(std::span<uint8_t> data, int timeoutMs) {
    const uint64_t length = data.size();
    if (mode_ != RunMode::Snap && mode_ != RunMode::Continuous) {
        forbidden_ = true;  // no frames in this mode
        return noData(timeoutMs);
    }
    Clock &clock = model().clock;
    uint64_t readyAt = 0;
    if (mode_ == RunMode::Snap) {
        if (bytesRead_ + length > burstFrames_ * frameBytes_) {
            forbidden_ = true;  // past the end of the burst
            return noData(timeoutMs);
        }
        readyAt = start_ + ceilDiv(bytesRead_ + length, frameBytes_) * period_;
    } else {
        if (length > (memoryBytes_ / frameBytes_) * frameBytes_) return noData(timeoutMs);  // never fits
        produce(clock.now());
        // Dropped frames take up time as well: with 2 stored and 3 dropped, the third stored frame
        // is complete after 3 + 3 = 6 periods.
        if (framesStored_ * frameBytes_ - bytesRead_ < length)
            readyAt = start_ + (ceilDiv(bytesRead_ + length, frameBytes_) + framesDropped_) * period_;
    }
    if (!waitFor(readyAt, timeoutMs)) return kTimeout;
    const uint64_t began = clock.now();
    produce(began);
    copyStream(bytesRead_, data);
    bytesRead_ += length;
    // Drop records of frames already read are no longer needed.
    while (drops_.size() >= 2 && drops_[1].first <= bytesRead_ / frameBytes_) drops_.pop_front();
    if (model().bandwidth > 0)
        clock.waitUntil(began + static_cast<uint64_t>(static_cast<double>(length) / model().bandwidth * 1e9));
    return static_cast<long>(length);
}

long Acquisition::readLive(std::span<uint8_t> data, int timeoutMs) {
    if (mode_ != RunMode::Live) {
        forbidden_ = true;
        return noData(timeoutMs);
    }
    const uint64_t imageBytes = static_cast<uint64_t>(wireUnits(run_.pixels)) * 2;
    if (data.size() > imageBytes * run_.imagesPerFrame) return noData(timeoutMs);
    // The newest complete frame; after a start, the first one.
    if (!waitFor(start_ + period_, timeoutMs)) return kTimeout;
    // The wait above ensures that one period has passed, so the subtraction cannot wrap. Nothing
    // is consumed: two reads within a period return the same frame.
    const uint64_t frame = recordedFrames(model().clock.now()) - 1;
    for (uint32_t j = 0; j < run_.imagesPerFrame; ++j) {
        const uint64_t at = j * imageBytes;
        if (at >= data.size()) break;
        source_.writeImage(frame, j, scratch_.data(), 2);
        std::memcpy(data.data() + at, scratch_.data(), std::min<uint64_t>(imageBytes, data.size() - at));
    }
    return static_cast<long>(data.size());
}

// Cuts the byte range at image borders. With 4096-byte images, two per frame, offset 10000 lies
// 1808 bytes into image 2, which is image 0 of stored frame 1.
void Acquisition::copyStream(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t position = offset + done;
        const uint64_t image = position / imageBytes_;
        const uint64_t within = position % imageBytes_;
        const uint64_t frame = originalFrame(image / run_.imagesPerFrame);
        const auto j = static_cast<uint32_t>(image % run_.imagesPerFrame);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(imageBytes_ - within, out.size() - done));
        // A whole image is made in place; a part goes through scratch_, since the source writes
        // complete images.
        if (within == 0 && n == imageBytes_) {
            source_.writeImage(frame, j, out.data() + done, static_cast<int>(unitBytes_));
        } else {
            source_.writeImage(frame, j, scratch_.data(), static_cast<int>(unitBytes_));
            std::memcpy(out.data() + done, scratch_.data() + within, n);
        }
        done += n;
    }
}

}  // namespace vcam

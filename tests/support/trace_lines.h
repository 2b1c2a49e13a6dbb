// Expected virtual-camera trace lines, and the sub-sequences the camera
// protocol repeats, so a protocol test reads as a short list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvane::test {

using Lines = std::vector<std::string>;

// Endpoint, value and mask are zero-padded hex: wi(0x05, 63, 0xffff) gives "wi 05 0000003f
// 0000ffff".
inline std::string wi(uint32_t endpoint, uint32_t value, uint32_t mask) {
    char line[40];
    std::snprintf(line, sizeof line, "wi %02x %08x %08x", endpoint, value, mask);
    return line;
}
inline std::string trig(int bit) { return "trig 40 " + std::to_string(bit); }
inline std::string wait(uint32_t ms) { return "wait " + std::to_string(ms); }
inline std::string timeout(int ms) { return "timeout " + std::to_string(ms); }
// The endpoint is hex, the numbers after it decimal: "po a2 1024 4096 -> 4096".
inline std::string pipe(const char *kind, uint32_t endpoint, int block, long length, long result) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %02x %d %ld -> %ld", kind, endpoint, block, length, result);
    return line;
}
inline const std::string send = "send";
inline const std::string latch = "latch";

// Concatenates pieces (single lines or whole sub-sequences) into one list.
class Sequence {
  public:
    Sequence() = default;
    Sequence(std::initializer_list<std::string> lines) : lines_(lines) {}
    Sequence &operator+=(const std::string &line) {
        lines_.push_back(line);
        return *this;
    }
    Sequence &operator+=(const Lines &lines) {
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        return *this;
    }
    Sequence &operator+=(const Sequence &other) { return *this += other.lines_; }
    Sequence &operator+=(std::initializer_list<std::string> lines) { return *this += Lines(lines); }
    operator const Lines &() const { return lines_; }
    // Comparing with a vector needs this call, because the template operator== of std::vector does
    // not deduce through the conversion above.
    const Lines &lines() const { return lines_; }

  private:
    Lines lines_;
};

// ---- Flash ----------------------------------------------------------------------

inline Sequence flashCommand(uint32_t command) { return {wi(0x0b, command, 0xffff), send, wait(1)}; }

inline Sequence flashResetLines() {
    Sequence s = flashCommand(0x8000);
    s += flashCommand(0);
    return s;
}

inline Sequence flashReadSectorLines(uint32_t sector) {
    Sequence s{wi(0x0b, 0x200b, 0xffff), wi(0x0e, 2047, 0xffff), wi(0x0d, sector, 0xffff), send, wait(1)};
    // 16 bursts of 4096 bytes cover a sector of 65536: wire-in 0x0c steps from 0 to 61440, while
    // the sector number in 0x0d is written once, before the loop.
    for (uint32_t burst = 0; burst < 16; ++burst)
        s += {wi(0x0c, burst * 4096, 0xffff), send, wait(1), trig(6), pipe("po", 0xa2, 1024, 4096, 4096)};
    s += flashCommand(0);
    return s;
}

// `polls` re-runs of the read-status command while the flash is busy.
inline Sequence flashBusyLines(int polls) {
    Sequence s;
    for (int i = 0; i < polls; ++i) s += {trig(6), latch, wait(1)};
    return s;
}

inline Sequence flashEraseLines(uint32_t sector, int polls) {
    Sequence s = flashCommand(0x4006);
    s += trig(6);
    // Has no send of its own: the one in the 0x40d8 command that follows covers the sector number
    // too.
    s += wi(0x0d, sector, 0xffff);
    s += flashCommand(0x40d8);
    s += trig(6);
    s += flashCommand(0x4005);
    s += flashBusyLines(polls);
    s += flashCommand(0);
    return s;
}

inline Sequence flashWritePageLines(uint32_t page, int polls) {
    Sequence s = flashCommand(0x4006);
    // The page's 256 bytes go down the pipe before its address is written. The address is split at
    // 65536: page 300 starts at byte 76800, giving 0x2c00 in 0x0c and 1 in 0x0d.
    s += {trig(6), pipe("pi", 0x81, 256, 256, 256), wi(0x0c, (page * 256) % 65536, 0xffff),
          wi(0x0d, page / 256, 0xffff)};
    s += flashCommand(0x4002);
    s += trig(6);
    s += flashCommand(0x4005);
    s += flashBusyLines(polls);
    s += flashCommand(0);
    return s;
}

// ---- Latched registers ----------------------------------------------------------

inline Sequence holdOffLines(uint32_t code) { return {wi(0x05, code, 0xffff), send, wait(300), trig(1)}; }

inline Sequence gateOffLines(int gate) {
    // Gates count from 1 to 3. A mask joins the gate's fine and coarse enable bits, 0x4000 and
    // 0x20000 for gate 2, so writing 0 clears both and leaves the other gates alone.
    static const uint32_t masks[] = {0x00010200, 0x00024000, 0x00048000};
    return {wi(0x00, 0, masks[gate - 1]), send, wait(100)};
}

// A fine gate write: FLIM held off, the enable bits, shift and end latched,
// then the FLIM bit restored from `flimBit` (0 or 1).
inline Sequence gateFineLines(int gate, int32_t shift, int32_t width, uint32_t flimBit = 0) {
    static const uint32_t fine[] = {0x00000200, 0x00004000, 0x00008000};
    static const uint32_t masks[] = {0x00010200, 0x00024000, 0x00048000};
    static const int shiftLatch[] = {4, 7, 9};
    static const int endLatch[] = {5, 8, 10};
    // Bit 15 holds the sign, the bits below it the size: 5 stays 0x0005 and -5 becomes 0x8005.
    const auto signMagnitude = [](int32_t v) { return v < 0 ? 0x8000u | static_cast<uint32_t>(-v) : static_cast<uint32_t>(v); };
    const int g = gate - 1;
    // Shift and end share wire-in 0x08, so the shift must be latched by its trigger before the end
    // overwrites it. For gate 2 with shift 100 and width 300 the end is -100, written as 0x8064,
    // and the triggers are 7 and 8.
    return {wi(0x03, 0, 0x4), send, wi(0x00, fine[g], masks[g]),
            wi(0x08, signMagnitude(shift), 0xffff), send, wait(10), trig(shiftLatch[g]), wait(10),
            wi(0x08, signMagnitude(shift + width - 500), 0xffff), send, wait(10), trig(endLatch[g]), wait(10),
            wi(0x03, flimBit * 4, 0x4), send};
}

inline Sequence gateCoarseLines(int gate, uint32_t start, uint32_t stop) {
    static const uint32_t coarse[] = {0x00010000, 0x00020000, 0x00040000};
    static const uint32_t masks[] = {0x00010200, 0x00024000, 0x00048000};
    // Start takes the low half and stop the high: 2 and 9 give 0x00090002. A start of 65536 or
    // more would run into the stop. Gates 1 to 3 use triggers 12 to 14.
    return {wi(0x00, coarse[gate - 1], masks[gate - 1]), wi(0x07, start | (stop << 16), 0xffffffff), send,
            wait(10), trig(11 + gate), wait(10)};
}

// ---- Run registers ----------------------------------------------------------------

// The acquisition wire-ins of a fresh settings record, then `control` (the
// mode word with bit 0 inverted) and the status read.
inline Sequence defaultRunRegisterLines(uint32_t control) {
    // An endpoint such as 0x02 comes up several times because its fields are written separately,
    // each under its own mask. The parameters are sent before the mode word, whose mask 0x39ff
    // leaves out the gates' enable bits (9, 14 to 18), so a run start does not disturb them.
    return {wi(0x01, 1040, 0x0000ffff),     wi(0x02, 1, 0x0000ffff),      wi(0x03, 0, 0x00000001),
            wi(0x03, 0, 0x00000002),        wi(0x06, 11, 0x0001ffff),     wi(0x0f, 10, 0x0001ffff),
            wi(0x0a, 5200, 0xffffffff),     wi(0x03, 0, 0x00000004),      wi(0x07, 1, 0x0000ffff),
            wi(0x07, 0x00090000, 0xffff0000), wi(0x09, 0, 0xffffffff),    wi(0x03, 0, 0x00000018),
            wi(0x03, 0, 0x00000040),        wi(0x03, 0, 0x00000080),      wi(0x01, 0, 0xffff0000),
            wi(0x02, 0, 0x80000000),        wi(0x02, 0, 0x7fff0000),      wi(0x08, 0, 0x80000000),
            wi(0x08, 0, 0x7fff0000),        wi(0x04, 1024, 0x0000ffff),   wait(1),
            send,                           wait(1),                      wi(0x00, control, 0x39ff),
            send,                           latch};
}

// ---- Opening -------------------------------------------------------------------------

// The whole open and power-up of a camera whose calibration gives hold-off
// `holdOff` and trim codes `trim` (low 5 bits), ending with the two status reads.
inline Sequence openSequenceLines(uint32_t holdOff, const uint32_t (&trim)[3]) {
    Sequence s = flashResetLines();
    // Two waits in a row stay two lines, as the trace has one for each wait; wait(510) would not
    // match.
    s += {wi(0x00, 2, 2), send, wait(10), wait(500)};
    s += flashResetLines();
    s += flashReadSectorLines(50);
    s += flashResetLines();
    s += flashReadSectorLines(51);
    s += {latch, wait(1500), latch, trig(0)};
    // The calibrated code comes after 63 and 0, so it is the one left in the register.
    s += holdOffLines(63);
    s += holdOffLines(0);
    s += holdOffLines(holdOff);
    // The three codes share wire-in 0x10, a byte apart, with one send and one trigger: 1, 2 and 3
    // give 0x1, 0x200 and 0x30000. They are printed unmasked, so they must already be within 0 to
    // 31.
    s += {wi(0x10, trim[0], 0x1f), wi(0x10, trim[1] << 8, 0x1f00), wi(0x10, trim[2] << 16, 0x1f0000), send,
          trig(11), wait(1)};
    s += gateOffLines(1);
    s += gateOffLines(2);
    s += gateOffLines(3);
    s += {latch, latch};
    return s;
}

}  // namespace orvane::test

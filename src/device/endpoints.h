// The camera FPGA's FrontPanel endpoints, their fields, and the small rules
// for reading the status and version words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/front_panel_link.h"
#include "orvane.h"

namespace orvane {

// ---- Wire-ins ---------------------------------------------------------------
inline constexpr uint32_t WI_CONTROL = 0x00;
inline constexpr uint32_t WI_INTEGRATION = 0x01;      // [15:0] integration, [31:16] sync-in frames
inline constexpr uint32_t WI_SUMMING = 0x02;          // [15:0] summed frames, [31:16] FLIM start shift (sign+mag)
inline constexpr uint32_t WI_OPTIONS = 0x03;
inline constexpr uint32_t WI_PIXELS = 0x04;
inline constexpr uint32_t WI_HOLDOFF = 0x05;          // [15:0] hold-off code 0..63, latched by TI bit 1
inline constexpr uint32_t WI_FRAMES_PLUS_ONE = 0x06;  // [16:0]
inline constexpr uint32_t WI_WINDOW = 0x07;           // coarse gate start/stop, or FLIM steps/step shift
inline constexpr uint32_t WI_SHIFT = 0x08;            // fine gate shift/end (low), FLIM stop shift (high)
inline constexpr uint32_t WI_FLIM_FRAME_LENGTH = 0x09;
inline constexpr uint32_t WI_GATE_TIME = 0x0A;
inline constexpr uint32_t WI_FLASH_CMD = 0x0B;
inline constexpr uint32_t WI_FLASH_ADDR_LO = 0x0C;
inline constexpr uint32_t WI_FLASH_ADDR_HI = 0x0D;
inline constexpr uint32_t WI_FLASH_LENGTH = 0x0E;
inline constexpr uint32_t WI_FRAMES = 0x0F;           // [16:0]
inline constexpr uint32_t WI_TRIM = 0x10;             // trim codes at [4:0], [12:8], [20:16]

// ---- Wire-outs --------------------------------------------------------------
inline constexpr uint32_t WO_STATUS = 0x20;
inline constexpr uint32_t WO_MEMORY_LO = 0x22;
inline constexpr uint32_t WO_MEMORY_HI = 0x23;
inline constexpr uint32_t WO_VERSION = 0x24;
inline constexpr uint32_t WO_FLASH_STATUS = 0x25;     // bit 0 = flash busy

// ---- Trigger-in and pipes ---------------------------------------------------
inline constexpr uint32_t TI_CONTROL = 0x40;
inline constexpr uint32_t PI_BACKGROUND = 0x80;       // 4096 bytes, block 1024
inline constexpr uint32_t PI_FLASH = 0x81;            // one 256-byte page, block 256
inline constexpr uint32_t PO_LIVE = 0xA0;             // one live frame
inline constexpr uint32_t PO_FRAMES = 0xA1;           // frame stream, block 1024, <= 8 MiB per read
inline constexpr uint32_t PO_FLASH = 0xA2;            // 4096 bytes per read, block 1024

inline constexpr int PO_FRAMES_BLOCK_SIZE = 1024;
// The most one PO_FRAMES read moves (8 MiB): the size of every full transfer
// and of the transfer buffer that takes it.
inline constexpr uint32_t kTransferBytes = 0x800000;

// ---- WI_CONTROL bits --------------------------------------------------------
namespace control {
inline constexpr uint32_t RUN = 0x1;                 // 1 = running (the composed word holds it inverted)
inline constexpr uint32_t SENSOR_POWER = 0x2;
inline constexpr uint32_t MODE_ACQUIRE = 0x4;        // snap, continuous and live
inline constexpr uint32_t MODE_LIVE = 0x8;
inline constexpr uint32_t SYNC_IN = 0x10;
inline constexpr uint32_t TRIGGER_OUT_STATE2 = 0x20;
inline constexpr uint32_t ALWAYS_ZERO_BIT6 = 0x40;
inline constexpr uint32_t BACKGROUND_SUBTRACTION = 0x80;
inline constexpr uint32_t TRIGGER_OUT_STATE1 = 0x100;
inline constexpr uint32_t GATE1_FINE = 0x200;
inline constexpr uint32_t BACKGROUND_UPLOAD = 0x400;
inline constexpr uint32_t MODE_CONTINUOUS = 0x800;   // continuous and live
inline constexpr uint32_t ALWAYS_ZERO_BIT12 = 0x1000;
inline constexpr uint32_t DEAD_TIME_CORRECTION = 0x2000;
inline constexpr uint32_t GATE2_FINE = 0x4000;
inline constexpr uint32_t GATE3_FINE = 0x8000;
inline constexpr uint32_t GATE1_COARSE = 0x10000;
inline constexpr uint32_t GATE2_COARSE = 0x20000;
inline constexpr uint32_t GATE3_COARSE = 0x40000;
// The bits a composed control word owns (0..8 and 11..13); the rest survive it.
inline constexpr uint32_t COMPOSED_MASK = 0x39FF;
}  // namespace control

// ---- WI_OPTIONS bits --------------------------------------------------------
namespace options {
inline constexpr uint32_t ADVANCED = 0x1;
inline constexpr uint32_t ALWAYS_ZERO_BIT1 = 0x2;
inline constexpr uint32_t FLIM = 0x4;
inline constexpr uint32_t COUNTERS_MASK = 0x18;      // counterCount - 1 at bits 3..4
inline constexpr int COUNTERS_SHIFT = 3;
inline constexpr uint32_t SIGNED_DATA = 0x40;
inline constexpr uint32_t SYNC_IN_FRAMES = 0x80;
inline constexpr uint32_t PROTECTION_RESET = 0x100;
}  // namespace options

// ---- WI_FLASH_CMD values ----------------------------------------------------
namespace flash_cmd {
inline constexpr uint32_t IDLE = 0x0000;
inline constexpr uint32_t RESET = 0x8000;
inline constexpr uint32_t WRITE_ENABLE = 0x4006;
inline constexpr uint32_t SECTOR_ERASE = 0x40D8;
inline constexpr uint32_t PAGE_PROGRAM = 0x4002;
inline constexpr uint32_t READ_STATUS = 0x4005;
inline constexpr uint32_t FAST_READ = 0x200B;
}  // namespace flash_cmd

// ---- WO_STATUS bits ---------------------------------------------------------
namespace status_bit {
inline constexpr uint32_t VOLTAGE_DROP = 0x1;
inline constexpr uint32_t TOO_MUCH_LIGHT = 0x2;
inline constexpr uint32_t MEMORY_FULL = 0x8;
inline constexpr uint32_t POWER_UP = 0x10;
inline constexpr uint32_t FORBIDDEN = 0x20;
inline constexpr uint32_t TRIGGERED = 0x40;
inline constexpr uint32_t DATA_16BIT = 0x80;
inline constexpr uint32_t PROTECTION_LIMIT = 0x100;
}  // namespace status_bit

// ---- TI_CONTROL bit numbers -------------------------------------------------
namespace trigger {
inline constexpr int START = 0;
inline constexpr int HOLDOFF_LATCH = 1;
inline constexpr int BACKGROUND_DONE = 2;
inline constexpr int BACKGROUND_START = 3;
inline constexpr int GATE1_SHIFT = 4;
inline constexpr int GATE1_END = 5;
inline constexpr int FLASH_COMMAND = 6;
inline constexpr int GATE2_SHIFT = 7;
inline constexpr int GATE2_END = 8;
inline constexpr int GATE3_SHIFT = 9;
inline constexpr int GATE3_END = 10;
inline constexpr int TRIM_LATCH = 11;
inline constexpr int GATE1_COARSE = 12;
inline constexpr int GATE2_COARSE = 13;
inline constexpr int GATE3_COARSE = 14;
}  // namespace trigger

// ---- Rules ------------------------------------------------------------------

// Latches the wire-outs and returns the low 16 bits of the status word;
// `latched` tells whether the latch went through.
inline uint32_t readStatusWord(const FrontPanelLink &link, bool &latched) {
    latched = link.updateWireOuts();
    return link.wireOut(WO_STATUS) & 0xFFFFu;
}

inline uint32_t readStatusWord(const FrontPanelLink &link) {
    bool latched = false;
    return readStatusWord(link, latched);
}

// A board unplugged while open: a wire update of the sequence just made failed
// (`updatesTaken` false), or FrontPanel reports the device closed. The
// operations that talk to the camera then report ERR_USB_NOT_RECOGNIZED.
inline bool boardGone(const FrontPanelLink &link, bool updatesTaken) { return !updatesTaken || !link.isOpen(); }

// ---- Status word to status code ------------------------------------------------
// Every operation that reads the status word folds its fault bits into a status
// code with one of the folds below. A fold starts from a code and lets the set
// bit of highest rank in its column decide; rank 0: that fold ignores the bit.
// The columns differ on purpose where the operations rank the same faults
// differently, as the camera's protocol has them.
enum class StatusFold {
    PowerFaults,           // register writes, snap prepare, the end of the open
    AfterStop,             // a snap stopped: forbidden below the protection limit
    AfterSnapRead,         // a snap or live read: forbidden above everything
    AfterStreamRead,       // a continuous read: memory full below the protection limit
    OpenVerdict,           // the word taken right after the open (power up: no fault)
    PowerUpFailure,        // the power check of the open found neither light nor power
    AfterProtectionReset,  // the protection reset
};
inline constexpr size_t kStatusFolds = 7;

struct StatusBitRule {
    uint32_t bit;
    int32_t code;
    std::array<uint8_t, kStatusFolds> rank;  // by StatusFold
};

inline constexpr std::array<StatusBitRule, 6> kStatusBitRules = {{
    //                               PowerFaults  Stop  SnapRead  StreamRead  Open  PowerUp  Reset
    {status_bit::VOLTAGE_DROP, ERR_VOLTAGE_DROP, {1, 1, 1, 1, 3, 0, 0}},
    {status_bit::TOO_MUCH_LIGHT, ERR_TOO_MUCH_LIGHT, {2, 2, 2, 2, 1, 0, 1}},
    {status_bit::MEMORY_FULL, ERR_MEMORY_FULL, {0, 0, 0, 3, 0, 0, 0}},
    {status_bit::POWER_UP, STATUS_OK, {0, 0, 0, 0, 4, 0, 0}},
    {status_bit::FORBIDDEN, ERR_PIPE_READ, {0, 3, 4, 5, 0, 0, 0}},
    {status_bit::PROTECTION_LIMIT, ERR_PROTECTION_LIMIT, {3, 4, 3, 4, 2, 1, 2}},
}};

constexpr int32_t foldStatus(uint32_t statusWord, int32_t start, StatusFold fold) {
    int32_t code = start;
    uint8_t decided = 0;
    for (const StatusBitRule &rule : kStatusBitRules) {
        const uint8_t rank = rule.rank[static_cast<size_t>(fold)];
        if (rank > decided && (statusWord & rule.bit) != 0) {
            decided = rank;
            code = rule.code;
        }
    }
    return code;
}

// The power and protection faults of a status word over `code`, which stands
// when none is set (voltage drop, then too much light, then the protection limit).
constexpr int32_t statusToCode(uint32_t statusWord, int32_t code) {
    return foldStatus(statusWord, code, StatusFold::PowerFaults);
}

struct FirmwareVersion {
    int32_t version;   // 100 * d2 + 10 * d1 + d0: 105 means 1.05
    int32_t revision;  // 0 stands for 'A'
    int32_t build;     // build byte, 'p' for released firmware
};

constexpr FirmwareVersion decodeVersion(uint32_t word) {
    const auto digit = [word](int shift) { return static_cast<int32_t>((word >> shift) & 0xFu); };
    return {100 * digit(8) + 10 * digit(4) + digit(0), digit(12), static_cast<int32_t>((word >> 16) & 0xFFu)};
}

// Sign and 15-bit magnitude in the low half of a word (sign at bit 15).
constexpr uint32_t signMagnitudeLow(int32_t value) {
    const uint32_t magnitude =
        static_cast<uint32_t>(value < 0 ? -static_cast<int64_t>(value) : value) & 0x7FFFu;
    return (value < 0 ? 0x8000u : 0u) | magnitude;
}

// The same in the high half (sign at bit 31, magnitude at bits 30..16).
constexpr uint32_t signMagnitudeHigh(int32_t value) { return signMagnitudeLow(value) << 16; }

}  // namespace orvane

// The camera board's FrontPanel endpoints and fields, as the board sees them.
// Written for the model on its own (not shared with the library), so that a
// wrong constant on either side shows in the tests.
#pragma once

#include <cstdint>

namespace vcam {

inline constexpr int kWireInCount = 32;   // endpoints 0x00..0x1F
inline constexpr int kWireOutBase = 0x20;  // endpoints 0x20..0x3F

namespace wi {
inline constexpr int CONTROL = 0x00;
inline constexpr int INTEGRATION = 0x01;
inline constexpr int SUMMING = 0x02;
inline constexpr int OPTIONS = 0x03;
inline constexpr int PIXELS = 0x04;
inline constexpr int HOLDOFF = 0x05;
inline constexpr int FRAMES_PLUS_ONE = 0x06;
inline constexpr int WINDOW = 0x07;
inline constexpr int SHIFT = 0x08;
inline constexpr int FLIM_FRAME_LENGTH = 0x09;
inline constexpr int GATE_TIME = 0x0A;
inline constexpr int FLASH_CMD = 0x0B;
inline constexpr int FLASH_ADDR_LO = 0x0C;
inline constexpr int FLASH_ADDR_HI = 0x0D;
inline constexpr int FLASH_LENGTH = 0x0E;
inline constexpr int FRAMES = 0x0F;
inline constexpr int TRIM = 0x10;
}  // namespace wi

namespace wo {
inline constexpr int STATUS = 0x20;
inline constexpr int MEMORY_LO = 0x22;
inline constexpr int MEMORY_HI = 0x23;
inline constexpr int VERSION = 0x24;
inline constexpr int FLASH_STATUS = 0x25;
}  // namespace wo

inline constexpr int TRIGGER_CONTROL = 0x40;

namespace pipe {
inline constexpr int BACKGROUND = 0x80;
inline constexpr int FLASH_IN = 0x81;
inline constexpr int LIVE = 0xA0;
inline constexpr int FRAMES = 0xA1;
inline constexpr int FLASH_OUT = 0xA2;
}  // namespace pipe

// WI_CONTROL bits.
namespace ctl {
inline constexpr uint32_t RUN = 1u << 0;
inline constexpr uint32_t POWER = 1u << 1;
inline constexpr uint32_t ACQUIRE = 1u << 2;
inline constexpr uint32_t LIVE = 1u << 3;
inline constexpr uint32_t BACKGROUND_SUBTRACT = 1u << 7;
inline constexpr uint32_t BACKGROUND_UPLOAD = 1u << 10;
inline constexpr uint32_t CONTINUOUS = 1u << 11;
inline constexpr uint32_t DEAD_TIME_CORRECTION = 1u << 13;
inline constexpr uint32_t FINE_GATE[3] = {1u << 9, 1u << 14, 1u << 15};
inline constexpr uint32_t COARSE_GATE[3] = {1u << 16, 1u << 17, 1u << 18};
}  // namespace ctl

// WI_OPTIONS bits.
namespace opt {
inline constexpr uint32_t ADVANCED = 1u << 0;
inline constexpr uint32_t FLIM = 1u << 2;
inline constexpr int COUNTERS_SHIFT = 3;  // counters - 1 in bits 3..4
inline constexpr uint32_t PROTECTION_RESET = 1u << 8;
}  // namespace opt

// WO_STATUS bits.
namespace st {
inline constexpr uint32_t VOLTAGE_DROP = 1u << 0;
inline constexpr uint32_t TOO_MUCH_LIGHT = 1u << 1;
inline constexpr uint32_t MEMORY_FULL = 1u << 3;
inline constexpr uint32_t POWER_UP = 1u << 4;
inline constexpr uint32_t FORBIDDEN = 1u << 5;
inline constexpr uint32_t TRIGGERED = 1u << 6;
inline constexpr uint32_t WIDE = 1u << 7;
inline constexpr uint32_t PROTECTION_LIMIT = 1u << 8;
}  // namespace st

// TI_CONTROL bit numbers.
namespace trig {
inline constexpr int START = 0;
inline constexpr int HOLDOFF = 1;
inline constexpr int BACKGROUND_DONE = 2;
inline constexpr int BACKGROUND_START = 3;
inline constexpr int FLASH = 6;
inline constexpr int TRIM = 11;
inline constexpr int GATE_SHIFT[3] = {4, 7, 9};
inline constexpr int GATE_END[3] = {5, 8, 10};
inline constexpr int COARSE[3] = {12, 13, 14};
}  // namespace trig

// WI_FLASH_CMD: bit 15 reset (acts while held), bit 14 write-type, bit 13
// read-type, [7:0] the serial-flash opcode.
namespace flash {
inline constexpr uint32_t RESET = 0x8000;
inline constexpr uint32_t WRITE_ENABLE = 0x4006;
inline constexpr uint32_t SECTOR_ERASE = 0x40D8;
inline constexpr uint32_t PAGE_PROGRAM = 0x4002;
inline constexpr uint32_t READ_STATUS = 0x4005;
inline constexpr uint32_t FAST_READ = 0x200B;
inline constexpr uint32_t SECTOR_BYTES = 65536;
inline constexpr uint32_t SECTORS = 64;
inline constexpr uint32_t BYTES = SECTOR_BYTES * SECTORS;
inline constexpr uint32_t PAGE_BYTES = 256;
// Status reads that still find the flash busy after an erase or a program.
inline constexpr int BUSY_POLLS = 3;
}  // namespace flash

// The board models the model knows.
inline constexpr int MODEL_CAMERA = 43;
inline constexpr int MODEL_FLASH_ACCESS = 13;

// Firmware 1.05, revision A, build byte 'p'.
inline constexpr uint32_t DEFAULT_FIRMWARE_WORD = 0x00700105;

}  // namespace vcam

// The library's raw image file: an 8-byte signature, the 1024-byte header
// block, then the pixel data exactly as the frame buffer holds them. The
// header is assembled field by field, little-endian, in the handle's
// rawHeader block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/acquisition_record.h"
#include "orvane.h"
#include "settings/settings_record.h"

namespace orvane {

inline constexpr size_t kRawHeaderBytes = ORVANE_RAW_HEADER_BYTES;
inline constexpr std::array<uint8_t, 8> kRawFileMagic = {'K', 'V', 'T', 0xFF, 0x04, 0x00, 0x00, 0x00};
inline constexpr size_t kRawDataOffset = kRawFileMagic.size() + kRawHeaderBytes;  // 1032

using RawHeaderBlock = std::span<uint8_t, kRawHeaderBytes>;

// Field offsets within the header block.
namespace raw_header {
inline constexpr size_t BOARD_SERIAL = 0;        // 10 bytes, 0-terminated when shorter
inline constexpr size_t BOARD_SERIAL_BYTES = 10;
inline constexpr size_t DEVICE_ID = 10;          // 32 bytes, 0-terminated
inline constexpr size_t DEVICE_ID_BYTES = 32;
inline constexpr size_t FIRMWARE_VERSION = 42;   // u16, version x 100
inline constexpr size_t FIRMWARE_REVISION = 44;
inline constexpr size_t TIMESTAMP = 45;          // 20 bytes, 0-terminated
inline constexpr size_t TIMESTAMP_BYTES = 20;
inline constexpr size_t ROWS = 100;
inline constexpr size_t COLUMNS = 101;
inline constexpr size_t BITS_PER_PIXEL = 102;
inline constexpr size_t COUNTERS = 103;
inline constexpr size_t INTEGRATION_TIME = 104;  // u16, 10 ns
inline constexpr size_t SUMMED_FRAMES = 106;     // u16
inline constexpr size_t DEAD_TIME_CORRECTION = 108;
inline constexpr size_t GATE1_DUTY_CYCLE = 109;
inline constexpr size_t HOLD_OFF = 110;          // u16
inline constexpr size_t BACKGROUND_SUBTRACTION = 112;
inline constexpr size_t SIGNED_DATA = 113;
inline constexpr size_t FRAME_RECORDS = 114;     // u32
inline constexpr size_t AVERAGED = 118;
inline constexpr size_t AVERAGED_COUNTER = 119;
inline constexpr size_t AVERAGED_FRAMES = 120;   // u16
inline constexpr size_t GATE2_DUTY_CYCLE = 122;
inline constexpr size_t GATE3_DUTY_CYCLE = 123;
inline constexpr size_t SYNC_IN_FRAMES = 124;    // u16
inline constexpr size_t PIXEL_COUNT = 126;       // u16
inline constexpr size_t FLIM_PRESENT = 200;
inline constexpr size_t FLIM_STEP_SHIFT = 201;   // u16
inline constexpr size_t FLIM_STEPS = 203;        // u16
inline constexpr size_t FLIM_FRAME_LENGTH = 205; // u32, 10 ns
inline constexpr size_t FLIM_BIN_WIDTH = 209;    // u16, ps x 1000
inline constexpr size_t MULTI_GATE_KIND = 220;   // 2 dual, 3 triple
inline constexpr size_t MULTI_GATE_START = 221;  // u16
inline constexpr size_t MULTI_GATE_WIDTH1 = 223;
inline constexpr size_t MULTI_GATE_WIDTH2 = 224;
inline constexpr size_t MULTI_GATE_WIDTH3 = 225;
inline constexpr size_t MULTI_GATE_GAP1 = 226;   // u16
inline constexpr size_t MULTI_GATE_GAP2 = 228;   // u16
inline constexpr size_t MULTI_GATE_BIN_WIDTH = 230;  // u16, ps x 1000
inline constexpr size_t COARSE_GATE = 232;       // per gate: marker, start u16, stop u16
inline constexpr size_t COARSE_GATE_STRIDE = 5;
}  // namespace raw_header

// What the file holds, as the writer describes it.
struct RawDataShape {
    uint32_t rows = 0;
    uint32_t bitsPerPixel = 0;  // 8, 16 or 64
    uint32_t counters = 0;      // images per frame record
    uint32_t pixelCount = 0;
    uint32_t frameRecords = 0;
    uint32_t syncInFrames = 0;
};

// Clears the block and fills the fields every writer fills: identity and
// firmware of the camera, the timestamp, the shape, and the acquisition
// settings of `source`.
void fillRawHeaderBase(RawHeaderBlock header, const AcquisitionRecord &source, const RawDataShape &shape,
                       const char *timestamp);

// The FLIM block (bytes 200-210).
void fillRawHeaderFlim(RawHeaderBlock header, const SettingsRecord &settings);

// The dual- or triple-gate block (bytes 220-231); nothing when neither is on.
void fillRawHeaderMultiGate(RawHeaderBlock header, const SettingsRecord &settings);

// The coarse-gate block of `gate` (0-based) when that gate is in coarse mode.
void fillRawHeaderCoarseGate(RawHeaderBlock header, const SettingsRecord &settings, int gate);

// The averaged-image fields: flag, counter (1-3) and frames averaged.
void fillRawHeaderAveraged(RawHeaderBlock header, uint32_t counter, uint32_t frames);

// Little-endian field access, shared with the readers of the block.
void putLe16(RawHeaderBlock header, size_t offset, uint32_t value);
void putLe32(RawHeaderBlock header, size_t offset, uint32_t value);
uint32_t getLe16(std::span<const uint8_t> bytes, size_t offset);
uint32_t getLe32(std::span<const uint8_t> bytes, size_t offset);

// The header block's fields, as OrvaneDecodeRawHeader hands them out.
OrvaneRawHeader decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes> header);

// Image (frame, counter), 1-based, of a file with `counters` images of
// `pixelCount` pixels per frame record: its byte offset in the file.
uint64_t rawImageOffset(uint32_t frame, uint32_t counter, uint32_t counters, uint32_t pixelCount,
                        uint32_t bytesPerPixel);

}  // namespace orvane

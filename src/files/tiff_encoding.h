// The pieces of TIFF both of the library's TIFF writers encode: tag codes,
// field types and the directory entry, little-endian, in the classic form
// (32-bit offsets, 12-byte entries) or the BigTIFF form (64-bit offsets,
// 20-byte entries) that files past 4 GiB need.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/little_endian.h"

namespace orvane {

namespace tiff_tag {
inline constexpr uint16_t IMAGE_WIDTH = 256;
inline constexpr uint16_t IMAGE_LENGTH = 257;
inline constexpr uint16_t BITS_PER_SAMPLE = 258;
inline constexpr uint16_t COMPRESSION = 259;
inline constexpr uint16_t PHOTOMETRIC = 262;
inline constexpr uint16_t IMAGE_DESCRIPTION = 270;
inline constexpr uint16_t STRIP_OFFSETS = 273;
inline constexpr uint16_t SAMPLES_PER_PIXEL = 277;
inline constexpr uint16_t ROWS_PER_STRIP = 278;
inline constexpr uint16_t STRIP_BYTE_COUNTS = 279;
inline constexpr uint16_t X_RESOLUTION = 282;
inline constexpr uint16_t Y_RESOLUTION = 283;
inline constexpr uint16_t PLANAR_CONFIGURATION = 284;
inline constexpr uint16_t RESOLUTION_UNIT = 296;
inline constexpr uint16_t SAMPLE_FORMAT = 339;
}  // namespace tiff_tag

namespace tiff_type {
inline constexpr uint16_t ASCII = 2;
inline constexpr uint16_t SHORT = 3;
inline constexpr uint16_t LONG = 4;
inline constexpr uint16_t RATIONAL = 5;
inline constexpr uint16_t LONG8 = 16;  // BigTIFF only
}  // namespace tiff_type

enum class TiffSampleFormat : uint16_t { UnsignedInteger = 1, IeeeFloat = 3 };

enum class TiffForm : uint8_t { Classic, Big };

// Bytes of a directory of `entries` entries: its entry count, the entries
// and the offset of the next directory.
constexpr size_t tiffDirectoryBytes(TiffForm form, uint32_t entries) {
    return form == TiffForm::Classic ? 2 + entries * size_t{12} + 4 : 8 + entries * size_t{20} + 8;
}

// Little-endian encoder of headers and directories over a buffer.
class TiffEncoder {
  public:
    TiffEncoder(uint8_t *at, TiffForm form) : at_(at), form_(form) {}

    void u16(uint32_t value) {
        storeLittleEndian(at_, static_cast<uint16_t>(value));
        at_ += 2;
    }
    void u32(uint64_t value) {
        storeLittleEndian(at_, static_cast<uint32_t>(value));
        at_ += 4;
    }
    void u64(uint64_t value) {
        u32(value);
        u32(value >> 32);
    }
    // A count or an offset: 32 bits classic, 64 bits BigTIFF.
    void offset(uint64_t value) { form_ == TiffForm::Classic ? u32(value) : u64(value); }
    void entryCount(uint32_t entries) { form_ == TiffForm::Classic ? u16(entries) : u64(entries); }

    // One entry. `field` is its value field (4 bytes classic, 8 BigTIFF) read
    // as a little-endian integer: a value that fits there, placed at the
    // field's start (a SHORT in its low 16 bits), or the offset of one that
    // does not.
    void entry(uint16_t code, uint16_t type, uint64_t count, uint64_t field) {
        u16(code);
        u16(type);
        offset(count);
        offset(field);
    }

    uint8_t *position() const { return at_; }

  private:
    uint8_t *at_;
    TiffForm form_;
};

}  // namespace orvane

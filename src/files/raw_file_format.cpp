/*
 * Fills and decodes the raw file's header block and reads single images back from such a file. A
 * writer calls fillRawHeaderBase first, because it clears the block, and then the fillers for the
 * optional parts that apply. Both directions use the offsets in raw_header, so a change to a field
 * has to be made in its filler and in decodeRawHeader together. The image reader takes pixel
 * count, sample size and counters from the block it has just read, and from them works out where
 * the requested image starts.
 */
#include "files/raw_file_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "api/export_guard.h"
#include "api/status.h"
#include "device/little_endian.h"
#include "device/sensor_geometry.h"

namespace orvane {
namespace {

constexpr const char *kReaderContext = "OrvaneReadOrvaneFileFormatImage";
constexpr const char *kDecodeContext = "OrvaneDecodeRawHeader";

// Keeps the low 8 bits only: 256 would be stored as 0.
void put8(RawHeaderBlock header, size_t offset, uint32_t value) { header[offset] = static_cast<uint8_t>(value); }

// Copies at most `field` bytes of `text`; a shorter text ends with its 0 byte
// (the block is zeroed), a text of exactly `field` bytes has none.
void putText(RawHeaderBlock header, size_t offset, size_t field, const char *text) {
    // strnlen stops at the field's size, so a source without a terminator is not read past that
    // many bytes.
    std::memcpy(header.data() + offset, text, strnlen(text, field));
}

// Bin widths are stored in ps x 1000, truncated, low 16 bits.
uint32_t binWidthField(double picoseconds) {
    // The detour through a signed 64-bit integer keeps the conversion defined for negative widths,
    // which a direct cast to unsigned would not. A width of 12.5 gives 12500; 70.0 gives 70000, of
    // which putLe16 keeps 4464.
    return static_cast<uint32_t>(static_cast<int64_t>(picoseconds * 1000.0));
}

// The pixel counts the camera delivers: the full array, the half array, or a
// sub-array of 1 to 256 pixels.
bool isCameraPixelCount(uint32_t pixelCount) {
    // Zero is refused too. The image reader relies on this check to keep its fixed pixel buffer
    // large enough.
    return pixelCount == kFullArrayPixels || pixelCount == kHalfArrayPixels ||
           (pixelCount >= 1 && pixelCount <= kMaxSubArrayPixels);
}

// A text field of the block, cut at its first zero byte, into a
// zero-terminated array.
template <size_t N>
void takeText(std::span<const uint8_t> header, size_t offset, size_t field, char (&text)[N]) {
    // At most N - 1 bytes are taken, so the array keeps a terminator even when the field has no
    // zero byte, as with a board serial that uses its full width.
    static_assert(N > 0);
    const auto bytes = header.subspan(offset, std::min(field, N - 1));
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    std::fill(std::begin(text), std::end(text), '\0');
    std::copy(bytes.begin(), end, std::begin(text));
}

// A field of the block read as wide as the member it fills: one byte, or
// two or four little-endian bytes (int16_t members signed).
struct FieldReader {
    std::span<const uint8_t, kRawHeaderBytes> header;

    // The member's type alone decides how many bytes are read. Changing a type in OrvaneRawHeader
    // therefore changes the decoding, and it must match the width the filler wrote.
    template <class T>
    void operator()(T &member, size_t offset) const {
        static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4));
        if constexpr (sizeof(T) == 1) {
            member = static_cast<T>(header[offset]);
        } else if constexpr (sizeof(T) == 2) {
            // The cast keeps the bit pattern: bytes FE FF read as 65534 into a uint16_t member and
            // as -2 into an int16_t one.
            member = static_cast<T>(getLe16(header, offset));
        } else {
            member = static_cast<T>(getLe32(header, offset));
        }
    }
};

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};

}  // namespace

// Upper bits are dropped without notice. Fields may start at odd offsets, such as 203 for
// FLIM_STEPS, so access goes through byte pointers and not through a cast header address.
void putLe16(RawHeaderBlock header, size_t offset, uint32_t value) {
    storeLittleEndian(header.subspan(offset, 2).data(), static_cast<uint16_t>(value));
}

void putLe32(RawHeaderBlock header, size_t offset, uint32_t value) {
    storeLittleEndian(header.subspan(offset, 4).data(), value);
}

uint32_t getLe16(std::span<const uint8_t> bytes, size_t offset) {
    return loadLittleEndian<uint16_t>(bytes.subspan(offset, 2).data());
}

uint32_t getLe32(std::span<const uint8_t> bytes, size_t offset) {
    // getLe16 returns an unsigned 32-bit value, so shifting the upper half cannot overflow a
    // signed int. Bytes 40 42 0F 00 give 0x4240 | 0x000F0000, which is 1000000.
    return getLe16(bytes, offset) | getLe16(bytes, offset + 2) << 16;
}

void fillRawHeaderBase(RawHeaderBlock header, const AcquisitionRecord &source, const RawDataShape &shape,
                       const char *timestamp) {
    namespace f = raw_header;
    // Clearing comes first because later steps depend on it: putText leaves its terminators to
    // these zeros, and an optional block that is not filled reads as absent through its zero
    // marker. Calling this function after another filler would erase that filler's fields.
    std::fill(header.begin(), header.end(), uint8_t{0});
    const DeviceRecord &device = source.device;
    const SettingsRecord &settings = source.settings;
    putText(header, f::BOARD_SERIAL, f::BOARD_SERIAL_BYTES, device.boardSerial.data());
    // Passing one byte less than the field keeps its last byte zero, so an ID of 32 or more
    // characters is cut to 31. The board serial above may use all of its 10 bytes.
    putText(header, f::DEVICE_ID, f::DEVICE_ID_BYTES - 1, device.deviceId.data());
    putLe16(header, f::FIRMWARE_VERSION, static_cast<uint32_t>(device.firmwareVersion));
    put8(header, f::FIRMWARE_REVISION, static_cast<uint32_t>(device.firmwareRevision));
    putText(header, f::TIMESTAMP, f::TIMESTAMP_BYTES - 1, timestamp);
    put8(header, f::ROWS, shape.rows);
    // RawDataShape has no column count; 32 is written whatever the number of rows or pixels.
    put8(header, f::COLUMNS, 32);
    put8(header, f::BITS_PER_PIXEL, shape.bitsPerPixel);
    put8(header, f::COUNTERS, shape.counters);
    putLe16(header, f::INTEGRATION_TIME, settings.integrationTime);
    putLe16(header, f::SUMMED_FRAMES, settings.summedFrames);
    put8(header, f::DEAD_TIME_CORRECTION, settings.deadTimeCorrection);
    put8(header, f::GATE1_DUTY_CYCLE, settings.gateDutyCycle[0]);
    putLe16(header, f::HOLD_OFF, settings.holdOff);
    put8(header, f::BACKGROUND_SUBTRACTION, source.backgroundSubtraction);
    put8(header, f::SIGNED_DATA, settings.signedData);
    putLe32(header, f::FRAME_RECORDS, shape.frameRecords);
    put8(header, f::GATE2_DUTY_CYCLE, settings.gateDutyCycle[1]);
    put8(header, f::GATE3_DUTY_CYCLE, settings.gateDutyCycle[2]);
    putLe16(header, f::SYNC_IN_FRAMES, shape.syncInFrames);
    // The image reader accepts a file only if this value is one of the camera's pixel counts.
    putLe16(header, f::PIXEL_COUNT, shape.pixelCount);
}

// Writes the block unconditionally, so the caller decides whether the data are a FLIM stack. The
// marker byte distinguishes a block holding zeros from no block at all.
void fillRawHeaderFlim(RawHeaderBlock header, const SettingsRecord &settings) {
    namespace f = raw_header;
    put8(header, f::FLIM_PRESENT, 1);
    putLe16(header, f::FLIM_STEP_SHIFT, settings.flimStepShift);
    putLe16(header, f::FLIM_STEPS, settings.flimSteps);
    putLe32(header, f::FLIM_FRAME_LENGTH, settings.flimFrameLength);
    putLe16(header, f::FLIM_BIN_WIDTH, binWidthField(settings.flimBinWidth));
}

// Dual and triple gating share the same bytes. The triple branch rewrites each field the dual
// branch sets and adds the third width and second gap, so nothing of the dual settings remains
// when both are on. In dual mode those two extra fields stay zero from the base fill.
void fillRawHeaderMultiGate(RawHeaderBlock header, const SettingsRecord &settings) {
    namespace f = raw_header;
    if (settings.dualGateEnabled != 0) {
        put8(header, f::MULTI_GATE_KIND, 2);
        // The cast carries a negative start over as two's complement: -5 is stored as 0xFFFB.
        putLe16(header, f::MULTI_GATE_START, static_cast<uint32_t>(settings.dualGateStart));
        put8(header, f::MULTI_GATE_WIDTH1, settings.dualGateWidth1);
        put8(header, f::MULTI_GATE_WIDTH2, settings.dualGateWidth2);
        putLe16(header, f::MULTI_GATE_GAP1, static_cast<uint32_t>(settings.dualGateGap));
        putLe16(header, f::MULTI_GATE_BIN_WIDTH, binWidthField(settings.calibratedBinWidth));
    }
    // With both on, the triple-gate values are written last and win.
    if (settings.tripleGateEnabled != 0) {
        put8(header, f::MULTI_GATE_KIND, 3);
        putLe16(header, f::MULTI_GATE_START, static_cast<uint32_t>(settings.tripleGateStart));
        put8(header, f::MULTI_GATE_WIDTH1, settings.tripleGateWidth1);
        put8(header, f::MULTI_GATE_WIDTH2, settings.tripleGateWidth2);
        put8(header, f::MULTI_GATE_WIDTH3, settings.tripleGateWidth3);
        putLe16(header, f::MULTI_GATE_GAP1, static_cast<uint32_t>(settings.tripleGateGap1));
        putLe16(header, f::MULTI_GATE_GAP2, static_cast<uint32_t>(settings.tripleGateGap2));
        putLe16(header, f::MULTI_GATE_BIN_WIDTH, binWidthField(settings.calibratedBinWidth));
    }
}

// `gate` must be 0 to 2 and is not checked; it indexes the settings before anything is written. A
// gate in another mode keeps the zero marker from the base fill.
void fillRawHeaderCoarseGate(RawHeaderBlock header, const SettingsRecord &settings, int gate) {
    if (settings.gateMode[gate] != GateMode::Coarse) return;
    // For gate 1 the block starts at 232 + 5 = 237: marker at 237, start at 238-239, stop at
    // 240-241.
    const size_t block = raw_header::COARSE_GATE + raw_header::COARSE_GATE_STRIDE * static_cast<size_t>(gate);
    put8(header, block, 1);
    putLe16(header, block + 1, settings.coarseGateStart[gate]);
    putLe16(header, block + 3, settings.coarseGateStop[gate]);
}

// Call it after fillRawHeaderBase, which would clear these fields again. Of `frames`, the low 16
// bits are stored.
void fillRawHeaderAveraged(RawHeaderBlock header, uint32_t counter, uint32_t frames) {
    put8(header, raw_header::AVERAGED, 1);
    put8(header, raw_header::AVERAGED_COUNTER, counter);
    putLe16(header, raw_header::AVERAGED_FRAMES, frames);
}

// Nothing is validated: any 1024 bytes decode to some result, and a caller has to look at the
// markers (flimPresent, multiGateKind, coarseGatePresent) before using the fields that belong to
// them.
OrvaneRawHeader decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes> header) {
    namespace f = raw_header;
    const FieldReader field{header};
    OrvaneRawHeader out{};
    takeText(header, f::BOARD_SERIAL, f::BOARD_SERIAL_BYTES, out.boardSerial);
    takeText(header, f::DEVICE_ID, f::DEVICE_ID_BYTES, out.deviceId);
    field(out.firmwareVersion, f::FIRMWARE_VERSION);
    field(out.firmwareRevision, f::FIRMWARE_REVISION);
    takeText(header, f::TIMESTAMP, f::TIMESTAMP_BYTES, out.timestamp);
    field(out.rows, f::ROWS);
    field(out.columns, f::COLUMNS);
    field(out.bitsPerPixel, f::BITS_PER_PIXEL);
    field(out.counters, f::COUNTERS);
    field(out.integrationCycles, f::INTEGRATION_TIME);
    field(out.summedFrames, f::SUMMED_FRAMES);
    field(out.deadTimeCorrection, f::DEAD_TIME_CORRECTION);
    field(out.gateDutyCyclePercent[0], f::GATE1_DUTY_CYCLE);
    field(out.gateDutyCyclePercent[1], f::GATE2_DUTY_CYCLE);
    field(out.gateDutyCyclePercent[2], f::GATE3_DUTY_CYCLE);
    field(out.holdOff, f::HOLD_OFF);
    field(out.backgroundSubtraction, f::BACKGROUND_SUBTRACTION);
    field(out.signedData, f::SIGNED_DATA);
    field(out.frameRecords, f::FRAME_RECORDS);
    field(out.averaged, f::AVERAGED);
    field(out.averagedCounter, f::AVERAGED_COUNTER);
    field(out.averagedFrames, f::AVERAGED_FRAMES);
    field(out.syncInFrames, f::SYNC_IN_FRAMES);
    field(out.pixelCount, f::PIXEL_COUNT);
    field(out.flimPresent, f::FLIM_PRESENT);
    field(out.flimStepShift, f::FLIM_STEP_SHIFT);
    field(out.flimSteps, f::FLIM_STEPS);
    field(out.flimFrameLength, f::FLIM_FRAME_LENGTH);
    field(out.flimBinWidth, f::FLIM_BIN_WIDTH);
    field(out.multiGateKind, f::MULTI_GATE_KIND);
    field(out.multiGateStart, f::MULTI_GATE_START);
    field(out.multiGateWidthPercent[0], f::MULTI_GATE_WIDTH1);
    field(out.multiGateWidthPercent[1], f::MULTI_GATE_WIDTH2);
    field(out.multiGateWidthPercent[2], f::MULTI_GATE_WIDTH3);
    field(out.multiGateGap[0], f::MULTI_GATE_GAP1);
    field(out.multiGateGap[1], f::MULTI_GATE_GAP2);
    field(out.multiGateBinWidth, f::MULTI_GATE_BIN_WIDTH);
    // Follows the layout of fillRawHeaderCoarseGate: marker, then start and stop at +1 and +3.
    for (size_t g = 0; g < 3; ++g) {
        const size_t block = f::COARSE_GATE + f::COARSE_GATE_STRIDE * g;
        field(out.coarseGatePresent[g], block);
        field(out.coarseGateStart[g], block + 1);
        field(out.coarseGateStop[g], block + 3);
    }
    return out;
}

uint64_t rawImageOffset(uint32_t frame, uint32_t counter, uint32_t counters, uint32_t pixelCount,
                        uint32_t bytesPerPixel) {
    // Widening `frame` first makes the whole product 64-bit. Frame 3, counter 2 of 2 is image 2 *
    // 2 + 1 = 5; with 1024 pixels of 2 bytes it starts at 1032 + 10240 = 11272. Frame and counter
    // must be at least 1, since the subtractions would wrap at 0.
    const uint64_t image = (uint64_t{frame} - 1) * counters + (counter - 1);
    return kRawDataOffset + image * pixelCount * bytesPerPixel;
}

}  // namespace orvane

// `image` is written only after the complete picture has been read. `header` is filled earlier,
// once the pixel count is accepted, so a caller who gets an error for the frame or counter can
// still find the file's real dimensions there.
extern "C" int32_t OrvaneReadOrvaneFileFormatImage(const char *fileName, uint32_t frame, uint16_t counter,
                                                   uint16_t *image, uint8_t *header) try {
    using namespace orvane;
    if (fileName == nullptr || image == nullptr || header == nullptr)
        return report(kReaderContext, ERR_NULL_POINTER);

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
    if (!file) return report(kReaderContext, ERR_FILE_READ);

    std::array<uint8_t, kRawFileMagic.size()> magic{};
    // A file shorter than the signature and one with a different signature give the same error.
    if (std::fread(magic.data(), 1, magic.size(), file.get()) != magic.size() || magic != kRawFileMagic)
        return report(kReaderContext, ERR_FILE_READ);

    // A short header reads as zeros past its end, in the caller's copy too.
    std::array<uint8_t, kRawHeaderBytes> block{};
    if (std::fread(block.data(), 1, block.size(), file.get()) == 0) return report(kReaderContext, ERR_FILE_READ);
    // The caller sized its image for a picture of this camera: a file that
    // claims any other pixel count is not one of ours, and nothing is written.
    const uint32_t pixelCount = getLe16(block, raw_header::PIXEL_COUNT);
    if (!isCameraPixelCount(pixelCount)) return report(kReaderContext, ERR_FILE_READ);
    std::memcpy(header, block.data(), block.size());

    // 64-bit (averaged double) files are read as if they held 16-bit values.
    const uint32_t bytesPerPixel = block[raw_header::BITS_PER_PIXEL] == 8 ? 1 : 2;
    // Taken from the file; with 0 counters stored, the check below refuses every request.
    const uint32_t counters = block[raw_header::COUNTERS];

    // Frame 0 or counter 0 would address the image before the one asked for.
    if (frame == 0 || counter == 0 || counter > counters) return report(kReaderContext, ERR_OUT_OF_RANGE);
    const uint64_t offset = rawImageOffset(frame, counter, counters, pixelCount, bytesPerPixel);
    // Offsets are limited to what 32 bits hold. Seeking past the end of a file succeeds, so a
    // frame beyond the last one is not caught here but by the short read below, as ERR_FILE_READ.
    if (offset > std::numeric_limits<uint32_t>::max() ||
        fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return report(kReaderContext, ERR_OUT_OF_RANGE);

    const size_t imageBytes = size_t{pixelCount} * bytesPerPixel;
    // Room for the largest accepted pixel count at 2 bytes per pixel, so the read below stays
    // within it.
    std::array<uint8_t, 2 * kFullArrayPixels> pixels{};
    if (std::fread(pixels.data(), 1, imageBytes, file.get()) != imageBytes)
        return report(kReaderContext, ERR_FILE_READ);

    for (uint32_t i = 0; i < pixelCount; ++i) {
        // 8-bit pixels are widened with zeros, so 0xFF becomes 255; 16-bit pixels keep their bit
        // pattern.
        image[i] = bytesPerPixel == 1
                       ? uint16_t{pixels[i]}
                       : loadLittleEndian<uint16_t>(pixels.data() + 2 * i);
    }
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    // The file is a local of the function body, so it is already closed when this handler runs.
    // The handler is also outside the body's using directive, hence the qualified names.
    return orvane::outOfMemory(orvane::kReaderContext);
}

// The array bound in the parameter is not enforced by the language: the caller must supply 1024
// readable bytes, without the file's 8-byte signature.
extern "C" int32_t OrvaneDecodeRawHeader(const uint8_t header[ORVANE_RAW_HEADER_BYTES], OrvaneRawHeader *out) {
    using namespace orvane;
    if (header == nullptr || out == nullptr) return report(kDecodeContext, ERR_NULL_POINTER);
    *out = decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes>(header, kRawHeaderBytes));
    return STATUS_OK;
}

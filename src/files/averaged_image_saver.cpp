// OrvaneSaveAveragedImgDisk: the per-pixel mean of one counter over the snap,
// as 16-bit integers or as doubles, in a raw file or as OME-TIFF.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "api/camera_handle.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "files/image_saving.h"
#include "files/local_time.h"
#include "files/ome_xml.h"
#include "files/raw_file_format.h"
#include "files/tiff_writer.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr const char *kContext = "OrvaneSaveAveragedImgDisk";
constexpr size_t kMaxPixels = 2048;

// 16-bit output: rounded half up, saturated at 65535.
uint16_t toSixteenBit(double average) {
    return average > 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(std::floor(average + 0.5));
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneSaveAveragedImgDisk(CameraHandle *handle, uint16_t counter, const char *baseName,
                                             uint32_t format, uint16_t doubleData) {
    const std::tm startTime = currentLocalTime();
    if (!hasDevice(handle) || baseName == nullptr) return report(kContext, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(kContext, ERR_INVALID_OPERATION);
    const SettingsRecord &live = *handle->deviceRecord->settings;
    if (live.flimState != 0) return report(kContext, ERR_INVALID_OPERATION);
    if (format != save_format::RAW && format != save_format::OME_TIFF) return report(kContext, ERR_INVALID_OPERATION);
    if (doubleData > 1) return report(kContext, ERR_INVALID_OPERATION);
    FileName name{};
    if (const int32_t status =
            composeFileNames(kContext, baseName, format == save_format::RAW ? ".orv" : ".ome.tiff", {&name, 1});
        status != STATUS_OK)
        return status;

    ZeroedArray<uint16_t> rounded = allocateZeroed<uint16_t>(kMaxPixels);
    ZeroedArray<double> averages = allocateZeroed<double>(kMaxPixels);
    if (!rounded || !averages) return report(kContext, ERR_NO_MEMORY);

    const SnapImages snap = snapImages(*handle);
    const uint32_t pixels = std::min<uint32_t>(snap.pixelCount, kMaxPixels);
    const uint32_t rows = pixels == 2048 ? 64 : 32;
    const uint32_t bits = doubleData == 1 ? 64 : 16;
    const RawDataShape shape{rows, bits, snap.counters, pixels, 1, 0};
    // The file describes the snap: its settings, not those set since.
    const AcquisitionRecord source{*handle->deviceRecord, handle->snapSettings, handle->runFlags.backgroundSubtraction};
    fillRawHeaderBase(handle->rawHeader, source, shape, formatTimestamp(startTime).data());
    fillRawHeaderAveraged(handle->rawHeader, counter, snap.frameCount);
    if (counter >= 1 && counter <= kGateCount)
        fillRawHeaderCoarseGate(handle->rawHeader, source.settings, counter - 1);

    // A counter outside 1..3 (or one the snap did not record) is reported there.
    const int32_t averaged = OrvaneAverageImg(handle, averages.get(), counter);
    if (averaged != STATUS_OK) return averaged;

    // The values the file holds, little-endian: P integers or P doubles, the
    // rest of a TIFF page 0.
    const size_t valueBytes = bits / 8;
    const size_t pageValues = size_t{rows} * 32;
    ZeroedArray<uint8_t> values = allocateZeroed<uint8_t>(pageValues * valueBytes);
    if (!values) return report(kContext, ERR_NO_MEMORY);
    for (uint32_t p = 0; p < pixels; ++p) {
        rounded[p] = toSixteenBit(averages[p]);
        uint64_t bitsOfValue = rounded[p];
        if (doubleData == 1) std::memcpy(&bitsOfValue, &averages[p], sizeof bitsOfValue);
        for (size_t b = 0; b < valueBytes; ++b)
            values[p * valueBytes + b] = static_cast<uint8_t>(bitsOfValue >> (8 * b));
    }

    recordFilePath(*handle, name);
    if (format == save_format::RAW)
        return writeRawFile(kContext, name, *handle, {values.get(), size_t{pixels} * valueBytes});

    ZeroedArray<char> document = allocateZeroed<char>(kOmeXmlBytes);
    if (!document) return report(kContext, ERR_NO_MEMORY);
    OmeStack stack;
    stack.counter = counter;
    stack.name = baseName;
    stack.sizeT = 1;
    stack.averaged = 1;
    stack.pixelType = doubleData == 1 ? "double" : "uint16";  // what the page holds
    stack.pixelCount = pixels;
    stack.averagedFrames = snap.frameCount;
    stack.rows = rows;
    BuildOmeXml(source, stack, std::span<char, kOmeXmlBytes>(document.get(), kOmeXmlBytes));

    TiffWriter writer;
    const TiffSampleFormat sampleFormat =
        doubleData == 1 ? TiffSampleFormat::IeeeFloat : TiffSampleFormat::UnsignedInteger;
    const TiffLayout layout{rows, bits, sampleFormat, 1};
    TiffWriter::Result result = writer.open(name.data(), layout, document.get());
    if (result == TiffWriter::Result::Ok) result = writer.writePage({values.get(), pageValues * valueBytes});
    if (result == TiffWriter::Result::Ok) result = writer.finish();
    if (result != TiffWriter::Result::Ok) return tiffFailure(kContext, result);
    if (!writer.commit()) return report(kContext, ERR_FILE_CREATE);
    return STATUS_OK;
}

// OrvaneSaveAveragedImgDisk: the per-pixel mean of one counter over the snap,
// as 16-bit integers or as doubles, in a raw file or as OME-TIFF.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

#include "api/camera_handle.h"
#include "api/handle_checks.h"
#include "api/export_guard.h"
#include "api/status.h"
#include "device/sensor_geometry.h"
#include "files/image_saving.h"
#include "files/local_time.h"
#include "files/ome_xml.h"
#include "files/raw_file_format.h"
#include "files/tiff_writer.h"
#include "processing/frame_statistics.h"

namespace orvane {
namespace {

constexpr const char *kContext = "OrvaneSaveAveragedImgDisk";
constexpr size_t kMaxPixels = kFullArrayPixels;
constexpr size_t kMaxValueBytes = 8;

// 16-bit output: rounded half up, saturated at 65535.
uint16_t toSixteenBit(double average) {
    return average > 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(std::floor(average + 0.5));
}

// The counters whose mean a snap gives: 1 to 3, and recorded by the snap
// (another would sum fewer than N values and still divide by N).
bool averagedCounter(const SnapView &snap, uint16_t counter) {
    return static_cast<uint16_t>(counter - 1) <= 2 && counter <= snap.counterCount;
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneSaveAveragedImgDisk(CameraHandle *handle, uint16_t counter, const char *baseName,
                                             uint32_t format, uint16_t doubleData) try {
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

    const SnapView snap = handle->snapView();
    // The setters allow no more pixels than the full array; a record that
    // says otherwise describes no snap.
    if (snap.pixelCount > kMaxPixels) return report(kContext, ERR_INVALID_OPERATION);
    const uint32_t pixels = snap.pixelCount;
    const uint32_t rows = imageRows(pixels);
    const uint32_t bits = doubleData == 1 ? 64 : 16;
    const RawDataShape shape{rows, bits, snap.counterCount, pixels, 1, 0};
    // The file describes the snap: its settings, not those set since.
    const AcquisitionRecord source{*handle->deviceRecord, handle->snapSettings, handle->snapBackgroundSubtraction};
    fillRawHeaderBase(handle->rawHeader, source, shape, formatTimestamp(startTime).data());
    fillRawHeaderAveraged(handle->rawHeader, counter, snap.frameCount);
    if (counter >= 1 && counter <= kGateCount)
        fillRawHeaderCoarseGate(handle->rawHeader, source.settings, counter - 1);

    // A counter the mean cannot be taken of is reported as the mean's own export reports it.
    if (!averagedCounter(snap, counter)) return report(context::averageImg, ERR_OUT_OF_RANGE);
    std::array<double, kMaxPixels> averages{};
    frameMean(snap, counter, std::span(averages).first(pixels));

    // The values the file holds, little-endian: P integers or P doubles, the
    // rest of a TIFF page 0.
    const size_t valueBytes = bits / 8;
    const size_t pageBytes = size_t{rows} * kRowPixels * valueBytes;
    std::array<uint8_t, kMaxPixels * kMaxValueBytes> page{};
    for (uint32_t p = 0; p < pixels; ++p) {
        uint64_t bitsOfValue = toSixteenBit(averages[p]);
        if (doubleData == 1) std::memcpy(&bitsOfValue, &averages[p], sizeof bitsOfValue);
        for (size_t b = 0; b < valueBytes; ++b) page[p * valueBytes + b] = static_cast<uint8_t>(bitsOfValue >> (8 * b));
    }

    recordFilePath(handle->filePath, name);
    if (format == save_format::RAW)
        return writeRawFile(kContext, name, handle->rawHeader, std::span(page).first(size_t{pixels} * valueBytes));

    OmeDocument document{};
    OmeStack stack;
    stack.counter = counter;
    stack.name = baseName;
    stack.sizeT = 1;
    stack.averaged = 1;
    stack.pixelType = doubleData == 1 ? "double" : "uint16";  // what the page holds
    stack.pixelCount = pixels;
    stack.averagedFrames = snap.frameCount;
    stack.rows = rows;
    BuildOmeXml(source, stack, document);

    TiffWriter writer;
    const TiffSampleFormat sampleFormat =
        doubleData == 1 ? TiffSampleFormat::IeeeFloat : TiffSampleFormat::UnsignedInteger;
    const TiffLayout layout{rows, bits, sampleFormat, 1};
    TiffWriter::Result result = writer.open(name.data(), layout, document.data());
    if (result == TiffWriter::Result::Ok) result = writer.writePage(std::span(page).first(pageBytes));
    if (result == TiffWriter::Result::Ok) result = writer.finish();
    if (result != TiffWriter::Result::Ok) return tiffFailure(kContext, result);
    if (!writer.commit()) return report(kContext, ERR_FILE_CREATE);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kContext);
}

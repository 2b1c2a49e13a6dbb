// OrvaneSaveImgDisk and OrvaneSaveFlimDisk: a frame range of a snap, or a
// whole FLIM snap, as a raw file or as OME-TIFF.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>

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

namespace orvane {
namespace {

constexpr const char *kSaveImageContext = "OrvaneSaveImgDisk";
constexpr const char *kSaveFlimContext = "OrvaneSaveFlimDisk";
// Matches the three suffixes composeFileNames knows and sizes the arrays of names and writers;
// raising it alone would make that call refuse a save of four files.
constexpr uint32_t kMaxCounters = 3;

bool knownFormat(uint32_t format) { return format == save_format::RAW || format == save_format::OME_TIFF; }

// One OME-TIFF file of the call: its document and writer.
struct TiffTarget {
    OmeDocument document{};
    TiffWriter writer;
};

// The snap's settings and the background switch it was taken with.
AcquisitionRecord takenWith(const CameraHandle &handle) {
    // The device and settings are references into the handle, so the record must not outlive it;
    // the background switch is copied.
    return {*handle.deviceRecord, handle.snapSettings, handle.snapBackgroundSubtraction};
}

}  // namespace
}  // namespace orvane

using namespace orvane;

// Saves frames firstFrame to lastFrame, counted from 1 and both included. Arguments and names are
// checked first, then the header in the handle is filled; raw output goes out in one write, while
// TIFF output takes all its files through open, write, finish and commit together.
extern "C" int32_t OrvaneSaveImgDisk(CameraHandle *handle, uint32_t firstFrame, uint32_t lastFrame,
                                     const char *baseName, uint32_t format) try {
    // Taken before any checking or writing, so the stamp in the header marks the start of the
    // call.
    const std::tm startTime = currentLocalTime();
    // Has to come first, as the lines below go through the handle and its device record.
    if (!hasDevice(handle) || baseName == nullptr) return report(kSaveImageContext, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(kSaveImageContext, ERR_INVALID_OPERATION);
    const SettingsRecord &live = *handle->deviceRecord->settings;
    if (live.flimState != 0) return report(kSaveImageContext, ERR_INVALID_OPERATION);
    const SnapView snap = handle->snapView();
    // Zero is refused because firstFrame - 1 below is unsigned and would wrap.
    if (lastFrame > snap.frameCount || lastFrame < firstFrame || lastFrame == 0 || firstFrame == 0)
        return report(kSaveImageContext, ERR_OUT_OF_RANGE);
    if (!knownFormat(format)) return report(kSaveImageContext, ERR_INVALID_OPERATION);

    // A sub-array frame holds one image whatever the counter count says.
    const uint32_t counters = snap.pixelCount < kHalfArrayPixels ? 1 : std::min(snap.counterCount, kMaxCounters);
    // The snap must hold the images of all its frames, not just of the range asked for, so the
    // indexes computed below stay inside it.
    if (counters == 0 || !snap.holds(uint64_t{snap.frameCount} * counters))
        return report(kSaveImageContext, ERR_INVALID_OPERATION);
    // A raw file keeps the counters interleaved, so one file is enough; TIFF gets a file per
    // counter.
    const uint32_t files = format == save_format::RAW ? 1 : counters;
    std::array<FileName, kMaxCounters> names{};
    if (const int32_t status = composeFileNames(kSaveImageContext, baseName,
                                                format == save_format::RAW ? ".orv" : ".ome.tiff",
                                                std::span(names).first(files));
        status != STATUS_OK)
        return status;

    // The file describes the snap: its settings, not those set since.
    const AcquisitionRecord source = takenWith(*handle);
    const SettingsRecord &taken = source.settings;
    // Rounded up so that a partly filled last row counts: 40 pixels at 32 per row give 2 rows.
    const uint32_t rows = (snap.pixelCount + kRowPixels - 1) / kRowPixels;
    const RawDataShape shape{rows, snap.pixelBits, counters, snap.pixelCount, snap.frameCount,
                             taken.syncInFrames};
    // The header is filled for TIFF output too, though only the raw branch writes it out.
    fillRawHeaderBase(handle->rawHeader, source, shape, formatTimestamp(startTime).data());
    fillRawHeaderMultiGate(handle->rawHeader, taken);
    for (int gate = 0; gate < kGateCount; ++gate) fillRawHeaderCoarseGate(handle->rawHeader, taken, gate);

    const uint32_t frames = lastFrame - firstFrame + 1;
    // Images lie frame after frame with the counters side by side: with 2 counters, frames 3 to 5
    // start at image 4 and span 6 images.
    const uint64_t firstImage = uint64_t{firstFrame - 1} * counters;
    if (format == save_format::RAW) {
        recordFilePath(handle->filePath, names[0]);
        return writeRawFile(kSaveImageContext, names[0], handle->rawHeader,
                            snap.images(firstImage, uint64_t{frames} * counters));
    }

    std::array<TiffTarget, kMaxCounters> targets;
    for (uint32_t c = 0; c < files; ++c) {
        TiffTarget &target = targets[c];
        const int32_t counter = static_cast<int32_t>(c + 1);
        OmeStack stack;
        stack.counter = counter;
        stack.name = baseName;
        stack.sizeT = frames;
        stack.pixelType = omeCountsType(counter, taken.signedData != 0, snap.pixelBits == 16);
        stack.pixelCount = snap.pixelCount;
        stack.rows = rows;
        BuildOmeXml(source, stack, target.document);

        // Overwritten for each file, so after a save of three counters the handle names the file
        // of counter 3.
        recordFilePath(handle->filePath, names[c]);
        const TiffLayout layout{rows, snap.pixelBits, TiffSampleFormat::UnsignedInteger, frames};
        const TiffWriter::Result opened = target.writer.open(names[c].data(), layout, target.document.data());
        if (opened != TiffWriter::Result::Ok) return tiffFailure(kSaveImageContext, opened);
    }
    // Walks the snap in storage order and deals each image to its counter's file: with 3 counters
    // and firstImage 0, f = 1 and c = 2 pick image 5.
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < files; ++c) {
            const uint64_t image = firstImage + uint64_t{f} * counters + c;
            const TiffWriter::Result written = targets[c].writer.writePage(snap.images(image, 1));
            if (written != TiffWriter::Result::Ok) return tiffFailure(kSaveImageContext, written);
        }
    }
    for (uint32_t c = 0; c < files; ++c) {
        const TiffWriter::Result finished = targets[c].writer.finish();
        if (finished != TiffWriter::Result::Ok) return tiffFailure(kSaveImageContext, finished);
    }
    // Every file is complete: only now do they take their names.
    for (uint32_t c = 0; c < files; ++c)
        if (!targets[c].writer.commit()) return report(kSaveImageContext, ERR_FILE_CREATE);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    // Reached for an allocation failure anywhere in the body, so that no bad_alloc leaves through
    // the C interface; the body's locals are already destroyed at this point.
    return outOfMemory(kSaveImageContext);
}

// Saves every step image of a FLIM snap; there is no frame range, and a single file is written in
// either format.
extern "C" int32_t OrvaneSaveFlimDisk(CameraHandle *handle, const char *baseName, uint32_t format) try {
    const std::tm startTime = currentLocalTime();
    if (!hasDevice(handle) || baseName == nullptr) return report(kSaveFlimContext, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(kSaveFlimContext, ERR_INVALID_OPERATION);
    const SettingsRecord &live = *handle->deviceRecord->settings;
    // The live switch decides, and the buffer must hold a FLIM snap: the step
    // images of a normal snap are not there to be saved.
    if (live.flimState == 0 || handle->snapSettings.flimState == 0)
        return report(kSaveFlimContext, ERR_INVALID_OPERATION);
    if (!knownFormat(format)) return report(kSaveFlimContext, ERR_INVALID_OPERATION);

    const SnapView snap = handle->snapView();
    const AcquisitionRecord source = takenWith(*handle);
    const SettingsRecord &taken = source.settings;
    // Multiplied in 64 bits, then held to 32 because the header shape and stack.sizeT are 32-bit:
    // 16 steps of 10 frames give 160 images.
    const uint64_t images = uint64_t{taken.flimSteps} * snap.frameCount;
    if (images == 0 || images > UINT32_MAX || !snap.holds(images))
        return report(kSaveFlimContext, ERR_INVALID_OPERATION);
    FileName name{};
    if (const int32_t status = composeFileNames(kSaveFlimContext, baseName,
                                                format == save_format::RAW ? ".orvf" : ".ome.tiff", {&name, 1});
        status != STATUS_OK)
        return status;

    // Gives 64 or 32 rows and nothing between, unlike the rounding in OrvaneSaveImgDisk.
    const uint32_t rows = imageRows(snap.pixelCount);
    // The step count is folded into the frame count, and the sync count is scaled by the same
    // factor.
    const RawDataShape shape{rows, snap.pixelBits, snap.counterCount, snap.pixelCount,
                             static_cast<uint32_t>(images), taken.syncInFrames * taken.flimSteps};
    fillRawHeaderBase(handle->rawHeader, source, shape, formatTimestamp(startTime).data());
    fillRawHeaderFlim(handle->rawHeader, taken);

    recordFilePath(handle->filePath, name);
    if (format == save_format::RAW)
        return writeRawFile(kSaveFlimContext, name, handle->rawHeader, snap.images(0, images));

    OmeDocument document{};
    OmeStack stack;
    stack.counter = 1;
    stack.name = baseName;
    stack.sizeT = static_cast<uint32_t>(images);
    stack.flim = 1;
    stack.pixelType = omeCountsType(1, false, snap.pixelBits == 16);
    stack.pixelCount = snap.pixelCount;
    stack.rows = rows;
    BuildOmeXml(source, stack, document);

    TiffWriter writer;
    const TiffLayout layout{rows, snap.pixelBits, TiffSampleFormat::UnsignedInteger, stack.sizeT};
    TiffWriter::Result result = writer.open(name.data(), layout, document.data());
    // The first failed step ends the loop and its result falls through the checks below, so finish
    // and commit run only after every page was written.
    for (uint64_t i = 0; i < images && result == TiffWriter::Result::Ok; ++i)
        result = writer.writePage(snap.images(i, 1));
    if (result == TiffWriter::Result::Ok) result = writer.finish();
    if (result != TiffWriter::Result::Ok) return tiffFailure(kSaveFlimContext, result);
    if (!writer.commit()) return report(kSaveFlimContext, ERR_FILE_CREATE);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kSaveFlimContext);
}

#include "acquisition/continuous_to_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "acquisition/frame_readout.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "files/local_time.h"
#include "files/raw_file_format.h"
#include "files/raw_file_series.h"

namespace orvane {
namespace {

constexpr uint32_t kPartialGranule = 4096;  // the rest of a fill is read in whole 4 KiB

SeriesLayout layoutOf(const SettingsRecord &settings, uint32_t bits, uint64_t splitBytes) {
    SeriesLayout layout;
    layout.imageBytes = settings.pixelCount * bits / 8;
    layout.counters = settings.counterCount;
    const uint32_t imagesPerFrame = settings.flimState != 0 ? settings.flimSteps : settings.counterCount;
    layout.frameBytes = layout.imageBytes * imagesPerFrame;
    layout.splitBytes = splitBytes;
    return layout;
}

// One read of the call: its whole images go to the files unless a camera
// fault other than a full memory (whose data arrived intact) drops them.
// Adds the bytes written to `moved` and, when a full memory or a write error
// ends the call after data went out, reports them in `bytesMoved`. Returns
// the status that ends the call, or STATUS_OK to go on.
int32_t drainToFiles(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, int32_t count,
                     uint64_t &moved, double &bytesMoved) {
    // The images land where the files' direct writes take them as they lie.
    const size_t lead = run.files->directLead(record.frameBuffer.get());
    const ContinuousStream::Drained drained = run.stream.drain(record, count, lead);
    if (drained.read) flags.snapValid = false;  // the snap in the frame buffer is gone
    if (drained.result < 0) {
        run.files->gap(drained.bytes);
        return ERR_PIPE_READ;
    }
    const int32_t status = record.status;
    if (status < 0 && status != ERR_MEMORY_FULL) {
        run.files->gap(drained.bytes);
        return report(context::contToFileGetMemory, status);
    }
    const std::span<const uint8_t> images(record.frameBuffer.get() + lead, drained.bytes);
    const RawFileSeries::Appended appended = run.files->append(images);
    if (appended.ok && run.imageSink != nullptr && !images.empty()) {
        run.imageSink(images.data(), images.size(), run.imageSinkUser);
    }
    moved += appended.written;
    if (!appended.ok || status < 0) bytesMoved = static_cast<double>(moved);
    if (!appended.ok) return report(context::contToFileGetMemory, ERR_FILE_CREATE);
    if (status < 0) return report(context::contToFileGetMemory, status);
    return STATUS_OK;
}

// The header every file of the series starts with.
std::array<uint8_t, kRawHeaderBytes> seriesHeader(const DeviceRecord &record, const RunFlags &flags, uint32_t bits,
                                                  const std::tm &startTime) {
    const SettingsRecord &settings = *record.settings;
    RawDataShape shape;
    shape.rows = (settings.pixelCount + 31) / 32;
    shape.bitsPerPixel = bits;
    shape.counters = settings.counterCount;
    shape.pixelCount = settings.pixelCount;
    shape.frameRecords = settings.frameCount;  // until the file is closed for good
    shape.syncInFrames = settings.syncInFrames;
    std::array<uint8_t, kRawHeaderBytes> header{};
    fillRawHeaderBase(header, {record, settings, flags.backgroundSubtraction}, shape,
                      formatTimestamp(startTime).data());
    if (settings.flimState != 0) fillRawHeaderFlim(header, settings);
    fillRawHeaderMultiGate(header, settings);
    return header;
}

}  // namespace

int32_t ContinuousToFileStart(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, const char *base,
                              const std::tm &startTime, uint16_t runWord) {
    SettingsRecord &settings = *record.settings;
    // Live frames or a run to memory would lose the camera to this run.
    if (flags.liveMode || flags.continuous == ContinuousKind::ToMemory)
        return report(context::contToFileStart, ERR_INVALID_OPERATION);
    if (!validSeriesBaseName(base)) return report(context::contToFileStart, ERR_OUT_OF_RANGE);
    const std::string extension = settings.flimState != 0 ? ".orvf" : ".orv";
    auto series = std::make_unique<RawFileSeries>();
    // Refused, the start touches nothing: a run going on keeps its files.
    if (RawFileSeries::anyFileExists(base, extension) || !series->create(base, extension))
        return report(context::contToFileStart, ERR_FILE_CREATE);
    // From here the run going on, if any, ends: its last file is finished
    // and the new series takes over.
    flags.continuous = ContinuousKind::None;
    run.files.reset();
    // The first file is the start's own until the run takes the series: a
    // start that fails in any way, running out of memory included, removes it.
    struct DiscardUnlessStarted {
        RawFileSeries *series;
        ~DiscardUnlessStarted() {
            if (series != nullptr) series->discard();
        }
    } unstarted{series.get()};

    if (LoadContinuousRun(record, runWord) < 0) return report(context::contToFileStart, record.status);
    const uint32_t bits = SampleRunWidth(record);
    if (!series->begin(seriesHeader(record, flags, bits, startTime), layoutOf(settings, bits, run.splitBytes)))
        return report(context::contToFileStart, ERR_FILE_CREATE);
    if (ReleaseContinuousRun(record, runWord) < 0) return report(context::contToFileStart, record.status);
    run.stream.begin(settings);
    unstarted.series = nullptr;
    run.files = std::move(series);
    flags.continuous = ContinuousKind::ToFile;
    record.link().setTimeout(kContinuousTimeoutMs);
    return STATUS_OK;
}

int32_t ContinuousToFileGetMemory(DeviceRecord &record, ContinuousRun &run, RunFlags &flags,
                                  double &bytesMoved) {
    // A run to memory has no files to drain into.
    if (flags.continuous != ContinuousKind::ToFile || !run.files)
        return report(context::contToFileGetMemory, ERR_INVALID_OPERATION);
    bool latched = false;
    const uint32_t fill = std::min(ReadMemoryFill(record, latched), kContinuousFetchBytes);
    if (boardGone(record.link(), latched)) {
        // A lost board reads an empty memory: the run would seem to wait for frames forever.
        record.status = ERR_USB_NOT_RECOGNIZED;
        return report(context::contToFileGetMemory, record.status);
    }
    bytesMoved = fill;

    // Whole 8 MiB chunks, then the rest in whole 4 KiB.
    const uint32_t chunks = fill / kTransferBytes;
    const uint32_t rest = (fill - chunks * kTransferBytes) / kPartialGranule * kPartialGranule;
    uint64_t moved = 0;
    for (const int32_t count : std::array{static_cast<int32_t>(chunks), -static_cast<int32_t>(rest)}) {
        if (count == 0) continue;
        const int32_t status = drainToFiles(record, run, flags, count, moved, bytesMoved);
        if (status != STATUS_OK) return status;
    }
    bytesMoved = static_cast<double>(moved);
    return STATUS_OK;
}

int32_t ContinuousToFileStop(DeviceRecord &record, ContinuousRun &run, RunFlags &flags, uint16_t stopWord) {
    // Without a run to file there is no series to finish; a run to memory
    // has its own stop.
    if (flags.continuous != ContinuousKind::ToFile || !run.files)
        return report(context::contToFileStop, ERR_INVALID_OPERATION);
    flags.continuous = ContinuousKind::None;  // first: whatever the camera says, the run is over
    const int32_t camera = StopContinuousRun(record, stopWord);
    // The last file gets its final header whatever the camera says.
    const bool finished = run.files->finish();
    run.files.reset();
    if (camera < 0) return report(context::contToFileStop, camera);
    if (!finished) return report(context::contToFileStop, ERR_FILE_CREATE);
    return STATUS_OK;
}

}  // namespace orvane

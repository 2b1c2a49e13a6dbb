// The OME-TIFF stack writer's exports: the checks of a description and a
// target, then the document and the file.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "files/acquisition_record.h"
#include "files/ome_stack_writer.h"
#include "files/ome_stack_xml.h"
#include "files/raw_header_source.h"
#include "orvane.h"

// Writes an image stack to a file, plane by plane, through a handle the caller holds. Open checks
// the description and target, builds the XML document, opens the file and fixes the plane total;
// Append then adds whole planes, and Finish commits once that total is reached. The handle's flags
// carry the order of calls: `open` falls on Finish, on Abort or on a failed write, and `finished`
// rises only after a successful commit, after which Abort is refused. Destroy ends the handle in
// whatever state it is.
struct OrvaneStackWriter {
    orvane::OmeStackWriter file;
    uint64_t planes = 0;
    bool replace = false;
    bool open = true;
    bool finished = false;
};

namespace orvane {
namespace {

constexpr const char *kOpenContext = "OrvaneStackWriterOpen";
constexpr const char *kAppendContext = "OrvaneStackWriterAppend";
constexpr const char *kFinishContext = "OrvaneStackWriterFinish";
constexpr const char *kAbortContext = "OrvaneStackWriterAbort";
constexpr const char *kStateContext = "OrvaneStackWriterGetState";
// Counts the terminator, so the longest path accepted has 4095 bytes.
constexpr size_t kPathBytes = 4096;
constexpr uint64_t kMaxPlanes = INT32_MAX;  // OME's sizes are 32-bit signed

// One row feeds both the XML type name and the layout's sample size and format, so the two
// describe the same pixels.
struct PixelKind {
    const char *omeType;
    uint32_t bytes;
    TiffSampleFormat format;
};

// An empty result doubles as the validity test in checkDescription, which is why Open can
// dereference it unchecked.
std::optional<PixelKind> pixelKind(uint32_t pixelType) {
    switch (pixelType) {
        case ORVANE_PIXELS_UINT8: return PixelKind{"uint8", 1, TiffSampleFormat::UnsignedInteger};
        case ORVANE_PIXELS_UINT16: return PixelKind{"uint16", 2, TiffSampleFormat::UnsignedInteger};
        case ORVANE_PIXELS_FLOAT32: return PixelKind{"float", 4, TiffSampleFormat::IeeeFloat};
        default: return std::nullopt;
    }
}

bool finiteAndNotNegative(double value) { return std::isfinite(value) && value >= 0; }

// A null text passes, since these texts are optional. Looking one byte past the limit tells a text
// that is too long from one exactly at it, without walking to its end.
bool fits(const char *text, size_t limit) { return text == nullptr || strnlen(text, limit + 1) <= limit; }

// "YYYY-MM-DDThh:mm:ss", digits where digits go.
bool isDateTime(const char *text) {
    constexpr std::string_view kForm = "0000-00-00T00:00:00";
    if (strnlen(text, kForm.size() + 1) != kForm.size()) return false;
    for (size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in the form accepts any digit, and other characters must match themselves. Only
        // the form is compared, not the ranges: "2024-13-45T00:00:00" passes.
        if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

// STATUS_OK when the description can be written, else its failure.
int32_t checkDescription(const OrvaneStackDescription &d) {
    if (d.gatePositions != 0 && d.gatePositionsPs == nullptr) return ERR_NULL_POINTER;
    // The channel bound also keeps channelNames() inside its fixed array.
    const bool shapeFits = d.rows >= 1 && d.rows <= ORVANE_ROWS && pixelKind(d.pixelType) &&
                           d.frames >= 1 && d.channels >= 1 && d.channels <= ORVANE_STACK_MAX_CHANNELS &&
                           d.gatePositions <= ORVANE_STACK_MAX_GATE_POSITIONS;
    if (!shapeFits) return ERR_OUT_OF_RANGE;
    // No gate positions count as one: 100 frames of 2 channels are 200 planes, and with 3 gate
    // positions 600. The product is widened to 64 bits before it is compared with the 32-bit
    // limit.
    const uint64_t planes = uint64_t{d.frames} * std::max(d.gatePositions, 1u) * d.channels;
    if (planes > kMaxPlanes) return ERR_OUT_OF_RANGE;
    // Negative positions are accepted; only NaN and infinities are refused.
    for (uint32_t g = 0; g < d.gatePositions; ++g)
        if (!std::isfinite(d.gatePositionsPs[g])) return ERR_OUT_OF_RANGE;
    // Zero passes for both values; negative, NaN and infinite ones do not.
    if (!finiteAndNotNegative(d.frameSeconds) || !finiteAndNotNegative(d.pixelSizeUm)) return ERR_OUT_OF_RANGE;
    if (d.channelNames != nullptr)
        for (uint32_t c = 0; c < d.channels; ++c)
            if (!fits(d.channelNames[c], ORVANE_STACK_MAX_NAME_BYTES)) return ERR_OUT_OF_RANGE;
    if (!fits(d.imageName, ORVANE_STACK_MAX_NAME_BYTES) || !fits(d.description, ORVANE_STACK_MAX_DESCRIPTION_BYTES))
        return ERR_OUT_OF_RANGE;
    if (d.acquisitionDate != nullptr && !isDateTime(d.acquisitionDate)) return ERR_OUT_OF_RANGE;
    return STATUS_OK;
}

// STATUS_OK when `path` may become the stack file: a name of a file, and
// nothing there, or (with `replace`) a regular file. Nothing is opened.
int32_t checkTarget(const char *path, bool replace) {
    const size_t length = strnlen(path, kPathBytes);
    // A length equal to kPathBytes means no terminator was found within the bound. A trailing
    // slash would name a directory.
    if (length == 0 || length == kPathBytes || path[length - 1] == '/') return ERR_OUT_OF_RANGE;
    struct stat target {};
    // stat follows links, so a link to a regular file passes this test and a link to a directory
    // or device does not.
    if (::stat(path, &target) == 0 && !S_ISREG(target.st_mode)) return ERR_FILE_CREATE;
    // A name taken even by a dangling link counts as taken.
    if (!replace && ::lstat(path, &target) == 0) return ERR_FILE_CREATE;
    return STATUS_OK;
}

// For failed results only: anything other than NoMemory, Ok included, comes out as
// ERR_FILE_CREATE.
int32_t writeFailure(const char *context, OmeStackWriter::Result result) {
    return report(context, result == OmeStackWriter::Result::NoMemory ? ERR_NO_MEMORY : ERR_FILE_CREATE);
}

// The document's names: the caller's, or none.
std::array<const char *, ORVANE_STACK_MAX_CHANNELS> channelNames(const OrvaneStackDescription &d) {
    std::array<const char *, ORVANE_STACK_MAX_CHANNELS> names{};
    // Entries past d.channels stay null, and so does every entry when the caller gave no array.
    for (uint32_t c = 0; c < d.channels; ++c) names[c] = d.channelNames != nullptr ? d.channelNames[c] : nullptr;
    return names;
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneStackWriterOpen(OrvaneStackWriter **writerSlot, const char *path,
                                         const OrvaneStackDescription *description, CameraHandle *camera,
                                         uint32_t flags) try {
    if (writerSlot == nullptr || path == nullptr || description == nullptr) return report(kOpenContext, ERR_NULL_POINTER);
    if (camera != nullptr && !hasDevice(camera)) return report(kOpenContext, ERR_NULL_POINTER);
    // The slot must hold null on entry, so a live writer cannot be overwritten and lost.
    if (*writerSlot != nullptr) return report(kOpenContext, ERR_INVALID_OPERATION);
    const OrvaneStackDescription &d = *description;
    if (const int32_t status = checkDescription(d); status != STATUS_OK) return report(kOpenContext, status);
    // The settings come from a camera or from a raw header, never both.
    if (camera != nullptr && d.rawHeader != nullptr) return report(kOpenContext, ERR_OUT_OF_RANGE);
    if ((flags & ~uint32_t{ORVANE_STACK_OVERWRITE}) != 0) return report(kOpenContext, ERR_OUT_OF_RANGE);
    const bool replace = (flags & ORVANE_STACK_OVERWRITE) != 0;
    if (const int32_t status = checkTarget(path, replace); status != STATUS_OK) return report(kOpenContext, status);

    const PixelKind kind = *pixelKind(d.pixelType);
    const auto names = channelNames(d);
    StackDocument document;
    document.rows = d.rows;
    document.pixelType = kind.omeType;
    document.frames = d.frames;
    document.gatePositions = d.gatePositions;
    document.gatePositionsPs = {d.gatePositionsPs, d.gatePositions};
    document.channelNames = std::span(names).first(d.channels);
    document.frameSeconds = d.frameSeconds;
    document.pixelSizeUm = d.pixelSizeUm;
    document.imageName = d.imageName;
    document.description = d.description;
    document.acquisitionDate = d.acquisitionDate;
    std::optional<AcquisitionRecord> source;
    std::unique_ptr<RawHeaderSource> header;
    if (camera != nullptr) {
        // Without a snap there are no settings the frames were taken with:
        // the document names the camera only.
        source.emplace(AcquisitionRecord{*camera->deviceRecord, camera->snapSettings, camera->snapBackgroundSubtraction});
        document.sourceSettings = camera->runFlags.snapValid;
    } else if (d.rawHeader != nullptr) {
        header = makeOrNull<RawHeaderSource>();
        if (!header) return report(kOpenContext, ERR_NO_MEMORY);
        // Reads kRawHeaderBytes bytes from the caller's pointer; no length is passed, so the
        // caller must supply them all.
        takeRawHeader(decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes>(d.rawHeader, kRawHeaderBytes)),
                      *header);
        source.emplace(header->record());
        document.sourceSettings = true;
        // A header written by another program may hold any bytes there.
        if (document.acquisitionDate == nullptr && isDateTime(header->timestamp.data()))
            document.acquisitionDate = header->timestamp.data();
    }
    // The document now holds the address of `source`, which must therefore stay alive until
    // BuildStackOmeXml has returned.
    if (source) document.source = &*source;
    const std::string xml = BuildStackOmeXml(document);
    if (xml.empty()) return report(kOpenContext, ERR_NO_MEMORY);

    // Owned locally until the file is open: an earlier return destroys the writer and leaves the
    // caller's slot null.
    std::unique_ptr<OrvaneStackWriter> writer = makeOrNull<OrvaneStackWriter>();
    if (!writer) return report(kOpenContext, ERR_NO_MEMORY);
    StackLayout layout;
    layout.rows = d.rows;
    layout.bytesPerSample = kind.bytes;
    layout.sampleFormat = kind.format;
    // The same product checkDescription limited to INT32_MAX; Append and Finish count against it.
    layout.planes = uint64_t{d.frames} * std::max(d.gatePositions, 1u) * d.channels;
    layout.pixelSizeUm = d.pixelSizeUm;
    const OmeStackWriter::Result opened = writer->file.open(path, layout, xml);
    if (opened != OmeStackWriter::Result::Ok) return writeFailure(kOpenContext, opened);
    writer->planes = layout.planes;
    writer->replace = replace;
    *writerSlot = writer.release();
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kOpenContext);
}

extern "C" int32_t OrvaneStackWriterAppend(OrvaneStackWriter *writer, const void *planes, uint64_t bytes) try {
    if (writer == nullptr || (planes == nullptr && bytes != 0)) return report(kAppendContext, ERR_NULL_POINTER);
    if (!writer->open) return report(kAppendContext, ERR_INVALID_OPERATION);
    const uint64_t planeBytes = writer->file.planeBytes();
    const uint64_t missing = writer->planes - writer->file.planesWritten();
    // Takes whole planes only, and no more than are still due. With 1000-byte planes and 3
    // missing, 3000 bytes pass, while 2500 and 4000 are refused before anything is written,
    // leaving the writer open. Dividing avoids a product that could overflow.
    if (bytes % planeBytes != 0 || bytes / planeBytes > missing) return report(kAppendContext, ERR_OUT_OF_RANGE);
    const OmeStackWriter::Result written =
        writer->file.append({static_cast<const uint8_t *>(planes), static_cast<size_t>(bytes)});
    if (written != OmeStackWriter::Result::Ok) {
        // A failed write gives up the whole file: later Append and Finish calls get
        // ERR_INVALID_OPERATION.
        writer->file.abort();
        writer->open = false;
        return writeFailure(kAppendContext, written);
    }
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kAppendContext);
}

extern "C" int32_t OrvaneStackWriterFinish(OrvaneStackWriter *writer) try {
    if (writer == nullptr) return report(kFinishContext, ERR_NULL_POINTER);
    // Finishing too early changes nothing, so the caller can append the missing planes and call
    // again.
    if (!writer->open || writer->file.planesWritten() != writer->planes)
        return report(kFinishContext, ERR_INVALID_OPERATION);
    // Cleared before the commit, so a failed Finish cannot be repeated; Abort is still allowed
    // then, because `finished` stays false.
    writer->open = false;
    const OmeStackWriter::Result finished = writer->file.finish(writer->replace);
    if (finished != OmeStackWriter::Result::Ok) return writeFailure(kFinishContext, finished);
    writer->finished = true;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kFinishContext);
}

extern "C" int32_t OrvaneStackWriterAbort(OrvaneStackWriter *writer) try {
    if (writer == nullptr) return report(kAbortContext, ERR_NULL_POINTER);
    // Only a committed file is out of reach. Abort may follow a failed Append, a failed Finish or
    // another Abort, so file.abort() can run more than once.
    if (writer->finished) return report(kAbortContext, ERR_INVALID_OPERATION);
    writer->file.abort();
    writer->open = false;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kAbortContext);
}

extern "C" int32_t OrvaneStackWriterGetState(OrvaneStackWriter *writer, OrvaneStackWriterState *state) try {
    // Works in any state of the writer, including after Finish or Abort.
    if (writer == nullptr || state == nullptr) return report(kStateContext, ERR_NULL_POINTER);
    *state = OrvaneStackWriterState{};
    state->planeBytes = writer->file.planeBytes();
    state->planes = writer->planes;
    state->planesWritten = writer->file.planesWritten();
    state->fileBytes = writer->file.size().bytes;
    state->bigTiff = writer->file.size().form == TiffForm::Big ? 1 : 0;
    state->open = writer->open ? 1 : 0;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kStateContext);
}

// A null writer is accepted and nothing happens. The caller's own pointer is not cleared, and Open
// refuses a slot that is not null, so it must be reset before reuse.
extern "C" int32_t OrvaneStackWriterDestroy(OrvaneStackWriter *writer) {
    // The writer's file, unless committed, goes with it.
    const std::unique_ptr<OrvaneStackWriter> owned(writer);
    return STATUS_OK;
}

#include "files/image_saving.h"

#include <cstdio>
#include <cstring>

#include "api/status.h"
#include "device/device_record.h"
#include "files/output_file.h"
#include "files/raw_file_format.h"

namespace orvane {

bool SnapImages::fits(uint64_t count) const {
    return data != nullptr && 1 + count * imageBytes() <= kFrameBufferBytes;
}

SnapImages snapImages(const CameraHandle &handle) {
    SnapImages snap;
    const SettingsRecord &s = handle.snapSettings;
    snap.data = handle.deviceRecord->frameBuffer ? handle.deviceRecord->frameBuffer.get() + 1 : nullptr;
    snap.bitsPerPixel = handle.snapPixelBits == 16 ? 16 : 8;
    snap.bytesPerPixel = snap.bitsPerPixel / 8;
    snap.pixelCount = s.pixelCount;
    snap.frameCount = s.frameCount;
    snap.counters = s.counterCount;
    return snap;
}

bool composeFileName(FileName &out, const char *base, const char *suffix, const char *extension) {
    const int length = std::snprintf(out.data(), out.size(), "%s%s%s", base, suffix, extension);
    return length >= 0 && static_cast<size_t>(length) < out.size();
}

void recordFilePath(CameraHandle &handle, const FileName &name) {
    static_assert(sizeof handle.filePath >= kFileNameBytes);
    std::memcpy(handle.filePath.data(), name.data(), name.size());
}

int32_t writeRawFile(const char *context, const FileName &path, const CameraHandle &handle,
                     std::span<const uint8_t> data) {
    OutputFile file;
    if (!file.create(path.data())) return report(context, ERR_FILE_CREATE);
    std::array<uint8_t, kRawDataOffset> head{};
    std::memcpy(head.data(), kRawFileMagic.data(), kRawFileMagic.size());
    std::memcpy(head.data() + kRawFileMagic.size(), handle.rawHeader.data(), kRawHeaderBytes);
    // One gathered write: signature and header, then the data from where they are.
    std::array<iovec, 2> pieces = {iovec{head.data(), head.size()},
                                   iovec{const_cast<uint8_t *>(data.data()), data.size()}};
    const bool written = file.writeGathered(pieces.data(), data.empty() ? 1 : 2);
    if (!file.finish() || !written) return report(context, ERR_FILE_CREATE);
    file.keep();
    return STATUS_OK;
}

int32_t tiffFailure(const char *context, TiffWriter::Result result) {
    return report(context, result == TiffWriter::Result::NoMemory ? ERR_NO_MEMORY : ERR_FILE_CREATE);
}

}  // namespace orvane

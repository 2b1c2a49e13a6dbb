/*
 * Checks and builds the names of a save and writes raw files. The savers call composeFileNames
 * before creating anything, then pass the names to recordFilePath and, for raw output, to
 * writeRawFile; tiffFailure turns a TIFF writer's result into a reported status.
 */
#include "files/image_saving.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/status.h"
#include "files/output_file.h"
#include "files/raw_file_format.h"

namespace orvane {

int32_t composeFileNames(const char *context, const char *base, const char *extension, std::span<FileName> names) {
    constexpr std::array<const char *, 3> kCounterSuffix = {"", "2", "3"};
    const size_t baseLength = std::strlen(base);
    // The empty test must stay ahead of the look at the last character, which would otherwise
    // index before the string.
    if (baseLength == 0 || base[baseLength - 1] == '/' || names.size() > kCounterSuffix.size())
        return report(context, ERR_OUT_OF_RANGE);
    for (size_t i = 0; i < names.size(); ++i) {
        FileName &name = names[i];
        const int length = std::snprintf(name.data(), name.size(), "%s%s%s", base, kCounterSuffix[i], extension);
        // snprintf returns the untruncated length: 255 still fits with its NUL, 256 would have
        // been cut.
        if (length < 0 || static_cast<size_t>(length) >= name.size()) return report(context, ERR_OUT_OF_RANGE);
    }
    for (const FileName &name : names) {
        if (!writableTarget(name.data())) return report(context, ERR_FILE_CREATE);
    }
    return STATUS_OK;
}

void recordFilePath(std::span<char> filePath, const FileName &name) {
    std::memcpy(filePath.data(), name.data(), std::min(filePath.size(), name.size()));
}

int32_t writeRawFile(const char *context, const FileName &path, std::span<const uint8_t, kRawHeaderBytes> header,
                     std::span<const uint8_t> data) {
    OutputFile file;
    if (!file.create(path.data())) return report(context, ERR_FILE_CREATE);
    // Zeroed, so any bytes between the header's end and kRawDataOffset are written as 0.
    std::array<uint8_t, kRawDataOffset> head{};
    std::memcpy(head.data(), kRawFileMagic.data(), kRawFileMagic.size());
    std::memcpy(head.data() + kRawFileMagic.size(), header.data(), kRawHeaderBytes);
    // One gathered write: signature and header, then the data from where they are.
    std::array<iovec, 2> pieces = {iovec{head.data(), head.size()},
                                   iovec{const_cast<uint8_t *>(data.data()), data.size()}};
    // With no data the second piece is left out of the write.
    const bool written = file.writeGathered(pieces.data(), data.empty() ? 1 : 2);
    // finish runs even after a failed write, while commit needs both to have succeeded.
    if (!file.finish() || !written || !file.commit()) return report(context, ERR_FILE_CREATE);
    return STATUS_OK;
}

int32_t tiffFailure(const char *context, TiffWriter::Result result) {
    return report(context, result == TiffWriter::Result::NoMemory ? ERR_NO_MEMORY : ERR_FILE_CREATE);
}

}  // namespace orvane

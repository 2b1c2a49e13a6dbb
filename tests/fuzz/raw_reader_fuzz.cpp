// OrvaneReadOrvaneFileFormatImage on any file contents, frame and counter.
//
// Input: frame (4 bytes, little-endian), counter (2 bytes, little-endian),
// then the bytes of the file. The caller's buffers are sized as an
// application sizes them for this camera (2048 pixels, 1024 header bytes) and
// live on the heap, so AddressSanitizer sees any write past them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "orvane.h"

namespace {

constexpr size_t kPrefixBytes = 6;
constexpr size_t kCameraPixels = 2048;
constexpr size_t kHeaderBytes = 1024;
constexpr size_t kPixelCountOffset = 126;

int fileDescriptor = -1;
char filePath[64];

uint32_t le(const uint8_t *bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The reader prints a line for every refused file.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    // The file lives in memory, reached by path as the reader needs one.
    fileDescriptor = memfd_create("orvane-raw-reader-fuzz", MFD_CLOEXEC);
    if (fileDescriptor < 0) std::abort();
    std::snprintf(filePath, sizeof filePath, "/proc/self/fd/%d", fileDescriptor);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kPrefixBytes) return 0;
    const uint32_t frame = le(data, 4);
    const auto counter = static_cast<uint16_t>(le(data + 4, 2));
    const uint8_t *contents = data + kPrefixBytes;
    const size_t contentBytes = size - kPrefixBytes;
    if (ftruncate(fileDescriptor, 0) != 0) std::abort();
    if (contentBytes != 0 && pwrite(fileDescriptor, contents, contentBytes, 0) != static_cast<ssize_t>(contentBytes))
        std::abort();

    const auto image = std::make_unique<uint16_t[]>(kCameraPixels);
    const auto header = std::make_unique<uint8_t[]>(kHeaderBytes);
    const int32_t status = OrvaneReadOrvaneFileFormatImage(filePath, frame, counter, image.get(), header.get());
    if (status == STATUS_OK) {
        // A read image is one the camera can deliver.
        const uint32_t pixels = le(header.get() + kPixelCountOffset, 2);
        if (pixels == 0 || pixels > kCameraPixels) std::abort();
    }
    return 0;
}

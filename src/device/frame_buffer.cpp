#include "device/frame_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "device/page_prefault.h"

namespace orvane {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;  // the x86-64 and arm64 huge page
constexpr size_t kLine = 64;
// The width byte ends a line; the images start on the next one.
constexpr size_t kDataOffset = kLine - 1;

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

FrameBuffer::FrameBuffer(FrameBuffer &&other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingBytes_(std::exchange(other.mappingBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

FrameBuffer &FrameBuffer::operator=(FrameBuffer &&other) noexcept {
    if (this != &other) {
        reset();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingBytes_ = std::exchange(other.mappingBytes_, 0);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

FrameBuffer FrameBuffer::allocate(size_t bytes) {
    FrameBuffer buffer;
    if (bytes == 0) return buffer;
    // One huge page more than needed, so that a 2 MiB boundary lies inside;
    // the unused ends go back to the kernel at once.
    const size_t used = roundUp(kDataOffset + bytes, kHugePage);
    const size_t reserved = used + kHugePage;
    void *mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return buffer;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(mapping, aligned - start);
    const uintptr_t end = start + reserved;
    if (end > aligned + used) munmap(reinterpret_cast<void *>(aligned + used), end - (aligned + used));
#if defined(MADV_HUGEPAGE)
    // Only advice: where the kernel has no huge pages the buffer works as it is.
    madvise(reinterpret_cast<void *>(aligned), used, MADV_HUGEPAGE);
#endif
    buffer.mapping_ = reinterpret_cast<void *>(aligned);
    buffer.mappingBytes_ = used;
    buffer.data_ = reinterpret_cast<uint8_t *>(aligned) + kDataOffset;
    buffer.bytes_ = bytes;
    return buffer;
}

void FrameBuffer::prefault(size_t offset, size_t bytes) const noexcept {
    if (offset >= bytes_) return;
    PrefaultForWriting(data_ + offset, std::min(bytes, bytes_ - offset));
}

void FrameBuffer::reset() noexcept {
    if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
    mapping_ = nullptr;
    mappingBytes_ = 0;
    data_ = nullptr;
    bytes_ = 0;
}

}  // namespace orvane

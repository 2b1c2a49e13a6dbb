// The frame buffer's memory: kFrameBufferBytes (see device_record.h) zero
// bytes in an anonymous mapping of their own, which owns and unmaps it.
//
// The mapping starts on a 2 MiB boundary and asks the kernel for huge pages
// (MADV_HUGEPAGE) where it offers them, so the first snap after an open
// faults its 128 MiB in 2 MiB steps instead of 4 KiB ones. Nothing is
// written at allocation: the pages stay untouched, and cost no resident
// memory, until a readout fills them or a snap, armed, faults them in ahead
// of its readout. The buffer's first byte (the snap's width byte) sits one
// byte before a 64-byte line, so that the snap's images from byte 1 on start
// on a line and its reorder can stream whole lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

class FrameBuffer {
  public:
    FrameBuffer() = default;
    ~FrameBuffer() { reset(); }
    FrameBuffer(FrameBuffer &&other) noexcept;
    FrameBuffer &operator=(FrameBuffer &&other) noexcept;
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;

    // `bytes` zero bytes; empty (false) when the memory cannot be had.
    static FrameBuffer allocate(size_t bytes);

    uint8_t *get() const { return data_; }
    uint8_t &operator[](size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }
    size_t size() const { return bytes_; }
    // Faults in, writable and unchanged, the pages of bytes [offset, offset +
    // bytes) that lie inside the buffer (see PrefaultForWriting).
    void prefault(size_t offset, size_t bytes) const noexcept;
    void reset() noexcept;

  private:
    void *mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace orvane

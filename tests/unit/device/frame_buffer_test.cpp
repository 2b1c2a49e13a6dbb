#include "device/frame_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "device/device_record.h"

namespace orvane {
namespace {

// Resident bytes of this process (second field of /proc/self/statm).
long residentBytes() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm == nullptr) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

TEST(FrameBuffer, ZeroUntouchedAndTheImagesOnALine) {
    const long before = residentBytes();
    FrameBuffer buffer = FrameBuffer::allocate(kFrameBufferBytes);
    ASSERT_TRUE(buffer);
    // 256 MiB of address space, hardly any of it resident: nothing is written.
    EXPECT_LT(residentBytes() - before, 4l << 20);
    EXPECT_EQ(buffer.size(), kFrameBufferBytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.get() + 1) % 64, 0u);  // the snap's images
    // Zero wherever read, up to the last byte, and every byte writable.
    for (size_t at : {size_t{0}, size_t{1}, size_t{4095}, kFrameBufferBytes / 2, kFrameBufferBytes - 1}) {
        EXPECT_EQ(buffer[at], 0) << at;
        buffer[at] = 0xA5;
        EXPECT_EQ(buffer[at], 0xA5) << at;
    }
}

TEST(FrameBuffer, PrefaultKeepsEveryByteAndStaysInsideTheBuffer) {
    FrameBuffer buffer = FrameBuffer::allocate(kFrameBufferBytes);
    ASSERT_TRUE(buffer);
    buffer[1] = 0x5A;
    buffer[(8 << 20) - 1] = 0xC3;
    const long before = residentBytes();
    buffer.prefault(0, 16 << 20);
    buffer.prefault(kFrameBufferBytes - 10, 1 << 20);  // clipped at the end
    buffer.prefault(kFrameBufferBytes, 1 << 20);       // nothing
    // At most the asked range and the huge pages it ends in; without kernel
    // support nothing at all.
    EXPECT_LT(residentBytes() - before, 24l << 20);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0x5A);
    EXPECT_EQ(buffer[(8 << 20) - 1], 0xC3);
    EXPECT_EQ(buffer[(16 << 20) - 1], 0);
    EXPECT_EQ(buffer[kFrameBufferBytes - 1], 0);
}

TEST(FrameBuffer, MovesOwnershipAndReleasesOnce) {
    FrameBuffer first = FrameBuffer::allocate(1 << 20);
    ASSERT_TRUE(first);
    uint8_t *data = first.get();
    data[0] = 7;
    FrameBuffer second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(second.get(), data);
    EXPECT_EQ(second[0], 7);
    FrameBuffer third;
    third = std::move(second);
    EXPECT_EQ(third.get(), data);
    third.reset();
    EXPECT_FALSE(third);
    EXPECT_EQ(third.size(), 0u);
    EXPECT_FALSE(FrameBuffer::allocate(0));
}

}  // namespace
}  // namespace orvane

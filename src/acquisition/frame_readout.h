// The readers of the camera's frame pipes: they move block-pipe data through
// the 8 MiB transfer buffer into the frame buffer (snaps, continuous runs) or
// the live image, reorder every image into rows of 32 pixels, and record the
// camera status word in the device record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "device/device_record.h"

namespace orvane {

inline constexpr uint32_t kMaxSnapWireBytes = 0x8000001;   // largest burst a snap may read
inline constexpr uint32_t kSubArrayGranule = 1024;         // sub-array snaps: whole pipe blocks
inline constexpr uint8_t kWidthByte8 = 8;                  // frame buffer byte 0 after a snap
inline constexpr uint8_t kWidthByte16 = 16;

// Bytes a snap of `units` pixels moves over the wire: a sub-array pixel
// travels as two units. In 64 bits, so no count wraps to a small burst.
uint64_t SnapWireBytes(uint64_t units, uint32_t bytesPerPixel, bool subArray);

// Called before each transfer of a snap burst with the wire bytes the
// transfer reads and those of the whole burst: it returns once the camera
// holds them (true), or false when the snap is to stop instead. An empty
// function reads at once.
using BurstGate = std::function<bool(uint64_t transferBytes, uint64_t burstBytes)>;

// Full- or half-array snap (pixelCount >= 1024) of `images` images, the pixel
// width taken from the status word now. Writes the width byte and the images
// after it. Returns the number of whole 8 MiB transfers (0 when one transfer
// held the burst), ERR_PIPE_READ when a transfer fails or comes back short
// (earlier transfers stay in the buffer, status untouched),
// ERR_STOPPED_ON_REQUEST when `gate` stopped it before a transfer, or
// ERR_OUT_OF_RANGE, also left in status, for a burst above kMaxSnapWireBytes.
// Only ERR_OUT_OF_RANGE leaves the frame buffer as it was.
int32_t ReadSnapFrames(DeviceRecord &device, uint64_t images, const BurstGate &gate = {});

// Sub-array snap of `frames` frames: two wire units per pixel, of which the
// first is kept. Results as ReadSnapFrames; a wire length that is not a
// positive multiple of 1024 bytes is ERR_OUT_OF_RANGE without touching status.
int32_t ReadSnapFramesSubArray(DeviceRecord &device, uint64_t frames, const BurstGate &gate = {});

// Faults in, writable, the frame buffer pages that the snap readout of
// `images` images (frames for a sub-array) of this pixel width will write and
// the transfer buffer pages its transfers fill, leaving every byte as it is:
// called while the camera records the burst, so that the readout drains the
// link into resident memory. Nothing for a burst the readout would refuse.
void PrefaultSnapReadout(DeviceRecord &device, uint64_t images, bool wide);

// Continuous full-array reads into the frame buffer from offset 0, the width
// from the settings' is16Bit. count >= 0: that many 8 MiB chunks, returns the
// chunks read. count < 0: one transfer of -count bytes (at most 8 MiB; below
// 4096 bytes in 16-bit or 2048 in 8-bit nothing is read and the result is 0),
// returns the bytes transferred. A transfer cut short is followed at once by
// one of the rest, so the stream keeps its image boundaries. ERR_PIPE_READ on
// a failed transfer; ERR_OUT_OF_RANGE for more than the frame or transfer
// buffer holds.
int32_t ReadStreamChunks(DeviceRecord &device, int32_t count);

// The same for sub-arrays: half of the bytes transferred reach the buffer.
int32_t ReadStreamChunksSubArray(DeviceRecord &device, int32_t count);

// A continuous read as the run loop needs it: the result of ReadStreamChunks
// (or of the sub-array reader when pixelCount < 1024), and the ordered bytes
// the transfers that succeeded stored from `outputOffset` on, also when a
// later transfer failed. A sub-array image may end inside the stored bytes.
struct StreamRead {
    int32_t result = 0;
    size_t storedBytes = 0;
};
StreamRead ReadStream(DeviceRecord &device, int32_t count, size_t outputOffset);

// One live frame from PO_LIVE into the live image (16-bit pixels, high byte 0
// for 8-bit data). Records camera faults from the status word before the
// transfer, never clearing one. Returns the transfer result; a transfer that
// moved less than the frame gives ERR_PIPE_READ.
int32_t ReadLiveFrame(DeviceRecord &device);

// Bytes waiting in the camera memory: WO_MEMORY_LO + (WO_MEMORY_HI << 16),
// unsigned, so a fill of 2 GiB or more stays a large count. `latched` tells
// whether the wire-out latch went through (a lost board reads a fill of 0).
uint32_t ReadMemoryFill(DeviceRecord &device, bool &latched);
uint32_t ReadMemoryFill(DeviceRecord &device);

}  // namespace orvane

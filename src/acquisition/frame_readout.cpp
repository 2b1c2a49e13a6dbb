#include "acquisition/frame_readout.h"

#include <algorithm>
#include <span>

#include "acquisition/pixel_reorder.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "device/page_prefault.h"

namespace orvane {
namespace {

constexpr int kLiveBlockDivisor = 2;  // full-array live reads: block size N / 2
constexpr uint32_t kMinPartialBytes8 = 2048;
constexpr uint32_t kMinPartialBytes16 = 4096;

// Snap readers keep the status they find and only record new faults; the
// continuous readers start from a clean status and also see the memory-full
// bit. Later tests override earlier ones.
enum class StatusRule { Snap, Stream };

void updateStatusAfterRead(DeviceRecord &device, StatusRule rule) {
    const uint32_t word = readStatusWord(device.link());
    device.status = rule == StatusRule::Stream ? foldStatus(word, STATUS_OK, StatusFold::AfterStreamRead)
                                               : foldStatus(word, device.status, StatusFold::AfterSnapRead);
    if (word & status_bit::FORBIDDEN) printOut("forbidden\n");
}

// Where the images of a run go and how their wire units map to pixels.
struct Destination {
    std::span<uint8_t> out;  // from the first image on
    ImageLayout layout;
    bool subArray;           // two wire units per pixel: half of each transfer is kept
    size_t storedPerTransfer() const { return subArray ? kTransferBytes / 2 : kTransferBytes; }
};

// One PO_FRAMES transfer of `bytes` into the transfer buffer: the bytes moved,
// or a negative result.
long transfer(const DeviceRecord &device, size_t bytes) {
    return device.link().readFromPipeOut(PO_FRAMES, PO_FRAMES_BLOCK_SIZE,
                                         std::span(device.transferBuffer.get(), bytes));
}

// A continuous read of `bytes` into the transfer buffer. The camera memory is
// drained in order, and a transfer cut short (FrontPanel reports the whole
// blocks it moved) has taken its bytes out of it: the rest is read at once
// after them, so the stream stays on its image boundaries. The bytes moved
// (fewer only when a transfer moved nothing), or ERR_PIPE_READ once bytes
// were taken and a later transfer failed.
long streamTransfer(const DeviceRecord &device, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const long moved = device.link().readFromPipeOut(
            PO_FRAMES, PO_FRAMES_BLOCK_SIZE, std::span(device.transferBuffer.get() + done, bytes - done));
        if (moved < 0) return done == 0 ? moved : long{ERR_PIPE_READ};
        if (moved == 0) break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<long>(done);
}

// Reorders the first `bytes` of the transfer buffer into the destination at
// `offset`: the whole images of a full array; every pixel of a sub-array,
// whose images may straddle two transfers.
void reorderTransfer(const DeviceRecord &device, size_t bytes, const Destination &to, size_t offset) {
    const std::span<const uint8_t> wire(device.transferBuffer.get(), bytes);
    const std::span<uint8_t> out = to.out.subspan(std::min(offset, to.out.size()));
    if (to.subArray) {
        reorderSubArray(wire, out, to.layout);
    } else {
        reorderFullArray(wire, out, to.layout);
    }
}

// A burst of `wireBytes`: one transfer when it fits, else whole 8 MiB
// transfers and a rest, each let through by the gate and reordered before
// the next starts. Returns the number of whole transfers (0 for a single
// one), ERR_STOPPED_ON_REQUEST when the gate stops it, or ERR_PIPE_READ when
// a transfer fails or moves fewer bytes than asked (the data would be missing).
int32_t readBurst(const DeviceRecord &device, uint64_t wireBytes, const Destination &to, const BurstGate &gate) {
    const uint64_t chunks = wireBytes <= kTransferBytes ? 0 : wireBytes / kTransferBytes;
    const uint64_t rest = wireBytes - chunks * kTransferBytes;
    for (uint64_t c = 0; c <= chunks; ++c) {
        const uint64_t bytes = c < chunks ? kTransferBytes : rest;
        if (bytes == 0 && c > 0) break;  // no rest after the whole transfers
        if (gate && !gate(bytes, wireBytes)) return ERR_STOPPED_ON_REQUEST;
        if (transfer(device, bytes) != static_cast<long>(bytes)) return ERR_PIPE_READ;
        reorderTransfer(device, bytes, to, c * to.storedPerTransfer());
    }
    return static_cast<int32_t>(chunks);
}

// Whether the snap readers take a burst of `wireBytes`: at most
// kMaxSnapWireBytes, and whole pipe blocks for a sub-array.
enum class BurstFit { Fits, Oversize, NotWholeBlocks };

BurstFit snapBurstFit(uint64_t wireBytes, bool subArray) {
    if (wireBytes > kMaxSnapWireBytes) return BurstFit::Oversize;
    if (subArray && (wireBytes < kSubArrayGranule || wireBytes % kSubArrayGranule != 0)) {
        return BurstFit::NotWholeBlocks;
    }
    return BurstFit::Fits;
}

// Reads the width from the status word, refuses an oversize burst (recorded
// in status), writes the width byte and reads the burst after it.
int32_t readSnap(DeviceRecord &device, uint64_t units, bool subArray, const BurstGate &gate) {
    const bool wide = (readStatusWord(device.link()) & status_bit::DATA_16BIT) != 0;
    const uint32_t bytesPerPixel = wide ? 2 : 1;
    const uint64_t wireBytes = SnapWireBytes(units, bytesPerPixel, subArray);
    switch (snapBurstFit(wireBytes, subArray)) {
    case BurstFit::Oversize:
        device.status = ERR_OUT_OF_RANGE;
        return ERR_OUT_OF_RANGE;
    case BurstFit::NotWholeBlocks:
        return ERR_OUT_OF_RANGE;
    case BurstFit::Fits:
        break;
    }
    uint8_t *frames = device.frameBuffer.get();
    frames[0] = wide ? kWidthByte16 : kWidthByte8;
    const Destination to{std::span(frames + 1, kFrameBufferBytes - 1), {device.settings->pixelCount, bytesPerPixel},
                         subArray};
    const int32_t result = readBurst(device, wireBytes, to, gate);
    if (result < 0) return result;
    updateStatusAfterRead(device, StatusRule::Snap);
    return result;
}

StreamRead readStream(DeviceRecord &device, int32_t count, bool subArray, size_t outputOffset) {
    const uint32_t bytesPerPixel = device.settings->is16Bit ? 2 : 1;
    const Destination to{std::span(device.frameBuffer.get(), kFrameBufferBytes),
                         {device.settings->pixelCount, bytesPerPixel}, subArray};
    StreamRead read;
    if (count >= 0) {
        if (outputOffset + static_cast<uint64_t>(count) * to.storedPerTransfer() > to.out.size()) {
            read.result = ERR_OUT_OF_RANGE;
            return read;
        }
        for (int32_t c = 0; c < count; ++c) {
            if (streamTransfer(device, kTransferBytes) != static_cast<long>(kTransferBytes)) {
                read.result = ERR_PIPE_READ;
                return read;
            }
            reorderTransfer(device, kTransferBytes, to, outputOffset + read.storedBytes);
            read.storedBytes += to.storedPerTransfer();
        }
        read.result = count;
    } else {
        const uint64_t bytes = static_cast<uint64_t>(-static_cast<int64_t>(count));
        if (bytes > kTransferBytes || outputOffset + bytes > to.out.size()) {  // one transfer buffer's worth
            read.result = ERR_OUT_OF_RANGE;
            return read;
        }
        if (bytes >= (bytesPerPixel == 2 ? kMinPartialBytes16 : kMinPartialBytes8)) {
            const long moved = streamTransfer(device, bytes);
            if (moved < 0) {
                read.result = ERR_PIPE_READ;
                return read;
            }
            const size_t wire = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(moved), bytes));
            reorderTransfer(device, wire, to, outputOffset);
            // What reached the buffer: every kept pixel of a sub-array, the
            // whole images of a full array.
            const size_t imageBytes = size_t{to.layout.pixelCount} * bytesPerPixel;
            read.storedBytes = subArray ? wire / (2 * bytesPerPixel) * bytesPerPixel
                                        : (imageBytes == 0 ? 0 : wire / imageBytes * imageBytes);
            read.result = static_cast<int32_t>(moved);
        }
    }
    updateStatusAfterRead(device, StatusRule::Stream);
    return read;
}

}  // namespace

uint64_t SnapWireBytes(uint64_t units, uint32_t bytesPerPixel, bool subArray) {
    return units * bytesPerPixel * (subArray ? 2 : 1);
}

int32_t ReadSnapFrames(DeviceRecord &device, uint64_t images, const BurstGate &gate) {
    return readSnap(device, images * device.settings->pixelCount, false, gate);
}

int32_t ReadSnapFramesSubArray(DeviceRecord &device, uint64_t frames, const BurstGate &gate) {
    return readSnap(device, frames * device.settings->pixelCount, true, gate);
}

void PrefaultSnapReadout(DeviceRecord &device, uint64_t images, bool wide) {
    const bool subArray = device.settings->pixelCount < kHalfArrayPixels;
    const uint64_t wireBytes = SnapWireBytes(images * device.settings->pixelCount, wide ? 2 : 1, subArray);
    if (snapBurstFit(wireBytes, subArray) != BurstFit::Fits) return;  // the readout will refuse it
    // The width byte and the images after it; a sub-array keeps one wire unit of two.
    const uint64_t stored = subArray ? wireBytes / 2 : wireBytes;
    device.frameBuffer.prefault(0, 1 + stored);
    PrefaultForWriting(device.transferBuffer.get(), std::min<uint64_t>(wireBytes, kTransferBytes));
}

int32_t ReadStreamChunks(DeviceRecord &device, int32_t count) { return readStream(device, count, false, 0).result; }

int32_t ReadStreamChunksSubArray(DeviceRecord &device, int32_t count) {
    return readStream(device, count, true, 0).result;
}

StreamRead ReadStream(DeviceRecord &device, int32_t count, size_t outputOffset) {
    return readStream(device, count, device.settings->pixelCount < kHalfArrayPixels, outputOffset);
}

int32_t ReadLiveFrame(DeviceRecord &device) {
    updateStatusAfterRead(device, StatusRule::Snap);
    const SettingsRecord &settings = *device.settings;
    const uint32_t n = settings.pixelCount;
    const bool fullArray = n >= kHalfArrayPixels;
    const uint64_t bytes = fullArray ? static_cast<uint64_t>(settings.counterCount) * n * 2 : 4ull * n;
    if (bytes > kLiveImageBytes) return ERR_OUT_OF_RANGE;  // more than one live frame can be
    const int blockSize = static_cast<int>(fullArray ? n / kLiveBlockDivisor : n);
    long result = device.link().readFromPipeOut(PO_LIVE, blockSize, std::span(device.liveStaging.data(), bytes));
    // A frame cut short would be finished with the previous frame's pixels.
    if (result >= 0 && static_cast<uint64_t>(result) != bytes) result = ERR_PIPE_READ;
    if (settings.counterCount < 1) return static_cast<int32_t>(result);
    // The frame is reordered whatever the transfer gave; the caller drops it
    // when the result is negative.
    reorderLiveFrame(std::span(device.liveStaging.data(), kLiveImageBytes), std::span(device.liveImage.data(), kLiveImageBytes),
                     n, settings.counterCount, settings.is16Bit != 0);
    return static_cast<int32_t>(result);
}

uint32_t ReadMemoryFill(DeviceRecord &device, bool &latched) {
    const FrontPanelLink link = device.link();
    latched = link.updateWireOuts();
    return link.wireOut(WO_MEMORY_LO) + (link.wireOut(WO_MEMORY_HI) << 16);
}

uint32_t ReadMemoryFill(DeviceRecord &device) {
    bool latched = false;
    return ReadMemoryFill(device, latched);
}

}  // namespace orvane

// The camera's raw image file (.orv, .orvf): an 8-byte signature, a 1024-byte
// header recording camera and settings, then the pixel data. Decoded here
// field by field (little-endian) and described in words for `orvane show`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane::tool {

inline constexpr std::size_t rawSignatureSize = 8;
inline constexpr std::size_t rawHeaderSize = 1024;
inline constexpr std::size_t rawDataOffset = rawSignatureSize + rawHeaderSize;
inline constexpr std::array<uint8_t, rawSignatureSize> rawSignature{'K', 'V', 'T', 0xFF, 0x04, 0x00, 0x00, 0x00};

struct CoarseGate {
    bool present = false;
    uint16_t start = 0;  // 10 ns cycles
    uint16_t stop = 0;
};

struct RawHeader {
    std::string boardSerial;
    std::string deviceId;
    uint16_t firmwareVersion = 0;  // version x 100
    uint8_t firmwareRevision = 0;  // 0 = 'A'
    std::string timestamp;
    uint8_t rows = 0;
    uint8_t columns = 0;
    uint8_t bitsPerPixel = 0;  // 8, 16 or 64
    uint8_t countersPerFrame = 0;
    uint16_t integrationTime = 0;  // 10 ns cycles
    uint16_t summedFrames = 0;
    uint8_t deadTimeCorrection = 0;
    std::array<uint8_t, 3> gateDutyCycle{};  // percent
    uint16_t holdOff = 0;
    uint8_t backgroundSubtraction = 0;
    uint8_t signedData = 0;
    uint32_t frameRecords = 0;
    uint8_t averaged = 0;
    uint8_t averagedCounter = 0;
    uint16_t averagedFrames = 0;
    uint16_t syncInFrames = 0;
    uint16_t pixelCount = 0;

    uint8_t flimPresent = 0;
    uint16_t flimStepShift = 0;
    uint16_t flimSteps = 0;
    uint32_t flimFrameLength = 0;  // 10 ns cycles
    uint16_t flimBinWidth = 0;     // ps x 1000

    uint8_t multiGateKind = 0;  // 2 dual, 3 triple
    uint16_t multiGateStart = 0;
    std::array<uint8_t, 3> multiGateWidth{};
    std::array<uint16_t, 2> multiGateGap{};
    uint16_t gateBinWidth = 0;  // ps x 1000

    std::array<CoarseGate, 3> coarseGate{};

    // Bytes per stored pixel (1, 2 or 8).
    uint32_t bytesPerPixel() const { return bitsPerPixel == 8 ? 1u : bitsPerPixel == 64 ? 8u : 2u; }
    // Images in one frame record: the counters of a frame, or the single
    // image of a mean file (whose counter field still gives the snap's count).
    uint32_t imagesPerRecord() const { return averaged ? 1u : countersPerFrame; }
    uint64_t frameRecordBytes() const {
        return static_cast<uint64_t>(imagesPerRecord()) * pixelCount * bytesPerPixel();
    }
    // Complete frame records in a file of `fileSize` bytes.
    uint64_t storedFrameRecords(uint64_t fileSize) const;
};

bool hasRawSignature(std::span<const uint8_t> firstBytes);

RawHeader decodeRawHeader(std::span<const uint8_t, rawHeaderSize> bytes);

// Several lines in words: camera, time, geometry, settings, and the optional
// FLIM, multi-gate, coarse-gate and averaging blocks. `fileSize` adds how many
// complete frame records the file holds when it differs from the header.
std::string describeRawHeader(const RawHeader &header, std::optional<uint64_t> fileSize);

// Where the image of frame `frame` and counter `counter` (both from 1) starts;
// a mean file's one image is frame 1, counter 1.
uint64_t rawImageOffset(const RawHeader &header, uint32_t frame, uint16_t counter);

}  // namespace orvane::tool

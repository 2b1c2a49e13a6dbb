// The camera's raw image file (.orv, .orvf) as the tool reads it: an 8-byte
// signature, the header block recording camera and settings (decoded by the
// library: OrvaneDecodeRawHeader), then the pixel data; and the header
// described in words for `orvane show`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "orvane.h"

namespace orvane::tool {

inline constexpr std::size_t rawSignatureSize = 8;
inline constexpr std::size_t rawDataOffset = rawSignatureSize + ORVANE_RAW_HEADER_BYTES;
inline constexpr std::array<uint8_t, rawSignatureSize> rawSignature{'K', 'V', 'T', 0xFF, 0x04, 0x00, 0x00, 0x00};

bool hasRawSignature(std::span<const uint8_t> firstBytes);

// The header block that follows the signature in `start`, the file's first
// rawDataOffset bytes (or more).
OrvaneRawHeader rawHeaderOf(std::span<const uint8_t> start);

// Bytes per stored pixel (1, 2 or 8).
uint32_t bytesPerPixel(const OrvaneRawHeader &header);
// Images in one frame record: the counters of a frame, or the single image
// of a mean file (whose counter field still gives the snap's count).
uint32_t imagesPerRecord(const OrvaneRawHeader &header);
uint64_t frameRecordBytes(const OrvaneRawHeader &header);
// Complete frame records in a file of `fileSize` bytes.
uint64_t storedFrameRecords(const OrvaneRawHeader &header, uint64_t fileSize);

// Several lines in words: camera, time, geometry, settings, and the optional
// FLIM, multi-gate, coarse-gate and averaging blocks. `fileSize` adds how many
// complete frame records the file holds when it differs from the header.
std::string describeRawHeader(const OrvaneRawHeader &header, std::optional<uint64_t> fileSize);

// Where the image of frame `frame` and counter `counter` (both from 1) starts;
// a mean file's one image is frame 1, counter 1.
uint64_t rawImageOffset(const OrvaneRawHeader &header, uint32_t frame, uint16_t counter);

}  // namespace orvane::tool

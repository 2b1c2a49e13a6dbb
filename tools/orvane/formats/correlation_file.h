// The correlation file as the tool reads it back: lag count (i32), pixel count
// (u32) and mode (u32, 1 multi-tau, 0 FFT), then the curves (pixel 0's
// first) and the lag times in seconds, all doubles, little-endian, from
// offset 12. The file carries no signature: its size, 12 + 8 x (pixels + 1)
// x lags bytes, and its mode recognise it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::tool {

inline constexpr std::size_t correlationHeaderSize = 12;

struct CorrelationCurves {
    uint32_t lagCount = 0;
    uint32_t pixelCount = 0;
    uint32_t mode = 0;
    std::vector<double> curves;  // pixelCount x lagCount
    std::vector<double> tau;

    std::span<const double> curve(uint32_t pixel) const {
        return std::span(curves).subspan(std::size_t{pixel} * lagCount, lagCount);
    }
};

// True when the first 12 bytes and the size fit a correlation file.
bool looksLikeCorrelationFile(std::span<const uint8_t> start, uint64_t fileSize);

// The whole file, or nothing (with the reason in `error`).
std::optional<CorrelationCurves> readCorrelationFile(const std::string &path, std::string &error);

// A summary of every curve, then the lags of one pixel's curve beside the
// mean over the pixels whose curves are finite: tau, g(tau).
std::string describeCorrelation(const CorrelationCurves &curves, uint32_t pixel, uint32_t maxRows);

// The most correlated pixel of the region (pixels within 2 of a centre, rows
// of `columns`) whose g exceeds 1 most over the first 16 lags (finite curves only).
uint32_t mostCorrelatedPixel(const CorrelationCurves &curves, uint32_t columns = 32);

// Multi-tau curves of a run of `frames` frames with NaN at the lags no pair
// of frames reaches, where the library stores 0: lag k of level 0 is k
// frames (1..16); level l >= 1 correlates bins of w = 2^l frames at lags
// w x 9..16, which a pair reaches when frames / w >= lag / w + 1. FFT
// curves are left as they are.
void markUnreachedLags(CorrelationCurves &curves, uint64_t frames);

// Writes `curves` in the file's layout, whole or not at all (see
// writeWholeFile); an existing file is refused unless `overwrite`.
bool writeCorrelationFile(const std::string &path, const CorrelationCurves &curves, bool overwrite,
                          std::string &error);

}  // namespace orvane::tool

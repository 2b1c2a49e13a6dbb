// The correlation file as the tool reads it back: lag count (i32), pixel count
// (u32) and mode (u32, 1 multi-tau, 0 FFT), then the curves (pixel 0's
// first) and the lag times in seconds, all doubles, little-endian, from
// offset 12. The file carries no signature: its size, 12 + 8 x (pixels + 1)
// x lags bytes, and its mode recognise it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>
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
    // The lags some pair of frames reaches are the first ones (the lags grow
    // with their index); at the others there is no g at all. The file has
    // no mark for them: it holds 0 there. Unless said, every lag is reached.
    uint32_t reachedLags = std::numeric_limits<uint32_t>::max();

    std::span<const double> curve(uint32_t pixel) const {
        return std::span(curves).subspan(std::size_t{pixel} * lagCount, lagCount);
    }
};

// How many of the multi-tau layout's `lagCount` lags (level 0: lags 1..16
// frames; level k >= 1: bins of w = 2^k frames at lags w x 9..16) some pair
// of whole bins of `frames` frames reaches, as the library tells
// (OrvaneMultiTauLagsReached); lags past its 32 levels are reached by no run.
uint32_t multiTauLagsReached(uint32_t lagCount, uint64_t frames);

// The lags before the last run of lags at which no curve holds a finite g
// other than 0: the lags a file's curves (0 where no pair reached) or the
// streaming analysis' (NaN there) reach.
uint32_t lagsHoldingValues(const CorrelationCurves &curves);

// The curves as the file stores them: 0 at every lag not reached.
void zeroUnreachedLags(CorrelationCurves &curves);

// True when the first 12 bytes and the size fit a correlation file.
bool looksLikeCorrelationFile(std::span<const uint8_t> start, uint64_t fileSize);

// The whole file, or nothing (with the reason in `error`); the lags reached
// are those holding values.
std::optional<CorrelationCurves> readCorrelationFile(const std::string &path, std::string &error);

// The pixels whose curves are finite at every lag reached, and the mean of
// their curves (NaN at the lags not reached, and everywhere without any).
struct CurveSummary {
    uint32_t finiteCurves = 0;
    std::vector<double> mean;
};
CurveSummary summariseCurves(const CorrelationCurves &curves);

// The curves in a command's JSON document: sizes, lags reached, finite
// curves, tau and the g of `pixel` and of the mean, null at the lags no
// pair of frames reaches (and where a value is not finite). Pixels are
// placed in rows of `columns`.
nlohmann::json correlationDocument(const CorrelationCurves &curves, uint32_t pixel, uint32_t columns = 32);

// A summary of every curve, then the lags of one pixel's curve beside the
// mean over the pixels whose curves are finite at the lags reached: tau,
// g(tau), "-" at the lags not reached.
std::string describeCorrelation(const CorrelationCurves &curves, uint32_t pixel, uint32_t maxRows);

// The most correlated pixel of the region (pixels within 2 of a centre, rows
// of `columns`) whose g exceeds 1 most over the first 16 lags reached (finite curves only).
uint32_t mostCorrelatedPixel(const CorrelationCurves &curves, uint32_t columns = 32);

// Multi-tau curves of a run of `frames` frames with NaN at the lags no pair
// of frames reaches (multiTauLagsReached), where the library stores 0, and
// the lags reached set. FFT curves are left as they are.
void markUnreachedLags(CorrelationCurves &curves, uint64_t frames);

// Writes `curves` in the file's layout, whole or not at all (see
// writeWholeFile); an existing file is refused unless `overwrite`.
bool writeCorrelationFile(const std::string &path, const CorrelationCurves &curves, bool overwrite,
                          std::string &error);

}  // namespace orvane::tool

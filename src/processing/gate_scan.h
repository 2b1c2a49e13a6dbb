// A FLIM gate scan as the lifetime analyses take it: one image of counts per
// gate position, the positions being the gate shifts the camera delivered.
//
// A fine gate of width W bins (20 ps each; 1000 bins are the 20 ns period of
// the excitation) opened at shift s counts the photons arriving in [s, s + W)
// of every period. The fluorescence excited by the pulse at t0 decays as
// exp(-(t - t0) / tau) and, the excitation being periodic, the tails of all
// earlier pulses add to it. For a gate that opens after the pulse and closes
// before the next one (t0 <= s and s + W <= t0 + 1000) the counts are
//     A exp(-(s - s_first) / tau) + B,
// whatever W, t0 and the wrap: they only scale A. B is the light that does
// not come from the decay (ambient light, dark counts): the gate passes the
// same share W / 1000 of it at every position, so it is one constant per
// pixel. This is the model the fits take; a scan that covers the whole
// period also gives the phasor (processing/phasor.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "acquisition/snap_view.h"

namespace orvane {

inline constexpr double kExcitationPeriodBins = 1000;  // 20 ns in bins of 20 ps
inline constexpr double kGateBinNs = 0.02;
inline constexpr uint32_t kMaxScanSteps = 1000;
inline constexpr uint32_t kMaxAnalysisThreads = 64;

struct GateScan {
    std::span<const double> counts;     // steps x rows x columns: position after position, row after row
    std::span<const double> positions;  // the delivered gate shift of each position, bins, increasing
    uint32_t rows = 0;
    uint32_t columns = 0;
    double gateWidthBins = 0;           // 0 < W <= 1000
    // steps x rows x columns: nonzero where a frame's count clipped at the
    // counter's top, so the sum there is short; empty: none known.
    std::span<const uint8_t> saturated{};

    uint32_t steps() const { return static_cast<uint32_t>(positions.size()); }
    size_t pixels() const { return size_t{rows} * columns; }
    double count(uint32_t step, size_t pixel) const { return counts[step * pixels() + pixel]; }
    bool saturatedAt(uint32_t step, size_t pixel) const {
        return !saturated.empty() && saturated[step * pixels() + pixel] != 0;
    }
};

// An 8-bit counter's top: a frame's count of 255 may stand for more.
inline constexpr uint32_t kEightBitTop = 255;

// The counts of each gate position of a FLIM snap summed over its frames:
// counts[k x pixelCount + p] for position k and pixel p, imagesPerFrame x
// pixelCount values. Frames the buffer does not hold whole are left out.
// `saturated` (as many values, or empty: not wanted) gets 1 where an 8-bit
// frame's count is kEightBitTop, else 0.
void sumSnapPositions(const SnapView &snap, std::span<double> counts, std::span<uint8_t> saturated);

// What a binned scan's spans view.
struct BinnedScan {
    std::vector<double> counts;
    std::vector<uint8_t> saturated;
};

// The scan with the counts of b x b blocks of pixels summed: rows / b by
// columns / b pixels, whole blocks only (the last rows and columns that do
// not fill a block are left out); a block is saturated at a position where
// one of its pixels is. `storage` holds the binned scan; b = 1 returns the
// scan itself.
GateScan binScan(const GateScan &scan, uint32_t binning, BinnedScan &storage);

// The positions the fits take: indices first..last, inclusive.
struct ScanWindow {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t size() const { return last - first + 1; }
};

inline constexpr uint32_t kAutomaticStep = 0xFFFFFFFFu;

// The window of a fit: `first` is, unless given, the first position past
// the excitation pulse: the one after the steepest fall of the image's counts
// (the peak's neighbour; a gate at the peak itself may still hold the pulse,
// and gates wider than the decay see it on a plateau before the peak).
// `last`, unless given, is the last position whose gate closes before the
// next pulse: s + W <= s_(first - 1) + 1000. False when the window would
// hold fewer than `minimumSize` positions or an index lies outside the scan.
bool chooseWindow(const GateScan &scan, uint32_t first, uint32_t last, uint32_t minimumSize, ScanWindow &window);

// Runs work(begin, end) on `threads` contiguous shares of [0, count): the
// caller's thread takes the first share, threads - 1 others the rest. Each
// item is computed alone, so the results do not depend on the share it fell
// in. A thread that cannot be started leaves its share to the caller.
void forEachShare(size_t count, uint32_t threads, const std::function<void(size_t, size_t)> &work);

}  // namespace orvane

/*
 * Turns a snap's raw frames into a gate scan and prepares it for the lifetime fits. Counts are
 * summed per gate position, optionally binned into pixel blocks, and a window of positions is
 * chosen from the image totals. The scans passed along are views, so the caller's buffers must
 * outlive them. A separate helper splits per-pixel work over threads and returns once all shares
 * are done.
 */
#include "processing/gate_scan.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace orvane {

void sumSnapPositions(const SnapView &snap, std::span<double> counts, std::span<uint8_t> saturated) {
    const size_t pixels = snap.pixelCount;
    const uint32_t steps = snap.imagesPerFrame;
    std::vector<uint64_t> sums(size_t{steps} * pixels, 0);
    std::fill(saturated.begin(), saturated.end(), uint8_t{0});
    // Frames are taken in order, and the first one not held whole ends the sum.
    for (uint32_t f = 0; f < snap.frameCount && snap.holds(uint64_t{f + 1} * steps); ++f) {
        const std::span<const uint8_t> frame = snap.images(uint64_t{f} * steps, steps);
        if (snap.bytesPerPixel == 1) {
            for (size_t i = 0; i < sums.size(); ++i) sums[i] += frame[i];
            // An empty `saturated` makes this loop a no-op; 16-bit frames leave the flags at 0.
            for (size_t i = 0; i < saturated.size(); ++i) {
                if (frame[i] == kEightBitTop) saturated[i] = 1;
            }
        } else {
            // Two bytes per count, low byte first: 0x34, 0x12 reads as 0x1234.
            for (size_t i = 0; i < sums.size(); ++i) sums[i] += frame[2 * i] | (uint32_t{frame[2 * i + 1]} << 8);
        }
    }
    for (size_t i = 0; i < sums.size(); ++i) counts[i] = static_cast<double>(sums[i]);
}

GateScan binScan(const GateScan &scan, uint32_t binning, BinnedScan &storage) {
    if (binning <= 1) return scan;
    const uint32_t rows = scan.rows / binning;
    const uint32_t columns = scan.columns / binning;
    const size_t pixels = size_t{rows} * columns;
    storage.counts.assign(pixels * scan.steps(), 0.0);
    // Stays empty when the scan has no flags, so "none known" survives binning.
    storage.saturated.assign(scan.saturated.empty() ? 0 : pixels * scan.steps(), 0);
    for (uint32_t k = 0; k < scan.steps(); ++k) {
        // Stops at the last whole block: 10 rows binned by 4 give 2 rows and read rows 0 to 7.
        for (uint32_t r = 0; r < rows * binning; ++r) {
            const size_t line = k * scan.pixels() + size_t{r} * scan.columns;
            const size_t out = k * pixels + size_t{r / binning} * columns;
            for (uint32_t c = 0; c < columns * binning; ++c) {
                storage.counts[out + c / binning] += scan.counts[line + c];
                if (!storage.saturated.empty()) storage.saturated[out + c / binning] |= scan.saturated[line + c];
            }
        }
    }
    // Positions and gate width carry over; the counts view `storage`, which must stay alive and
    // unchanged while the result is used.
    GateScan result = scan;
    result.counts = storage.counts;
    result.saturated = storage.saturated;
    result.rows = rows;
    result.columns = columns;
    return result;
}

bool chooseWindow(const GateScan &scan, uint32_t first, uint32_t last, uint32_t minimumSize, ScanWindow &window) {
    const uint32_t steps = scan.steps();
    if (first == kAutomaticStep) {
        // The pulse lies before the second position of the steepest fall:
        // the fall of the pair that holds it, or of one after it, is the
        // steepest, while the gates that still hold the pulse rise or stay.
        std::vector<double> totals(steps, 0.0);
        for (uint32_t k = 0; k < steps; ++k)
            for (size_t p = 0; p < scan.pixels(); ++p) totals[k] += scan.count(k, p);
        // Below any difference, so even a scan that only rises yields a pair; equal falls keep the
        // earliest.
        double steepest = -HUGE_VAL;
        for (uint32_t k = 0; k + 1 < steps; ++k) {
            if (totals[k] - totals[k + 1] > steepest) {
                steepest = totals[k] - totals[k + 1];
                first = k + 1;
            }
        }
    }
    // Also catches a scan of fewer than two positions, where no pair replaced kAutomaticStep.
    if (first >= steps) return false;
    if (last == kAutomaticStep) {
        // The next pulse comes a period after the last position before the window at the latest.
        const double closesBy = scan.positions[first > 0 ? first - 1 : 0] + kExcitationPeriodBins;
        last = first;
        while (last + 1 < steps && scan.positions[last + 1] + scan.gateWidthBins <= closesBy) ++last;
    }
    // The order matters: last < first must be ruled out before the unsigned subtraction.
    if (last >= steps || last < first || last - first + 1 < minimumSize) return false;
    window = {first, last};
    return true;
}

void forEachShare(size_t count, uint32_t threads, const std::function<void(size_t, size_t)> &work) {
    const size_t shares = std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1));
    // Shares differ by at most one item: 10 items in 4 shares start at 0, 2, 5, 7.
    const auto begin = [&](size_t share) { return count * share / shares; };
    std::vector<std::thread> helpers;
    std::vector<size_t> leftOver;
    helpers.reserve(shares);
    leftOver.reserve(shares);
    for (size_t share = 1; share < shares; ++share) {
        try {
            helpers.emplace_back(work, begin(share), begin(share + 1));
        } catch (const std::system_error &) {
            leftOver.push_back(share);
        }
    }
    work(begin(0), begin(1));
    for (const size_t share : leftOver) work(begin(share), begin(share + 1));
    for (auto &helper : helpers) helper.join();
}

}  // namespace orvane

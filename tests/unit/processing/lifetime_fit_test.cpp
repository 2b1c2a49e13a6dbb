// The lifetime fits on scans made from their own model: exact counts give
// back the parameters, Poisson counts give unbiased lifetimes whose spread
// the reported errors describe, and pixels without a lifetime say so.
#include "processing/lifetime_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "processing/gate_scan.h"

namespace orvane {
namespace {

std::vector<double> evenPositions(uint32_t steps, double start, double step) {
    std::vector<double> p(steps);
    // Multiplying instead of adding the step repeatedly keeps rounding from building up along the
    // scan.
    for (uint32_t k = 0; k < steps; ++k) p[k] = start + step * k;
    return p;
}

// A exp(-(s - s0) / tau) + B at each position.
std::vector<double> decay(const std::vector<double> &positions, double a, double tau, double b) {
    std::vector<double> n(positions.size());
    // Time is measured from the first position, so a is the amplitude there wherever the scan
    // starts.
    for (size_t k = 0; k < n.size(); ++k) n[k] = a * std::exp(-(positions[k] - positions[0]) / tau) + b;
    return n;
}

TEST(LifetimeFit, ExactCountsGiveBackTheParametersOnEvenAndUnevenScans) {
    struct Case {
        const char *name;
        std::vector<double> positions;
        double a, tau, b;
        bool background;
    };
    std::vector<double> uneven = evenPositions(40, 0, 10);
    // Moves positions 1, 4, 7 and so on: 0, 11, 20, 30, 41 gives gaps of 11, 9 and 10 that repeat.
    for (size_t k = 1; k < uneven.size(); k += 3) uneven[k] += 1;  // a calibration's uneven shifts
    std::vector<double> irregular(30);
    // The remainder shifts each position by up to 3.33, while the gaps stay between 5.15 and 8.85,
    // so the positions still rise.
    for (size_t k = 0; k < irregular.size(); ++k) irregular[k] = 7.0 * static_cast<double>(k) + 0.37 * static_cast<double>(k * k % 11);
    const Case cases[] = {
        {"even, background", evenPositions(50, 0, 10), 1000, 50, 10, true},
        {"even, long lifetime", evenPositions(50, 0, 10), 5000, 200, 30, true},
        {"even, no background", evenPositions(64, 0, 8), 800, 125, 0, false},
        {"few gaps", uneven, 2000, 80, 5, true},
        {"every gap its own", irregular, 3000, 60, 20, true},
    };
    for (const Case &c : cases) {
        const DecayGrid grid(c.positions);
        const DecayFit fit = fitDecay(decay(c.positions, c.a, c.tau, c.b), grid, c.background, 0);
        ASSERT_EQ(fit.flags, 0u) << c.name;
        EXPECT_NEAR(fit.lifetime / c.tau, 1, 1e-7) << c.name;
        EXPECT_NEAR(fit.amplitude / c.a, 1, 1e-7) << c.name;
        // The background is compared by difference, scaled by the amplitude, because a true
        // background of 0 allows no ratio.
        EXPECT_NEAR(fit.background, c.b, 1e-5 * c.a) << c.name;
        EXPECT_NEAR(fit.chiSquare, 0, 1e-9) << c.name;
        if (!c.background) {
            // Starts at a nonzero value so that the 0 expected below must have been written by
            // rapidLifetime. That estimate takes no background argument, which is why it is tried
            // on pure decays alone.
            uint32_t flags = 9;
            EXPECT_NEAR(rapidLifetime(decay(c.positions, c.a, c.tau, 0), grid, 0, flags) / c.tau, 1, 1e-12);
            EXPECT_EQ(flags, 0u);
        }
    }
}

TEST(LifetimeFit, PoissonCountsGiveUnbiasedLifetimesWithTheSpreadTheErrorsReport) {
    const std::vector<double> positions = evenPositions(50, 0, 10);
    const DecayGrid grid(positions);
    const double tau = 100, a = 400, b = 8;
    const std::vector<double> mean = decay(positions, a, tau, b);
    // A fixed seed repeats the same counts on each run, so the statistical limits below do not
    // pass or fail by chance from run to run.
    std::mt19937_64 random(29);
    std::vector<double> estimates, pulls, chi;
    for (int pixel = 0; pixel < 2000; ++pixel) {
        std::vector<double> n(mean.size());
        for (size_t k = 0; k < n.size(); ++k) n[k] = std::poisson_distribution<int>(mean[k])(random);
        const DecayFit fit = fitDecay(n, grid, true, 0);
        ASSERT_EQ(fit.flags, 0u) << pixel;
        estimates.push_back(fit.lifetime);
        // A pull is the miss in units of the reported error: a lifetime of 103 with an error of 2
        // gives 1.5. If the errors describe the real scatter, the pulls spread by 1.
        pulls.push_back((fit.lifetime - tau) / fit.lifetimeError);
        chi.push_back(fit.chiSquare);
    }
    const auto average = [](const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); };
    const double pullMean = average(pulls);
    double pullSpread = 0;
    // The spread is taken about the pulls' own mean, so a bias would not widen it; the average of
    // the estimates tests bias separately.
    for (const double p : pulls) pullSpread += (p - pullMean) * (p - pullMean);
    pullSpread = std::sqrt(pullSpread / double(pulls.size() - 1));
    EXPECT_NEAR(average(estimates) / tau, 1, 0.005);
    // The spread of 2000 normal pulls is itself uncertain by about 1 / sqrt(4000) = 0.016, so 0.06
    // leaves nearly four times that.
    EXPECT_NEAR(pullSpread, 1, 0.06);
    // An average of 1 expects chiSquare to be divided by the degrees of freedom, not the raw sum
    // over 50 positions.
    EXPECT_NEAR(average(chi), 1, 0.05);
}

TEST(LifetimeFit, PixelsWithoutALifetimeGetNaNAndAFlag) {
    const std::vector<double> positions = evenPositions(20, 0, 10);
    const DecayGrid grid(positions);
    struct Case {
        const char *name;
        std::vector<double> counts;
        double minCounts;
        uint32_t flag;
    };
    // The second case totals about 27 counts, under its threshold of 100. The third is a decay
    // reversed, so its counts grow with position and no positive lifetime describes them.
    const Case cases[] = {
        {"no counts", std::vector<double>(20, 0.0), 0, kFewCounts},
        {"below the threshold", decay(positions, 5, 50, 0), 100, kFewCounts},
        {"rising", [&] { auto n = decay(positions, 100, 50, 0); std::reverse(n.begin(), n.end()); return n; }(), 0,
         kOutsideRange},
    };
    for (const Case &c : cases) {
        const DecayFit fit = fitDecay(c.counts, grid, true, c.minCounts);
        EXPECT_NE(fit.flags, 0u) << c.name;
        // Too few counts must be reported by that flag alone; the rising pixel is held to a
        // nonzero value.
        if (c.flag == kFewCounts) {
            EXPECT_EQ(fit.flags, kFewCounts) << c.name;
        }
        EXPECT_TRUE(std::isnan(fit.lifetime) && std::isnan(fit.lifetimeError) && std::isnan(fit.chiSquare)) << c.name;
        // Cleared for each case, so a nonzero value afterwards comes from this call.
        uint32_t flags = 0;
        EXPECT_TRUE(std::isnan(rapidLifetime(c.counts, grid, c.minCounts, flags))) << c.name;
        EXPECT_NE(flags, 0u) << c.name;
    }
    // A flat pixel has no decay: never a number.
    const DecayFit flat = fitDecay(std::vector<double>(20, 50.0), grid, true, 0);
    EXPECT_NE(flat.flags, 0u);
    EXPECT_TRUE(std::isnan(flat.lifetime));
}

// A 8 x 6 scan of Poisson decays, lifetimes varying across the image.
struct SyntheticScan {
    // Runs from -100 to 530, with the pulse at position 0, which is index 10.
    std::vector<double> positions = evenPositions(64, -100, 10);
    std::vector<double> counts;
    // Its positions are a view of the vector above, so the scan can be used only while this object
    // lives, and a copy of the object would still refer to the original's data.
    GateScan scan;
    SyntheticScan() {
        const uint32_t rows = 8, columns = 6;
        counts.resize(positions.size() * rows * columns);
        std::mt19937_64 random(7);
        for (size_t p = 0; p < rows * columns; ++p) {
            // Lifetimes go from 40 bins at pixel 0 to 275 at pixel 47, so a result stored at the
            // wrong pixel shows up.
            const double tau = 40 + 5.0 * double(p);
            for (size_t k = 0; k < positions.size(); ++k) {
                const double s = positions[k];
                // Before the pulse the mean is a low level of 5; at position 0 it jumps to 303 and
                // then decays towards 3.
                const double mean = (s < 0 ? 2.0 : 300 * std::exp(-s / tau)) + 3;
                // Counts are stored one whole image per position: position 2, pixel 5 is at 2 * 48
                // + 5 = 101.
                counts[k * rows * columns + p] = std::poisson_distribution<int>(mean)(random);
            }
        }
        scan = {counts, positions, rows, columns, 200};
    }
};

TEST(LifetimeMaps, WindowRunsFromTheFirstGatePastThePulseToTheLastBeforeTheNextOne) {
    const SyntheticScan s;
    ScanWindow window;
    ASSERT_TRUE(chooseWindow(s.scan, kAutomaticStep, kAutomaticStep, 4, window));
    // Index 10 sits at the pulse itself, so the window starts one gate later, at position 10.
    EXPECT_EQ(window.first, 11u);  // after the steepest fall, from the gate at the pulse
    EXPECT_EQ(window.last, 63u);   // 530 + 200 closes before 1000
    GateScan wide = s.scan;
    wide.gateWidthBins = 600;      // closes by the next pulse up to shift 400
    ASSERT_TRUE(chooseWindow(wide, kAutomaticStep, kAutomaticStep, 4, window));
    // Index 50 is position 400, and 400 + 600 just reaches 1000; index 51 would close at 1010.
    EXPECT_EQ(window.last, 50u);
    // Starting at 61 leaves gates 61 to 63, three where 4 are asked for.
    EXPECT_FALSE(chooseWindow(s.scan, 61, kAutomaticStep, 4, window));
    // The scan has 64 gates, so 63 is the last valid index.
    EXPECT_FALSE(chooseWindow(s.scan, 3, 64, 4, window));
    ASSERT_TRUE(chooseWindow(s.scan, 3, 9, 4, window));
    // Both ends belong to the window: 9 - 3 + 1 = 7.
    EXPECT_EQ(window.size(), 7u);
}

TEST(LifetimeMaps, AreTheSameToTheBitForAnyThreadCountAndBinnedAreTheFitsOfTheSums) {
    const SyntheticScan s;
    LifetimeOptions options;
    ASSERT_TRUE(chooseWindow(s.scan, kAutomaticStep, kAutomaticStep, 4, options.window));
    const size_t pixels = s.scan.pixels();
    const auto run = [&](const GateScan &scan, uint32_t threads) {
        std::vector<double> all(7 * scan.pixels());
        std::vector<uint32_t> flags(scan.pixels());
        // Cuts the buffer into maps laid end to end, map i starting at i * pixels. The checks
        // below read lifetimes from map 0 and their errors from map 1.
        const auto part = [&](int i) { return std::span(all).subspan(i * scan.pixels(), scan.pixels()); };
        // Changes the shared options, but the window chosen above stays, so the binned run fits
        // the same gates as the unbinned ones.
        options.threads = threads;
        lifetimeMaps(scan, options, {part(0), part(1), part(2), part(3), part(4), part(5), flags}, true);
        return std::make_pair(all, flags);
    };
    const auto one = run(s.scan, 1);
    // The scan has 48 pixels, so these counts include an uneven split, one thread per pixel and
    // more threads than pixels.
    for (const uint32_t threads : {2u, 5u, 48u, 64u}) {
        const auto many = run(s.scan, threads);
        // Comparing bytes also tells 0.0 from -0.0 and lets identical NaNs match, which == on
        // doubles would not do.
        EXPECT_EQ(std::memcmp(one.first.data(), many.first.data(), one.first.size() * sizeof(double)), 0) << threads;
        EXPECT_EQ(one.second, many.second) << threads;
    }
    for (size_t p = 0; p < pixels; ++p) {
        ASSERT_EQ(one.second[p], 0u) << p;
        // True lifetimes are in bins and the maps in nanoseconds, hence the factor; the allowance
        // is four times the pixel's own reported error.
        EXPECT_NEAR(one.first[p], (40 + 5.0 * double(p)) * kGateBinNs, 4 * one.first[pixels + p]) << p;
    }
    // 2 x 2 binning: the fit of the summed pixels, block by block.
    BinnedScan storage;
    const GateScan binned = binScan(s.scan, 2, storage);
    ASSERT_EQ(binned.rows, 4u);
    ASSERT_EQ(binned.columns, 3u);
    const auto binnedMaps = run(binned, 3);
    // The direct fits must see the window's positions alone, matching the counts summed below.
    const DecayGrid grid(s.scan.positions.subspan(options.window.first, options.window.size()));
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 3; ++c) {
            // Block r = 1, c = 2 gathers pixels 16, 17, 22 and 23 of the six-column image.
            std::vector<double> sum(options.window.size());
            for (uint32_t k = 0; k < sum.size(); ++k)
                for (const uint32_t p : {2 * r * 6 + 2 * c, 2 * r * 6 + 2 * c + 1, (2 * r + 1) * 6 + 2 * c,
                                         (2 * r + 1) * 6 + 2 * c + 1})
                    sum[k] += s.scan.count(options.window.first + k, p);
            // Exact equality is possible because the counts are whole numbers that doubles add
            // without rounding, so the order of summing cannot matter.
            EXPECT_EQ(binnedMaps.first[r * 3 + c], fitDecay(sum, grid, true, 0).lifetime * kGateBinNs);
        }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(SnapPositions, SumEachGatePositionOverTheFramesAtBothPixelWidths) {
    constexpr uint32_t kSteps = 3, kFrames = 4, kImagePixels = 1024;
    for (const uint32_t bits : {8u, 16u}) {
        const uint32_t bytes = bits / 8;
        // The extra byte in front shifts the pixel data to index 1, so 16-bit values start at odd
        // offsets.
        std::vector<uint8_t> buffer(1 + size_t{kFrames} * kSteps * kImagePixels * bytes);
        // Frame f, position k, pixel p holds f * 7 + k * 3 + p % 5 (+ 300 at 16 bits, past a byte), and
        // every 97th pixel 255 at frame 2, position 1.
        const auto value = [&](uint32_t f, uint32_t k, uint32_t p) {
            if (p % 97 == 0 && f == 2 && k == 1) return 255u;
            // Without the marked pixels the values reach at most 31, or 331 with the offset, and
            // never equal 255 at either width.
            return f * 7 + k * 3 + p % 5 + (bits == 16 ? 300 : 0);
        };
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t k = 0; k < kSteps; ++k)
                for (uint32_t p = 0; p < kImagePixels; ++p) {
                    // Frames are outermost, then positions, then pixels: at 16 bits, frame 1,
                    // position 2, pixel 5 starts at 1 + (5 * 1024 + 5) * 2 = 10251.
                    const size_t at = 1 + ((size_t{f} * kSteps + k) * kImagePixels + p) * bytes;
                    buffer[at] = static_cast<uint8_t>(value(f, k, p));
                    // The low byte comes first: 300 is stored as 44, then 1.
                    if (bytes == 2) buffer[at + 1] = static_cast<uint8_t>(value(f, k, p) >> 8);
                }
        SettingsRecord settings;
        settings.pixelCount = kImagePixels;
        settings.frameCount = kFrames;
        settings.flimState = 1;
        settings.flimSteps = kSteps;
        const SnapView snap = makeSnapView(buffer, settings, bits);
        std::vector<double> counts(kSteps * kImagePixels);
        // Prefilled with 7, which is neither answer, so both the 0s and the 1s have to be written.
        std::vector<uint8_t> saturated(counts.size(), 7);
        sumSnapPositions(snap, counts, saturated);
        for (uint32_t k = 0; k < kSteps; ++k)
            for (uint32_t p = 0; p < kImagePixels; ++p) {
                double expected = 0;
                // For pixel 0 at position 1 the 8-bit frames give 3 + 10 + 255 + 24 = 292 with the
                // mark set; at 16 bits they give 303 + 310 + 255 + 324 = 1192 without it.
                for (uint32_t f = 0; f < kFrames; ++f) expected += value(f, k, p);
                ASSERT_EQ(counts[k * kImagePixels + p], expected) << bits << " bits, position " << k << " pixel " << p;
                // An 8-bit 255 stands for 255 or more; a 16-bit count of 255 is itself.
                bool clipped = false;
                for (uint32_t f = 0; f < kFrames; ++f) clipped = clipped || value(f, k, p) == 255;
                ASSERT_EQ(saturated[k * kImagePixels + p], bits == 8 && clipped ? 1 : 0) << bits << " bits, " << k << ", " << p;
            }
    }
}

}  // namespace
}  // namespace orvane

// The tool's lifetime analysis on a scan made from the camera's model: four
// regions like the virtual lifetimes scene, exact expected counts, so each
// region's table row must give back its lifetime, its pixel count (whole
// binned blocks only) and its counts, and the reference mask must calibrate
// the phasors onto the semicircle.
#include "orvane/commands/lifetime_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "orvane/camera/lifetimes_scene.h"

namespace orvane::tool {
namespace {

constexpr double periodBins = 1000;
constexpr double binNs = 0.02;
constexpr double widthBins = 500;
constexpr double fluorescence = 2e5;  // counts of a region's pixel over a whole period's gate
constexpr double ambient = 2000;      // counts per position of a gate open the whole period

// Counts a gate open over [s, s + W) collects of a decay excited at 0 of
// every period (its tails wrapping into the next).
double gatedDecay(double start, double lifetimeBins) {
    const auto cumulative = [&](double t) {
        return (1 - std::exp(-t / lifetimeBins)) / (1 - std::exp(-periodBins / lifetimeBins));
    };
    const double a = std::fmod(std::fmod(start, periodBins) + periodBins, periodBins);
    if (a + widthBins <= periodBins) return cumulative(a + widthBins) - cumulative(a);
    return 1 - cumulative(a) + cumulative(a + widthBins - periodBins);
}

double pixelCounts(uint32_t row, uint32_t column, double start) {
    double counts = ambient * widthBins / periodBins;
    for (const SceneRegion &r : lifetimesSceneRegions) {
        if (row < r.firstRow || row > r.lastRow || column < r.firstColumn || column > r.lastColumn) continue;
        if (r.lifetimeNs > 0) return counts + fluorescence * gatedDecay(start, r.lifetimeNs / binNs);
        return counts + fluorescence * (gatedDecay(start, 1.0 / binNs) + gatedDecay(start, 4.0 / binNs)) / 2;
    }
    return counts;
}

// 50 positions of 20 bins from -500: the whole period.
GateScanCounts sceneScan(uint32_t rows) {
    GateScanCounts scan;
    scan.rows = rows;
    scan.gateWidthBins = widthBins;
    for (uint32_t k = 0; k < 50; ++k) scan.positions.push_back(-500 + 20.0 * k);
    for (const double s : scan.positions) {
        for (uint32_t p = 0; p < rows * 32; ++p) scan.counts.push_back(pixelCounts(p / 32, p % 32, s));
    }
    return scan;
}

std::vector<RegionOfInterest> sceneRegions() {
    std::vector<RegionOfInterest> regions;
    for (const SceneRegion &r : lifetimesSceneRegions) regions.push_back(regionOfInterest(r));
    return regions;
}

TEST(LifetimeAnalysis, EachRegionGivesBackItsLifetimePixelsAndCounts) {
    const GateScanCounts scan = sceneScan(64);
    struct Case {
        uint32_t binning;
        std::array<uint32_t, 3> pixels;  // of each region of 24 x 12 pixels: the blocks wholly inside it
    };
    for (const Case &c : {Case{1, {288, 288, 288}}, Case{2, {72, 72, 72}}, Case{3, {7 * 3, 7 * 4, 8 * 3}}}) {
        LifetimeAnalysisOptions request;
        request.binning = c.binning;
        request.threads = 2;
        request.regions = sceneRegions();
        LifetimeAnalysis analysis;
        ASSERT_EQ(analyseLifetimes(scan, request, analysis).status, STATUS_OK);
        ASSERT_EQ(analysis.regions.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            const RegionLifetimes &r = analysis.regions[i];
            const double truth = lifetimesSceneRegions[i].lifetimeNs;
            EXPECT_EQ(r.pixels, c.pixels[i]) << r.region.name << " binned " << c.binning;
            EXPECT_EQ(r.fitted, c.pixels[i]) << r.region.name;
            EXPECT_NEAR(r.median / truth, 1, 1e-6) << r.region.name << " binned " << c.binning;
            EXPECT_NEAR(r.low / truth, 1, 1e-6) << r.region.name;
            EXPECT_NEAR(r.high / truth, 1, 1e-6) << r.region.name;
            double counts = 0;
            for (const double s : scan.positions) counts += 288 * pixelCounts(r.region.firstRow, r.region.firstColumn, s);
            EXPECT_NEAR(r.counts / counts, 1, 1e-12) << r.region.name;  // every camera pixel, whatever the binning
        }
        // The mixture fits between its two lifetimes.
        EXPECT_GT(analysis.regions[3].median, 1.0);
        EXPECT_LT(analysis.regions[3].median, 4.0);
        if (c.binning == 1) {
            EXPECT_EQ(analysis.summary.bright, 4 * 288u);  // binned, blocks astride an edge count too
        }
    }
}

TEST(LifetimeAnalysis, TheReferenceRegionCalibratesThePhasorsOntoTheSemicircle) {
    const GateScanCounts scan = sceneScan(64);
    LifetimeAnalysisOptions request;
    request.referenceNs = 2.5;
    request.referenceRegion = RegionOfInterest{"2.5 ns", 18, 4, 29, 27};
    LifetimeAnalysis analysis;
    ASSERT_EQ(analyseLifetimes(scan, request, analysis).status, STATUS_OK);
    ASSERT_TRUE(analysis.phasor.covered);
    ASSERT_TRUE(analysis.phasor.calibrated);
    const double omega = 2 * std::numbers::pi / 20.0;  // per ns
    const auto semicircle = [&](double tau) {
        return std::complex<double>(1, omega * tau) / (1 + omega * omega * tau * tau);
    };
    const auto at = [&](uint32_t row, uint32_t column) {
        return std::complex<double>(analysis.phasor.gs[row * 32 + column], analysis.phasor.ss[row * 32 + column]);
    };
    // The gate samples the period 50 times: what higher harmonics fold back is below a percent.
    EXPECT_LT(std::abs(at(10, 5) - semicircle(1.0)), 0.01);
    EXPECT_LT(std::abs(at(40, 5) - semicircle(4.0)), 0.01);
    const std::complex<double> mixture = at(40, 20);
    EXPECT_LT(std::abs(mixture - (semicircle(1.0) + semicircle(4.0)) / 2.0), 0.01);
    EXPECT_LT(std::norm(mixture - 0.5), 0.25 - 0.01);  // well inside
    EXPECT_LT(std::norm(std::complex<double>(analysis.phasor.g, analysis.phasor.s) - 0.5), 0.25);
}

// A half-array scan: a region below its 32 rows holds no pixel, and says so.
TEST(LifetimeAnalysis, ARegionOutsideTheImageHoldsNothing) {
    const GateScanCounts scan = sceneScan(32);
    LifetimeAnalysisOptions request;
    request.regions = {{"below", 0, 40, 31, 50}, {"1.0 ns", 2, 4, 13, 27}};
    LifetimeAnalysis analysis;
    ASSERT_EQ(analyseLifetimes(scan, request, analysis).status, STATUS_OK);
    EXPECT_EQ(analysis.regions[0].pixels, 0u);
    EXPECT_EQ(analysis.regions[0].counts, 0);
    EXPECT_TRUE(std::isnan(analysis.regions[0].median));
    const std::string text = describeLifetimes(analysis);
    EXPECT_NE(text.find("below"), std::string::npos) << text;
    EXPECT_NE(text.find("0 of 0"), std::string::npos) << text;
    EXPECT_NE(text.find("1.000"), std::string::npos) << text;
    EXPECT_NE(text.find("288 of 288"), std::string::npos) << text;
    const nlohmann::json document = lifetimeDocument(analysis);
    EXPECT_TRUE(document["regions"][0]["medianLifetimeNs"].is_null());
    EXPECT_EQ(document["regions"][1]["fittedPixels"], 288);
    EXPECT_EQ(document["regions"][1]["columns"], nlohmann::json({2, 13}));
}

}  // namespace
}  // namespace orvane::tool

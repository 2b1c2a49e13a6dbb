#include "orvane/formats/correlation_file.h"

#include "orvane.h"
#include "support/streamed_trace_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvane::tool {
namespace {

// A correlation file written byte by byte as the library lays it out.
std::vector<uint8_t> fileBytes(uint32_t lags, uint32_t pixels, uint32_t mode, const std::vector<double> &doubles) {
    // Three 32-bit words, then the doubles, low byte first whatever the host's byte order. With 2
    // lags and 3 pixels that is 12 + 8 * 8 = 76 bytes.
    std::vector<uint8_t> bytes;
    for (uint32_t v : {lags, pixels, mode}) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    for (double d : doubles) {
        uint64_t word;
        // Copies the bit pattern; reading the double through an integer pointer would be undefined
        // behaviour.
        std::memcpy(&word, &d, 8);
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

// Multi-tau curves of g = 1 everywhere.
CorrelationCurves uncorrelated(uint32_t pixels, uint32_t lags) {
    CorrelationCurves curves;
    curves.lagCount = lags;
    curves.pixelCount = pixels;
    curves.mode = 1;
    curves.curves.assign(size_t{pixels} * lags, 1.0);
    curves.tau.assign(lags, 1.0);
    return curves;
}

class CorrelationFileReading : public ::testing::Test {
  protected:
    // Runs after a failed assertion too. Removing a file that was never written is no error, which
    // the in-memory test relies on.
    void TearDown() override { std::filesystem::remove(path); }
    void write(const std::vector<uint8_t> &bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the reader opens it. Opening also truncates what an earlier write left.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // The process id keeps test processes that run at the same time off each other's file.
    std::string path = (std::filesystem::temp_directory_path() / ("orvane-curves-" + std::to_string(::getpid()))).string();
};

TEST_F(CorrelationFileReading, ReadsCurvesAndLagTimesAndRefusesOtherSizes) {
    // 3 pixels x 2 lags, then 2 lag times.
    const std::vector<double> doubles = {1.5, 1.25, 2.0, 1.0, 0.5, NAN, 1e-5, 2e-5};
    const std::vector<uint8_t> bytes = fileBytes(2, 3, 1, doubles);
    EXPECT_TRUE(looksLikeCorrelationFile(bytes, bytes.size()));
    EXPECT_FALSE(looksLikeCorrelationFile(bytes, bytes.size() + 1));
    EXPECT_FALSE(looksLikeCorrelationFile(fileBytes(2, 3, 2, doubles), bytes.size()));  // mode 2
    write(bytes);
    std::string error;
    const std::optional<CorrelationCurves> curves = readCorrelationFile(path, error);
    ASSERT_TRUE(curves) << error;
    EXPECT_EQ(curves->lagCount, 2u);
    EXPECT_EQ(curves->pixelCount, 3u);
    // Curves are stored pixel after pixel, so pixel 1 starts at index 1 * 2 and its first value is
    // 2.0.
    EXPECT_EQ(curves->curve(1)[0], 2.0);
    EXPECT_EQ(curves->tau, (std::vector<double>{1e-5, 2e-5}));
    // One byte short, 75 instead of the 76 that the header implies.
    write(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(readCorrelationFile(path, error));
}

// One noisy dim pixel far from a correlated 5 x 5 region: the region wins.
TEST_F(CorrelationFileReading, TheCorrelatedRegionWinsOverALonePeak) {
    const uint32_t lags = 16;
    CorrelationCurves curves = uncorrelated(2048, lags);
    const auto set = [&](uint32_t row, uint32_t column, double g) {
        for (uint32_t j = 0; j < lags; ++j) curves.curves[(row * 32 + column) * lags + j] = g;
    };
    for (uint32_t r = 32; r <= 36; ++r) {
        for (uint32_t c = 13; c <= 17; ++c) set(r, c, 1.6);
    }
    set(35, 14, 1.7);
    set(59, 8, 2.5);  // alone
    EXPECT_EQ(mostCorrelatedPixel(curves), 35u * 32 + 14);
}

// What the tool writes reads back to the bit, in the library's layout; an
// existing file is kept unless replacing is asked for.
TEST_F(CorrelationFileReading, WrittenCurvesReadBackAndExistingFilesAreKept) {
    const std::vector<double> doubles = {1.5, 1.25, 2.0, 1.0, 0.0, -0.0, 1e-5, 2e-5};
    CorrelationCurves curves;
    curves.lagCount = 2;
    curves.pixelCount = 3;
    curves.mode = 1;
    curves.curves.assign(doubles.begin(), doubles.begin() + 6);
    curves.tau.assign(doubles.begin() + 6, doubles.end());
    std::string error;
    ASSERT_TRUE(writeCorrelationFile(path, curves, false, error)) << error;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, fileBytes(2, 3, 1, doubles));
    EXPECT_FALSE(writeCorrelationFile(path, curves, false, error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    curves.curves[0] = 9.0;
    ASSERT_TRUE(writeCorrelationFile(path, curves, true, error)) << error;
    EXPECT_EQ(readCorrelationFile(path, error)->curve(0)[0], 9.0);
}

// A binned image is 16 pixels wide: neighbours are counted in its rows.
TEST_F(CorrelationFileReading, TheCorrelatedRegionOfABinnedImage) {
    const uint32_t columns = 16, lags = 16;
    CorrelationCurves curves = uncorrelated(16 * 32, lags);
    const auto set = [&](uint32_t row, uint32_t column, double g) {
        for (uint32_t j = 0; j < lags; ++j) curves.curves[(row * columns + column) * lags + j] = g;
    };
    for (uint32_t r = 10; r <= 14; ++r) {
        for (uint32_t c = 6; c <= 10; ++c) set(r, c, 1.6);
    }
    set(12, 7, 1.7);
    set(28, 2, 2.5);  // alone
    EXPECT_EQ(mostCorrelatedPixel(curves, columns), 12u * columns + 7);
}

// Level 0 lags 1..16 frames, level k >= 1 lags 2^k x 9..16: a lag is reached
// while some pair of whole bins of 2^k frames lies that far apart.
TEST(CorrelationLags, ReachedByTheFramesOfTheTrace) {
    struct Case {
        uint32_t lags;
        uint64_t frames;
        uint32_t reached;
    };
    const Case cases[] = {
        {104, 0, 0},        {104, 1, 0},    {104, 2, 1},  // lag 1 needs two frames
        {104, 16, 15},      {104, 19, 16},  {104, 20, 17},  // lag 18 = 2 x 9 needs 10 bins of 2
        {104, 100, 35},     // 16 + 8 + 8, then bins of 8: lags 72, 80, 88 of 12 bins
        {104, 256, 47},     // 16 + 8 + 8 + 8 + 7
        {104, 1ull << 40, 104},
        {10, 1000, 10},
    };
    for (const Case &c : cases) EXPECT_EQ(multiTauLagsReached(c.lags, c.frames), c.reached) << c.frames;
}

// Lags no pair reaches: 0 in a file, NaN from the streaming analysis. They are
// no value: shown as "-", left out of the mean, and they make no curve non-finite.
TEST_F(CorrelationFileReading, LagsNoPairReachesAreMissingNotZero) {
    const uint32_t lags = 20, reached = 17;
    for (const double unreached : {0.0, static_cast<double>(NAN)}) {
        CorrelationCurves curves = uncorrelated(3, lags);
        for (uint32_t p = 0; p < 3; ++p) {
            for (uint32_t j = reached; j < lags; ++j) curves.curves[p * lags + j] = unreached;
        }
        curves.curves[2 * lags + 4] = NAN;  // pixel 2 never counted at a lag reached
        curves.reachedLags = lagsHoldingValues(curves);
        EXPECT_EQ(curves.reachedLags, reached) << unreached;
        const CurveSummary summary = summariseCurves(curves);
        EXPECT_EQ(summary.finiteCurves, 2u) << unreached;
        EXPECT_EQ(summary.mean[0], 1.0);
        EXPECT_TRUE(std::isnan(summary.mean[reached]));
        const std::string table = describeCorrelation(curves, 0, lags);
        EXPECT_NE(table.find("Lags reached:  17 (no pair of frames reaches the last 3"), std::string::npos) << table;
        EXPECT_NE(table.find("Finite curves: 2 "), std::string::npos) << table;
        EXPECT_NE(table.find("               -              -\n"), std::string::npos) << table;
        const nlohmann::json document = correlationDocument(curves, 0);
        EXPECT_EQ(document["reachedLags"], reached);
        EXPECT_EQ(document["g"][reached - 1], 1.0);
        EXPECT_TRUE(document["g"][reached].is_null());
        EXPECT_TRUE(document["gMean"][lags - 1].is_null());
        zeroUnreachedLags(curves);  // as the file stores them
        EXPECT_EQ(curves.curve(1)[lags - 1], 0.0);
        EXPECT_TRUE(std::isnan(curves.curve(2)[4]));  // a value that is not finite stays as it is
    }
}

// The lags left missing are the ones the library's streaming analysis finds
// no pair of frames for, over runs shorter and longer than each level.
TEST(UnreachedLags, AreTheLagsNoPairOfFramesReaches) {
    for (const uint32_t frames : {2u, 16u, 17u, 40u, 100u, 4095u, 4096u, 70000u}) {
        SCOPED_TRACE(frames);
        const std::vector<double> library = test::streamedTraceCurve(12, frames);
        CorrelationCurves curves = uncorrelated(1, static_cast<uint32_t>(library.size()));
        markUnreachedLags(curves, frames);
        for (uint32_t lag = 0; lag < curves.lagCount; ++lag) {
            EXPECT_EQ(std::isnan(curves.curves[lag]), std::isnan(library[lag])) << "lag index " << lag;
        }
    }
}

}  // namespace
}  // namespace orvane::tool

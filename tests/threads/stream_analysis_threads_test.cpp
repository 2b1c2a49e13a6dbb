// The streaming analysis's own threads: fed from one thread while another
// reads its results, with 2 and 4 threads it gives the one-thread results to
// the bit. Built under ThreadSanitizer too, which reports any unguarded state
// between the object's threads and its callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "orvane.h"

namespace {

// At 2048 two-byte pixels a frame this makes 10,649,600 bytes, so with pieces of at most 3 MiB a
// run takes at least four feeds.
constexpr uint32_t kFrames = 2600;
constexpr int32_t kLevels = 10;
constexpr int32_t kLags = 8 * kLevels + 8;

struct Results {
    std::vector<double> curves = std::vector<double>(size_t{2048} * kLags);
    std::vector<double> mean = std::vector<double>(2048), deviation = std::vector<double>(2048);
};

// Failures are reported with EXPECT because the ASSERT macros cannot be used in a function that
// returns a value; without an object the zero-filled results go back.
Results analyse(const std::vector<uint8_t> &data, uint32_t threads) {
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = 2048;
    config.imagesPerFrame = 1;
    config.bitsPerPixel = 16;
    config.frameSeconds = 1e-5;
    config.levels = kLevels;
    config.statistics = 1;
    config.threads = threads;
    OrvaneStreamAnalysis *analysis = nullptr;
    EXPECT_EQ(OrvaneStreamAnalysisCreate(&config, &analysis), STATUS_OK);
    Results results;
    if (analysis == nullptr) return results;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        // The seed is the thread count, so each run cuts the same data differently and the results
        // must not depend on the cuts either.
        std::mt19937 random(threads);
        for (size_t at = 0; at < data.size();) {
            // Between 1 byte and 3 MiB: the 1 guarantees progress, and a piece may end inside a
            // pixel or a frame.
            const size_t piece = std::min<size_t>(data.size() - at, 1 + random() % (3 << 20));
            EXPECT_EQ(OrvaneStreamAnalysisFeed(analysis, data.data() + at, piece), STATUS_OK);
            at += piece;
        }
        fed = true;
    });
    // Results while the feeding goes on.
    std::vector<double> decay(2048);
    while (!fed) {
        const int32_t status = OrvaneStreamAnalysisCorrelation(analysis, 1, nullptr, kLags, nullptr, decay.data(), 2048);
        // A read may be refused while the feeding goes on, so both codes pass.
        EXPECT_TRUE(status == STATUS_OK || status == ERR_INVALID_OPERATION);
        std::this_thread::yield();
    }
    // Joined before the final reads, so that they cover all the data.
    feeder.join();
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(analysis, 1, nullptr, kLags, results.curves.data(), nullptr, 2048),
              STATUS_OK);
    EXPECT_EQ(OrvaneStreamAnalysisStatistics(analysis, 1, results.mean.data(), results.deviation.data(), 2048),
              STATUS_OK);
    OrvaneStreamAnalysisDestroy(analysis);
    return results;
}

TEST(StreamAnalysisThreads, AnyThreadCountGivesTheSameBitsWhileResultsAreRead) {
    std::vector<uint8_t> data(size_t{kFrames} * 2048 * 2);
    std::mt19937 random(3);
    // Bytes of 0 to 6 give 16-bit pixels of at most 6 * 256 + 6 = 1542.
    for (uint8_t &b : data) b = static_cast<uint8_t>(random() % 7);
    const Results one = analyse(data, 1);
    for (uint32_t threads : {2u, 4u}) {
        const Results many = analyse(data, threads);
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and matches NaNs of equal
        // bits.
        EXPECT_EQ(std::memcmp(one.curves.data(), many.curves.data(), one.curves.size() * sizeof(double)), 0) << threads;
        EXPECT_EQ(std::memcmp(one.mean.data(), many.mean.data(), one.mean.size() * sizeof(double)), 0) << threads;
        EXPECT_EQ(std::memcmp(one.deviation.data(), many.deviation.data(), one.deviation.size() * sizeof(double)), 0)
            << threads;
    }
}

}  // namespace

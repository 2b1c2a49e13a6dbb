// The lifetime maps and phasors computed on several threads, through the
// shared library: the same to the bit as on one, and two stacks analysed
// from two threads at once. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "orvane.h"

namespace {

struct Scan {
    std::vector<double> counts, positions;
    OrvaneLifetimeStack stack{};
    explicit Scan(uint64_t seed) : counts(100 * 2048), positions(100) {
        std::mt19937_64 random(seed);
        for (int k = 0; k < 100; ++k) positions[k] = -500 + 10.0 * k;
        for (int k = 0; k < 100; ++k)
            for (int p = 0; p < 2048; ++p) {
                const double s = positions[k], tau = 50 + p % 150;
                const double mean = (s < 0 ? 30 : 300 * std::exp(-s / tau)) + 5;
                counts[static_cast<size_t>(k) * 2048 + p] = std::poisson_distribution<int>(mean)(random);
            }
        stack = {sizeof(OrvaneLifetimeStack), 100, 64, 32, counts.data(), positions.data(), 200, nullptr};
    }
};

// Lifetimes, errors and phasor g of `scan` on `threads` threads.
std::vector<double> analyse(const Scan &scan, uint32_t threads) {
    OrvaneLifetimeOptions options{};
    EXPECT_EQ(OrvaneLifetimeDefaults(&options), STATUS_OK);
    options.threads = threads;
    std::vector<double> out(3 * 2048);
    OrvaneLifetimeMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = 2048;
    maps.lifetimeNs = out.data();
    maps.lifetimeErrorNs = out.data() + 2048;
    EXPECT_EQ(OrvaneLifetimeFit(&scan.stack, &options, &maps), STATUS_OK);
    OrvanePhasorMaps phasors{};
    phasors.structBytes = sizeof phasors;
    phasors.capacity = 2048;
    phasors.g = out.data() + 4096;
    EXPECT_EQ(OrvanePhasor(&scan.stack, &options, nullptr, &phasors), STATUS_OK);
    return out;
}

TEST(LifetimeThreads, MapsAreTheSameToTheBitOnAnyThreadsAndStacksRunAtOnce) {
    const Scan first(1), second(2);
    const std::vector<double> one = analyse(first, 1);
    std::vector<double> fromOther;
    std::thread other([&] { fromOther = analyse(second, 3); });
    const std::vector<double> eight = analyse(first, 8);
    other.join();
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    const std::vector<double> secondAlone = analyse(second, 1);
    EXPECT_EQ(std::memcmp(secondAlone.data(), fromOther.data(), secondAlone.size() * sizeof(double)), 0);
}

}  // namespace

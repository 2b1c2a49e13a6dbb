/*
 * Checks correl and correl_NR against circular sums worked out term by term from seeded random
 * values. Those sums set the tolerance too: expectClose scales it by the largest expected value.
 * Further tests cover lengths that are not powers of two, lengths for which the output must stay
 * untouched, and short sequences whose results can be worked out by hand. Outputs prefilled with
 * -1 show where a call has written, since a correlation of non-negative inputs cannot be that
 * value.
 */
#include "processing/fft_correlation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "orvane.h"

namespace orvane {
namespace {

std::vector<double> randomValues(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    std::vector<double> v(n);
    for (double &x : v) x = value(random);
    return v;
}

// The circular sums as defined, term by term.
std::vector<double> directCross(const std::vector<double> &a, const std::vector<double> &b, size_t n) {
    std::vector<double> out(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        // The index into a wraps at n: with n = 4 and k = 3, j = 2 reads a[1].
        for (size_t j = 0; j < n; ++j) out[k] += a[(j + k) % n] * b[j];
    }
    return out;
}

void expectClose(const std::vector<double> &actual, const std::vector<double> &expected, size_t n) {
    // The maximum is signed, so the expected values need a positive one among them; the
    // non-negative inputs give that.
    const double scale = *std::max_element(expected.begin(), expected.begin() + static_cast<long>(n));
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12 * scale) << "lag " << k;
}

TEST(FftCorrelation, AutoAndCrossCorrelationsMatchTheDirectSums) {
    for (size_t n : {2u, 4u, 8u, 64u, 1024u}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::vector<double> a = randomValues(n, 1), b = randomValues(n, 2), ans(n);
        correl(a.data(), static_cast<uint32_t>(n), ans.data());
        expectClose(ans, directCross(a, a, n), n);
        correl_NR(a.data(), b.data(), static_cast<uint32_t>(n), ans.data());
        expectClose(ans, directCross(a, b, n), n);
    }
}

TEST(FftCorrelation, WorkingLengthIsTheLargestPowerOfTwoNotAboveN) {
    struct Case {
        uint32_t n, used;
    };
    for (const Case c : {Case{1000, 512}, Case{1024, 1024}, Case{1025, 1024}, Case{3, 2}, Case{2, 2}}) {
        // One element beyond n leaves something to check even when the whole of n is used, as with
        // 1024.
        std::vector<double> data = randomValues(c.n, 3), ans(c.n + 1, -1.0), cross(c.n + 1, -1.0);
        correl(data.data(), c.n, ans.data());
        correl_NR(data.data(), data.data(), c.n, cross.data());
        // The modulus is the shortened length: for n = 1000 the sums wrap at 512 and data from
        // index 512 on plays no part.
        const std::vector<double> expected = directCross(data, data, c.used);  // only the first values count
        expectClose(ans, expected, c.used);
        expectClose(cross, expected, c.used);
        for (size_t k = c.used; k <= c.n; ++k) {
            EXPECT_EQ(ans[k], -1.0) << "n " << c.n << " wrote past " << c.used;
            EXPECT_EQ(cross[k], -1.0) << "n " << c.n << " wrote past " << c.used;
        }
    }
}

TEST(FftCorrelation, LengthsOutsideTheDomainDoNothing) {
    std::vector<double> data(4, 1.0), ans(4, -1.0);
    // The buffers hold four values, so a call that went ahead with one of the two huge lengths
    // would run far outside them.
    for (uint32_t n : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
        correl(data.data(), n, ans.data());
        correl_NR(data.data(), data.data(), n, ans.data());
        EXPECT_EQ(ans, std::vector<double>(4, -1.0)) << n;
    }
    EXPECT_EQ(correlationLength(0x7FFFFFFFu), 0x40000000u);
}

TEST(FftCorrelation, ConstantAndUnitSequences) {
    const std::vector<double> constant(8, 3.0);  // the inputs are const: read only
    std::vector<double> ans(8);
    correl(constant.data(), 8, ans.data());
    // Each lag adds eight products of 3 * 3, which makes 72.
    for (double v : ans) EXPECT_NEAR(v, 8 * 9.0, 1e-12);
    // data1 one step after data2: lag +1 for (data1, data2), lag -1 swapped.
    const std::vector<double> late = {0, 1, 0, 0}, early = {1, 0, 0, 0};
    std::vector<double> out(4);
    correl_NR(late.data(), early.data(), 4, out.data());
    // The one product that is not zero has j = 0 and late[k], hence k = 1.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[k], k == 1 ? 1.0 : 0.0, 1e-15) << k;
    correl_NR(early.data(), late.data(), 4, out.data());
    // Swapped, j = 1 needs (1 + k) % 4 = 0, so lag -1 is stored at 4 - 1 = 3.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[k], k == 3 ? 1.0 : 0.0, 1e-15) << k;
}

TEST(FftCorrelation, AutocorrelationIsSymmetricAndLeavesItsInput) {
    const std::vector<double> original = randomValues(256, 4);
    std::vector<double> data = original, ans(256);
    correl(data.data(), 256, ans.data());
    EXPECT_EQ(data, original);
    // Lag 0 is the sum of squares, which no other lag exceeds, so it serves as the scale.
    for (size_t k = 1; k < 256; ++k) EXPECT_NEAR(ans[k], ans[256 - k], 1e-12 * ans[0]) << k;
}

}  // namespace
}  // namespace orvane

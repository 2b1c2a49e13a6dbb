/*
 * Correlates real sequences by transforming them, multiplying the spectra and transforming back,
 * all inside the caller's output array. The real transform wraps the complex one: it untangles
 * after it going forward and re-tangles before it going back. The C entry points first cut the
 * length to a power of two, which the inner routines rely on without checking.
 */
#include "processing/fft_correlation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "device/allocation.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr double kTwoPi = 6.28318530717959;
constexpr double kPi = 3.141592653589793;

}  // namespace

uint32_t correlationLength(uint32_t n) {
    if (n < 2 || n >= 0x80000000u) return 0;
    // 1000 values give 512: the C entries then leave the last 488 inputs unread and ans untouched
    // from element 512 on.
    return std::bit_floor(n);
}

// The loops count from 1 like the transform's usual statement; d(i) is
// element i - 1 of the array.
void four1(double *data, uint32_t n, int32_t isign) {
    n &= ~1u;
    if (n < 2) return;
    const auto d = [data](size_t i) -> double & { return data[i - 1]; };
    const size_t points = n >> 1;
    size_t j = 1;
    for (size_t i = 1; i < n; i += 2) {
        // j is the bit-reversed partner of i; swapping only when j is larger keeps a pair from
        // being swapped back. With 4 points j runs 1, 5, 3, 7, so only i = 3 swaps.
        if (j > i) {
            std::swap(d(j), d(i));
            std::swap(d(j + 1), d(i + 1));
        }
        // Adds one to j from its top bit downwards, the carry moving to the next lower bit.
        size_t m = points;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    for (size_t mmax = 2; n > mmax; mmax <<= 1) {
        const size_t istep = mmax << 1;
        const double theta = isign * (kTwoPi / static_cast<double>(mmax));
        double wtemp = std::sin(0.5 * theta);
        // Equals cos(theta) - 1 without the cancellation that subtracting would suffer at small
        // angles.
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (size_t m = 1; m < mmax; m += 2) {
            for (size_t i = m; i <= n; i += istep) {
                const size_t k = i + mmax;
                const double tempr = wr * d(k) - wi * d(k + 1);
                const double tempi = wr * d(k + 1) + wi * d(k);
                // The differences come first because they need d(i) and d(i + 1) before the sums
                // overwrite them.
                d(k) = d(i) - tempr;
                d(k + 1) = d(i + 1) - tempi;
                d(i) += tempr;
                d(i + 1) += tempi;
            }
            // Keeps the old wr, which the update of wi still needs.
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }
}

void realft(double *data, uint32_t n, int32_t isign) {
    const auto d = [data](size_t i) -> double & { return data[i - 1]; };
    const double c1 = 0.5;
    double c2 = 0.5;
    double theta = kPi / static_cast<double>(n >> 1);
    if (isign == 1) {
        c2 = -0.5;
        four1(data, n, 1);
    } else {
        theta = -theta;
    }
    double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    const size_t np3 = size_t{n} + 3;
    for (size_t i = 2; i <= (n >> 2); ++i) {
        // Pairs a frequency with its mirror: for n = 8, i = 2 takes elements 3, 4 and 7, 8. The
        // middle frequency (5, 6) is its own mirror and would come out unchanged, so the loop
        // stops before it.
        const size_t i1 = i + i - 1, i2 = 1 + i1, i3 = np3 - i2, i4 = 1 + i3;
        const double h1r = c1 * (d(i1) + d(i3));
        const double h1i = c1 * (d(i2) - d(i4));
        const double h2r = -c2 * (d(i2) + d(i4));
        const double h2i = c2 * (d(i1) - d(i3));
        d(i1) = h1r + wr * h2r - wi * h2i;
        d(i2) = h1i + wr * h2i + wi * h2r;
        d(i3) = h1r - wr * h2r + wi * h2i;
        d(i4) = -h1i + wr * h2i + wi * h2r;
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
    const double h1r = d(1);
    if (isign == 1) {
        d(1) = h1r + d(2);
        d(2) = h1r - d(2);
    } else {
        // Halving undoes the forward sum and difference: (a + b) + (a - b) is 2a.
        d(1) = c1 * (h1r + d(2));
        d(2) = c1 * (h1r - d(2));
        four1(data, n, -1);
    }
}

void powerSpectrum(double *spectrum, uint32_t n) {
    // The round trip through realft multiplies by n/2, which this factor cancels.
    const double s = 2.0 / static_cast<double>(n);
    spectrum[0] = spectrum[0] * spectrum[0] * s;
    spectrum[1] = spectrum[1] * spectrum[1] * s;
    for (size_t k = 1; k < n / 2; ++k) {
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        spectrum[2 * k] = (re * re + im * im) * s;
        spectrum[2 * k + 1] = 0.0;
    }
}

// For {1, 2} the spectrum is {3, -1}, its powers {9, 1}, and the inverse gives {5, 4}: 1 + 4 at
// lag 0, 2 + 2 at lag 1.
void autocorrel(const double *data, uint32_t n, double *ans) {
    std::copy_n(data, n, ans);
    realft(ans, n, 1);
    powerSpectrum(ans, n);
    realft(ans, n, -1);
}

bool crosscorrel(const double *data1, const double *data2, uint32_t n, double *ans) {
    const ZeroedArray<double> scratch = allocateZeroed<double>(n);
    if (!scratch) return false;
    double *second = scratch.get();
    std::copy_n(data1, n, ans);
    std::copy_n(data2, n, second);
    realft(ans, n, 1);
    realft(second, n, 1);
    const double h = static_cast<double>(n) / 2;  // n is a power of two
    for (size_t k = 1; k < n / 2; ++k) {
        // Multiplies by the conjugate of the second spectrum, which makes data1 the shifted
        // sequence; the copies are needed because ans is overwritten in place.
        const double a = ans[2 * k], b = ans[2 * k + 1], c = second[2 * k], dd = second[2 * k + 1];
        ans[2 * k] = (a * c + b * dd) / h;
        ans[2 * k + 1] = (b * c - a * dd) / h;
    }
    ans[0] = ans[0] * second[0] / h;
    ans[1] = ans[1] * second[1] / h;
    realft(ans, n, -1);
    return true;
}

}  // namespace orvane

using namespace orvane;

extern "C" void correl(const double *data, uint32_t n, double *ans) {
    const uint32_t length = correlationLength(n);
    // Rejected input is not reported; ans simply stays as it was.
    if (length == 0 || data == nullptr || ans == nullptr) return;
    autocorrel(data, length, ans);
}

extern "C" void correl_NR(const double *data1, const double *data2, uint32_t n, double *ans) {
    const uint32_t length = correlationLength(n);
    if (length == 0 || data1 == nullptr || data2 == nullptr || ans == nullptr) return;
    crosscorrel(data1, data2, length, ans);
}

// Circular correlations of real sequences through a packed real FFT: the
// complex radix-2 transform (bit reversal, then butterflies whose twiddle
// factors follow the trigonometric recurrence w <- w + w x (cos(theta) - 1,
// sin(theta))), and the real transform that untangles it into the packed
// spectrum: element 0 the value at frequency 0, element 1 the value at n/2,
// elements 2k and 2k + 1 the real and imaginary part at frequency k.
//
// Every result is defined by this arithmetic, operation by operation; the
// imaging paths that batch many pixels reproduce it exactly.
#pragma once

#include <cstdint>

namespace orvane {

// The working length of a correlation of n values: n when n is a power of
// two, else the largest power of two below n; 0 when n < 2 or n >= 2^31.
uint32_t correlationLength(uint32_t n);

// In place, n doubles (n / 2 complex points, n rounded down to even): sums
// with exp(+2 pi i j k / (n/2)) for isign 1, the conjugate for -1; no scaling.
void four1(double *data, uint32_t n, int32_t isign);

// n real values (a power of two, at least 2) into the packed spectrum for
// isign 1; any other isign inverts it, returning n/2 times the sequence.
void realft(double *data, uint32_t n, int32_t isign);

// ans[k] = sum over j of data[j] x data[(j + k) mod n], n a power of two >= 2.
void autocorrel(const double *data, uint32_t n, double *ans);

// ans[k] = sum over j of data1[(j + k) mod n] x data2[j]; false (nothing
// written) when the second spectrum cannot be allocated.
bool crosscorrel(const double *data1, const double *data2, uint32_t n, double *ans);

// The packed-spectrum steps of autocorrel between the two transforms: each
// frequency's power times 2 / n, imaginary parts 0.
void powerSpectrum(double *spectrum, uint32_t n);

}  // namespace orvane

#!/usr/bin/python3
"""The exported correlators checked against readers we did not write:
python3-multipletau for the multi-tau sums and curves, numpy's FFT for the
circular correlations. Usage: correlators_test.py LIBORVANE.so"""
import ctypes
import sys
import unittest

import multipletau
import numpy as np

LIBRARY = None


class CorrChannels(ctypes.Structure):
    _fields_ = [("levelCount", ctypes.c_int32),
                ("acc", ctypes.POINTER(ctypes.c_double)),
                ("ch", ctypes.POINTER(ctypes.POINTER(ctypes.c_double))),
                ("G", ctypes.POINTER(ctypes.c_double)),
                ("Zi", ctypes.POINTER(ctypes.c_double)),
                ("conti", ctypes.POINTER(ctypes.c_uint32))]


def load(path):
    lib = ctypes.CDLL(path)
    lib.ConstrCorrChannels.restype = ctypes.POINTER(CorrChannels)
    lib.ConstrCorrChannels.argtypes = [ctypes.c_int32]
    lib.DestrCorrChannels.argtypes = [ctypes.POINTER(CorrChannels)]
    lib.MultiTauCorr.argtypes = [ctypes.c_int32, ctypes.POINTER(CorrChannels)]
    lib.NormalizeG.argtypes = [ctypes.POINTER(CorrChannels), ctypes.POINTER(ctypes.c_double),
                               ctypes.c_uint32, ctypes.c_double, ctypes.c_double]
    doubles = np.ctypeslib.ndpointer(np.float64, flags="C_CONTIGUOUS")
    lib.correl.argtypes = [doubles, ctypes.c_uint32, doubles]
    lib.correl_NR.argtypes = [doubles, doubles, ctypes.c_uint32, doubles]
    return lib


def camera_trace(n, seed):
    """Counts of a blinking emitter: Poisson counts whose rate switches
    between two levels with a correlation time of 20 samples."""
    rng = np.random.default_rng(seed)
    state = np.cumsum(rng.random(n) < 0.025) % 2
    return rng.poisson(3.0 + 12.0 * state).astype(np.int32)


def multi_tau(trace, levels, norm=None):
    """Our sums (or curves and lag times, with norm) for one trace."""
    c = LIBRARY.ConstrCorrChannels(levels)
    try:
        for x in trace:
            LIBRARY.MultiTauCorr(int(x), c)
        channels = 8 * levels + 8
        tau = (ctypes.c_double * channels)()
        if norm is not None:
            LIBRARY.NormalizeG(c, tau, len(trace), norm, 1.0)
        return np.ctypeslib.as_array(c.contents.G, (channels,)).copy(), np.array(tau)
    finally:
        LIBRARY.DestrCorrChannels(c)


def level_of(row):
    """multipletau's row r >= 1 is our channel r - 1; its level."""
    return 0 if row <= 16 else (row - 17) // 8 + 1


class MultiTau(unittest.TestCase):
    def test_sums_equal_multipletau_exact_sums(self):
        # multipletau averages each pair of samples when it moves them to the
        # next level, our correlator adds them: at level k its products are
        # ours divided by 4^k. Lags 1..16, then 2^k x (9..16) in both.
        for n, levels in ((16384, 11), (5000, 9)):
            trace = camera_trace(n, n)
            ours, _ = multi_tau(trace, levels)
            theirs, _ = multipletau.autocorrelate(trace.astype(np.float64), m=16, normalize=False,
                                                  ret_sum=True, dtype=np.float64)
            rows = range(1, len(theirs))
            self.assertGreater(len(rows), 16 + 8 * (levels - 2))
            for r in rows:
                self.assertEqual(ours[r - 1], theirs[r, 1] * 4.0 ** level_of(r), f"n {n}, row {r}")

    def test_curves_equal_multipletau_curves_with_the_mean_put_back(self):
        # multipletau normalises the fluctuations around the mean (a curve
        # falling to 0); the camera's g(tau) correlates the counts themselves
        # (falling to 1). With c the trace at the lag's level (pairs averaged
        # k times), n its length, l the lag in its bins and mu the mean:
        #   ours = theirs + 1 + (mu (A + B) - 2 (n - l) mu^2) / (mu^2 (n - l)),
        #   A = sum of c[:n - l], B = sum of c[l:],
        # exactly when the trace length is a multiple of every bin width.
        n, levels = 8192, 10
        trace = camera_trace(n, 3)
        mu = trace.mean()
        ours, tau = multi_tau(trace, levels, norm=mu * mu)
        theirs = multipletau.autocorrelate(trace.astype(np.float64), m=16, normalize=True, dtype=np.float64)
        for r in range(1, len(theirs)):
            k = level_of(r)
            c = trace.astype(np.float64).reshape(-1, 2 ** k).mean(axis=1)
            lag = int(round(theirs[r, 0]))
            self.assertEqual(tau[r - 1], lag)
            l, m = lag // 2 ** k, len(c)
            expected = theirs[r, 1] + 1 + (mu * (c[:m - l].sum() + c[l:].sum()) - 2 * (m - l) * mu * mu) / (
                mu * mu * (m - l))
            self.assertAlmostEqual(ours[r - 1], expected, delta=1e-12 * abs(expected), msg=f"row {r}")
        # The blinking shows: correlated at short lags, close to 1 far out.
        self.assertGreater(ours[0], 1.2)
        self.assertLess(abs(ours[list(tau).index(256.0)] - 1), 0.1)


class Fft(unittest.TestCase):
    def test_circular_correlations_equal_numpy_fft(self):
        rng = np.random.default_rng(5)
        for n in (2, 8, 1024, 65536):
            a, b = rng.random(n) * 100, rng.random(n) * 100
            ours = np.empty(n)
            LIBRARY.correl(a, n, ours)
            theirs = np.fft.irfft(np.abs(np.fft.rfft(a)) ** 2, n)
            np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-12 * theirs[0])
            LIBRARY.correl_NR(a, b, n, ours)
            theirs = np.fft.irfft(np.fft.rfft(a) * np.conj(np.fft.rfft(b)), n)
            np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-12 * np.abs(theirs).max())


if __name__ == "__main__":
    LIBRARY = load(sys.argv.pop(1))
    unittest.main()

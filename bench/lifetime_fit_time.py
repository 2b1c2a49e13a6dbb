#!/usr/bin/python3
"""scipy's time for the maximum-likelihood lifetime map that
bench/lifetime_fit_bench times (2048 pixels x 64 gate positions 200 ps
apart, Poisson counts of 1000 exp(-t / tau) + 10 with tau from 1 to 4 ns
across the image), beside the library's time for the same fits in the same
run (orvane.flim.lifetime, one thread), interleaved, three rounds.

scipy: scipy.optimize.minimize (L-BFGS-B with the analytic gradient) of the
same Poisson likelihood, pixel by pixel, from the library's own kind of start
(the three-sum estimate), so neither side is slowed by a poor start, with
tolerances tight enough that both reach the same optimum (the largest
difference of the lifetimes is printed).

Usage: PYTHONPATH=build/python lifetime_fit_time.py [--pixels N] [--rounds N]
With fewer pixels scipy's time is scaled to 2048 pixels."""
import argparse
import time

import numpy as np
from scipy import optimize

import orvane.flim

PIXELS = 2048
STEPS = 64
STEP_PS = 200


def bench_stack(rng):
    t = np.arange(STEPS) * STEP_PS / 1000.0
    tau = 1.0 + 3.0 * np.arange(PIXELS) / (PIXELS - 1)
    return rng.poisson(1000 * np.exp(-t[:, None] / tau[None, :]) + 10).astype(np.float64), t


def three_sum_start(n, t):
    h = len(n) // 3
    s0, s1, s2 = n[:h].sum(), n[h:2 * h].sum(), n[2 * h:3 * h].sum()
    gap = t[2 * h] - t[0]
    ratio = (s1 - s2) / (s0 - s1) if s0 > s1 > s2 else 0.5
    tau = gap / 2 / -np.log(min(max(ratio, 1e-3), 0.999))
    return np.array([max(n[0], 1.0), tau, max(n[-1] * 0.5, 0.0)])


def scipy_fit(n, t):
    def negative_log_likelihood(x):
        a, tau, b = x
        e = np.exp(-t / tau)
        lam = a * e + b
        r = 1 - n / lam
        return np.sum(lam - n * np.log(lam)), np.array([np.sum(r * e), np.sum(r * a * e * t / tau ** 2), np.sum(r)])

    return optimize.minimize(negative_log_likelihood, three_sum_start(n, t), jac=True, method="L-BFGS-B",
                             bounds=[(1e-9, None), (1e-3, 1e3), (0, None)],
                             options={"ftol": 1e-13, "gtol": 1e-9, "maxiter": 20000}).x


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pixels", type=int, default=PIXELS, help="pixels scipy fits (scaled to 2048)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    counts, t = bench_stack(np.random.default_rng(2048))
    library_s, scipy_s = [], []
    for _ in range(args.rounds):
        start = time.perf_counter()
        maps = orvane.flim.lifetime(counts, STEP_PS, gate_width_percent=50, first_step=0, last_step=STEPS - 1,
                                    min_counts=0, threads=1)
        library_s.append(time.perf_counter() - start)
        start = time.perf_counter()
        taus = [scipy_fit(counts[:, p], t)[1] for p in range(args.pixels)]
        scipy_s.append((time.perf_counter() - start) * PIXELS / args.pixels)
    agreement = np.abs(np.array(taus) / maps.lifetime_ns.reshape(-1)[:args.pixels] - 1)
    library_ms, scipy_ms = 1e3 * min(library_s), 1e3 * min(scipy_s)
    print(f"library (orvane.flim.lifetime, 1 thread): {library_ms:.1f} ms for {PIXELS} pixels x {STEPS} positions")
    print(f"scipy.optimize.minimize: {scipy_ms:.0f} ms for {PIXELS} pixels ({args.pixels} fitted, scaled); "
          f"{scipy_ms / library_ms:.0f} x the library's time")
    print(f"lifetimes agree within {100 * agreement.max():.3f} % (largest relative difference)")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""python3-multipletau's time for the multi-tau curves of the data of
bench/correlation_bench (2048 pixels x 65536 frames of counts 0..199, count i
from a splitmix64 hash of i), for comparison with BM_MultiTauImaging.

Usage: multipletau_time.py [--pixels N] [--frames N]
With fewer pixels the time is scaled to 2048 pixels."""
import argparse
import time

import multipletau
import numpy

PIXELS = 2048


def benchmark_counts(count):
    i = numpy.arange(1, count + 1, dtype=numpy.uint64)
    with numpy.errstate(over="ignore"):
        z = i * numpy.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> numpy.uint64(30))) * numpy.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> numpy.uint64(27))) * numpy.uint64(0x94D049BB133111EB)
        z ^= z >> numpy.uint64(31)
    return ((z >> numpy.uint64(40)) % numpy.uint64(200)).astype(numpy.float64)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pixels", type=int, default=PIXELS)
    parser.add_argument("--frames", type=int, default=65536)
    args = parser.parse_args()
    frames = benchmark_counts(PIXELS * args.frames).reshape(args.frames, PIXELS)
    start = time.perf_counter()
    for p in range(args.pixels):
        # m = 16: lags 1..16, then 8 per level at doubling bin widths, as the camera's correlator.
        multipletau.autocorrelate(numpy.ascontiguousarray(frames[:, p]), m=16, normalize=True, dtype=numpy.float64)
    elapsed = time.perf_counter() - start
    scaled = elapsed * PIXELS / args.pixels
    print(f"python3-multipletau: {args.pixels} pixels x {args.frames} frames in {elapsed:.3f} s; "
          f"{scaled * 1e3:.0f} ms for {PIXELS} pixels")


if __name__ == "__main__":
    main()

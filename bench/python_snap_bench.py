#!/usr/bin/python3
"""Camera.snap() (the numpy copy included, first touch of its pages counted)
against the library's own snap (OrvaneSnapPrepare + OrvaneSnapAcquire through
ctypes, the data left in the library's buffer), alternating in one run on the
same camera and the same burst: 32768 16-bit frames of two counters of the
half array, the largest burst the camera delivers (128 MiB).

Reports each time and the ratio snap() / library snap (1.0 = the copy costs
nothing; the goal is at most 1.2). Usage:
    PYTHONPATH=<build>/python python_snap_bench.py [--rounds N] [--frames N]
--brief (CI) runs two small rounds and asserts nothing."""
import argparse
import statistics
import time

import orvane
from orvane import _library


def library_snap(camera):
    start = time.perf_counter()
    _library.call("OrvaneSnapPrepare", camera._handle)
    _library.call("OrvaneSnapAcquire", camera._handle)
    return time.perf_counter() - start


def package_snap(camera, copy):
    start = time.perf_counter()
    frames = camera.snap(copy=copy)
    elapsed = time.perf_counter() - start
    return elapsed, frames.nbytes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=32768)
    parser.add_argument("--brief", action="store_true", help="two rounds of 1024 frames (CI)")
    options = parser.parse_args()
    rounds, frames = (2, 1024) if options.brief else (options.rounds, options.frames)

    with orvane.Camera(virtual=True, scene="pattern") as camera:
        camera.configure(frames=frames, counters=2, summed=2, half_array=True)
        assert camera.is_16bit
        reference, copied, viewed = [], [], []
        size = 0
        for _ in range(rounds):
            reference.append(library_snap(camera))
            elapsed, size = package_snap(camera, copy=True)
            copied.append(elapsed)
            viewed.append(package_snap(camera, copy=False)[0])
    base = statistics.median(reference)
    print(f"snap of {frames} frames x 2 counters, 16-bit half array: {size / 2**20:.0f} MiB, {rounds} rounds")
    print(f"  library snap (Prepare + Acquire)  median {base * 1e3:9.1f} ms")
    print(f"  snap() copy                       median {statistics.median(copied) * 1e3:9.1f} ms"
          f"  ratio {statistics.median(copied) / base:.3f}")
    print(f"  snap(copy=False) view             median {statistics.median(viewed) * 1e3:9.1f} ms"
          f"  ratio {statistics.median(viewed) / base:.3f}")
    ratios = [c / r for c, r in zip(copied, reference)]
    print(f"  per-round ratios (copy): {' '.join(f'{r:.3f}' for r in ratios)}")


if __name__ == "__main__":
    main()

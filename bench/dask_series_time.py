#!/usr/bin/python3
"""orvane.analysis on a Dask LocalCluster of four worker processes against
one, on the same series of raw files in the page cache, interleaved, in the
same run: correlation by pixel block (one block per worker) and statistics
by file. Each call maps the files afresh in its workers, so the first touch
of every page is in the time.

The series: a continuous run of the virtual camera (photon scene, full
array, one counter or three, 16-bit) into FILES files of 1 GiB (the split size) plus
a short last one, written first into FOLDER (default: a temporary folder)
and read once, so the files are in the page cache. Printed: the CPU, its caches, the vector
path the library's kernels take, per call the wall time, the tasks' own
times, the scheduling overhead (wall time less the busiest worker's time in
its tasks) and the
bytes each task reads. The machine's load average is printed too: other
work on the cores slows four workers more than one.

Usage: PYTHONPATH=build/python dask_series_time.py [--files N] [--levels L]
       [--rounds N] [--folder DIR] [--brief]"""
import argparse
import ctypes
import os
import platform
import shutil
import statistics
import tempfile
import time

from distributed import Client, LocalCluster

import orvane
from orvane import _library, analysis

GOAL = 3.0  # four workers against one


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def caches():
    out = []
    base = "/sys/devices/system/cpu/cpu0/cache"
    for index in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        try:
            level = open(f"{base}/{index}/level").read().strip()
            kind = open(f"{base}/{index}/type").read().strip()
            size = open(f"{base}/{index}/size").read().strip()
        except OSError:
            continue
        out.append(f"L{level} {kind.lower()} {size}")
    return ", ".join(out) or "unknown"


def vector_path():
    # The library's kernels take the widest of these the processor has.
    flags = cpu_flags()
    if {"avx512f", "avx512bw"} <= flags:
        return "AVX-512 (the processor's widest; AVX2 and SSE2 paths are the same arithmetic)"
    if "avx2" in flags:
        return "AVX2"
    return "SSE2"


def make_series(folder, files, counters=1):
    """A run to files until `files` full files and a short one exist (frames
    the camera memory loses on the way do not matter here)."""
    base = os.path.join(folder, "bench")
    control = _library.virtual_camera_control()
    control.VirtualCamera_SetLinkBandwidth.argtypes = [ctypes.c_double]
    control.VirtualCamera_SetLinkBandwidth(0.0)
    target = files * orvane.series.SPLIT_BYTES + (16 << 20)
    full_memory = next(code for code, name in orvane.STATUS_NAMES.items() if name == "ERR_MEMORY_FULL")
    with orvane.Camera(virtual=True, scene="photons") as cam:
        cam.configure(flim=False, counters=counters, summed=2, integration_cycles=1000, advanced=True)
        library, handle = _library.lib(), cam._open_handle()
        _library.call("OrvaneContAcqToFileStart", handle, os.fsencode(base))
        moved, written = ctypes.c_double(), 0
        try:
            while written < target:
                status = library.OrvaneContAcqToFileGetMemory(handle, ctypes.byref(moved))
                if status not in (0, full_memory):
                    _library.check(status, "OrvaneContAcqToFileGetMemory")
                written += int(moved.value)
                if moved.value < (1 << 20):
                    time.sleep(0.002)
        finally:
            _library.call("OrvaneContAcqToFileStop", handle)
    return orvane.open_series(base + ".orv")


def into_page_cache(series):
    """Reads every file once: the run writes past the page cache where it can."""
    for file in series.files:
        with open(file.path, "rb", buffering=0) as f:
            while f.read(8 << 20):
                pass


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def describe(name, wall, result):
    tasks = result.tasks
    busy = {}
    for t in tasks:
        busy[t["worker"]] = busy.get(t["worker"], 0.0) + t["seconds"]
    longest = max(busy.values())  # the busiest worker's time in its tasks
    per_task = ", ".join(f"{t['bytes'] / 2**20:.0f}" for t in tasks)
    pages = ", ".join(f"{t['page_bytes'] / 2**20:.0f}" for t in tasks) if "page_bytes" in tasks[0] else None
    line = (f"  {name}: {wall:.3f} s wall, {len(tasks)} tasks, busiest worker {longest:.3f} s in tasks, overhead "
            f"{wall - longest:.3f} s; MiB read per task: {per_task}")
    if "read_seconds" in tasks[0]:
        reading = ", ".join(f"{t['read_seconds']:.3f}" for t in tasks)
        line += f"; s per task bringing in pages and copying: {reading}"
    return line + (f" (file pages touched, MiB: {pages})" if pages else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=4, help="full 1 GiB files of the series")
    parser.add_argument("--levels", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--counters", type=int, choices=(1, 3), default=1,
                        help="counters per frame: with 1 every page of a file holds every pixel's values, so each "
                             "worker brings in every page; with 3 a worker reads one counter's pages")
    parser.add_argument("--folder", help="where the series is written (removed afterwards)")
    parser.add_argument("--brief", action="store_true", help="one full file, one round")
    args = parser.parse_args()
    if args.brief:
        args.files, args.rounds = 1, 1
    folder = tempfile.mkdtemp(prefix="orvane-dask-bench-", dir=args.folder)
    print(f"cpu: {cpu_model()}, {os.cpu_count()} logical cores; caches: {caches()}")
    print(f"vector path: {vector_path()}")
    print(f"load average before: {os.getloadavg()[0]:.1f}")
    try:
        started = time.perf_counter()
        series = make_series(folder, args.files, args.counters)
        into_page_cache(series)
        print(f"series: {len(series.files)} files, {series.frames} frames of {series.frame_shape}, "
              f"{sum(f.size for f in series.files) / 2**30:.2f} GiB, written in {time.perf_counter() - started:.0f} s "
              f"(in the page cache)")
        kinds = {
            "correlation": lambda client: analysis.correlate(series, args.levels, 1, client=client, timeout=3600),
            "statistics": lambda client: analysis.mean_stdev(series, client=client, timeout=3600),
        }
        times = {(kind, n): [] for kind in kinds for n in (1, 4)}
        clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address="127.0.0.1:0",
                        worker_dashboard_address="127.0.0.1:0", silence_logs=50) for n in (1, 4)}
        clients = {n: Client(cluster) for n, cluster in clusters.items()}
        try:
            for round_ in range(args.rounds):
                print(f"round {round_ + 1}")
                for kind, call in kinds.items():
                    for n in (1, 4):  # interleaved
                        wall, result = timed(lambda: call(clients[n]))
                        times[(kind, n)].append(wall)
                        print(describe(f"{kind}, {n} worker{'s' if n > 1 else ''}", wall, result))
        finally:
            for client in clients.values():
                client.close()
            for cluster in clusters.values():
                cluster.close()
        print(f"load average after: {os.getloadavg()[0]:.1f}")
        for kind in kinds:
            one, four = statistics.median(times[(kind, 1)]), statistics.median(times[(kind, 4)])
            ratio = one / four
            verdict = "meets" if ratio >= GOAL else "MISSES"
            print(f"{kind}: one worker {one:.3f} s, four {four:.3f} s (medians): {ratio:.2f} x, {verdict} the "
                  f"goal of {GOAL:.0f} x")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

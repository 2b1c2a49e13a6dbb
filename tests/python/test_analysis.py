"""orvane.analysis over a series of several files: the same bits as one
streaming object fed every frame, on threads and on a Dask LocalCluster of
worker processes (loopback only), also when a worker dies; a file the
workers cannot read fails the call naming it and the worker."""
import os
import shutil
import signal
import threading
import time

import numpy as np
import psutil
import pytest
from distributed import Client, LocalCluster

import orvane
from orvane import analysis
from series_runs import run_to_files

TIMEOUT = 120  # s: no call may hang the test


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    """Three counters, 16-bit, several files with a gap after each but the last."""
    base = tmp_path_factory.mktemp("gapped") / "run"
    run_to_files(base, 24 << 20, counters=3, faults=3)
    opened = orvane.open_series(f"{base}.orv")
    assert len(opened.files) == 4 and len(opened.gaps) == 3
    return opened


def cluster(workers):
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address="127.0.0.1:0",
                        worker_dashboard_address="127.0.0.1:0", silence_logs=50)


@pytest.fixture(scope="module")
def client():
    with cluster(3) as local, Client(local, timeout=TIMEOUT) as connected:
        connected.wait_for_workers(3, timeout=TIMEOUT)
        yield connected
        workers = set(connected.run(os.getpid).values())
    assert wait_for_none_of(workers)


def wait_for_none_of(pids, seconds=10):
    """True once none of the processes `pids` is left."""
    deadline = time.monotonic() + seconds
    while True:
        left = [pid for pid in pids if psutil.pid_exists(pid) and psutil.Process(pid).status() != psutil.STATUS_ZOMBIE]
        if not left or time.monotonic() > deadline:
            return not left
        time.sleep(0.1)


def fed_whole(series, image=0, levels=0):
    """The reference: one object on one thread, every frame in time order."""
    with orvane.StreamAnalysis(pixels=2048, images=3, bits=16, image=image, levels=levels, statistics=not levels,
                               frame_seconds=series.frame_seconds) as whole:
        for number, (begin, end) in enumerate(series.stretches()):
            if number:
                whole.mark_gap()
            whole.feed(series[begin:end])
        if not levels:
            return [np.stack(v) for v in zip(*(whole.statistics(i + 1) for i in range(3)))]
        return whole.correlation(image)


def assert_same_bits(a, b):
    for x, y in zip(a, b):
        assert x.dtype == y.dtype and x.shape == y.shape
        assert np.array_equal(x.view(np.uint64), y.view(np.uint64))


@pytest.fixture(scope="module")
def reference(series):
    return {"statistics": fed_whole(series), "correlation": fed_whole(series, image=2, levels=6)}


def test_local_threads_give_the_objects_bits_for_any_thread_count(series, reference):
    for threads in (1, 4):
        stats = analysis.mean_stdev(series, threads=threads)
        assert_same_bits(stats[:2], reference["statistics"])
        corr = analysis.correlate(series, 6, 2, threads=threads)
        assert_same_bits(corr[:3], reference["correlation"])
    assert np.isfinite(reference["correlation"][1][..., :8]).all()


def test_numpy_over_open_series_equals_the_library_statistics(series, reference):
    mean, deviation = reference["statistics"]
    frames = series[:]
    sums = frames.sum(axis=0, dtype=np.uint64)
    # Integer sums below 2^53 are exact as doubles: the mean to the bit.
    assert_same_bits([sums.astype(np.float64) * (1.0 / series.frames)], [mean])
    np.testing.assert_allclose(deviation, frames.std(axis=0, ddof=1, dtype=np.float64), rtol=1e-12, atol=0)


def test_a_cluster_of_three_processes_gives_the_local_bits_for_any_block_size(series, reference, client):
    stats = analysis.mean_stdev(series, client=client, timeout=TIMEOUT)
    assert len(stats.tasks) == len(series.file_frames())  # a task per file
    assert_same_bits(stats[:2], reference["statistics"])
    for block_pixels in (None, 100, 2048):
        corr = analysis.correlate(series, 6, 2, client=client, block_pixels=block_pixels, timeout=TIMEOUT)
        assert_same_bits(corr[:3], reference["correlation"])
    # Each task copies its block's pixels of the image, frame after frame, and nothing else.
    assert [t["bytes"] for t in corr.tasks] == [series.frames * 2048 * 2]
    blocks = analysis.correlate(series, 6, 2, client=client, timeout=TIMEOUT).tasks
    assert len(blocks) == 3 and sum(t["bytes"] for t in blocks) == series.frames * 2048 * 2


def test_a_worker_killed_during_the_call_leaves_the_result_unchanged(series, reference):
    with cluster(3) as local, Client(local, timeout=TIMEOUT) as connected:
        connected.wait_for_workers(3, timeout=TIMEOUT)
        pids = connected.run(os.getpid)
        outcome = {}

        def run():
            try:
                outcome["result"] = analysis.correlate(series, 6, 2, client=connected, block_pixels=16,
                                                       timeout=TIMEOUT)
            except BaseException as error:  # noqa: BLE001 - handed to the test
                outcome["error"] = error

        caller = threading.Thread(target=run)
        caller.start()
        deadline = time.monotonic() + TIMEOUT
        busy = []
        while not busy and time.monotonic() < deadline:
            busy = [w for w, tasks in connected.processing().items() if tasks and w in pids]
            time.sleep(0.005)
        assert busy, "no task started"
        os.kill(pids[busy[0]], signal.SIGKILL)
        assert caller.is_alive()  # killed in the middle
        caller.join(TIMEOUT)
        assert not caller.is_alive() and "error" not in outcome, outcome.get("error")
        assert_same_bits(outcome["result"][:3], reference["correlation"])
        workers = set(pids.values()) | set(connected.run(os.getpid).values())
    assert wait_for_none_of(workers)


def test_a_file_the_workers_cannot_read_fails_the_call_naming_it_and_the_worker(series, client, tmp_path):
    for file in series.files:
        shutil.copy(file.path, tmp_path)
    copy = orvane.open_series(tmp_path / os.path.basename(series.path))
    missing = copy.files[1].path
    os.remove(missing)
    for call in (lambda: analysis.mean_stdev(copy, client=client, timeout=TIMEOUT),
                 lambda: analysis.correlate(copy, 6, 1, client=client, timeout=TIMEOUT)):
        started = time.monotonic()
        with pytest.raises(analysis.SeriesReadError) as raised:
            call()
        assert repr(missing) in str(raised.value) and "worker tcp://127.0.0.1:" in str(raised.value)
        assert time.monotonic() - started < TIMEOUT
    with pytest.raises(analysis.SeriesReadError, match=repr(missing)):
        analysis.mean_stdev(copy)  # on local threads too

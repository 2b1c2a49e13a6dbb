"""Per-pixel statistics and multi-tau correlation of a whole series, on
local threads or on a Dask cluster, with the library's streaming analysis
object doing the arithmetic.

Whatever runs them (threads, Dask workers on this machine or on others) and
however the work is split, the results are the same bits as one streaming
object fed every frame of the series in time order:

- On local threads, one object on that many threads takes every frame from
  the files' memory maps.
- On a cluster, mean_stdev runs a task per file: each feeds the frames that
  begin in its file to an object of its own and returns the object's exact
  integer sums, which add up exactly; the library turns the total into the
  mean and deviation as the object itself does.
- On a cluster, correlate splits the pixels into blocks (one per worker by
  default): each task streams its block through every file in time order,
  marking the series' gaps. A task reads only its block: for each frame it
  copies the block's pixels of the analysed image (they lie side by side in
  the file) out of the memory map, so a block of b pixels reads b x bytes
  per pixel per frame; the file system brings the pages they lie in.

Workers reach the files by the paths the client opened them with (a shared
folder). A task that cannot read a file fails with SeriesReadError, naming
the file and the worker, and the call raises it.
"""
from __future__ import annotations

import contextlib
import os
import socket
import time
from typing import Any, Callable, Iterator, NamedTuple, Optional

import numpy as np

from .camera import image_shape
from .series import PAGE_BYTES, Series, open_series
from .stream_analysis import StreamAnalysis, statistics_from_sums


FEED_BYTES = 64 << 20  # frames handed to the object per call
BLOCK_FRAMES = 4096    # frames of a pixel block gathered per feed
MAX_THREADS = 64       # the object's most


class SeriesReadError(OSError):
    """A task could not read a file of the series: the file and the worker in the message."""


def _worker() -> str:
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return f"pid {os.getpid()}"


def _where() -> str:
    try:
        from distributed import get_worker
        return f"worker {get_worker().address} ({socket.gethostname()}, pid {os.getpid()})"
    except (ImportError, ValueError):
        return f"{socket.gethostname()}, pid {os.getpid()}"


def _analysis(series: Series, **options: Any) -> StreamAnalysis:
    """A streaming object for the frames of `series`."""
    options.setdefault("frame_seconds", series.frame_seconds or 1.0)
    options.setdefault("images", series.images_per_frame)
    return StreamAnalysis(pixels=series.pixel_count, bits=series.bits_per_pixel, **options)


# ---- tasks (module functions: Dask sends them to its workers) ----------------

@contextlib.contextmanager
def _reading(what: str) -> Iterator[None]:
    """A failure to read `what` becomes a SeriesReadError naming it and this worker."""
    try:
        yield
    except SeriesReadError:
        raise
    except OSError as error:
        what = repr(error.filename) if error.filename else what
        raise SeriesReadError(error.errno, f"{_where()}: cannot read {what}: {error.strerror or error}") from error


def frame_sums(series: Series, first: int, stop: int) -> dict[str, Any]:
    """The exact sums of the values and squares of every pixel of every image
    over frames [first, stop): {"frames", "values", "squares"} (images x
    pixels, uint64), "bytes" read and "seconds" taken."""
    started = time.perf_counter()
    images, pixels = series.images_per_frame, series.pixel_count
    per_feed = max(1, FEED_BYTES // series.frame_bytes())
    values = np.zeros((images, pixels), np.uint64)
    squares = np.zeros((images, pixels), np.uint64)
    with _analysis(series, levels=0, statistics=True) as analysis:
        for at in range(first, stop, per_feed):
            upto = min(stop, at + per_feed)
            with _reading(_files_of(series, at, upto)):
                analysis.feed(series.frames_in(at, upto))
        for image in range(images):
            frames, image_values, image_squares = analysis.sums(image + 1)
            values[image], squares[image] = image_values.reshape(-1), image_squares.reshape(-1)
    return {"frames": frames, "values": values, "squares": squares, "bytes": (stop - first) * series.frame_bytes(),
            "seconds": time.perf_counter() - started, "worker": _worker()}


def _files_of(series: Series, first: int, stop: int) -> str:
    names = [f.path for f in series.files[series.file_of(first): series.file_of(max(first, stop - 1)) + 1]]
    return " and ".join(repr(n) for n in names)


def _in_time_order(series: Series, analysis: StreamAnalysis, per_batch: int,
                   feed: Callable[[int, int], None]) -> None:
    """Calls feed(at, upto) for batches of at most per_batch frames, every
    frame once in time order, marking the gaps on `analysis` as they come. A
    file that a batch cannot read becomes a SeriesReadError naming it."""
    for number, (begin, end) in enumerate(series.stretches()):
        if number:
            analysis.mark_gap()
        for at in range(begin, end, per_batch):
            upto = min(end, at + per_batch)
            with _reading(_files_of(series, at, upto)):
                feed(at, upto)


def block_correlation(series: Series, image: int, first_pixel: int, last_pixel: int, levels: int,
                      frame_seconds: float) -> dict[str, Any]:
    """The correlation of pixels [first_pixel, last_pixel) of image `image`
    (1-based) over the whole series in time order, copying only those pixels
    out of the memory maps: {"tau", "curves" (pixels x lags), "decay",
    "bytes" copied, "page_bytes" of the file pages touched, "seconds" taken,
    "read_seconds" of them spent copying (bringing in the pages)}."""
    started = time.perf_counter()
    # The object sees whole images; only the block's pixels are filled in and read.
    buffer = np.zeros((BLOCK_FRAMES, series.pixel_count), series.dtype)
    pages, reading = 0, 0.0
    with _analysis(series, images=1, image=1, levels=levels, statistics=False, frame_seconds=frame_seconds,
                   pixel_range=(first_pixel, last_pixel)) as analysis:
        def feed(at: int, upto: int) -> None:
            nonlocal pages, reading
            copying = time.perf_counter()
            pages += series.copy_block(at, upto, image - 1, first_pixel, last_pixel, buffer)
            reading += time.perf_counter() - copying
            analysis.feed(buffer[: upto - at])

        _in_time_order(series, analysis, BLOCK_FRAMES, feed)
        tau, curves, decay = analysis.correlation(1)
    return {"tau": tau, "curves": curves, "decay": decay,
            "bytes": series.frames * (last_pixel - first_pixel) * series.dtype.itemsize,
            "page_bytes": pages * PAGE_BYTES, "seconds": time.perf_counter() - started,
            "read_seconds": reading, "worker": _worker()}


def _whole_series(series: Series, threads: int, **options: Any) -> StreamAnalysis:
    """One object on `threads` threads fed every frame in time order, the
    gaps marked: the local path, and the reference of every split."""
    analysis = _analysis(series, threads=threads, **options)
    try:
        _in_time_order(series, analysis, max(1, FEED_BYTES // series.frame_bytes()),
                       lambda at, upto: analysis.feed(series.frames_in(at, upto)))
    except BaseException:
        analysis.close()
        raise
    return analysis


# ---- the calls --------------------------------------------------------------

class Correlation(NamedTuple):
    tau: np.ndarray     # lag times in s
    curves: np.ndarray  # g(tau) per pixel: image shape + (lags,)
    decay: np.ndarray   # per pixel the first lag time where g - 1 falls below (g(first) - 1) / e
    tasks: list         # per task: "bytes" read and "seconds" taken, with its pixels


class Statistics(NamedTuple):
    mean: np.ndarray       # images x image shape
    deviation: np.ndarray
    tasks: list            # per task: frames, "bytes" read and "seconds" taken


def _as_series(series: Any) -> Series:
    return series if isinstance(series, Series) else open_series(series)


def _run(client: Any, tasks: list[tuple], timeout: Optional[float]) -> list:
    """Runs (function, *arguments) tasks on a dask.distributed client; the
    first task that fails raises its error at once."""
    from distributed import wait

    futures = [client.submit(*task, pure=False) for task in tasks]
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        pending = set(futures)
        while pending:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            done = wait(pending, timeout=left, return_when="FIRST_COMPLETED")
            for future in done.done:
                if future.status == "error":
                    future.result()  # raises the task's error
            pending = set(done.not_done)
        return client.gather(futures)
    finally:
        client.cancel(futures)


def _local_threads(threads: Optional[int]) -> int:
    return max(1, min(MAX_THREADS, threads or os.cpu_count() or 1))


def _workers(client: Any) -> int:
    return max(1, len(client.scheduler_info().get("workers", {})))


def mean_stdev(series: Any, client: Any = None, *, threads: Optional[int] = None,
               timeout: Optional[float] = None) -> Statistics:
    """Per-pixel mean and sample deviation of every image over the whole
    series (a Series or its path): Statistics(mean, deviation, tasks), arrays
    of the series' frame shape (images, rows, 32), float64.

    Without a client one streaming object on `threads` threads (default: the
    cores) takes every frame; with a dask.distributed Client each file is a
    task returning exact sums. `timeout` (s) bounds the wait for the tasks.
    """
    series = _as_series(series)
    if series.frames == 0:
        raise ValueError(f"{series.path!r}: the series holds no whole frame")
    images, shape = series.images_per_frame, series.frame_shape
    if client is None:
        started = time.perf_counter()
        with _whole_series(series, _local_threads(threads), levels=0, statistics=True) as analysis:
            pairs = [analysis.statistics(image + 1) for image in range(images)]
        mean, deviation = (np.stack(values).reshape(shape) for values in zip(*pairs))
        tasks = [{"frames": (0, series.frames), "bytes": series.frames * series.frame_bytes(),
                  "seconds": time.perf_counter() - started}]
        return Statistics(mean, deviation, tasks)
    spans = [(first, stop) for _, first, stop in series.file_frames()]
    results = _run(client, [(frame_sums, series, a, b) for a, b in spans], timeout)
    frames = sum(r["frames"] for r in results)
    values = np.sum([r["values"] for r in results], axis=0, dtype=np.uint64)
    squares = np.sum([r["squares"] for r in results], axis=0, dtype=np.uint64)
    mean, deviation = statistics_from_sums(frames, values, squares)
    tasks = [{"frames": span, **{k: r[k] for k in ("bytes", "seconds", "worker")}} for span, r in zip(spans, results)]
    return Statistics(mean.reshape(shape), deviation.reshape(shape), tasks)


def correlate(series: Any, levels: int, counter: int = 1, client: Any = None, *, block_pixels: Optional[int] = None,
              threads: Optional[int] = None, frame_seconds: Optional[float] = None,
              timeout: Optional[float] = None) -> Correlation:
    """Multi-tau g(tau) of every pixel of image `counter` (1-based: the
    counter, or the FLIM step) over the whole series in time order, no pair
    of frames taken across a gap: Correlation(tau, curves (image shape +
    (lags,)), decay (image shape), tasks). levels: 1..32 (8 x levels + 8 lags).

    Without a client one streaming object on `threads` threads (default: the
    cores) takes every frame; with a dask.distributed Client the pixels go in
    blocks of `block_pixels` (default: one block per worker), a task each.
    frame_seconds: the lag times' unit (default: the header's frame time).
    `timeout` (s) bounds the wait for the tasks.
    """
    series = _as_series(series)
    if not 1 <= counter <= series.images_per_frame:
        raise ValueError(f"counter {counter} outside 1..{series.images_per_frame}")
    if series.frames == 0:
        raise ValueError(f"{series.path!r}: the series holds no whole frame")
    pixels, shape = series.pixel_count, image_shape(series.pixel_count)
    seconds = frame_seconds or series.frame_seconds or 1.0
    if client is None:
        started = time.perf_counter()
        with _whole_series(series, _local_threads(threads), image=counter, levels=levels, statistics=False,
                           frame_seconds=seconds) as analysis:
            tau, curves, decay = analysis.correlation(counter)
        tasks = [{"pixels": (0, pixels), "bytes": series.frames * series.frame_bytes(),
                  "seconds": time.perf_counter() - started}]
        return Correlation(tau, curves.reshape(shape + (len(tau),)), decay.reshape(shape), tasks)
    if block_pixels is None:
        block_pixels = -(-pixels // _workers(client))
    if block_pixels < 1:
        raise ValueError("block_pixels is at least 1")
    edges = list(range(0, pixels, block_pixels)) + [pixels]
    tasks = [(block_correlation, series, counter, a, b, levels, seconds) for a, b in zip(edges, edges[1:])]
    results = _run(client, tasks, timeout)
    curves = np.concatenate([r["curves"] for r in results])
    decay = np.concatenate([r["decay"] for r in results])
    report = [{"pixels": (t[3], t[4]), **{k: r[k] for k in ("bytes", "page_bytes", "seconds", "read_seconds", "worker")}}
              for t, r in zip(tasks, results)]
    return Correlation(results[0]["tau"], curves.reshape(shape + (curves.shape[1],)), decay.reshape(shape), report)

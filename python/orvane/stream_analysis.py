"""StreamAnalysis: the library's streaming analysis of a run far longer than
a snap (OrvaneStreamAnalysis*): per-pixel mean, sample deviation and
multi-tau g(tau) with a decay time, fed the run's frames as they come
(Camera.stream(), numpy arrays, raw bytes) and read at any time.

    with orvane.Camera(virtual=True) as cam, orvane.StreamAnalysis.for_camera(cam, levels=12) as analysis:
        for i, frames in enumerate(cam.stream()):
            analysis.feed(frames)
            if i == 1000:
                break
        tau, g, decay = analysis.correlation()    # (lags,), (64, 32, lags), (64, 32)
"""
from __future__ import annotations

import ctypes
from ctypes import POINTER, c_double, c_int32, c_uint32, c_uint64, c_void_p
from typing import Optional, Tuple

import numpy as np

from . import _library
from .camera import Camera, _ClosesOnExit, image_shape


class _Config(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("pixelsPerImage", c_uint32), ("imagesPerFrame", c_uint32),
                ("bitsPerPixel", c_uint32), ("image", c_uint32), ("frameSeconds", c_double), ("levels", c_int32),
                ("statistics", c_uint32), ("firstPixel", c_uint32), ("lastPixel", c_uint32),
                ("threads", c_uint32), ("binning", c_uint32)]


class _Info(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("pixels", c_uint32), ("images", c_uint32), ("lagCount", c_int32),
                ("frames", c_uint64), ("gaps", c_uint64), ("pendingBytes", c_uint64), ("stateBytes", c_uint64)]


_PROTOTYPES = {
    "OrvaneStreamAnalysisCreate": (c_int32, [POINTER(_Config), POINTER(c_void_p)]),
    "OrvaneStreamAnalysisDestroy": (None, [c_void_p]),
    "OrvaneStreamAnalysisFeed": (c_int32, [c_void_p, c_void_p, c_uint64]),
    "OrvaneStreamAnalysisMarkGap": (c_int32, [c_void_p, POINTER(c_uint64)]),
    "OrvaneStreamAnalysisFinish": (c_int32, [c_void_p, POINTER(c_uint64)]),
    "OrvaneStreamAnalysisInfo": (c_int32, [c_void_p, POINTER(_Info)]),
    "OrvaneStreamAnalysisStatistics": (c_int32, [c_void_p, c_uint32, c_void_p, c_void_p, c_uint32]),
    "OrvaneStreamAnalysisCorrelation": (c_int32, [c_void_p, c_uint32, c_void_p, c_int32, c_void_p, c_void_p,
                                                  c_uint32]),
}


def _lib() -> ctypes.CDLL:
    library = _library.lib()
    if not hasattr(library, "OrvaneStreamAnalysisCreate"):
        raise NotImplementedError("this liborvane has no streaming analysis (OrvaneStreamAnalysisCreate)")
    if getattr(library.OrvaneStreamAnalysisCreate, "argtypes", None) is None:
        _library._bind(library, _PROTOTYPES)  # noqa: SLF001 - the package's own loader
    return library


class StreamAnalysis(_ClosesOnExit):
    """Mean, deviation and multi-tau g(tau) of a run, fed piece by piece.

    pixels: pixels per image (2048, 1024 or a sub-array's 1..256); images:
    images per frame (the counters, or the FLIM steps); bits: 8 or 16;
    image: the image of each frame analysed (1-based), 0 for every one;
    frame_seconds: from one frame to the next (the lag times' unit); levels:
    multi-tau levels (1..32) or 0 for no correlation; statistics: mean and
    deviation on or off; pixel_range: (first, last) of the (binned) image's
    pixels, or None for all; threads: threads that compute, this one
    included; binning: 1, 2 or 3 (b x b sums of the full or half array).
    The results are those of the snap path on the same frames to the bit.
    """

    def __init__(self, *, pixels: int = 2048, images: int = 1, bits: int = 16, image: int = 0,
                 frame_seconds: float = 1.0, levels: int = 12, statistics: bool = True,
                 pixel_range: Optional[Tuple[int, int]] = None, threads: int = 1, binning: int = 1) -> None:
        library = _lib()
        first, last = pixel_range if pixel_range is not None else (0, 0)
        config = _Config(ctypes.sizeof(_Config), pixels, images, bits, image, frame_seconds, levels,
                         1 if statistics else 0, first, last, threads, binning)
        handle = c_void_p()
        detail = (f"pixels={pixels}, images={images}, bits={bits}, image={image}, levels={levels}, "
                  f"pixel_range={pixel_range}, threads={threads}, binning={binning}")
        _library.check(library.OrvaneStreamAnalysisCreate(ctypes.byref(config), ctypes.byref(handle)),
                       "OrvaneStreamAnalysisCreate", detail)
        self._handle: Optional[c_void_p] = handle
        self._bits = bits
        self._whole = pixel_range is None and binning == 1 and pixels >= 1024
        self._binned_shape = None
        if binning > 1 and pixel_range is None:
            self._binned_shape = (pixels // 32 // binning, 32 // binning)
        self._pixels_per_image = pixels

    @classmethod
    def for_camera(cls, camera: Camera, **options) -> "StreamAnalysis":
        """An analysis of the frames `camera` delivers with its current
        settings (as Camera.stream() yields them); options as for the class."""
        (images, *shape), dtype = camera._frame_layout()  # noqa: SLF001 - the camera's own layout
        _, frame_seconds = camera.frame_limits()
        options.setdefault("frame_seconds", frame_seconds)
        return cls(pixels=int(np.prod(shape)), images=images, bits=8 * dtype.itemsize, **options)

    # ---- feeding ------------------------------------------------------------

    def feed(self, data) -> None:
        """Analyses the bytes of `data`: a numpy array of the run's values
        (uint8 or uint16 for the bits, frames in acquisition order, any
        shape: Camera.stream()'s arrays) or any bytes-like object; a piece
        may end inside a frame."""
        if isinstance(data, np.ndarray):
            expected = np.uint8 if self._bits == 8 else np.uint16
            if data.dtype != expected:
                raise TypeError(f"values of {self._bits} bits are {np.dtype(expected).name}, not {data.dtype}")
            data = np.ascontiguousarray(data.astype(data.dtype.newbyteorder("<"), copy=False))
            pointer, size = data.ctypes.data, data.nbytes
        else:
            view = memoryview(data).cast("B")
            buffer = (ctypes.c_uint8 * len(view)).from_buffer_copy(view) if view.readonly else \
                (ctypes.c_uint8 * len(view)).from_buffer(view)
            pointer, size = ctypes.addressof(buffer), len(view)
        _library.check(_lib().OrvaneStreamAnalysisFeed(self._live(), c_void_p(pointer) if size else None, size),
                       "OrvaneStreamAnalysisFeed")

    def mark_gap(self) -> int:
        """Frames were lost here: no pair across is correlated. Returns the
        bytes of an incomplete frame before the gap that were discarded (the
        library logs a line when there are any)."""
        return self._ending("OrvaneStreamAnalysisMarkGap")

    def finish(self) -> int:
        """The end of a run: returns the bytes of an incomplete last frame,
        discarded (the library logs a line when there are any)."""
        return self._ending("OrvaneStreamAnalysisFinish")

    def _ending(self, function: str) -> int:
        dropped = c_uint64(0)
        status = getattr(_lib(), function)(self._live(), ctypes.byref(dropped))
        if status != _library.errors.ERR_PARTIAL_FRAME:
            _library.check(status, function)
        return dropped.value

    # ---- what it holds ------------------------------------------------------

    def _info(self) -> _Info:
        info = _Info()
        info.structBytes = ctypes.sizeof(_Info)
        _library.check(_lib().OrvaneStreamAnalysisInfo(self._live(), ctypes.byref(info)), "OrvaneStreamAnalysisInfo")
        return info

    @property
    def frames(self) -> int:
        """Whole frames analysed."""
        return self._info().frames

    @property
    def gaps(self) -> int:
        return self._info().gaps

    @property
    def pending_bytes(self) -> int:
        """Bytes of a frame not yet complete."""
        return self._info().pendingBytes

    @property
    def state_bytes(self) -> int:
        """The correlation state's size: it does not grow with the run."""
        return self._info().stateBytes

    # ---- results ------------------------------------------------------------

    def _shaped(self, values: np.ndarray) -> np.ndarray:
        """Per-pixel values as an image when the whole image is analysed."""
        if self._whole:
            return values.reshape(image_shape(self._pixels_per_image) + values.shape[1:])
        if self._binned_shape is not None:
            return values.reshape(self._binned_shape + values.shape[1:])
        return values

    def statistics(self, image: int = 1) -> Tuple[np.ndarray, np.ndarray]:
        """(mean, deviation) of every analysed pixel of `image` (1-based) so
        far, as an image when the whole (binned) image is analysed."""
        pixels = self._info().pixels
        mean, deviation = np.empty(pixels), np.empty(pixels)
        _library.check(_lib().OrvaneStreamAnalysisStatistics(self._live(), image, mean.ctypes.data,
                                                             deviation.ctypes.data, pixels),
                       "OrvaneStreamAnalysisStatistics", f"image={image}")
        return self._shaped(mean), self._shaped(deviation)

    def correlation(self, image: int = 1) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """(tau, g, decay) of `image` so far: the lag times in seconds, g(tau)
        of every pixel (NaN at lags no pair of frames reaches yet) and its
        decay time (first lag with g - 1 below (g(first lag) - 1) / e, NaN if
        none); pixels as an image when the whole (binned) image is analysed."""
        info = self._info()
        lags, pixels = info.lagCount, info.pixels
        tau, curves, decay = np.empty(lags), np.empty((pixels, lags)), np.empty(pixels)
        _library.check(_lib().OrvaneStreamAnalysisCorrelation(self._live(), image, tau.ctypes.data, lags,
                                                              curves.ctypes.data, decay.ctypes.data, pixels),
                       "OrvaneStreamAnalysisCorrelation", f"image={image}")
        return tau, self._shaped(curves), self._shaped(decay)

    # ---- lifetime -------------------------------------------------------------

    def _live(self) -> c_void_p:
        if self._handle is None:
            raise ValueError("the analysis is closed")
        return self._handle

    def close(self) -> None:
        """Ends the analysis's threads and frees it; results are gone."""
        if self._handle is not None:
            _lib().OrvaneStreamAnalysisDestroy(self._handle)
            self._handle = None

"""Fluorescence lifetimes of FLIM gate scans held as numpy arrays, through
liborvane's lifetime analysis (orvane.h, "Lifetime analysis").

    import orvane.flim
    maps = orvane.flim.lifetime(stack, step_ps=200, start_ps=0, gate_width_percent=50)
    maps.lifetime_ns            # (rows, columns) float64, NaN where not fitted
    calibration = orvane.flim.calibrate(reference, 200, 2.5, start_ps=-10000, gate_width_percent=50)
    g, s = orvane.flim.phasor(stack, 200, start_ps=-10000, gate_width_percent=50,
                              calibration=calibration)[:2]

`stack` is (steps, rows, columns) or (steps, pixels) counts, one image per
gate position; positions are start_ps + k x step_ps, or `positions_ps` as the
camera delivered them. A pixel's counts over the window are fitted with
A exp(-(s - s_first) / tau) + B by Poisson maximum likelihood; pixels with
fewer than min_counts counts are NaN with FEW_COUNTS in `flags`.
Camera.lifetime, Camera.phasor and Camera.calibrate_phasor do the same on
the last FLIM snap.
"""
from __future__ import annotations

import ctypes
import dataclasses
from ctypes import POINTER, c_double, c_uint8, c_uint32, c_uint64, c_void_p
from typing import Optional, Sequence, Tuple

import numpy as np

from . import _library

BIN_PS = 20.0  # one gate shift unit

FEW_COUNTS = 1    # ORVANE_LIFETIME_FEW_COUNTS: fewer counts than min_counts
NO_FIT = 2        # ORVANE_LIFETIME_NO_FIT: no decay, or no convergence
OUT_OF_RANGE = 4  # ORVANE_LIFETIME_OUT_OF_RANGE: outside the range the scan can tell
SATURATED = 8     # ORVANE_LIFETIME_SATURATED: an 8-bit count reached 255 in a frame of the snap: not analysed
AUTOMATIC = 0xFFFFFFFF


class _Stack(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("steps", c_uint32), ("rows", c_uint32), ("columns", c_uint32),
                ("counts", POINTER(c_double)), ("positions", POINTER(c_double)), ("gateWidthBins", c_double),
                ("saturated", POINTER(c_uint8))]


class _Options(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("firstStep", c_uint32), ("lastStep", c_uint32),
                ("background", c_uint32), ("minCounts", c_double), ("binning", c_uint32), ("threads", c_uint32)]


class _Maps(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("capacity", c_uint32)] + \
        [(name, POINTER(c_double)) for name in
         ("lifetimeNs", "lifetimeErrorNs", "amplitude", "background", "chiSquare", "rapidLifetimeNs")] + \
        [("flags", POINTER(c_uint32)), ("rows", c_uint32), ("columns", c_uint32),
         ("firstStep", c_uint32), ("lastStep", c_uint32)]


class _Calibration(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("modulation", c_double), ("phase", c_double),
                ("gateWidthBins", c_double)]


class _PhasorMaps(ctypes.Structure):
    _fields_ = [("structBytes", c_uint32), ("capacity", c_uint32), ("g", POINTER(c_double)),
                ("s", POINTER(c_double)), ("intensity", POINTER(c_double)), ("flags", POINTER(c_uint32)),
                ("rows", c_uint32), ("columns", c_uint32)]


_PROTOTYPES = {
    "OrvaneLifetimeDefaults": (ctypes.c_int32, [POINTER(_Options)]),
    "OrvaneLifetimeFit": (ctypes.c_int32, [POINTER(_Stack), POINTER(_Options), POINTER(_Maps)]),
    "OrvaneLifetimeRapid": (ctypes.c_int32, [POINTER(_Stack), POINTER(_Options), POINTER(_Maps)]),
    "OrvanePhasorCalibrate": (ctypes.c_int32, [POINTER(_Stack), c_double, c_void_p, POINTER(_Calibration)]),
    "OrvanePhasor": (ctypes.c_int32, [POINTER(_Stack), POINTER(_Options), POINTER(_Calibration),
                                      POINTER(_PhasorMaps)]),
    "OrvaneSnapLifetimeStack": (ctypes.c_int32, [c_void_p, POINTER(c_double), c_uint64, POINTER(c_double),
                                                 c_uint32, POINTER(_Stack)]),
    "OrvaneSnapLifetimeFit": (ctypes.c_int32, [c_void_p, POINTER(_Options), POINTER(_Maps)]),
    "OrvaneSnapLifetimeRapid": (ctypes.c_int32, [c_void_p, POINTER(_Options), POINTER(_Maps)]),
    "OrvaneSnapPhasorCalibrate": (ctypes.c_int32, [c_void_p, c_double, c_void_p, POINTER(_Calibration)]),
    "OrvaneSnapPhasor": (ctypes.c_int32, [c_void_p, POINTER(_Options), POINTER(_Calibration),
                                          POINTER(_PhasorMaps)]),
}
_bound = False


def _lib() -> ctypes.CDLL:
    global _bound
    library = _library.lib()
    if not _bound:
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        _bound = True
    return library


def _check(status: int, function: str) -> None:
    _library.check(status, function)


@dataclasses.dataclass
class LifetimeMaps:
    """Per-pixel results, each (rows, columns) of the (binned) image."""
    lifetime_ns: np.ndarray        # maximum likelihood, NaN where flagged
    lifetime_error_ns: np.ndarray  # its standard deviation (Fisher information)
    amplitude: np.ndarray          # decay counts at the window's first position
    background: np.ndarray         # counts per position (0 when not fitted)
    chi_square: np.ndarray         # reduced chi-square of the fit
    rapid_ns: np.ndarray           # the rapid two-sum estimate
    flags: np.ndarray              # uint32: FEW_COUNTS, NO_FIT, OUT_OF_RANGE, SATURATED bits
    window: Tuple[int, int]        # first and last position index the fits took


@dataclasses.dataclass(frozen=True)
class PhasorCalibration:
    """The factor every phasor is multiplied by, modulation x exp(i phase),
    measured on a reference of known lifetime for a gate width."""
    modulation: float = 1.0
    phase: float = 0.0
    gate_width_bins: float = 0.0  # 0: any width

    def _struct(self) -> _Calibration:
        return _Calibration(ctypes.sizeof(_Calibration), self.modulation, self.phase, self.gate_width_bins)


def _options(first_step: Optional[int], last_step: Optional[int], background: bool, min_counts: float,
             binning: int, threads: int) -> _Options:
    options = _Options()
    _check(_lib().OrvaneLifetimeDefaults(ctypes.byref(options)), "OrvaneLifetimeDefaults")
    options.firstStep = AUTOMATIC if first_step is None else int(first_step)
    options.lastStep = AUTOMATIC if last_step is None else int(last_step)
    options.background = 1 if background else 0
    options.minCounts = float(min_counts)
    options.binning = int(binning)
    options.threads = int(threads)
    return options


class _StackArgument:
    """A numpy stack and its positions as the library's stack; keeps the arrays alive."""

    def __init__(self, stack, step_ps: Optional[float], start_ps: float, gate_width_percent: float,
                 positions_ps: Optional[Sequence[float]], saturated=None) -> None:
        counts = np.asarray(stack, dtype=np.float64)
        if counts.ndim == 2:
            counts = counts[:, None, :]
        if counts.ndim != 3:
            raise ValueError(f"stack of shape {np.shape(stack)}: give (steps, rows, columns) or (steps, pixels)")
        self.counts = np.ascontiguousarray(counts)
        steps = self.counts.shape[0]
        if positions_ps is None:
            if step_ps is None:
                raise ValueError("give step_ps or positions_ps")
            positions_ps = float(start_ps) + float(step_ps) * np.arange(steps)
        self.positions = np.ascontiguousarray(np.asarray(positions_ps, dtype=np.float64) / BIN_PS)
        if self.positions.shape != (steps,):
            raise ValueError(f"{self.positions.size} positions for {steps} images")
        self.saturated = None
        if saturated is not None:
            self.saturated = np.ascontiguousarray(np.asarray(saturated, dtype=bool).astype(np.uint8))
            if self.saturated.size != self.counts.size:
                raise ValueError(f"saturated mask of {self.saturated.size} values for {self.counts.size} counts")
        self.struct = _Stack(ctypes.sizeof(_Stack), steps, self.counts.shape[1], self.counts.shape[2],
                             self.counts.ctypes.data_as(POINTER(c_double)),
                             self.positions.ctypes.data_as(POINTER(c_double)),
                             float(gate_width_percent) * 10.0,
                             None if self.saturated is None else self.saturated.ctypes.data_as(POINTER(c_uint8)))

    @property
    def pixels(self) -> int:
        return self.counts.shape[1] * self.counts.shape[2]


def _doubles(count: int) -> np.ndarray:
    return np.full(count, np.nan)


def _run_lifetime(function: str, arguments: tuple, pixels: int) -> LifetimeMaps:
    arrays = [_doubles(pixels) for _ in range(6)]
    flags = np.zeros(pixels, dtype=np.uint32)
    maps = _Maps(ctypes.sizeof(_Maps), pixels, *[a.ctypes.data_as(POINTER(c_double)) for a in arrays],
                 flags.ctypes.data_as(POINTER(c_uint32)), 0, 0, 0, 0)
    _check(getattr(_lib(), function)(*arguments, ctypes.byref(maps)), function)
    shape = (maps.rows, maps.columns)
    used = maps.rows * maps.columns
    out = [a[:used].reshape(shape) for a in arrays]
    return LifetimeMaps(*out, flags[:used].reshape(shape), (maps.firstStep, maps.lastStep))


def lifetime(stack, step_ps: Optional[float] = None, *, gate_width_percent: float, start_ps: float = 0.0,
             positions_ps: Optional[Sequence[float]] = None, first_step: Optional[int] = None,
             last_step: Optional[int] = None, background: bool = True, min_counts: float = 100,
             binning: int = 1, threads: int = 1, rapid_only: bool = False, saturated=None) -> LifetimeMaps:
    """Per-pixel lifetimes of `stack` (steps images of counts). The window
    runs from first_step to last_step (indices; None: from the first gate past
    the excitation pulse to the last that closes before the next one).
    rapid_only: only the rapid estimate (rapid_ns and flags; the rest NaN).
    binning 2 or 3 sums blocks of pixels first; threads > 1 splits the pixels.
    saturated: booleans shaped as the stack, true where a frame's count
    clipped at the counter's top (Camera.flim_stack(saturated=True) gives a
    snap's); pixels clipped in the window are NaN with SATURATED."""
    argument = _StackArgument(stack, step_ps, start_ps, gate_width_percent, positions_ps, saturated)
    options = _options(first_step, last_step, background, min_counts, binning, threads)
    function = "OrvaneLifetimeRapid" if rapid_only else "OrvaneLifetimeFit"
    return _run_lifetime(function, (ctypes.byref(argument.struct), ctypes.byref(options)), argument.pixels)


def _mask_bytes(mask, pixels: int) -> Optional[np.ndarray]:
    """`mask` as one byte per pixel, or None for all pixels."""
    if mask is None:
        return None
    mask_bytes = np.ascontiguousarray(np.asarray(mask, dtype=bool).reshape(-1).astype(np.uint8))
    if mask_bytes.size != pixels:
        raise ValueError(f"mask of {mask_bytes.size} pixels for images of {pixels}")
    return mask_bytes


def calibrate(reference, step_ps: Optional[float], lifetime_ns: float, *, gate_width_percent: float,
              start_ps: float = -10000.0, positions_ps: Optional[Sequence[float]] = None,
              mask=None) -> PhasorCalibration:
    """The phasor calibration from a reference scan of known lifetime: the
    summed counts of the pixels where `mask` is true (all pixels without one)."""
    argument = _StackArgument(reference, step_ps, start_ps, gate_width_percent, positions_ps)
    mask_bytes = _mask_bytes(mask, argument.pixels)
    result = _Calibration(ctypes.sizeof(_Calibration))
    _check(_lib().OrvanePhasorCalibrate(ctypes.byref(argument.struct), float(lifetime_ns),
                                        None if mask_bytes is None else mask_bytes.ctypes.data_as(c_void_p),
                                        ctypes.byref(result)), "OrvanePhasorCalibrate")
    return PhasorCalibration(result.modulation, result.phase, result.gateWidthBins)


def _run_phasor(function: str, arguments: tuple, calibration: Optional[PhasorCalibration], pixels: int):
    g, s, intensity = _doubles(pixels), _doubles(pixels), _doubles(pixels)
    flags = np.zeros(pixels, dtype=np.uint32)
    maps = _PhasorMaps(ctypes.sizeof(_PhasorMaps), pixels, g.ctypes.data_as(POINTER(c_double)),
                       s.ctypes.data_as(POINTER(c_double)), intensity.ctypes.data_as(POINTER(c_double)),
                       flags.ctypes.data_as(POINTER(c_uint32)), 0, 0)
    factor = None if calibration is None else ctypes.byref(calibration._struct())
    _check(getattr(_lib(), function)(*arguments, factor, ctypes.byref(maps)), function)
    shape = (maps.rows, maps.columns)
    used = maps.rows * maps.columns
    return tuple(a[:used].reshape(shape) for a in (g, s, intensity, flags))


def phasor(stack, step_ps: Optional[float] = None, *, gate_width_percent: float, start_ps: float = -10000.0,
           positions_ps: Optional[Sequence[float]] = None, calibration: Optional[PhasorCalibration] = None,
           min_counts: float = 100, binning: int = 1, threads: int = 1, saturated=None):
    """(g, s, intensity, flags), each (rows, columns), of a scan that covers
    the 20 ns period (steps x step_ps = 20000 ps, from -10000 ps), calibrated
    with `calibration` (None: as measured). orvane.OrvaneError with
    ERR_PERIOD_NOT_COVERED for a scan that does not cover it. saturated: as
    for lifetime, over the whole scan."""
    argument = _StackArgument(stack, step_ps, start_ps, gate_width_percent, positions_ps, saturated)
    options = _options(None, None, True, min_counts, binning, threads)
    return _run_phasor("OrvanePhasor", (ctypes.byref(argument.struct), ctypes.byref(options)), calibration,
                       argument.pixels)


def snap_lifetime(handle: c_void_p, pixels: int, **keywords) -> LifetimeMaps:
    """Camera.lifetime: the maps of the last FLIM snap of `handle`."""
    rapid_only = keywords.pop("rapid_only", False)
    options = _options(keywords.pop("first_step", None), keywords.pop("last_step", None),
                       keywords.pop("background", True), keywords.pop("min_counts", 100),
                       keywords.pop("binning", 1), keywords.pop("threads", 1))
    if keywords:
        raise TypeError(f"unknown options: {', '.join(sorted(keywords))}")
    function = "OrvaneSnapLifetimeRapid" if rapid_only else "OrvaneSnapLifetimeFit"
    return _run_lifetime(function, (handle, ctypes.byref(options)), pixels)


def snap_phasor(handle: c_void_p, pixels: int, calibration: Optional[PhasorCalibration], min_counts: float,
                binning: int, threads: int):
    options = _options(None, None, True, min_counts, binning, threads)
    return _run_phasor("OrvaneSnapPhasor", (handle, ctypes.byref(options)), calibration, pixels)


def snap_calibrate(handle: c_void_p, lifetime_ns: float, mask, pixels: int) -> PhasorCalibration:
    mask_bytes = _mask_bytes(mask, pixels)
    result = _Calibration(ctypes.sizeof(_Calibration))
    _check(_lib().OrvaneSnapPhasorCalibrate(handle, float(lifetime_ns),
                                            None if mask_bytes is None else mask_bytes.ctypes.data_as(c_void_p),
                                            ctypes.byref(result)), "OrvaneSnapPhasorCalibrate")
    return PhasorCalibration(result.modulation, result.phase, result.gateWidthBins)


def snap_stack(handle: c_void_p, steps: int, pixels: int, saturated: bool = False):
    """The last FLIM snap summed over its frames: (steps, rows, 32) counts,
    the delivered positions in ps and the gate width in percent, and with
    saturated=True where an 8-bit frame's count was 255, booleans as counts."""
    counts = np.zeros(steps * pixels)
    positions = np.zeros(steps)
    clipped = np.zeros(steps * pixels, dtype=np.uint8)
    stack = _Stack(ctypes.sizeof(_Stack))
    stack.saturated = clipped.ctypes.data_as(POINTER(c_uint8))
    _check(_lib().OrvaneSnapLifetimeStack(handle, counts.ctypes.data_as(POINTER(c_double)), counts.size,
                                          positions.ctypes.data_as(POINTER(c_double)), steps, ctypes.byref(stack)),
           "OrvaneSnapLifetimeStack")
    shape = (steps, stack.rows, stack.columns)
    result = (counts.reshape(shape), positions * BIN_PS, stack.gateWidthBins / 10.0)
    return result + (clipped.reshape(shape).astype(bool),) if saturated else result


__all__ = ["lifetime", "phasor", "calibrate", "LifetimeMaps", "PhasorCalibration", "FEW_COUNTS", "NO_FIT",
           "OUT_OF_RANGE", "SATURATED", "BIN_PS"]

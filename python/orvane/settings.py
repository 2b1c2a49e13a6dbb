"""The settings `Camera.configure` takes: the frame parameters it keeps, and
the gate, FLIM and multi-gate descriptions."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Union

import numpy as np

GATE_MODES: dict[str, int] = {"off": 0, "fine": 1, "coarse": 2}


@dataclass(frozen=True)
class DualGate:
    """Gates 1 and 2 as two fine windows (two counters are read): the first
    opens at `start_bins` (gate shift, bins of 20 ps) for `width1_percent`, the
    second `gap_bins` (at least 100) after the first ends, for
    `width2_percent`."""
    start_bins: int
    width1_percent: int
    width2_percent: int
    gap_bins: int


@dataclass(frozen=True)
class TripleGate:
    """Three consecutive fine windows (three counters are read), separated by
    `gap1_bins` and `gap2_bins` (each at least 100). The middle window is
    counter 3, the last counter 2."""
    start_bins: int
    width1_percent: int
    width2_percent: int
    width3_percent: int
    gap1_bins: int
    gap2_bins: int


BIN_PS = 20  # one gate shift unit in ps
DEFAULT_FLIM_WIDTH_PERCENT = 10  # the gate width of `orvane snap --flim` without a WIDTH


@dataclass(frozen=True)
class Flim:
    """FLIM gate scanning: gate 1 steps through `steps` positions (1..1000)
    `step_ps` apart (20..20000 ps), the first at `start_ps` (-20000..10000
    ps), both multiples of the 20 ps shift unit and the scan inside the
    gate period (steps x step_ps + start_ps <= 10000); each position is
    `width_percent` (0..100) of the 20 ns gate period wide, 10 % by default
    as with `orvane snap --flim`. A frame then holds one image per position
    and one counter."""
    steps: int
    step_ps: int
    start_ps: int = 0
    width_percent: int = DEFAULT_FLIM_WIDTH_PERCENT

    def __post_init__(self) -> None:
        for name in ("steps", "step_ps", "start_ps", "width_percent"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
                raise TypeError(f"Flim {name}: a whole number, not {type(value).__name__}")
        for name in ("step_ps", "start_ps"):
            if getattr(self, name) % BIN_PS:
                raise ValueError(f"Flim {name}: a multiple of {BIN_PS} ps, not {getattr(self, name)}")

    @property
    def step_bins(self) -> int:
        """The step in shift units of 20 ps, as the library takes it."""
        return int(self.step_ps) // BIN_PS

    @property
    def start_bins(self) -> int:
        """The first position in shift units of 20 ps."""
        return int(self.start_ps) // BIN_PS


@dataclass
class FrameParameters:
    """The frame parameters as last stored (the library has no getter)."""
    integration_cycles: int = 1040
    frames: int = 10
    summed: int = 1
    counters: int = 1
    half_array: bool = False
    sub_array: int = 0  # pixels of a sub-array, 0 for the full or half array
    signed_data: bool = False
    advanced_flag: bool = False

    def pixels(self) -> int:
        if self.sub_array:
            return self.sub_array
        return 1024 if self.half_array else 2048


@dataclass(frozen=True)
class Settings:
    """What the camera delivers with the settings it holds
    (Camera.settings, and what Camera.configure returns): the values the
    camera's calibration moved a request to, beside the request.
    str() gives the lines `orvane snap` prints."""
    advanced: bool
    frames: int                   # per snap
    summed: int                   # frames summed into one
    images_per_frame: int         # counters, or FLIM gate positions
    pixels: int                   # per image
    bits_per_pixel: int           # 8 or 16, as the settings make the camera deliver
    integration_cycles: int       # of 10 ns per frame: the asked one in advanced mode, else the standard one
    frame_seconds: float          # summed frames x integration time
    max_frames: int               # the most frames a snap may hold now
    gate_width_percent: float     # gate 1's delivered width (in fine mode; the scan's with FLIM), of the 20 ns period
    gate_width_asked_percent: int
    gate_shift_bins: int          # gate 1's delivered shift, bins of 20 ps
    gate_shift_asked_bins: int
    dead_time_ns: Optional[int]   # delivered; None: never set (the camera's default hold-off)
    dead_time_asked_ns: Optional[int]
    flim: Optional[Flim]          # the scan asked, None with FLIM off (Camera.flim_stack: the delivered positions)
    flim_frame_cycles: int        # one FLIM frame in cycles of 10 ns, 0 without FLIM

    @property
    def integration_us(self) -> float:
        return self.integration_cycles / 100.0

    @property
    def gate_width_ns(self) -> float:
        return self.gate_width_percent * 0.2

    @property
    def gate_shift_ns(self) -> float:
        return self.gate_shift_bins * BIN_PS / 1000.0

    def __str__(self) -> str:
        kind = "FLIM step" if self.flim else "counter"
        lines = [f"Gate 1:       {self.gate_width_percent:.1f} % of the gate period ({self.gate_width_ns:.2f} ns)"
                 + ("" if self.flim else f" from {self.gate_shift_ns:.2f} ns")]
        if self.flim:
            f = self.flim
            lines.append(f"FLIM:         {f.steps} gate positions {f.step_ps} ps apart from {f.start_ps} ps, "
                         f"gate {f.width_percent} %, frame {self.flim_frame_cycles / 100.0:.2f} us")
        if self.dead_time_ns is not None:
            lines.append(f"Dead time:    {self.dead_time_ns} ns (asked {self.dead_time_asked_ns} ns)")
        lines.append(f"Snap: {self.frames} frames of {self.images_per_frame} {kind}"
                     f"{'' if self.images_per_frame == 1 else 's'}, {self.pixels} pixels per image, "
                     f"{self.bits_per_pixel} bit, integration {self.integration_cycles} cycles "
                     f"({self.integration_us:.2f} us), {self.summed} summed")
        return "\n".join(lines)


def gate_mode_code(mode: Union[str, int]) -> int:
    """The library's code of a gate mode given as "off", "fine", "coarse" or 0..2."""
    if isinstance(mode, str):
        try:
            return GATE_MODES[mode]
        except KeyError:
            raise ValueError(f"gate mode {mode!r}: use 'off', 'fine' or 'coarse'") from None
    return int(mode)

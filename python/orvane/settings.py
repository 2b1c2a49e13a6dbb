"""The settings `Camera.configure` takes: the frame parameters it keeps, and
the gate, FLIM and multi-gate descriptions."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Union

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


@dataclass(frozen=True)
class Flim:
    """FLIM gate scanning: gate 1 steps through `steps` positions (1..1000)
    `step_bins` apart (1..1000), the first at `start_bins` (-1000..500), each
    `width_percent` wide (0..100); a frame then holds one image per position
    and one counter."""
    steps: int
    step_bins: int
    start_bins: int = 0
    width_percent: int = 100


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


def gate_mode_code(mode: Union[str, int]) -> int:
    """The library's code of a gate mode given as "off", "fine", "coarse" or 0..2."""
    if isinstance(mode, str):
        try:
            return GATE_MODES[mode]
        except KeyError:
            raise ValueError(f"gate mode {mode!r}: use 'off', 'fine' or 'coarse'") from None
    return int(mode)

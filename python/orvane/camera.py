"""The camera: open, configure, snap, live, statistics, files, correlation."""
from __future__ import annotations

import ctypes
import dataclasses
import errno
import os
import signal
import threading
import time
from ctypes import byref, c_char, c_double, c_uint16, c_uint32, c_void_p
from pathlib import Path
from typing import Mapping, Optional, Tuple, Union

import numpy as np

from . import _library, errors, flim
from .ome_tiff import write_ome_tiff
from ._library import call, check, lib
from .settings import DualGate, Flim, FrameParameters, Settings, TripleGate, gate_mode_code

PathLike = Union[str, "os.PathLike[str]"]

_FORMATS = {"raw": 0, "ome-tiff": 2}
_COLUMNS = 32


def _format_code(format: str) -> int:
    try:
        return _FORMATS[format]
    except KeyError:
        raise ValueError(f"format {format!r}: use 'ome-tiff' or 'raw'") from None


def _path_text(path: object, argument: str) -> str:
    """A file name given to the package, checked before anything is written:
    a str or an os.PathLike of one, not empty, without NUL bytes (the
    library would end the name there and write another file)."""
    if isinstance(path, (bytes, bytearray)) or not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"{argument}: a str or os.PathLike file name, not {type(path).__name__}")
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"{argument}: a str or os.PathLike file name, not {type(text).__name__}")
    if not text:
        raise ValueError(f"{argument}: an empty file name")
    if "\0" in text:
        raise ValueError(f"{argument}: {text!r} holds a NUL character")
    return text


def _open_failure_detail(status: int, serial: str, virtual: bool) -> str:
    """What a failed open tells the user to do next."""
    asked = f"serial {serial!r}: " if serial else ""
    if virtual:
        if status == errors.ERR_USB_NOT_RECOGNIZED:
            return asked + "the virtual camera offers no free board of that serial (is another Camera open on it?)"
        return asked.rstrip(": ")
    if status == errors.ERR_USB_NOT_RECOGNIZED:
        return (asked + "no camera was found: check that it is connected and powered (and the serial); "
                "Camera(virtual=True) opens the virtual camera")
    if status == errors.ERR_DLL_MISSING:
        return (asked + "no FrontPanel library (libokFrontPanel.so) could be loaded; "
                "Camera(virtual=True) opens the virtual camera")
    return asked.rstrip(": ")


def image_shape(pixels: int) -> Tuple[int, ...]:
    """(rows, 32) for an image of whole rows (64 x 32, the half array's 32 x
    32, whole-row sub-arrays); (pixels,) for a sub-array that ends inside a row."""
    return (pixels // _COLUMNS, _COLUMNS) if pixels % _COLUMNS == 0 else (pixels,)


def list_cameras(virtual: bool = False) -> list[str]:
    """The board serials of the attached FrontPanel boards, in bus order,
    without opening any. virtual=True lists the virtual camera's boards."""
    if virtual:
        _library.choose_virtual(None, 1)
    else:
        _library.choose_front_panel("")
    count = ctypes.c_int32()
    call("OrvaneListCameras", None, 0, byref(count))
    if count.value == 0:
        return []
    slot = 20  # ORVANE_SERIAL_BYTES
    buffer = ctypes.create_string_buffer(slot * count.value)
    call("OrvaneListCameras", buffer, count.value, byref(count))
    raw = buffer.raw
    return [raw[i * slot:(i + 1) * slot].split(b"\0", 1)[0].decode("ascii", "replace")
            for i in range(min(count.value, len(raw) // slot))]


def multi_tau_lags_reached(channels: int, frames: int) -> np.ndarray:
    """Which of the multi-tau layout's `channels` lags (level 0: lags 1..16;
    level k >= 1: bins of w = 2^k frames at lags w x (9..16)) some pair of
    whole bins of a trace of `frames` frames reaches, by the library's own
    rule (OrvaneMultiTauLagsReached); the library writes g = 0 at the
    others. Lags past the library's 32 levels are reached by no run."""
    export = _lags_reached_export()
    levels = min(max(1, -(-(channels - 8) // 8)), 32)  # the smallest layout of 8 x levels + 8 lags that holds them
    reached = np.zeros(max(channels, 8 * levels + 8), np.uint8)
    check(export(levels, frames, reached.ctypes.data_as(c_void_p), reached.size), "OrvaneMultiTauLagsReached",
          f"channels={channels}, frames={frames}")
    return reached[:channels].astype(bool)


def _lags_reached_export():
    library = lib()
    if not hasattr(library, "OrvaneMultiTauLagsReached"):
        raise NotImplementedError("this liborvane does not say which lags a run reaches (OrvaneMultiTauLagsReached)")
    export = library.OrvaneMultiTauLagsReached
    if export.argtypes is None:
        _library._bind(library, {"OrvaneMultiTauLagsReached":  # noqa: SLF001 - the package's own loader
                                 (ctypes.c_int32, [ctypes.c_int32, ctypes.c_uint64, c_void_p, ctypes.c_int32])})
    return export


def _refuse_existing(paths, overwrite: bool) -> None:
    """Raises FileExistsError for the first of `paths` that exists (a
    symlink too), unless overwrite."""
    if overwrite:
        return
    for path in paths:
        if os.path.lexists(path):
            raise FileExistsError(errno.EEXIST, f"{os.fspath(path)} exists: pass overwrite=True to replace it",
                                  os.fspath(path))


class _ClosesOnExit:
    """close() at the end of a with block and when the object is dropped."""

    def __enter__(self):
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - the interpreter may be ending
            pass


class Camera(_ClosesOnExit):
    """One open camera (or the virtual camera).

    Use it as a context manager; close() powers the sensor down and may be
    called any number of times::

        with orvane.Camera(virtual=True) as cam:
            cam.configure(frames=100, counters=2)
            frames = cam.snap()                  # (100, 2, 64, 32) uint8
            cam.save("run1")                     # run1.ome.tiff, run12.ome.tiff
            mean = cam.mean(counter=1)           # (64, 32) float64

    Arguments:
        serial: board serial to open; "" opens the first camera found.
        advanced: advanced mode, in which configure(integration_cycles=...)
            sets the integration time (refused without it).
        virtual: open the virtual camera this package was installed (or
            built) with instead of a board behind libokFrontPanel.so.
        scene: the virtual camera's scene, "pattern", "photons" or "lifetimes" (virtual only;
            None keeps the one it has).
        seed: the scene's seed.

    Arrays: a snap is (frames, counters, 64, 32) (32 rows for the half array),
    uint8 or uint16 as the camera delivers; a FLIM snap, like a FLIM stream
    chunk, (frames, steps, 64, 32); a sub-array that ends inside a row has (pixels,) in place of (rows, 32).
    Rows run from the top of the image, 32 pixels each.

    Errors raise orvane.OrvaneError (CameraNotFound, InvalidOperation,
    OutOfRange for the common codes), TypeError for an argument of the wrong
    type and FileExistsError for an existing file (overwrite=True replaces
    it). Camera.settings reads back what the camera delivers. The library's own lines go to the
    logging logger "orvane". One camera may be used from several threads;
    its calls are then served one at a time.
    """

    def __init__(self, serial: str = "", advanced: bool = False, virtual: bool = False,
                 scene: Optional[str] = None, seed: int = 1) -> None:
        self._handle: Optional[c_void_p] = None
        self._lock = threading.RLock()
        if scene is not None and not virtual:
            raise ValueError("scene chooses what the virtual camera sees: it needs virtual=True")
        if virtual:
            _library.choose_virtual(scene, seed)
        else:
            _library.choose_front_panel("")
        handle = c_void_p()
        status = lib().OrvaneConstr(byref(handle), 1 if advanced else 0, serial.encode())
        self.too_much_light = status == errors.ERR_TOO_MUCH_LIGHT and bool(handle.value)
        if status != 0 and not self.too_much_light:
            check(status, "OrvaneConstr", _open_failure_detail(status, serial, virtual))
        self._handle = handle
        self._advanced = bool(advanced)
        self._frame = FrameParameters()
        self._flim_steps = 0
        self._flim: Optional[Flim] = None
        self._flim_frame_cycles = 0
        self._gate_values = (0, 100)  # gate 1's shift and width as last asked
        self._dead_time_asked: Optional[int] = None
        self._snap_frame_seconds: Optional[float] = None
        self.virtual = bool(virtual)
        _library.open_cameras.add(self)
        if self.too_much_light:
            _library.logger.warning("the camera's over-illumination protection is on: cover the sensor, "
                                    "then call reset_protection()")

    # ---- lifecycle -------------------------------------------------------

    def close(self) -> None:
        """Stops any run, switches FLIM and the trigger output off, powers the
        sensor down and releases the camera. Calling it again does nothing."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None and handle.value:
                lib().OrvaneDestr(handle)
                _library.open_cameras.discard(self)

    @property
    def closed(self) -> bool:
        """True once close() ran."""
        return self._handle is None

    def __repr__(self) -> str:
        if self.closed:
            return "<orvane.Camera closed>"
        return f"<orvane.Camera {self.serial}{' (virtual)' if self.virtual else ''}>"

    def _open_handle(self) -> c_void_p:
        if self._handle is None:
            raise errors.InvalidOperation(errors.ERR_INVALID_OPERATION, "Camera", "the camera is closed")
        return self._handle

    def _call(self, function: str, *arguments: object, detail: str = "") -> None:
        call(function, self._open_handle(), *arguments, detail=detail)

    def _call_waiting(self, function: str, *arguments: object) -> int:
        """A call that waits for the camera (a snap's burst, a stop that waits
        a frame time), returning its status. Ctrl-C during it asks the camera
        to stop (OrvaneRequestStop: the call then returns within a fraction
        of a second, the camera stopped) instead of waiting it out, and
        raises KeyboardInterrupt once the call has returned.

        The call runs on a worker thread while this one waits, with its own
        SIGINT handler that only asks the stop: no KeyboardInterrupt can
        leave this method while the call still uses the handle. Off the main
        thread, or under a SIGINT handler of the application's own, the call
        is made directly."""
        handle = self._open_handle()
        export = getattr(lib(), function)
        if (threading.current_thread() is not threading.main_thread()
                or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
            return export(handle, *arguments)
        outcome: list = []
        asked = threading.Event()

        def ask_stop(_signal: int, _frame: object) -> None:
            asked.set()
            lib().OrvaneRequestStop(handle)

        def run() -> None:
            try:
                outcome.append(export(handle, *arguments))
            except BaseException as failure:  # noqa: BLE001 - handed to the waiting thread
                outcome.append(failure)

        worker = threading.Thread(target=run, name=f"orvane {function}", daemon=True)
        previous = signal.signal(signal.SIGINT, ask_stop)
        try:
            worker.start()
            while worker.is_alive():
                worker.join(0.05)  # wakes to run the handler whichever thread the signal reached
        finally:
            signal.signal(signal.SIGINT, previous)
        if asked.is_set():
            raise KeyboardInterrupt
        if isinstance(outcome[0], BaseException):
            raise outcome[0]
        return outcome[0]

    # ---- identity and status ---------------------------------------------

    def _serial_and_id(self) -> Tuple[str, str]:
        with self._lock:
            serial = ctypes.create_string_buffer(64)
            device_id = ctypes.create_string_buffer(64)
            self._call("OrvaneGetSerial", serial, device_id)
            return serial.value.decode("ascii", "replace"), device_id.value.decode("ascii", "replace")

    def _versions(self) -> Tuple[float, float, str]:
        with self._lock:
            firmware, library, revision = c_double(), c_double(), c_char()
            self._call("OrvaneGetVersion", byref(firmware), byref(library), byref(revision))
            return firmware.value, library.value, revision.value.decode("ascii", "replace")

    @property
    def serial(self) -> str:
        """The board serial, for example "VC00000001"."""
        return self._serial_and_id()[0]

    @property
    def device_id(self) -> str:
        """The FrontPanel device ID, for example "$OR1-64X32"."""
        return self._serial_and_id()[1]

    @property
    def firmware_version(self) -> str:
        """The firmware version with its revision letter, for example "1.05A"."""
        firmware, _, revision = self._versions()
        return f"{firmware:.2f}{revision}"

    @property
    def library_version(self) -> str:
        """The library's version, for example "1.01" (orvane.__version__)."""
        return f"{self._versions()[1]:.2f}"

    @property
    def is_16bit(self) -> bool:
        """True when the camera delivers 16-bit pixels with the settings it
        has now (summing, dead-time correction or background subtraction)."""
        with self._lock:
            value = c_uint16()
            self._call("OrvaneIs16Bit", byref(value))
            return value.value == 1

    @property
    def triggered(self) -> bool:
        """True when the camera reports that it was triggered."""
        with self._lock:
            value = c_uint16()
            self._call("OrvaneIsTriggered", byref(value))
            return value.value == 1

    def frame_limits(self) -> Tuple[int, float]:
        """(most frames a snap with the current settings may hold, one frame
        time in seconds)."""
        with self._lock:
            frames, seconds = c_uint32(), c_double()
            self._call("OrvaneGetFrameLimits", byref(frames), byref(seconds))
            return frames.value, seconds.value

    @property
    def flim_frame_cycles(self) -> int:
        """The length of one FLIM frame in cycles of 10 ns, as the last FLIM
        configuration computed it (0 before any)."""
        return self._flim_frame_cycles

    def reset_protection(self) -> None:
        """Clears the over-illumination protection (after covering the sensor)."""
        with self._lock:
            self._call("OrvaneResetOverilluminationProtection")
            self.too_much_light = False

    # ---- settings ----------------------------------------------------------

    def configure(self, *,
                  integration_cycles: Optional[int] = None,
                  frames: Optional[int] = None,
                  summed: Optional[int] = None,
                  counters: Optional[int] = None,
                  half_array: Optional[bool] = None,
                  sub_array: Optional[int] = None,
                  signed_data: Optional[bool] = None,
                  advanced_flag: Optional[bool] = None,
                  advanced: Optional[bool] = None,
                  gate_shift_bins: Optional[int] = None,
                  gate_width_percent: Optional[int] = None,
                  gate_modes: Optional[Mapping[int, Union[str, int]]] = None,
                  coarse_gate_cycles: Optional[Mapping[int, Tuple[int, int]]] = None,
                  dual_gate: Union[DualGate, bool, None] = None,
                  triple_gate: Union[TripleGate, bool, None] = None,
                  flim: Union[Flim, bool, None] = None,
                  dead_time_ns: Optional[int] = None,
                  dead_time_correction: Optional[bool] = None,
                  background: Optional[np.ndarray] = None,
                  background_subtraction: Optional[bool] = None,
                  trigger_out: Optional[int] = None,
                  sync_in_frames: Union[int, bool, None] = None) -> Settings:
        """Stores the settings given and loads them all into the camera; an
        argument left None keeps its setting.

        Frames:
            integration_cycles: integration time in cycles of 10 ns; needs
                advanced mode (Camera(advanced=True), or advanced=True in the
                same call): in standard mode the camera integrates 1040
                cycles per counter and an integration time is refused
                (InvalidOperation), not ignored.
            frames: frames per snap; summed: frames the camera sums into one;
            counters: 1..3; half_array: the upper 32 rows only;
            sub_array: a sub-array of 1..256 pixels with one counter (0 goes
                back to the full or half array); signed_data; advanced_flag
                (advanced mode only).
            The frame limit is the one these values give (orvane's
            Camera.frame_limits()), not the previous configuration's.
        Gates (shift in bins of 20 ps, -500..500; widths in percent):
            gate_shift_bins, gate_width_percent: fine gate 1;
            gate_modes: {gate: "off" | "fine" | "coarse"} for gates 1..3;
            coarse_gate_cycles: {gate: (start, stop)} in cycles of 10 ns;
            dual_gate: a DualGate (two counters) or False (gates off);
            triple_gate: a TripleGate (three counters) or False.
        FLIM:
            flim: a Flim scan in ps (switches FLIM on, one counter; gate 1
                10 % wide unless width_percent says otherwise) or False (off).
        Dead time and background:
            dead_time_ns: hold-off after each detection, in ns;
            dead_time_correction; background: the image the camera subtracts
            (uint16, one value per pixel of the image); background_subtraction.
        Trigger and sync:
            trigger_out: 0 none, 1 or 2 the camera's trigger-output signals;
            sync_in_frames: follow the sync input with 0..100 frames per pulse
                (0 = no count), or False to ignore it.

        Returns Camera.settings: what the camera now delivers (integration,
        gate 1's width and shift, dead time, bits per pixel) beside what was
        asked. Raises TypeError for an argument that is no whole number,
        OutOfRange or InvalidOperation naming the argument; the
        settings stored before the failing one stay stored, except that a
        refused frame configuration leaves the frame parameters as they were.
        """
        with self._lock:
            self._open_handle()
            if integration_cycles is not None and not (self._advanced if advanced is None else advanced):
                raise errors.InvalidOperation(
                    errors.ERR_INVALID_OPERATION, "configure",
                    f"integration_cycles={integration_cycles!r} needs advanced mode: in standard mode the camera "
                    "integrates 1040 cycles (10.4 us) per counter; pass advanced=True in the same call, or open "
                    "the camera with Camera(advanced=True)")
            if advanced is not None:
                self._call("OrvaneSetAdvancedMode", int(advanced), detail=f"advanced={advanced}")
                self._advanced = bool(advanced)
            if flim is False:
                self._call("OrvaneSetFlimState", 0, detail="flim=False")
                self._flim_steps = 0
                self._flim = None
            # Switching a multi-gate off still passes values it accepts.
            if dual_gate is False:
                self._call("OrvaneSetDualGate", 0, 0, 0, 0, 100, detail="dual_gate=False")
            if triple_gate is False:
                self._call("OrvaneSetTripleGate", 0, 0, 0, 0, 0, 100, 100, detail="triple_gate=False")

            frame_changes = {name: value for name, value in (
                ("integration_cycles", integration_cycles), ("frames", frames), ("summed", summed),
                ("counters", counters), ("half_array", half_array), ("sub_array", sub_array),
                ("signed_data", signed_data), ("advanced_flag", advanced_flag)) if value is not None}
            if frame_changes:
                self._set_frame_parameters(frame_changes)

            if isinstance(flim, Flim):
                self._set_flim(flim)
            if gate_shift_bins is not None or gate_width_percent is not None:
                shift = self._gate_values[0] if gate_shift_bins is None else gate_shift_bins
                width = self._gate_values[1] if gate_width_percent is None else gate_width_percent
                self._call("OrvaneSetGateValues", shift & 0xFFFF, width,
                           detail=f"gate_shift_bins={shift}, gate_width_percent={width}")
                self._gate_values = (shift, width)
            # Modes before windows: a window set on a coarse gate also gives its duty cycle.
            for gate, mode in (gate_modes or {}).items():
                self._call("OrvaneSetGateMode", gate, gate_mode_code(mode), detail=f"gate_modes[{gate}]={mode!r}")
            for gate, (start, stop) in (coarse_gate_cycles or {}).items():
                self._call("OrvaneSetCoarseGateValues", gate, start, stop,
                           detail=f"coarse_gate_cycles[{gate}]=({start}, {stop})")
            if isinstance(dual_gate, DualGate):
                d = dual_gate
                self._call("OrvaneSetDualGate", 1, d.start_bins, d.width1_percent, d.width2_percent, d.gap_bins,
                           detail=f"dual_gate={d}")
                self._frame.counters = 2
            if isinstance(triple_gate, TripleGate):
                t = triple_gate
                self._call("OrvaneSetTripleGate", 1, t.start_bins, t.width1_percent, t.width2_percent,
                           t.width3_percent, t.gap1_bins, t.gap2_bins, detail=f"triple_gate={t}")
                self._frame.counters = 3

            if dead_time_ns is not None:
                self._call("OrvaneSetDeadTime", dead_time_ns, detail=f"dead_time_ns={dead_time_ns}")
                self._dead_time_asked = int(dead_time_ns)
            if dead_time_correction is not None:
                self._call("OrvaneSetDeadTimeCorrection", int(dead_time_correction),
                           detail=f"dead_time_correction={dead_time_correction}")
            if background is not None:
                self._set_background(background)
            if background_subtraction is not None:
                self._call("OrvaneSetBackgroundSubtraction", int(background_subtraction),
                           detail=f"background_subtraction={background_subtraction}")
            if trigger_out is not None:
                self._call("OrvaneSetTriggerOutState", trigger_out, detail=f"trigger_out={trigger_out}")
            if sync_in_frames is not None:
                on = sync_in_frames is not False
                count = 0 if sync_in_frames is True or not on else int(sync_in_frames)
                self._call("OrvaneSetSyncInState", 1 if on else 0, count, detail=f"sync_in_frames={sync_in_frames}")
            self._call("OrvaneApplySettings")
            return self.settings

    @property
    def settings(self) -> Settings:
        """What the camera delivers with the settings it holds now, beside
        what was asked (orvane.Settings; print() it for `orvane snap`'s lines)."""
        with self._lock:
            f = self._frame
            shift_asked, width_asked = self._gate_values
            if self._flim:
                width_asked = int(self._flim.width_percent)  # a scan's images are taken at its width
            width, shift = c_double(), c_uint16()
            self._call("OrvaneGetGateWidth", 1, width_asked, byref(width))
            self._call("OrvaneGetGateShift", 1, shift_asked, byref(shift))
            dead_time = None
            if self._dead_time_asked is not None:
                delivered = c_uint16()
                self._call("OrvaneGetDeadTime", self._dead_time_asked, byref(delivered))
                dead_time = delivered.value
            max_frames, frame_seconds = self.frame_limits()
            if self._advanced:
                integration = f.integration_cycles
            elif f.sub_array:
                integration = f.sub_array + 16
            else:
                integration = 1040 * f.counters
            return Settings(
                advanced=self._advanced, frames=f.frames, summed=f.summed,
                images_per_frame=self._flim.steps if self._flim else (1 if f.sub_array else f.counters),
                pixels=f.pixels(), bits_per_pixel=16 if self.is_16bit else 8, integration_cycles=integration,
                frame_seconds=frame_seconds, max_frames=max_frames, gate_width_percent=width.value,
                gate_width_asked_percent=width_asked, gate_shift_bins=ctypes.c_int16(shift.value).value,
                gate_shift_asked_bins=shift_asked, dead_time_ns=dead_time, dead_time_asked_ns=self._dead_time_asked,
                flim=self._flim, flim_frame_cycles=self._flim_frame_cycles if self._flim else 0)

    def _store_frame_parameters(self, p: FrameParameters, frames: int) -> None:
        if p.sub_array:
            self._call("OrvaneSetCameraParSubArray", p.integration_cycles, frames, p.summed, int(p.advanced_flag),
                       p.sub_array, detail=self._frame_detail(p))
        else:
            self._call("OrvaneSetCameraPar", p.integration_cycles, frames, p.summed, p.counters,
                       int(p.advanced_flag), int(p.half_array), int(p.signed_data), detail=self._frame_detail(p))

    @staticmethod
    def _frame_detail(p: FrameParameters) -> str:
        shown = ", ".join(f"{f.name}={getattr(p, f.name)}" for f in dataclasses.fields(p))
        return shown

    def _set_frame_parameters(self, changes: dict) -> None:
        for name in ("integration_cycles", "frames", "summed", "counters", "sub_array"):
            value = changes.get(name)
            if value is None:
                continue
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
                raise TypeError(f"configure: {name} is a whole number, not {type(value).__name__} {value!r}")
            if value < 0:
                raise errors.OutOfRange(errors.ERR_OUT_OF_RANGE, "configure", f"{name}={value!r}")
        new = dataclasses.replace(self._frame, **changes)
        if "sub_array" not in changes and ("half_array" in changes or "counters" in changes):
            new.sub_array = 0  # asking for the half or full array, or counters, leaves the sub-array
        # The library bounds the frames by the previous configuration's limit:
        # one frame stored first makes the bound the one of these parameters.
        old = self._frame
        self._store_frame_parameters(new, 1)
        try:
            self._store_frame_parameters(new, new.frames)
        except errors.OrvaneError as refused:
            try:
                self._store_frame_parameters(old, 1)
                self._store_frame_parameters(old, old.frames)
            except errors.OrvaneError:
                pass
            limit = self._limit_for(new)
            if limit is not None and refused.code == errors.ERR_OUT_OF_RANGE:
                refused.detail += f" (at most {limit} frames with these parameters)"
                refused.args = (f"{refused.args[0]} (at most {limit} frames with these parameters)",)
            raise
        self._frame = new

    def _limit_for(self, p: FrameParameters) -> Optional[int]:
        """The frames a snap with `p` may hold (None when unknown); the stored
        frame parameters are left as they are."""
        try:
            self._store_frame_parameters(p, 1)
            limit = self.frame_limits()[0]
            self._store_frame_parameters(self._frame, 1)
            self._store_frame_parameters(self._frame, self._frame.frames)
            return limit
        except errors.OrvaneError:
            return None

    def _set_flim(self, flim: Flim) -> None:
        length = c_uint32()
        self._call("OrvaneSetFlimPar", flim.steps, flim.step_bins, flim.start_bins, flim.width_percent,
                   byref(length), detail=f"flim={flim}")
        self._call("OrvaneSetFlimState", 1, detail="flim on")
        self._flim_steps = flim.steps
        self._flim = flim
        self._gate_values = (self._gate_values[0], int(flim.width_percent))  # the scan writes gate 1's width
        self._flim_frame_cycles = length.value
        self._frame.counters = 1

    def _set_background(self, background: np.ndarray) -> None:
        image = np.ascontiguousarray(background, dtype="<u2").reshape(-1)
        pixels = self._frame.pixels()
        if image.size != pixels:
            raise ValueError(f"background has {image.size} values; the image has {pixels} pixels")
        self._call("OrvaneSetBackgroundImg", image.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)),
                   detail="background")

    # ---- snap ----------------------------------------------------------------

    def snap(self, frames: Optional[int] = None, counters: Optional[int] = None, *,
             copy: bool = True) -> np.ndarray:
        """Takes a snap: `frames` frames recorded in the camera, then read.

        frames, counters: change those settings first (as configure does).
        Returns (frames, counters, rows, 32), uint8 or uint16; a FLIM snap
        (frames, steps, rows, 32), the order of stream() chunks and of
        write_ome_tiff's axes "THYX". With copy=False the array is a read-only
        view of the library's frame buffer, valid only until the next
        acquisition (snap, live, stream) or close(); the default copy stays
        valid.

        Ctrl-C during the burst stops the camera within a fraction of a
        second and raises KeyboardInterrupt; no snap is then held.
        """
        with self._lock:
            if frames is not None or counters is not None:
                self.configure(frames=frames, counters=counters)
            limit, _ = self.frame_limits()
            if self._frame.frames > limit:
                raise errors.OutOfRange(errors.ERR_OUT_OF_RANGE, "snap",
                                        f"{self._frame.frames} frames: at most {limit} with these settings")
            self._call("OrvaneSnapPrepare")
            hint = "a sub-array burst fills whole 1024-byte blocks: choose the frames so" if self._frame.sub_array else ""
            check(self._call_waiting("OrvaneSnapAcquire"), "OrvaneSnapAcquire", hint)
            self._snap_frame_seconds = (self._flim_frame_cycles * 1e-8 if self._flim_steps
                                        else self.frame_limits()[1])
            return self.last_snap(copy=copy)

    def _geometry(self) -> _library.SnapGeometry:
        geometry = _library.SnapGeometry()
        self._call("OrvaneSnapGetGeometry", byref(geometry))
        return geometry

    def last_snap(self, *, copy: bool = True) -> np.ndarray:
        """The images of the last snap again, shaped as snap() returns them."""
        with self._lock:
            g = self._geometry()
            data = ctypes.POINTER(ctypes.c_uint8)()
            bits = c_uint32()
            self._call("OrvaneSnapGetImageBuffer", byref(data), byref(bits))
            dtype = np.dtype("<u2") if g.bitsPerPixel == 16 else np.dtype(np.uint8)
            image = image_shape(g.pixelsPerImage)
            address = ctypes.cast(data, c_void_p).value or 0
            # A FLIM frame holds one image per gate position: (frames, steps, ...).
            shape = (g.frames, g.flimSteps or g.imagesPerFrame) + image
            if not copy:
                return self._buffer_view(address, g.imageBytes, dtype).reshape(shape)
            out = np.empty(shape, dtype)
            ctypes.memmove(out.ctypes.data, address, g.imageBytes)
            return out

    @staticmethod
    def _buffer_view(address: int, size: int, dtype: np.dtype) -> np.ndarray:
        view = np.frombuffer((ctypes.c_uint8 * size).from_address(address), dtype=dtype)
        view.flags.writeable = False
        return view

    # ---- live ----------------------------------------------------------------

    def live(self, frames: Optional[int] = None) -> "LiveFrames":
        """Live frames: starts live mode and returns an iterator of (counters,
        rows, 32) uint16 arrays (8-bit data as 0..255), `frames` of them or
        without end. Live mode stops when the loop ends, breaks or raises (or
        at close() of the iterator, or as a context manager at its end)::

            for image in cam.live():
                if image.sum() > 1e6:
                    break

        A live frame is the newest frame the camera has completed when it is
        fetched. The camera numbers no frames, so the iterator fetches the
        next one only once a frame time (summed frames x integration time,
        Camera.frame_limits()[1]) has passed since the previous one came:
        every frame handed out is a new one, at most one per frame time; a
        loop slower than that skips the frames in between.
        """
        with self._lock:
            frame_seconds = self.frame_limits()[1]
            self._call("OrvaneLiveSetModeON")
            counters = 1 if self._frame.sub_array else self._frame.counters
            return LiveFrames(self, frames, (counters,) + image_shape(self._frame.pixels()), frame_seconds)

    # ---- statistics ------------------------------------------------------------

    def _statistic(self, function: str, counter: int) -> np.ndarray:
        with self._lock:
            pixels = self._geometry().pixelsPerImage
            out = np.zeros(max(pixels, 2048), np.float64)
            self._call(function, out.ctypes.data, counter, detail=f"counter={counter}")
            return out[:pixels].reshape(image_shape(pixels))

    def mean(self, counter: int = 1) -> np.ndarray:
        """The per-pixel mean of `counter` (1..3) over the frames of the last
        snap, float64, shaped as one image."""
        return self._statistic("OrvaneAverageImg", counter)

    def stdev(self, counter: int = 1) -> np.ndarray:
        """The per-pixel sample standard deviation (divided by frames - 1; NaN
        for one frame) of `counter` over the last snap."""
        return self._statistic("OrvaneStDevImg", counter)

    # ---- files -------------------------------------------------------------------

    def save(self, base: PathLike, format: str = "ome-tiff",
             frames: Union[range, Tuple[int, int], None] = None, *, stack: bool = False,
             overwrite: bool = False) -> list[Path]:
        """Saves frames of the last snap: base + ".orv" (raw), or one OME-TIFF
        per counter: base + ".ome.tiff", base + "2.ome.tiff", base + "3.ome.tiff".

        frames: the snap's frames to save as array indices, a range or (start,
            stop), so range(2, 5) saves snap()[2:5]; None saves all.
        stack: one OME-TIFF base + ".ome.tiff" holding every counter as a
            channel ("counter 1", ...) and, for a FLIM snap, the gate
            positions as their own axis at the shifts the camera delivered
            (write_ome_tiff's "TCYX" or "THYX"), which tifffile, napari and
            Fiji read as one stack.
        overwrite: replace existing files of those names; without it any
            existing one is refused with FileExistsError before anything is
            written. A file is replaced only once the new one is complete.
        Returns the paths written.
        """
        code = _format_code(format)
        base = _path_text(base, "base")
        if stack and code != _FORMATS["ome-tiff"]:
            raise ValueError("stack=True writes one OME-TIFF: use format='ome-tiff'")
        with self._lock:
            g = self._geometry()
            start, stop = (0, g.frames) if frames is None else (
                (frames.start, frames.stop) if isinstance(frames, range) else tuple(frames))
            if isinstance(frames, range) and frames.step != 1:
                raise ValueError("frames: a range with step 1")
            if start < 0 or stop <= start or stop > g.frames:
                raise errors.OutOfRange(errors.ERR_OUT_OF_RANGE, "save",
                                        f"frames {start}..{stop} of a snap of {g.frames}")
            if stack and g.pixelsPerImage % _COLUMNS:
                raise ValueError(f"stack=True stores images of whole rows of {_COLUMNS} pixels, not a sub-array of "
                                 f"{g.pixelsPerImage}: save it per counter")
            if stack:
                paths = [Path(base + ".ome.tiff")]
            elif code == 0:
                paths = [Path(base + ".orv")]
            else:
                paths = [Path(base + (str(c) if c > 1 else "") + ".ome.tiff") for c in range(1, g.counters + 1)]
            _refuse_existing(paths, overwrite)
            if stack:
                self._save_stack(paths[0], g, start, stop)
            else:
                self._call("OrvaneSaveImgDisk", start + 1, stop, os.fsencode(base), code,
                           detail=f"{base!r}, frames {start}..{stop}")
            return paths

    def _save_stack(self, path: Path, g: _library.SnapGeometry, start: int, stop: int) -> None:
        frames = self.last_snap(copy=False)[start:stop]
        if g.flimSteps:
            positions = flim.snap_stack(self._open_handle(), g.flimSteps, g.pixelsPerImage)[1]
            write_ome_tiff(path, frames, "THYX", flim_positions_ps=positions, frame_time_s=self._snap_frame_seconds,
                           channel_names=["counter 1"], camera=self, overwrite=True)
        else:
            write_ome_tiff(path, frames, "TCYX", frame_time_s=self._snap_frame_seconds,
                           channel_names=[f"counter {c}" for c in range(1, g.imagesPerFrame + 1)], camera=self,
                           overwrite=True)

    def save_mean(self, base: PathLike, counter: int = 1, format: str = "ome-tiff",
                  dtype: Union[str, type] = "float64", *, overwrite: bool = False) -> Path:
        """Saves the mean of `counter` over the last snap as one image,
        base + ".orv" or base + ".ome.tiff": float64 (the default: a mean of
        0.42 counts stays 0.42) or uint16 (rounded half up, at most 65535).
        An existing file is refused (FileExistsError) unless overwrite=True."""
        code = _format_code(format)
        as_double = {np.dtype(np.uint16): 0, np.dtype(np.float64): 1}.get(np.dtype(dtype))
        if as_double is None:
            raise ValueError(f"dtype {dtype!r}: use float64 or uint16")
        base = _path_text(base, "base")
        path = Path(base + (".orv" if code == 0 else ".ome.tiff"))
        _refuse_existing([path], overwrite)
        with self._lock:
            self._call("OrvaneSaveAveragedImgDisk", counter, os.fsencode(base), code, as_double,
                       detail=f"{base!r}, counter={counter}")
        return path

    def save_flim(self, base: PathLike, format: str = "ome-tiff", *, overwrite: bool = False) -> Path:
        """Saves the whole FLIM snap, one image per gate position and frame
        in acquisition order: base + ".orvf" or base + ".ome.tiff" (save(...,
        stack=True) writes the positions as an axis of their own). An
        existing file is refused (FileExistsError) unless overwrite=True."""
        code = _format_code(format)
        base = _path_text(base, "base")
        path = Path(base + (".orvf" if code == 0 else ".ome.tiff"))
        _refuse_existing([path], overwrite)
        with self._lock:
            self._call("OrvaneSaveFlimDisk", os.fsencode(base), code, detail=f"{base!r}")
        return path

    # ---- lifetimes -----------------------------------------------------------------

    def lifetime(self, *, first_step: Optional[int] = None, last_step: Optional[int] = None,
                 background: bool = True, min_counts: float = 100, binning: int = 1, threads: int = 1,
                 rapid_only: bool = False) -> "flim.LifetimeMaps":
        """Per-pixel lifetimes of the last FLIM snap, its images summed over
        its frames at the gate shifts the camera delivered (orvane.flim.lifetime
        documents the options). InvalidOperation without a FLIM snap."""
        with self._lock:
            pixels = self._geometry().pixelsPerImage
            return flim.snap_lifetime(self._open_handle(), pixels, first_step=first_step, last_step=last_step,
                                      background=background, min_counts=min_counts, binning=binning,
                                      threads=threads, rapid_only=rapid_only)

    def calibrate_phasor(self, lifetime_ns: float, mask=None) -> "flim.PhasorCalibration":
        """The phasor calibration from the last FLIM snap taken of a reference
        of known lifetime (the pixels where `mask`, (rows, 32), is true)."""
        with self._lock:
            pixels = self._geometry().pixelsPerImage
            return flim.snap_calibrate(self._open_handle(), lifetime_ns, mask, pixels)

    def phasor(self, calibration: Optional["flim.PhasorCalibration"] = None, *, min_counts: float = 100,
               binning: int = 1, threads: int = 1):
        """(g, s, intensity, flags) of the last FLIM snap, which must cover the
        20 ns period (Flim(steps, step_ps, start_ps=-10000) with steps x
        step_ps = 20000)."""
        with self._lock:
            pixels = self._geometry().pixelsPerImage
            return flim.snap_phasor(self._open_handle(), pixels, calibration, min_counts, binning, threads)

    def flim_stack(self, saturated: bool = False):
        """The last FLIM snap summed over its frames: (steps, rows, 32) counts,
        the delivered gate positions in ps and the gate width in percent, as
        orvane.flim takes them; with saturated=True also, as booleans shaped
        as the counts, where an 8-bit frame's count was 255 (orvane.flim's
        saturated=)."""
        with self._lock:
            g = self._geometry()
            return flim.snap_stack(self._open_handle(), max(g.flimSteps, 1), g.pixelsPerImage, saturated)

    # ---- correlation ---------------------------------------------------------------

    def correlate(self, counter: int = 1, method: str = "multitau", levels: int = 12,
                  lags: int = 64, path: Optional[PathLike] = None,
                  overwrite: bool = False) -> Tuple[np.ndarray, np.ndarray]:
        """g(tau) of every pixel of `counter` over the frames of the last snap,
        normalised by the square of the pixel's mean (it tends to 1 for
        uncorrelated counts).

        method: "multitau" with `levels` levels (1..32, 12 as `orvane
            correlate`; lags 1..16, 18..32, 36..64, ... frames) or "fft" with
            `lags` lags 0..lags-1 over the largest power of two of frames.
        path: also keep the library's correlation file there; an existing
            file is refused (FileExistsError) unless overwrite=True.
        Returns (tau in seconds, curves shaped (rows, 32, lags)). A lag that
        no pair of frames of the snap reaches (multi-tau lags past the snap)
        is NaN in every curve; the file stores 0 there.
        """
        if method not in ("multitau", "fft"):
            raise ValueError(f"method {method!r}: use 'multitau' or 'fft'")
        mode, size = (1, levels) if method == "multitau" else (0, lags)
        if path is not None:
            path = _path_text(path, "path")
            _refuse_existing([path], overwrite)
        with self._lock:
            g = self._geometry()
            self._call("OrvaneSetCorrelationMode", mode, size, 1, detail=f"method={method!r}, size {size}")
            self._call("OrvaneCorrelationImg", counter, detail=f"counter={counter}")
            if mode == 0 and g.frames & (g.frames - 1):
                used = 1 << (g.frames.bit_length() - 1)
                # Said beside the library's warning, which points at a manual.
                _library.logger.warning("correlate: the FFT method correlates %d of the snap's %d frames (the "
                                        "first, the largest power of two); snap %d or %d frames to use them all",
                                        used, g.frames, used, used << 1)
            if path is not None:
                self._call("OrvaneSaveCorrelationImg", os.fsencode(path), detail=repr(path))
            return self._correlation_curves(g.pixelsPerImage, g.frames)

    def _correlation_curves(self, pixels: int, frames: int) -> Tuple[np.ndarray, np.ndarray]:
        """The curves the last OrvaneCorrelationImg kept, copied out of the
        library, NaN at the lags no pair of the `frames` frames reaches."""
        lags, count, mode = c_uint32(), c_uint32(), c_uint32()
        self._call("OrvaneCorrelationSize", byref(lags), byref(count), byref(mode))
        tau = np.empty(lags.value, np.float64)
        curves = np.empty((count.value, lags.value), np.float64)
        self._call("OrvaneGetCorrelationCurves", tau.ctypes.data_as(c_void_p), tau.size,
                   curves.ctypes.data_as(c_void_p), curves.size)
        if mode.value == 1:
            curves[:, ~multi_tau_lags_reached(lags.value, frames)] = np.nan
        return tau, curves.reshape(image_shape(pixels) + (lags.value,))

    # ---- continuous runs ----------------------------------------------------------

    def stream(self, path: Optional[PathLike] = None, *, poll_seconds: float = 0.005) -> "_Run":
        """A continuous run, drained while the loop runs; it stops when the
        loop ends, breaks or raises.

        Without path: yields arrays of the whole frames that arrived,
        (frames, counters, rows, 32) (with FLIM (frames, steps, rows, 32)),
        copies. With path: the run goes to raw files path + ".orv" (".orvf"
        with FLIM), path + "2.orv", ... split at 1 GiB, and each step yields
        the bytes written (0 when the camera held too little). A camera memory
        that overflowed raises OrvaneError (ERR_MEMORY_FULL) at the step after
        the data of that drain.
        """
        if not _library.has_continuous():
            raise NotImplementedError(
                "this liborvane has no continuous acquisition (OrvaneContAcqToMemoryStart and the other "
                "continuous exports); Camera.stream needs a library that has them")
        if path is not None:
            path = _path_text(path, "path")
        with self._lock:
            if path is None:
                self._call("OrvaneContAcqToMemoryStart")
                run = StreamFrames(self, poll_seconds)  # stops the run should the layout fail
                run.set_layout(*self._frame_layout())  # the width the run started with
                return run
            self._call("OrvaneContAcqToFileStart", os.fsencode(path), detail=repr(path))
            return StreamToFile(self)

    def _frame_layout(self) -> Tuple[Tuple[int, ...], np.dtype]:
        images = self._flim_steps or (1 if self._frame.sub_array else self._frame.counters)
        dtype = np.dtype("<u2") if self.is_16bit else np.dtype(np.uint8)
        return (images,) + image_shape(self._frame.pixels()), dtype


class _Run(_ClosesOnExit):
    """An iterator over a running acquisition of a camera: the run stops when
    the iteration ends or fails, at close(), at the end of a with block, or
    when the iterator is dropped (a for loop that breaks)."""

    _stop_function = ""

    def __init__(self, camera: Camera) -> None:
        self._camera: Optional[Camera] = camera

    def __iter__(self) -> "_Run":
        return self

    def __next__(self):
        camera = self._camera
        if camera is None:
            raise StopIteration
        try:
            with camera._lock:
                return self._step(camera)
        except BaseException as failure:
            # Ctrl-C: the stop's wait of a frame time ends early too.
            if isinstance(failure, KeyboardInterrupt) and camera._handle is not None:
                lib().OrvaneRequestStop(camera._handle)
            self.close()
            raise

    def _step(self, camera: Camera):
        raise NotImplementedError

    def close(self) -> None:
        """Stops the run; calling it again does nothing."""
        camera, self._camera = self._camera, None
        if camera is not None:
            with camera._lock:
                if camera._handle is not None:
                    camera._call_waiting(self._stop_function)


class LiveFrames(_Run):
    """The live frames of Camera.live()."""

    _stop_function = "OrvaneLiveSetModeOFF"

    def __init__(self, camera: Camera, frames: Optional[int], shape: Tuple[int, ...],
                 frame_seconds: float) -> None:
        super().__init__(camera)
        self._left = frames
        self._shape = shape
        self._frame_seconds = frame_seconds
        self._previous: Optional[float] = None  # when the previous frame came

    def _step(self, camera: Camera) -> np.ndarray:
        if self._left == 0:
            raise StopIteration
        # Asked sooner, the camera would hand out the previous frame again.
        if self._previous is not None:
            wait = self._previous + self._frame_seconds - time.monotonic()
            if wait > 0:
                camera._lock.release()
                try:
                    time.sleep(wait)
                finally:
                    camera._lock.acquire()
        image = np.empty(self._shape, np.uint16)
        camera._call("OrvaneLiveGetImg", image.ctypes.data)
        self._previous = time.monotonic()
        if self._left is not None:
            self._left -= 1
        return image


class StreamFrames(_Run):
    """The frames of Camera.stream() without a path."""

    _stop_function = "OrvaneContAcqToMemoryStop"

    def __init__(self, camera: Camera, poll_seconds: float) -> None:
        super().__init__(camera)
        self._frame_shape: Tuple[int, ...] = ()
        self._dtype = np.dtype(np.uint8)
        self._frame_bytes = 0
        self._pending = b""
        self._overflow = False
        self._poll = poll_seconds

    def set_layout(self, frame_shape: Tuple[int, ...], dtype: np.dtype) -> None:
        self._frame_shape = frame_shape
        self._dtype = dtype
        self._frame_bytes = int(np.prod(frame_shape)) * dtype.itemsize

    def _step(self, camera: Camera) -> np.ndarray:
        # Images arrive whole, frames not always: the rest waits for the next drain.
        while True:
            if self._overflow:
                check(errors.ERR_MEMORY_FULL, "OrvaneContAcqToMemoryGetBuffer",
                      "the camera memory overflowed: frames were lost")
            count = c_double()
            data = ctypes.POINTER(ctypes.c_uint8)()
            status = lib().OrvaneContAcqToMemoryGetBuffer(camera._open_handle(), byref(count), byref(data))
            if status not in (0, errors.ERR_MEMORY_FULL):
                check(status, "OrvaneContAcqToMemoryGetBuffer")
            self._overflow = status == errors.ERR_MEMORY_FULL
            size = int(count.value)
            if size:
                self._pending += ctypes.string_at(data, size)
            whole = len(self._pending) // self._frame_bytes
            if whole:
                cut = whole * self._frame_bytes
                block = np.frombuffer(self._pending[:cut], self._dtype).reshape((whole,) + self._frame_shape).copy()
                self._pending = self._pending[cut:]
                return block
            if not size:
                camera._lock.release()
                try:
                    time.sleep(self._poll)
                finally:
                    camera._lock.acquire()


class StreamToFile(_Run):
    """The drains of Camera.stream(path): each step yields the bytes written."""

    _stop_function = "OrvaneContAcqToFileStop"

    def __init__(self, camera: Camera) -> None:
        super().__init__(camera)
        self._overflow = False

    def _step(self, camera: Camera) -> int:
        if self._overflow:
            check(errors.ERR_MEMORY_FULL, "OrvaneContAcqToFileGetMemory", "the camera memory overflowed: frames were lost")
        moved = c_double()
        status = lib().OrvaneContAcqToFileGetMemory(camera._open_handle(), byref(moved))
        if status not in (0, errors.ERR_MEMORY_FULL):
            check(status, "OrvaneContAcqToFileGetMemory")
        self._overflow = status == errors.ERR_MEMORY_FULL
        return int(moved.value)


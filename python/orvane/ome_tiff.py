"""Writes arrays as one OME-TIFF stack through the library's stack writer,
the writer the tool uses: frames as time, channels with names, FLIM gate
positions as a lifetime axis, uint8, uint16 or float32 pixels."""
from __future__ import annotations

import ctypes
import errno
import os
from ctypes import POINTER, byref, c_char_p, c_double, c_void_p
from pathlib import Path
from typing import Optional, Sequence, Union

import numpy as np

from . import errors
from ._library import StackDescription, check, lib

PathLike = Union[str, "os.PathLike[str]"]

# orvane.h's ORVANE_PIXELS_* and ORVANE_STACK_OVERWRITE.
_PIXEL_TYPES = {np.dtype(np.uint8): 1, np.dtype(np.uint16): 2, np.dtype(np.float32): 3}
_OVERWRITE = 1
_FILE_AXES = "THCYX"  # the order of the planes in the file: frame, gate position, channel
_CHUNK_BYTES = 16 << 20  # frames handed to the writer per call


def _check_axes(axes: str, ndim: int) -> str:
    axes = axes.upper()
    if len(axes) != ndim:
        raise ValueError(f"axes {axes!r} name {len(axes)} axes, the array has {ndim}")
    if len(set(axes)) != len(axes) or not set(axes) <= set(_FILE_AXES) or not axes.endswith("YX"):
        raise ValueError(f"axes {axes!r}: distinct letters of {_FILE_AXES!r}, ending in 'YX'")
    return axes


def _file_order(part: np.ndarray, axes: str) -> np.ndarray:
    """A view of `part` (axes as checked) with the five file axes, missing
    ones of size 1."""
    view = part
    for axis in _FILE_AXES:
        if axis not in axes:
            view = np.expand_dims(view, 0)
            axes = axis + axes
    return view.transpose([axes.index(axis) for axis in _FILE_AXES])


def write_ome_tiff(path: PathLike, array, axes: str = "TCYX", *,
                   frame_time_s: Optional[float] = None,
                   flim_positions_ps: Optional[Sequence[float]] = None,
                   channel_names: Optional[Sequence[str]] = None,
                   pixel_size_um: Optional[float] = 150.0,
                   name: Optional[str] = None, description: Optional[str] = None,
                   camera=None, raw_header: Optional[bytes] = None, overwrite: bool = False) -> Path:
    """Writes `array` as one OME-TIFF stack at `path` and returns the path.

    array: uint8, uint16 or float32 values (other floats are stored as
        float32), 64 or fewer rows of 32 pixels; any array that slices to
        numpy arrays (a memory map, a dask array) is written a few frames at
        a time.
    axes: the array's axes, distinct letters of "THCYX" ending in "YX": T
        frames, H FLIM gate positions, C channels (counters). tifffile reads
        the file back with the axes "THCYX" in that order, less those of
        size 1.
    frame_time_s: time from one frame to the next, in seconds.
    flim_positions_ps: the gate delay of each position along H, in ps (the
        shifts the camera delivered); required with an H axis.
    channel_names: one name per channel.
    pixel_size_um: pixel pitch in µm (the camera's by default); None: not
        written.
    camera: an open orvane.Camera: the file names it and, after a snap, the
        settings of that snap.
    raw_header: instead of a camera, the 1024-byte header block of the raw
        file the frames come from (bytes 8 to 1032 of the file): the file
        names its camera, settings and time.
    overwrite: replace an existing file (else FileExistsError; a target
        that is no regular file raises OrvaneError ERR_FILE_CREATE).

    The file appears only once complete: a failure leaves nothing behind.
    """
    dtype = np.dtype(array.dtype)
    if dtype.kind == "f" and dtype != np.float32:
        dtype = np.dtype(np.float32)
    if dtype not in _PIXEL_TYPES:
        raise TypeError(f"dtype {array.dtype}: write uint8, uint16 or floating-point values")
    axes = _check_axes(axes, len(array.shape))
    size = dict(zip(axes, array.shape))
    frames, gates, channels, rows, columns = (size.get(axis, 1) for axis in _FILE_AXES)
    if columns != 32 or not 1 <= rows <= 64:
        raise ValueError(f"images of {rows} x {columns} pixels: 1 to 64 rows of 32 pixels")
    has_gates = "H" in axes
    if has_gates != (flim_positions_ps is not None):
        raise ValueError("an H axis and flim_positions_ps go together")
    positions = np.ascontiguousarray(flim_positions_ps if has_gates else [], dtype=np.float64)
    if has_gates and positions.shape != (gates,):
        raise ValueError(f"flim_positions_ps: {gates} positions, one per gate position")
    if raw_header is not None and len(raw_header) != 1024:
        raise ValueError(f"raw_header: the 1024-byte header block, not {len(raw_header)} bytes")
    if channel_names is not None and len(channel_names) != channels:
        raise ValueError(f"channel_names: {channels} names, one per channel")

    names = [os.fsencode(n) for n in channel_names] if channel_names is not None else []
    name_array = (c_char_p * len(names))(*names) if names else None
    d = StackDescription()
    d.rows, d.pixelType, d.frames, d.channels = rows, _PIXEL_TYPES[dtype], frames, channels
    d.gatePositions = gates if has_gates else 0
    d.channelNames = ctypes.cast(name_array, POINTER(c_char_p)) if name_array is not None else None
    d.gatePositionsPs = positions.ctypes.data_as(POINTER(c_double)) if has_gates else None
    d.frameSeconds = float(frame_time_s or 0.0)
    d.pixelSizeUm = float(pixel_size_um or 0.0)
    d.imageName = os.fsencode(name if name is not None else Path(os.fspath(path)).name)
    d.description = description.encode("utf-8") if description is not None else None
    d.rawHeader = bytes(raw_header) if raw_header is not None else None

    library = lib()
    writer = c_void_p()
    flags = _OVERWRITE if overwrite else 0
    target = os.fsencode(path)
    if camera is not None:
        with camera._lock:
            status = library.OrvaneStackWriterOpen(byref(writer), target, byref(d), camera._open_handle(), flags)
    else:
        status = library.OrvaneStackWriterOpen(byref(writer), target, byref(d), None, flags)
    detail = f"{os.fspath(path)!r}"
    if status == errors.ERR_FILE_CREATE and not overwrite and os.path.isfile(path):
        raise FileExistsError(errno.EEXIST, f"{os.fspath(path)} exists: pass overwrite=True to replace it",
                              os.fspath(path))
    check(status, "OrvaneStackWriterOpen", detail)
    try:
        frame_bytes = gates * channels * rows * columns * dtype.itemsize
        step = max(1, _CHUNK_BYTES // frame_bytes)
        time_axis = axes.find("T")
        for start in range(0, frames, step):
            # Only the frames of this step are read (a memory map, a dask array).
            index = [slice(None)] * len(axes)
            if time_axis >= 0:
                index[time_axis] = slice(start, start + step)
            part = _file_order(np.asarray(array[tuple(index)]), axes)
            chunk = np.ascontiguousarray(part, dtype=dtype.newbyteorder("<"))
            check(library.OrvaneStackWriterAppend(writer, chunk.ctypes.data, chunk.nbytes),
                  "OrvaneStackWriterAppend", detail)
        check(library.OrvaneStackWriterFinish(writer), "OrvaneStackWriterFinish", detail)
    finally:
        library.OrvaneStackWriterDestroy(writer)
    return Path(os.fspath(path))


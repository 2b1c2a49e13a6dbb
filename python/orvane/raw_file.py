"""The library's raw image files (.orv, .orvf), read with its own reader."""
from __future__ import annotations

import ctypes
import os
import struct
from typing import Any, Union

import numpy as np

from ._library import call
from .camera import image_shape

HEADER_BYTES = 1024
DATA_OFFSET = 8 + HEADER_BYTES


def _text(block: bytes, offset: int, size: int) -> str:
    return block[offset:offset + size].split(b"\0", 1)[0].decode("utf-8", "replace")


def _u8(block: bytes, offset: int) -> int:
    return block[offset]


def _u16(block: bytes, offset: int) -> int:
    return struct.unpack_from("<H", block, offset)[0]


def _i16(block: bytes, offset: int) -> int:
    return struct.unpack_from("<h", block, offset)[0]


def _u32(block: bytes, offset: int) -> int:
    return struct.unpack_from("<I", block, offset)[0]


def decode_header(block: bytes) -> dict[str, Any]:
    """The fields of a raw file's 1024-byte header, little-endian, by name."""
    header: dict[str, Any] = {
        "serial": _text(block, 0, 10),
        "device_id": _text(block, 10, 32),
        "firmware_version": _u16(block, 42) / 100.0,
        "firmware_revision": chr(ord("A") + _u8(block, 44)),
        "timestamp": _text(block, 45, 20),
        "rows": _u8(block, 100),
        "columns": _u8(block, 101),
        "bits_per_pixel": _u8(block, 102),
        "counters": _u8(block, 103),
        "integration_cycles": _u16(block, 104),
        "summed": _u16(block, 106),
        "dead_time_correction": _u8(block, 108),
        "gate_duty_cycle_percent": (_u8(block, 109), _u8(block, 122), _u8(block, 123)),
        "hold_off_ns": _u16(block, 110),
        "background_subtraction": _u8(block, 112),
        "signed_data": _u8(block, 113),
        "frame_records": _u32(block, 114),
        "averaged": _u8(block, 118),
        "averaged_counter": _u8(block, 119),
        "averaged_frames": _u16(block, 120),
        "sync_in_frames": _u16(block, 124),
        "pixel_count": _u16(block, 126),
        "flim": None,
        "multi_gate": None,
        "coarse_gate_cycles": {},
    }
    if _u8(block, 200):
        header["flim"] = {"step_bins": _u16(block, 201), "steps": _u16(block, 203),
                          "frame_length_cycles": _u32(block, 205), "bin_width_fs": _u16(block, 209)}
    if _u8(block, 220):
        header["multi_gate"] = {"gates": _u8(block, 220), "start_bins": _i16(block, 221),
                                "width_percent": (_u8(block, 223), _u8(block, 224), _u8(block, 225)),
                                "gap_bins": (_i16(block, 226), _i16(block, 228)),
                                "bin_width_fs": _u16(block, 230)}
    for gate in (1, 2, 3):
        at = 232 + 5 * (gate - 1)
        if _u8(block, at):
            header["coarse_gate_cycles"][gate] = (_u16(block, at + 1), _u16(block, at + 3))
    return header


def read_raw(path: Union[str, "os.PathLike[str]"]) -> tuple[dict[str, Any], np.ndarray]:
    """Reads a raw image file (.orv, .orvf) with the library's reader.

    Returns (header, images): the header's fields by name (units in the
    names) and the
    images as (frames, counters, rows, 32) (uint8 or uint16 as stored; a
    FLIM file (steps, frames, 1, rows, 32); a saved mean (1, 1, rows, 32),
    float64 when saved as doubles).
    """
    name = os.fsencode(path)
    image = (ctypes.c_uint16 * 2048)()
    block = (ctypes.c_uint8 * HEADER_BYTES)()
    call("OrvaneReadOrvaneFileFormatImage", name, 1, 1, image, block, detail=repr(os.fspath(path)))
    header = decode_header(bytes(block))
    pixels, counters = header["pixel_count"], header["counters"]
    shape = image_shape(pixels)
    if header["bits_per_pixel"] == 64:
        # The reader takes integer images only; the header it checked says
        # where the doubles of a saved mean lie.
        data = np.fromfile(os.fspath(path), "<f8", pixels, offset=DATA_OFFSET)
        return header, data.reshape((1, 1) + shape)
    dtype = np.uint8 if header["bits_per_pixel"] == 8 else np.dtype("<u2")
    if header["averaged"]:
        counters = 1  # one image, the mean of the counter the header names
    # A saved frame range keeps the snap's frame count in the header: the
    # file's length tells the frame records it holds.
    record_bytes = counters * pixels * np.dtype(dtype).itemsize
    records = (os.path.getsize(path) - DATA_OFFSET) // record_bytes if record_bytes else 0
    out = np.empty((records, counters, pixels), dtype)
    for frame in range(records):
        for counter in range(counters):
            call("OrvaneReadOrvaneFileFormatImage", name, frame + 1, counter + 1, image, block,
                 detail=f"{os.fspath(path)!r}, frame {frame + 1}, counter {counter + 1}")
            out[frame, counter] = np.frombuffer(image, np.uint16, pixels)
    flim = header["flim"]
    if flim and flim["steps"] and records % flim["steps"] == 0:
        stacked = out.reshape((records // flim["steps"], flim["steps"], 1) + shape)
        return header, np.ascontiguousarray(stacked.transpose(1, 0, 2, *range(3, 3 + len(shape))))
    return header, out.reshape((records, counters) + shape)

"""The library's raw image files (.orv, .orvf), read with its own reader."""
from __future__ import annotations

import ctypes
import os
from typing import Any, Union

import numpy as np

from ._library import RawHeader, call
from .camera import image_shape

HEADER_BYTES = 1024  # ORVANE_RAW_HEADER_BYTES
DATA_OFFSET = 8 + HEADER_BYTES


def _text(field: bytes) -> str:
    return field.decode("utf-8", "replace")


def decode_header(block: bytes) -> dict[str, Any]:
    """The fields of a raw file's 1024-byte header by name, as the library's
    OrvaneDecodeRawHeader decodes them. "hold_off" is the settings' hold-off
    value: the dead time in ns the last dead-time call delivered, or, before
    any, the hold-off code the open latched."""
    if len(block) != HEADER_BYTES:
        raise ValueError(f"a raw file header has {HEADER_BYTES} bytes, not {len(block)}")
    raw = (ctypes.c_uint8 * HEADER_BYTES).from_buffer_copy(block)
    h = RawHeader()
    call("OrvaneDecodeRawHeader", raw, ctypes.byref(h))
    header: dict[str, Any] = {
        "serial": _text(h.boardSerial),
        "device_id": _text(h.deviceId),
        "firmware_version": h.firmwareVersion / 100.0,
        "firmware_revision": chr(ord("A") + h.firmwareRevision),
        "timestamp": _text(h.timestamp),
        "rows": h.rows,
        "columns": h.columns,
        "bits_per_pixel": h.bitsPerPixel,
        "counters": h.counters,
        "integration_cycles": h.integrationCycles,
        "summed": h.summedFrames,
        "dead_time_correction": h.deadTimeCorrection,
        "gate_duty_cycle_percent": tuple(h.gateDutyCyclePercent),
        "hold_off": h.holdOff,
        "background_subtraction": h.backgroundSubtraction,
        "signed_data": h.signedData,
        "frame_records": h.frameRecords,
        "averaged": h.averaged,
        "averaged_counter": h.averagedCounter,
        "averaged_frames": h.averagedFrames,
        "sync_in_frames": h.syncInFrames,
        "pixel_count": h.pixelCount,
        "flim": None,
        "multi_gate": None,
        "coarse_gate_cycles": {},
    }
    if h.flimPresent:
        header["flim"] = {"step_bins": h.flimStepShift, "steps": h.flimSteps,
                          "frame_length_cycles": h.flimFrameLength, "bin_width_fs": h.flimBinWidth}
    if h.multiGateKind:
        header["multi_gate"] = {"gates": h.multiGateKind, "start_bins": h.multiGateStart,
                                "width_percent": tuple(h.multiGateWidthPercent),
                                "gap_bins": tuple(h.multiGateGap), "bin_width_fs": h.multiGateBinWidth}
    for gate in range(3):
        if h.coarseGatePresent[gate]:
            header["coarse_gate_cycles"][gate + 1] = (h.coarseGateStart[gate], h.coarseGateStop[gate])
    return header


def read_raw(path: Union[str, "os.PathLike[str]"]) -> tuple[dict[str, Any], np.ndarray]:
    """Reads a raw image file (.orv, .orvf) with the library's reader.

    Returns (header, images): the header's fields by name (units in the
    names) and the
    images as (frames, counters, rows, 32) (uint8 or uint16 as stored; a
    FLIM file (frames, steps, rows, 32), as Camera.snap gives FLIM snaps; a saved mean (1, 1, rows, 32),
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
        return header, out.reshape((records // flim["steps"], flim["steps"]) + shape)
    return header, out.reshape((records, counters) + shape)

"""Series of raw files made by continuous runs of the virtual camera through
the library, and what their frames must hold on the pattern scene."""
import ctypes
import os
import subprocess
import sys
import time

import numpy as np

import orvane
from conftest import SEED, pattern
from orvane import _library
from orvane.errors import ERR_MEMORY_FULL, STATUS_NAMES

LARGE_MEMORY_BYTES = 0xFFFF0000
STATUS_VOLTAGE_DROP = 0  # the status bit of a voltage drop
FAULT_OFF, FAULT_STICKY = 0, 2  # VIRTUAL_CAMERA_FAULT_OFF, _STICKY
ERR_VOLTAGE_DROP = next(code for code, name in STATUS_NAMES.items() if name == "ERR_VOLTAGE_DROP")



def control():
    api = _library.virtual_camera_control()
    api.VirtualCamera_SetLinkBandwidth.argtypes = [ctypes.c_double]
    api.VirtualCamera_ForceStatusBit.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
    api.VirtualCamera_SetMemoryBytes.argtypes = [ctypes.c_int32, ctypes.c_uint32]
    # A camera memory of 4 GiB (it holds no bytes): a drain slowed by a busy
    # machine for seconds does not overflow it.
    api.VirtualCamera_SetMemoryBytes(0, LARGE_MEMORY_BYTES)
    return api


def run_to_files(base, total_bytes, *, counters=3, flim=None, faults=0, integration_cycles=3000, summed=2,
                 seed=SEED):
    """A continuous run of the pattern scene into BASE.orv, ... until
    `total_bytes` are written; `faults` times, evenly spread, the camera
    reports a voltage drop at a drain (the run loses that drain's data and
    goes on in the next file from the next whole frame). The frame time is
    long enough, and the camera memory large enough, that it never overflows."""
    api = control()
    api.VirtualCamera_SetLinkBandwidth(0.0)
    api.VirtualCamera_SetScene(b"pattern", seed)
    with orvane.Camera(virtual=True, scene="pattern", seed=seed) as cam:
        if flim:
            cam.configure(counters=1, summed=summed, integration_cycles=integration_cycles, flim=flim, advanced=True)
        else:
            cam.configure(flim=False, counters=counters, summed=summed, integration_cycles=integration_cycles,
                          advanced=True)
        library, handle = _library.lib(), cam._open_handle()
        _library.call("OrvaneContAcqToFileStart", handle, os.fsencode(base))
        written, lost = 0, 0
        written_at_fault = -1
        moved = ctypes.c_double()
        try:
            while written < total_bytes or lost < faults:
                # Some data between two faults, however much one drain moves on a
                # busy machine: two faults in a row would end one file, not two.
                fault = (lost < faults and written >= total_bytes * (lost + 1) // (faults + 1)
                         and written > written_at_fault)
                if fault:
                    time.sleep(0.01)  # data for the drain to drop
                    api.VirtualCamera_ForceStatusBit(0, STATUS_VOLTAGE_DROP, FAULT_STICKY)
                status = library.OrvaneContAcqToFileGetMemory(handle, ctypes.byref(moved))
                if fault:
                    api.VirtualCamera_ForceStatusBit(0, STATUS_VOLTAGE_DROP, FAULT_OFF)
                assert status != ERR_MEMORY_FULL, "the camera memory overflowed: slow the frames down"
                if status == ERR_VOLTAGE_DROP:
                    assert fault
                    lost += 1
                    written_at_fault = written
                else:
                    assert status == 0, status
                    written += int(moved.value)
                if moved.value < (1 << 20):
                    time.sleep(0.005)  # let a megabyte gather
        finally:
            _library.call("OrvaneContAcqToFileStop", handle)


KILLED_RUN = """
import ctypes, os, sys, time
sys.path[:0] = {paths!r}
import orvane
from orvane import _library
from series_runs import control
control().VirtualCamera_SetLinkBandwidth(0.0)
cam = orvane.Camera(virtual=True, scene="pattern", seed={seed})
cam.configure(flim=False, counters=2, summed=2, integration_cycles=3000, frames=5, advanced=True)
handle = cam._open_handle()
_library.call("OrvaneContAcqToFileStart", handle, os.fsencode({base!r}))
moved, written = ctypes.c_double(), 0
while True:
    assert _library.lib().OrvaneContAcqToFileGetMemory(handle, ctypes.byref(moved)) == 0
    written += int(moved.value)
    if written >= {bytes}:
        print("written", flush=True)
    time.sleep(0.001)
"""


def killed_run(base, total_bytes, seed=SEED):
    """A run in a child process killed (SIGKILL) once it wrote `total_bytes`:
    never stopped, so its file keeps the header of the start."""
    here = os.path.dirname(os.path.abspath(__file__))
    script = KILLED_RUN.format(paths=[here] + sys.path, seed=seed, base=os.fspath(base), bytes=total_bytes)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline()
        assert line.strip() == "written", "the run in the child did not write"
    finally:
        child.kill()
        child.wait(timeout=30)
        child.stdout.close()


def pattern_frames(frame_indices, images_per_frame, pixels, bits, seed=SEED):
    """Frames `frame_indices` of a run on the pattern scene: (n, images, pixels)."""
    frame_indices = np.asarray(frame_indices, np.int64)
    images = (frame_indices[:, None] * images_per_frame + np.arange(images_per_frame)).reshape(-1)
    return pattern(images, np.arange(pixels), bits, seed).reshape(len(frame_indices), images_per_frame, pixels)


def first_frame_index(frame, images_per_frame, pixels, bits, upto, seed=SEED):
    """The index in its run of a pattern frame (n, pixels), searched below `upto`."""
    candidates = np.arange(upto)
    first = pattern(candidates * images_per_frame, np.arange(2), bits, seed)
    hits = np.flatnonzero((first[:, 0] == frame[0, 0]) & (first[:, 1] == frame[0, 1]))
    for hit in hits:
        if np.array_equal(pattern_frames([hit], images_per_frame, pixels, bits, seed)[0], frame):
            return int(hit)
    raise AssertionError("not a frame of the pattern scene's run")

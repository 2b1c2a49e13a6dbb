"""Snaps as numpy arrays: the pixels the camera saw, in the shapes and types
documented, copies and views, FLIM stacks, mean and deviation."""
import ctypes
import os
import signal
import threading
import time

import numpy as np
import pytest

import orvane
from conftest import WI_CONTROL, expected_snap

FULL = dict(flim=False, half_array=False, sub_array=0, summed=1, counters=1)


@pytest.mark.parametrize("settings, shape, dtype", [
    (dict(frames=5, counters=1, summed=1), (5, 1, 64, 32), np.uint8),
    (dict(frames=4, counters=3, summed=2), (4, 3, 64, 32), np.uint16),
    (dict(frames=6, counters=2, half_array=True), (6, 2, 32, 32), np.uint8),
    (dict(frames=128, sub_array=100), (128, 1, 100), np.uint8),
    (dict(frames=8, sub_array=64, summed=3), (8, 1, 2, 32), np.uint16),
])
def test_snap_holds_the_scene_in_frame_counter_row_column_order(camera, settings, shape, dtype):
    camera.configure(**{**FULL, **settings})
    frames = camera.snap()
    assert frames.shape == shape and frames.dtype == dtype
    assert frames.flags.c_contiguous and frames.flags.writeable and frames.flags.aligned
    pixels = int(np.prod(shape[2:]))
    np.testing.assert_array_equal(frames, expected_snap(shape[0], shape[1], pixels, 8 * np.dtype(dtype).itemsize))


def test_snap_arguments_set_frames_and_counters(camera):
    camera.configure(**FULL)
    frames = camera.snap(frames=7, counters=2)
    assert frames.shape == (7, 2, 64, 32)
    assert camera.snap().shape == (7, 2, 64, 32)  # they stay set


def test_a_copy_outlives_the_next_snap_while_a_view_shows_it(camera, pattern_seed):
    camera.configure(**{**FULL, **dict(frames=4, counters=2, summed=2)})
    copied = camera.snap()
    view = camera.last_snap(copy=False)
    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0, 0, 0, 0] = 1
    # The view is the library's frame buffer itself, not a copy of it.
    data, bits = ctypes.POINTER(ctypes.c_uint8)(), ctypes.c_uint32()
    orvane._library.call("OrvaneSnapGetImageBuffer", camera._handle, ctypes.byref(data), ctypes.byref(bits))
    assert view.__array_interface__["data"][0] == ctypes.cast(data, ctypes.c_void_p).value
    np.testing.assert_array_equal(view, copied)

    pattern_seed.set_seed(8)
    camera.snap()
    np.testing.assert_array_equal(copied, expected_snap(4, 2, 2048, 16))
    np.testing.assert_array_equal(view, expected_snap(4, 2, 2048, 16, seed=8))


def test_flim_snap_is_frames_by_steps(camera):
    camera.configure(**{**FULL, **dict(frames=3)})
    camera.configure(flim=orvane.Flim(steps=5, step_ps=400, start_ps=-2000, width_percent=30))
    try:
        assert camera.flim_frame_cycles > 0
        for copy in (True, False):
            stack = camera.snap(copy=copy)
            assert stack.shape == (3, 5, 64, 32)
            # Frame f holds the steps' images one after the other.
            np.testing.assert_array_equal(stack, expected_snap(3, 5, 2048, 8 * stack.dtype.itemsize))
    finally:
        camera.configure(flim=False)


@pytest.mark.parametrize("summed", [1, 2])
def test_mean_and_deviation_equal_numpys(camera, summed):
    camera.configure(**{**FULL, **dict(frames=50, counters=2, summed=summed)})
    frames = camera.snap().astype(np.float64)
    for counter in (1, 2):
        values = frames[:, counter - 1]
        # The mean is the exact sum times 1/N.
        np.testing.assert_array_equal(camera.mean(counter), values.sum(axis=0) * (1.0 / 50))
        np.testing.assert_allclose(camera.mean(counter), values.mean(axis=0), rtol=1e-15)
        np.testing.assert_allclose(camera.stdev(counter), values.std(axis=0, ddof=1), rtol=1e-12)


def test_mean_of_a_sub_array_has_its_pixels(camera):
    camera.configure(**{**FULL, **dict(frames=64, sub_array=40)})
    frames = camera.snap()
    assert camera.mean().shape == (40,)
    np.testing.assert_array_equal(camera.mean(), frames[:, 0].astype(np.float64).sum(axis=0) * (1.0 / 64))


def test_frame_limit_follows_the_parameters_asked_for(camera):
    # The frames allowed are those of the new counters, not of the previous call.
    camera.configure(**{**FULL, **dict(counters=3, frames=10)})
    camera.configure(counters=1, frames=60000)
    assert camera.frame_limits()[0] >= 60000
    with pytest.raises(orvane.OutOfRange, match="at most"):
        camera.configure(counters=3, frames=60000)
    # A refused configuration leaves the frame parameters as they were.
    assert camera._frame.counters == 1 and camera._frame.frames == 60000
    camera.configure(frames=10)
    assert camera.snap().shape == (10, 1, 64, 32)


def test_ctrl_c_during_a_snap_stops_the_camera_and_raises_keyboard_interrupt(camera, control):
    # 60000 frames of 655 us: a 40 s burst that Ctrl-C ends within a fraction of a second.
    camera.configure(advanced=True, integration_cycles=65535, frames=60000, counters=1, summed=1, flim=False,
                     sub_array=0, half_array=False)
    try:
        ctrl_c = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        ctrl_c.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                camera.snap()
        finally:
            ctrl_c.cancel()
        assert time.monotonic() - started < 5
        # The camera is stopped (neither running nor acquiring) and holds no snap.
        assert control.api.VirtualCamera_WireIn(0, WI_CONTROL) & 0x0005 == 0
        with pytest.raises(orvane.InvalidOperation):
            camera.last_snap()
        assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
        assert camera.snap(frames=3).shape == (3, 1, 64, 32)  # the next snap works
    finally:
        camera.configure(advanced=False, frames=10)

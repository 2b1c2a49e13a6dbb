"""Live frames, and live mode stopped however the loop ends."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import orvane
from conftest import mix32


def assert_pattern_images(frame, bits):
    # Each image of a live frame is one image of the scene: its pixels minus
    # G(pixel) all give the same image hash.
    pixel_hash = mix32(np.uint32(0x68E31DA4) ^ np.arange(frame[0].size, dtype=np.uint32))
    for image in frame:
        offset = (image.reshape(-1).astype(np.uint32) - pixel_hash) & np.uint32((1 << bits) - 1)
        assert np.all(offset == offset[0])


def test_live_yields_scene_frames_then_stops_live_mode(camera, control):
    camera.configure(flim=False, sub_array=0, half_array=False, counters=2, summed=1)
    frames = list(camera.live(frames=3))
    assert len(frames) == 3
    for frame in frames:
        assert frame.shape == (2, 64, 32) and frame.dtype == np.uint16
        assert frame.max() <= 255  # 8-bit data, widened
        assert_pattern_images(frame, 8)
    assert not control.live_mode_on()
    assert camera.snap().shape[1] == 2  # a snap is allowed again


def test_break_and_exception_and_close_stop_live_mode(camera, control):
    camera.configure(flim=False, sub_array=0, half_array=True, counters=1, summed=2)
    for frame in camera.live():
        assert frame.shape == (1, 32, 32)
        assert_pattern_images(frame, 16)
        assert control.live_mode_on()
        break
    assert not control.live_mode_on()

    with pytest.raises(ZeroDivisionError):
        for frame in camera.live():
            1 / 0
    assert not control.live_mode_on()

    frames = camera.live()  # never iterated
    assert control.live_mode_on()
    with pytest.raises(orvane.InvalidOperation):
        camera.snap()  # the camera refuses a snap during live mode
    frames.close()
    assert not control.live_mode_on()

    with camera.live() as frames:
        next(frames)
    assert not control.live_mode_on()
    with pytest.raises(StopIteration):
        next(frames)


def test_closing_the_camera_during_live_leaves_the_iterator_harmless(camera, control):
    control.api.VirtualCamera_SetBoardCount(2)  # board 0 is the module's camera
    try:
        cam = orvane.Camera(serial="VC00000002", virtual=True)
        frames = cam.live()
        next(frames)
        assert control.live_mode_on(board=1)
        cam.close()
        assert not control.live_mode_on(board=1)
        frames.close()  # does not touch the closed handle
        with pytest.raises(StopIteration):
            next(frames)
    finally:
        control.api.VirtualCamera_SetBoardCount(1)


def test_every_live_frame_is_a_new_one_even_when_asked_faster_than_frames_come(camera):
    # 1000 summed frames of 10.4 us: a new frame every 10.4 ms, far slower than the loop asks.
    camera.configure(flim=False, sub_array=0, half_array=False, counters=1, summed=1000)
    try:
        frames = list(camera.live(frames=12))
    finally:
        camera.configure(summed=1)
    pixel_hash = mix32(np.uint32(0x68E31DA4) ^ np.arange(2048, dtype=np.uint32))
    image_hashes = [(int(frame[0, 0, 0]) - int(pixel_hash[0])) & 0xFFFF for frame in frames]
    for frame in frames:
        assert_pattern_images(frame, 16)
    assert len(set(image_hashes)) == len(frames), image_hashes


def test_ctrl_c_between_long_frames_stops_live_mode_at_once(camera, control):
    # 5 s frames (50000 summed of 100 us): neither the wait for the next frame nor the stop, which
    # waits a frame time, holds the loop after Ctrl-C.
    camera.configure(flim=False, sub_array=0, half_array=False, counters=1, summed=50000, advanced=True,
                     integration_cycles=10000)
    try:
        frames = camera.live()
        next(frames)
        ctrl_c = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        ctrl_c.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                next(frames)
        finally:
            ctrl_c.cancel()
        # Without the stop request: about 5 s to the next frame, then 5 s of stop.
        assert time.monotonic() - started < 2
        assert not control.live_mode_on()
    finally:
        camera.configure(summed=1, advanced=False)

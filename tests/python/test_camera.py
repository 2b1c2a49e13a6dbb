"""Opening and closing a camera, its identity, and the package's version."""
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import orvane
from conftest import expected_snap


def test_context_manager_releases_the_board_and_close_is_idempotent(control):
    with orvane.Camera(virtual=True) as cam:
        assert not cam.closed
        assert (cam.serial, cam.device_id) == ("VC00000001", "$OR1-64X32")
        assert cam.firmware_version == "1.05A"
        # The package's version is the library's own.
        assert cam.library_version == orvane.__version__ == "1.01"
        assert cam.is_16bit is False and cam.triggered is False
        with pytest.raises(orvane.CameraNotFound):
            orvane.Camera(virtual=True)  # the board is held
    assert cam.closed
    cam.close()
    with pytest.raises(orvane.InvalidOperation, match="closed"):
        cam.snap()
    with pytest.raises(orvane.InvalidOperation):
        cam.serial
    # Released: the board opens again, also after an exception in the block.
    with pytest.raises(RuntimeError):
        with orvane.Camera(virtual=True) as again:
            raise RuntimeError("inside")
    assert again.closed
    with orvane.Camera(virtual=True) as third:
        assert third.serial == "VC00000001"


def test_list_cameras_names_every_virtual_board(control):
    assert orvane.list_cameras(virtual=True) == ["VC00000001"]
    control.api.VirtualCamera_SetBoardCount(3)
    try:
        assert orvane.list_cameras(virtual=True) == ["VC00000001", "VC00000002", "VC00000003"]
        with orvane.Camera(serial="VC00000003", virtual=True, scene="pattern", seed=3) as cam:
            assert cam.serial == "VC00000003"
            np.testing.assert_array_equal(cam.snap(frames=2), expected_snap(2, 1, 2048, 8, seed=3))
    finally:
        control.api.VirtualCamera_SetBoardCount(1)


def test_two_threads_share_one_camera_one_call_at_a_time(control):
    with orvane.Camera(virtual=True, scene="pattern", seed=5) as cam:
        cam.configure(frames=3, counters=2)
        expected = expected_snap(3, 2, 2048, 8, seed=5)
        failures = []

        def snaps():
            try:
                for _ in range(5):
                    np.testing.assert_array_equal(cam.snap(), expected)
                    assert cam.mean(2).shape == (64, 32)
            except Exception as error:  # noqa: BLE001 - reported below
                failures.append(error)

        threads = [threading.Thread(target=snaps) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []


def test_an_integration_time_needs_advanced_mode(control):
    with orvane.Camera(virtual=True, advanced=True) as cam:
        assert cam.configure(integration_cycles=500, summed=4, frames=2).integration_cycles == 500
        assert cam.frame_limits()[1] == pytest.approx(4 * 500 * 10e-9)
    with orvane.Camera(virtual=True) as cam:
        # Refused with nothing stored, not ignored.
        with pytest.raises(orvane.InvalidOperation, match="needs advanced mode") as refused:
            cam.configure(integration_cycles=500, summed=4, frames=2)
        assert "manual" not in str(refused.value)
        assert cam.settings.summed == 1 and cam.frame_limits()[1] == pytest.approx(1040 * 10e-9)
        # Asked for in the same call, advanced mode is switched on and the time taken.
        settings = cam.configure(integration_cycles=500, summed=4, frames=2, advanced=True)
        assert (settings.advanced, settings.integration_cycles) == (True, 500)
        assert cam.frame_limits()[1] == pytest.approx(4 * 500 * 10e-9)
        with pytest.raises(orvane.InvalidOperation, match="needs advanced mode"):
            cam.configure(integration_cycles=600, advanced=False)


def test_without_a_board_the_open_points_at_the_virtual_camera(tmp_path):
    # A fresh process: the tests' camera holds the virtual FrontPanel library.
    script = ("import orvane\ntry:\n    orvane.Camera()\nexcept orvane.OrvaneError as e:\n    print(e)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "LD_LIBRARY_PATH": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    assert "Camera(virtual=True)" in done.stdout, done.stdout

"""Continuous runs: frames handed over in order without loss, or written to
raw files; the run stops however the loop ends."""
import numpy as np
import pytest

import orvane
from conftest import expected_snap
from orvane import _library

MODE_CONTINUOUS = 0x800


def running(control):
    return bool(control.api.VirtualCamera_WireIn(0, 0) & MODE_CONTINUOUS)


def test_stream_on_a_library_without_continuous_runs_says_so(camera, monkeypatch):
    monkeypatch.setattr(_library, "has_continuous", lambda: False)  # an older system library
    with pytest.raises(NotImplementedError, match="continuous"):
        camera.stream()


def test_frames_arrive_whole_in_order_until_the_loop_breaks(camera, control):
    camera.configure(flim=False, sub_array=0, half_array=False, counters=2, summed=1)
    blocks = []
    for block in camera.stream():
        assert block.shape[1:] == (2, 64, 32) and block.dtype == np.uint8
        blocks.append(block)
        if sum(len(b) for b in blocks) >= 300:
            break
    assert not running(control)
    frames = np.concatenate(blocks)
    np.testing.assert_array_equal(frames, expected_snap(len(frames), 2, 2048, 8))


def test_a_run_to_files_reads_back_frame_for_frame(camera, control, tmp_path):
    camera.configure(flim=False, sub_array=0, half_array=True, counters=1, summed=2)
    written = 0
    with camera.stream(tmp_path / "run") as run:
        for moved in run:
            written += moved
            if written >= 200 * 1024 * 2:
                break
    assert not running(control)
    header, frames = orvane.read_raw(tmp_path / "run.orv")
    assert len(frames) >= 200 and header["frame_records"] == len(frames)
    np.testing.assert_array_equal(frames, expected_snap(len(frames), 1, 1024, 16))


def test_an_exception_in_the_loop_stops_the_run(camera, control):
    camera.configure(flim=False, sub_array=0, half_array=False, counters=1, summed=1)
    with pytest.raises(KeyError):
        for _ in camera.stream():
            raise KeyError("stop")
    assert not running(control)
    assert camera.snap(frames=2).shape == (2, 1, 64, 32)

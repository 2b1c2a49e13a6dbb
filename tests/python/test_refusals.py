"""Every refusal raises the exception of its status code, carrying the
code, its name in orvane.h and the library's text."""
import os
import re

import pytest

import orvane

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "orvane.h")


def test_status_names_are_those_of_the_header():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    declared = {int(value): name for name, value in re.findall(r"^\s+((?:STATUS|ERR)_[A-Z_]+) = (-?\d+)", text, re.M)}
    assert declared and declared == orvane.STATUS_NAMES


def test_an_error_carries_code_name_and_the_librarys_text(camera):
    with pytest.raises(orvane.OutOfRange) as caught:
        camera.configure(counters=4)
    error = caught.value
    assert isinstance(error, orvane.OrvaneError)
    assert (error.code, error.name, error.function) == (-6, "ERR_OUT_OF_RANGE", "OrvaneSetCameraPar")
    assert error.text == "The parameters provided to the function were outside the valid boundaries."
    assert "counters=4" in str(error)
    assert orvane.status_text(-11) == "The required operation is not valid. Please check the manual for further details."


def refusals(camera, tmp_path):
    """(what is tried, exception, code)."""
    snap_first = lambda: (camera.configure(flim=False, sub_array=0, half_array=False, counters=1, frames=10),
                          camera.snap())
    return [
        ("counters 0", lambda: camera.configure(counters=0), orvane.OutOfRange, -6),
        ("frames 0", lambda: camera.configure(frames=0), orvane.OutOfRange, -6),
        ("sub-array of 300 pixels", lambda: camera.configure(sub_array=300), orvane.OutOfRange, -6),
        ("gate 4", lambda: camera.configure(gate_modes={4: "coarse"}), orvane.OutOfRange, -6),
        ("sync 101 frames", lambda: camera.configure(sync_in_frames=101), orvane.OutOfRange, -6),
        ("dual gate with a short gap",
         lambda: camera.configure(dual_gate=orvane.DualGate(start_bins=0, width1_percent=10, width2_percent=10,
                                                            gap_bins=50)), orvane.OutOfRange, -6),
        ("counter 2 of a one-counter snap", lambda: (snap_first(), camera.mean(2)), orvane.OutOfRange, -6),
        ("counter 0", lambda: camera.stdev(0), orvane.OutOfRange, -6),
        ("frames past the snap", lambda: camera.save(tmp_path / "x", frames=range(0, 11)), orvane.OutOfRange, -6),
        ("FLIM save of a plain snap", lambda: camera.save_flim(tmp_path / "x"), orvane.InvalidOperation, -11),
        ("sub-array burst of part of a block",
         lambda: (camera.configure(sub_array=100, frames=3), camera.snap()), orvane.OutOfRange, -6),
        ("live with FLIM on",
         lambda: (camera.configure(sub_array=0, flim=orvane.Flim(steps=4, step_ps=200)), camera.live()),
         orvane.InvalidOperation, -11),
        ("sub-array with FLIM on", lambda: camera.configure(sub_array=64), orvane.InvalidOperation, -11),
        ("FFT correlation over too few frames",
         lambda: (snap_first(), camera.correlate(method="fft", lags=16)), orvane.OrvaneError, -17),
        ("a file that is not a raw file",
         lambda: (tmp_path.joinpath("foreign.orv").write_bytes(b"x" * 2000), orvane.read_raw(tmp_path / "foreign.orv")),
         orvane.OrvaneError, -13),
        ("a second handle on the open board", lambda: orvane.Camera(virtual=True), orvane.CameraNotFound, -1),
        ("a board that is not there", lambda: orvane.Camera(serial="NOSUCH", virtual=True), orvane.CameraNotFound, -1),
    ]


def test_refusals(camera, tmp_path):
    for what, attempt, kind, code in refusals(camera, tmp_path):
        with pytest.raises(kind) as caught:
            attempt()
        assert caught.value.code == code, what
    camera.configure(flim=False)


def test_package_refusals(camera, tmp_path):
    # What the package itself refuses, before the library is asked.
    for attempt, kind in [
        (lambda: camera.configure(frames=-1), orvane.OutOfRange),
        # A wrong type is a TypeError, whether the package or ctypes meets it.
        (lambda: camera.configure(frames=2.5), TypeError),
        (lambda: camera.configure(summed="2"), TypeError),
        (lambda: camera.configure(dead_time_ns=100.0), TypeError),
        (lambda: camera.mean(counter=1.0), TypeError),
        (lambda: camera.configure(gate_width_percent=None, gate_shift_bins=1.5), TypeError),
        (lambda: orvane.Flim(steps=4, step_ps=200.0), TypeError),
        (lambda: orvane.Flim(steps=4, step_ps=210), ValueError),  # not a multiple of 20 ps
        # Values their C parameter cannot hold are not cut down to one it can.
        (lambda: camera.configure(frames=2 ** 32 + 5), orvane.OutOfRange),
        (lambda: camera.configure(dead_time_ns=-5), orvane.OutOfRange),
        (lambda: camera.configure(coarse_gate_cycles={1: (0, 65536 + 500)}), orvane.OutOfRange),
        (lambda: camera.configure(gate_modes={1: "wide"}), ValueError),
        (lambda: camera.configure(exposure_ms=3), TypeError),
        (lambda: camera.save(tmp_path / "x", format="png"), ValueError),
        (lambda: camera.save_mean(tmp_path / "x", dtype="int8"), ValueError),
        (lambda: camera.correlate(method="wavelet"), ValueError),
        (lambda: camera.configure(background=[0] * 10), ValueError),
        (lambda: orvane.Camera(scene="pattern"), ValueError),
    ]:
        with pytest.raises(kind):
            attempt()


def test_file_names_are_checked_before_anything_is_written(camera, tmp_path, monkeypatch):
    # The library would write bytes names and cut a name at its NUL byte: x.orv, nul.orv.
    monkeypatch.chdir(tmp_path)
    camera.configure(frames=2, counters=1, flim=False, sub_array=0, half_array=False, summed=1)
    camera.snap()
    savers = {
        "save": lambda name: camera.save(name, format="raw"),
        "save_mean": lambda name: camera.save_mean(name, format="raw"),
        "correlate": lambda name: camera.correlate(path=name, levels=1),
        "stream": lambda name: camera.stream(name),
    }
    for saver, attempt in savers.items():
        for name, kind in [(b"x", TypeError), (bytearray(b"x"), TypeError), (7, TypeError), ("", ValueError),
                           (str(tmp_path / "nul") + "\0x", ValueError), (tmp_path / "nul\0x", ValueError)]:
            with pytest.raises(kind):
                attempt(name)
            assert os.listdir(tmp_path) == [], (saver, name)
    assert camera.save(tmp_path / "fine", format="raw") == [tmp_path / "fine.orv"]

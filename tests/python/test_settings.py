"""configure() reaches the camera: what a snap shows, the registers the
camera holds and the settings the saved raw header records."""
import numpy as np
import pytest

import orvane
from conftest import expected_snap, pattern

FULL = dict(flim=False, half_array=False, sub_array=0, summed=1, counters=1, dual_gate=False,
            dead_time_correction=False, background_subtraction=False, trigger_out=0, sync_in_frames=False)
TRIGGER_OUT_STATE1 = 0x100
SYNC_IN = 0x10


def saved_header(camera, tmp_path):
    camera.snap()
    return orvane.read_raw(camera.save(tmp_path / "h", format="raw", overwrite=True)[0])[0]


@pytest.fixture
def fresh(camera):
    camera.configure(**FULL, frames=4)
    yield camera
    camera.configure(**FULL, gate_modes={1: "off", 2: "off", 3: "off"})


def test_coarse_and_fine_gates(fresh, tmp_path):
    fresh.configure(coarse_gate_cycles={1: (0, 520), 3: (100, 300)}, gate_modes={1: "coarse", 3: 2})
    header = saved_header(fresh, tmp_path)
    assert header["coarse_gate_cycles"] == {1: (0, 520), 3: (100, 300)}
    assert header["gate_duty_cycle_percent"][0] == 50  # 520 of 1040 cycles
    fresh.configure(gate_modes={1: "fine", 3: "off"}, gate_shift_bins=-40, gate_width_percent=30)
    header = saved_header(fresh, tmp_path)
    assert header["coarse_gate_cycles"] == {}
    assert header["gate_duty_cycle_percent"][0] == 30


def test_dual_and_triple_gates_read_their_counters(fresh, tmp_path):
    fresh.configure(dual_gate=orvane.DualGate(start_bins=-100, width1_percent=20, width2_percent=25, gap_bins=150))
    assert fresh.snap().shape == (4, 2, 64, 32)
    header = saved_header(fresh, tmp_path)
    assert header["multi_gate"]["gates"] == 2 and header["multi_gate"]["start_bins"] == -100
    assert header["multi_gate"]["width_percent"][:2] == (20, 25) and header["multi_gate"]["gap_bins"][0] == 150
    fresh.configure(frames=6)  # the counters the gate chose stay
    assert fresh.snap().shape == (6, 2, 64, 32)
    fresh.configure(triple_gate=orvane.TripleGate(start_bins=-400, width1_percent=10, width2_percent=10,
                                                  width3_percent=10, gap1_bins=100, gap2_bins=120))
    np.testing.assert_array_equal(fresh.snap(), expected_snap(6, 3, 2048, 8))
    assert saved_header(fresh, tmp_path)["multi_gate"]["gates"] == 3
    fresh.configure(triple_gate=False)


def test_dead_time_and_its_correction(fresh, tmp_path):
    fresh.configure(dead_time_ns=120, dead_time_correction=True)
    frames = fresh.snap()
    assert frames.dtype == np.uint16  # corrected counts need 16 bits
    header = saved_header(fresh, tmp_path)
    assert header["dead_time_correction"] == 1
    assert abs(header["hold_off"] - 120) <= 2  # the nearest dead time the camera has


def test_background_is_subtracted_pixel_by_pixel(fresh):
    background = (np.arange(2048) % 37 * 1000).astype(np.uint16).reshape(64, 32)
    fresh.configure(summed=2, background=background, background_subtraction=True)
    frames = fresh.snap()
    raw = pattern(np.arange(4), np.arange(2048), 16).astype(np.int64)
    expected = np.clip(raw - background.reshape(-1).astype(np.int64), 0, None).astype(np.uint16)
    np.testing.assert_array_equal(frames.reshape(4, 2048), expected)


def test_trigger_output_and_sync_input_reach_the_control_register(fresh, control, tmp_path):
    fresh.configure(trigger_out=1)
    assert control.api.VirtualCamera_WireIn(0, 0) & TRIGGER_OUT_STATE1
    fresh.configure(trigger_out=0, sync_in_frames=5)
    assert control.api.VirtualCamera_WireIn(0, 0) & SYNC_IN
    assert not control.api.VirtualCamera_WireIn(0, 0) & TRIGGER_OUT_STATE1
    fresh.configure(sync_in_frames=False)
    assert not control.api.VirtualCamera_WireIn(0, 0) & SYNC_IN


@pytest.mark.parametrize("settings, integration, bits", [
    (dict(counters=2, gate_modes={1: "fine"}, gate_width_percent=37, gate_shift_bins=-37, dead_time_ns=97), 2080, 8),
    (dict(sub_array=100, frames=128, dead_time_ns=40), 116, 8),
    (dict(dead_time_correction=True, gate_modes={1: "fine"}, gate_width_percent=12), 1040, 16),
    (dict(flim=orvane.Flim(steps=10, step_ps=1000, start_ps=-10000, width_percent=33)), 1040, 8),
])
def test_settings_read_back_what_the_camera_delivers(fresh, tmp_path, settings, integration, bits):
    got = fresh.configure(**settings)
    assert got == fresh.settings
    assert (got.integration_cycles, got.bits_per_pixel) == (integration, bits)
    frames = fresh.snap()
    assert frames.dtype.itemsize * 8 == bits
    # The raw file's header records what the camera delivered.
    header = orvane.read_raw(fresh.save_flim(tmp_path / "h", format="raw") if got.flim else
                             fresh.save(tmp_path / "h", format="raw")[0])[0]
    assert header["integration_cycles"] == got.integration_cycles and header["bits_per_pixel"] == bits
    if "gate_modes" in settings or got.flim:
        assert header["gate_duty_cycle_percent"][0] == round(got.gate_width_percent)
    if "dead_time_ns" in settings:
        assert header["hold_off"] == got.dead_time_ns and got.dead_time_asked_ns == settings["dead_time_ns"]
        assert f"Dead time:    {got.dead_time_ns} ns (asked {settings['dead_time_ns']} ns)" in str(got)
    if got.flim:
        assert got.gate_width_percent == fresh.flim_stack()[2] and got.images_per_frame == 10
    else:
        assert got.gate_shift_ns == pytest.approx(got.gate_shift_bins * 0.02)
    assert f"{bits} bit, integration {integration} cycles" in str(got)

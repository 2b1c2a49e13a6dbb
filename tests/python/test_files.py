"""Saved files read back by tifffile and by read_raw (the library's reader)."""
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import tifffile

import orvane

FULL = dict(flim=False, half_array=False, sub_array=0, summed=1, counters=1)
OME = "{http://www.openmicroscopy.org/Schemas/OME/2015-01}"


def configure(camera, **settings):
    camera.configure(**{**FULL, **settings})


def test_ome_tiff_files_hold_the_frame_range_of_each_counter(camera, tmp_path):
    configure(camera, frames=8, counters=3, summed=2)
    frames = camera.snap()
    paths = camera.save(tmp_path / "run", frames=range(2, 5))
    assert paths == [tmp_path / "run.ome.tiff", tmp_path / "run2.ome.tiff", tmp_path / "run3.ome.tiff"]
    for counter, path in enumerate(paths):
        with tifffile.TiffFile(path) as tiff:
            assert tiff.is_ome
            np.testing.assert_array_equal(tiff.asarray(), frames[2:5, counter])
    # All frames by default, also as a (start, stop) pair.
    np.testing.assert_array_equal(tifffile.imread(camera.save(tmp_path / "all")[1]), frames[:, 1])
    np.testing.assert_array_equal(tifffile.imread(camera.save(tmp_path / "pair", frames=(7, 8))[0]), frames[7, 0])


@pytest.mark.parametrize("settings", [dict(frames=6, counters=2), dict(frames=5, half_array=True, summed=3),
                                      dict(frames=128, sub_array=100)])
def test_raw_files_read_back_as_the_snap_with_their_settings(camera, tmp_path, settings):
    configure(camera, **settings)
    frames = camera.snap()
    [path] = camera.save(str(tmp_path / "run"), format="raw")
    assert path == tmp_path / "run.orv"
    header, images = orvane.read_raw(path)
    assert images.dtype == frames.dtype
    np.testing.assert_array_equal(images, frames)
    assert header["serial"] == "VC00000001" and header["device_id"] == "$OR1-64X32"
    assert header["counters"] == frames.shape[1]
    assert header["pixel_count"] == int(np.prod(frames.shape[2:]))
    assert header["bits_per_pixel"] == 8 * frames.dtype.itemsize
    assert header["summed"] == settings.get("summed", 1)
    assert header["integration_cycles"] == 1040 * frames.shape[1] if not settings.get("sub_array") else 116
    # A frame range: the file holds those frames.
    header, images = orvane.read_raw(camera.save(tmp_path / "part", format="raw", frames=range(1, 3))[0])
    np.testing.assert_array_equal(images, frames[1:3])


def test_saved_means_are_exact_by_default_or_rounded_half_up(camera, tmp_path):
    configure(camera, frames=40, counters=2, summed=2)
    camera.snap()
    for counter in (1, 2):
        mean = camera.mean(counter)
        rounded = np.floor(mean + 0.5).astype(np.uint16)
        exact = tifffile.imread(camera.save_mean(tmp_path / f"d{counter}", counter))
        assert exact.dtype == np.float64
        np.testing.assert_array_equal(exact, mean)
        np.testing.assert_array_equal(tifffile.imread(camera.save_mean(tmp_path / f"m{counter}", counter,
                                                                       dtype="uint16")), rounded)
        header, raw = orvane.read_raw(camera.save_mean(tmp_path / f"r{counter}", counter, format="raw",
                                                       dtype=np.uint16))
        assert (header["averaged"], header["averaged_counter"], header["averaged_frames"]) == (1, counter, 40)
        np.testing.assert_array_equal(raw[0, 0], rounded)
        header, raw = orvane.read_raw(camera.save_mean(tmp_path / f"rd{counter}", counter, format="raw"))
        np.testing.assert_array_equal(raw[0, 0], mean)


def test_flim_files_hold_every_step_image_in_acquisition_order(camera, tmp_path):
    configure(camera, frames=3)
    camera.configure(flim=orvane.Flim(steps=4, step_ps=500, start_ps=-1000, width_percent=40))
    try:
        stack = camera.snap()  # (frames, steps, rows, 32)
        pages = tifffile.imread(camera.save_flim(tmp_path / "flim"))
        # Pages in acquisition order: frame after frame, the steps within each.
        np.testing.assert_array_equal(pages.reshape(3, 4, 64, 32), stack)
        path = camera.save_flim(tmp_path / "flim", format="raw")
        assert path == tmp_path / "flim.orvf"
        header, images = orvane.read_raw(path)
        np.testing.assert_array_equal(images, stack)
        assert header["flim"]["steps"] == 4 and header["flim"]["step_bins"] == 25
        assert header["flim"]["frame_length_cycles"] == camera.flim_frame_cycles
    finally:
        camera.configure(flim=False)


def test_decode_header_takes_every_field_from_the_library_decoder():
    # Distinct bytes: a structure out of step with the library's shows in
    # the fields after the slip, and each field is checked at its offset.
    block = bytes((i * 7 + 0x81) & 0xFF for i in range(orvane.raw_file.HEADER_BYTES))
    header = orvane.decode_header(block)

    def le(offset, size, signed=False):
        return int.from_bytes(block[offset:offset + size], "little", signed=signed)

    assert header["serial"] == block[0:10].decode("utf-8", "replace")
    assert header["timestamp"] == block[45:65].decode("utf-8", "replace")
    assert header["firmware_version"] == le(42, 2) / 100.0
    assert (header["integration_cycles"], header["hold_off"], header["frame_records"]) == (le(104, 2), le(110, 2),
                                                                                         le(114, 4))
    assert header["gate_duty_cycle_percent"] == (block[109], block[122], block[123])
    assert header["flim"] == {"step_bins": le(201, 2), "steps": le(203, 2), "frame_length_cycles": le(205, 4),
                              "bin_width_fs": le(209, 2)}
    assert header["multi_gate"]["gap_bins"] == (le(226, 2, True), le(228, 2, True))
    assert header["multi_gate"]["start_bins"] == le(221, 2, True)
    assert header["coarse_gate_cycles"][3] == (le(243, 2), le(245, 2))
    with pytest.raises(ValueError):
        orvane.decode_header(block[:100])


def test_existing_files_are_refused_unless_overwrite(camera, tmp_path):
    configure(camera, frames=3, counters=2)
    frames = camera.snap()
    taken = tmp_path / "run2.ome.tiff"
    taken.write_bytes(b"old")
    savers = [lambda **o: camera.save(tmp_path / "run", **o), lambda **o: camera.save_mean(tmp_path / "run2", **o),
              lambda **o: camera.save(tmp_path / "run2", stack=True, **o),
              lambda **o: camera.correlate(levels=1, path=taken, **o)]
    for save in savers:
        with pytest.raises(FileExistsError, match="overwrite=True"):
            save()
        assert sorted(p.name for p in tmp_path.iterdir()) == ["run2.ome.tiff"] and taken.read_bytes() == b"old"
    camera.save(tmp_path / "run", overwrite=True)
    np.testing.assert_array_equal(tifffile.imread(taken), frames[:, 1])
    for save in savers[1:]:
        save(overwrite=True)


@pytest.mark.parametrize("flim", [None, orvane.Flim(steps=6, step_ps=1000, start_ps=-6000, width_percent=30)])
def test_a_stack_holds_every_counter_or_gate_position_in_one_ome_tiff(camera, tmp_path, flim):
    configure(camera, frames=5, counters=3, dead_time_correction=flim is not None)
    if flim:
        camera.configure(flim=flim)
    try:
        frames = camera.snap()
        [path] = camera.save(tmp_path / "run", stack=True, frames=range(1, 4))
        positions = camera.flim_stack()[1] if flim else None
    finally:
        camera.configure(flim=False, dead_time_correction=False)
    assert path == tmp_path / "run.ome.tiff" and list(tmp_path.iterdir()) == [path]
    with tifffile.TiffFile(path) as tif:
        series = tif.series[0]
        assert (series.axes, series.shape) == (("THYX", (3, 6, 64, 32)) if flim else ("TCYX", (3, 3, 64, 32)))
        np.testing.assert_array_equal(series.asarray(), frames[1:4])
        assert series.dtype == frames.dtype
        pixels = ET.fromstring(tif.ome_metadata).find(f"{OME}Image/{OME}Pixels")
        names = [c.get("Name") for c in pixels.iter(f"{OME}Channel")]
        assert names == (["counter 1"] if flim else ["counter 1", "counter 2", "counter 3"])
        if flim:  # the delivered shifts along H, not the nominal ones
            [modulo] = [e for e in ET.fromstring(tif.ome_metadata).iter() if e.tag.endswith("ModuloAlongT")]
            labels = [float(e.text) for e in modulo if e.tag.endswith("Label")]
            along = labels or list(np.arange(float(modulo.get("Start")), float(modulo.get("End")) + 1,
                                             float(modulo.get("Step"))))
            np.testing.assert_array_equal(along, positions)
    with pytest.raises(ValueError):
        camera.save(tmp_path / "raw", format="raw", stack=True)
    configure(camera, frames=128, sub_array=100)
    camera.snap()
    with pytest.raises(ValueError, match="sub-array"):
        camera.save(tmp_path / "sub", stack=True)

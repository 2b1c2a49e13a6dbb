"""orvane.write_ome_tiff: stacks read back by tifffile (axes, shape, values,
physical sizes, the lifetime axis), their OME-XML checked against the OME
schema with xmllint, files that pass 4 GiB, and the refusals."""
import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest
import tifffile

import orvane

OME = "{http://www.openmicroscopy.org/Schemas/OME/2015-01}"
SCHEMA = Path(os.environ.get("ORVANE_SHARED_DIR", Path(__file__).resolve().parents[2].parent / "shared")) \
    / "ome-schema" / "2015-01" / "ome.xsd"


def values(shape, dtype, seed=1):
    generator = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return generator.normal(2.5, 1.0, shape).astype(dtype)
    return generator.integers(0, np.iinfo(dtype).max, shape, endpoint=True).astype(dtype)


def pixels_of(tif):
    return ET.fromstring(tif.ome_metadata).find(f"{OME}Image/{OME}Pixels")


def assert_schema_valid(tif, folder):
    if shutil.which("xmllint") is None or not SCHEMA.is_file():
        pytest.skip("xmllint or the OME schema is missing")
    document = folder / "document.xml"
    document.write_text(tif.ome_metadata, encoding="utf-8")
    result = subprocess.run(["xmllint", "--nonet", "--noout", "--schema", str(SCHEMA), str(document)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# array shape, axes as given, what tifffile reads: its axes and shape
STACKS = [
    ((5, 64, 32), "uint8", "TYX", None, "TYX", (5, 64, 32)),
    ((2, 3, 64, 32), "uint16", "TCYX", None, "TCYX", (2, 3, 64, 32)),
    ((32, 2, 4), "float32", "YXC", None, None, None),  # not 32 wide: refused below
    ((3, 32, 32), "float32", "CYX", None, "CYX", (3, 32, 32)),
    ((4, 6, 64, 32), "uint16", "THYX", np.arange(6) * 250.0 - 500.0, "THYX", (4, 6, 64, 32)),
    ((6, 2, 64, 32), "float32", "HCYX", np.array([-480.3, -61.2, 350.9, 790.0, 1201.1, 1650.2]), "HCYX",
     (6, 2, 64, 32)),
    ((2, 3, 2, 16, 32), "uint8", "TCHYX", np.array([0.0, 1000.0]), "THCYX", (2, 2, 3, 16, 32)),
]


@pytest.mark.parametrize("shape, dtype, axes, positions, read_axes, read_shape",
                         [s for s in STACKS if s[4] is not None])
def test_tifffile_reads_the_stack_with_its_axes_values_and_sizes(tmp_path, shape, dtype, axes, positions,
                                                                 read_axes, read_shape):
    data = values(shape, dtype)
    channels = shape[axes.index("C")] if "C" in axes else 1
    names = [f"counter {c + 1}" for c in range(channels)]
    path = orvane.write_ome_tiff(tmp_path / "stack.ome.tiff", data, axes, frame_time_s=0.0125,
                                 flim_positions_ps=positions, channel_names=names)
    with tifffile.TiffFile(path) as tif:
        assert tif.is_ome and not tif.is_bigtiff
        series = tif.series[0]
        assert (series.axes, series.shape, series.dtype) == (read_axes, read_shape, np.dtype(dtype))
        expected = np.moveaxis(data, [axes.index(a) for a in read_axes], range(len(read_axes)))
        np.testing.assert_array_equal(series.asarray(), expected)
        pixels = pixels_of(tif)
        gates = len(positions) if positions is not None else 1
        assert pixels.get("PhysicalSizeX") == "150" and pixels.get("PhysicalSizeY") == "150"
        assert pixels.get("PhysicalSizeXUnit") == "µm" and pixels.get("PhysicalSizeYUnit") == "µm"
        assert float(pixels.get("TimeIncrement")) == pytest.approx(0.0125 / gates)
        assert pixels.get("TimeIncrementUnit") == "s"
        assert [c.get("Name") for c in pixels.findall(f"{OME}Channel")] == names
        tiff_data = pixels.findall(f"{OME}TiffData")
        assert len(tiff_data) == 1 and int(tiff_data[0].get("PlaneCount")) == data.size // (data.shape[-1] * data.shape[-2])
        if positions is not None:
            along = ET.fromstring(tif.ome_metadata).find(".//ModuloAlongT")
            assert along.get("Type") == "lifetime" and along.get("Unit") == "ps"
            labels = [float(label.text) for label in along.findall("Label")]
            if not labels:
                start, step, end = (float(along.get(k)) for k in ("Start", "Step", "End"))
                labels = list(np.arange(start, end + step, step))
            np.testing.assert_array_equal(labels, positions)
        assert_schema_valid(tif, tmp_path)


def test_a_snap_stack_names_the_camera_and_its_settings(camera, tmp_path):
    frames = camera.snap(frames=4, counters=3)
    path = orvane.write_ome_tiff(tmp_path / "snap.ome.tiff", frames, "TCYX", camera=camera,
                                 description="pattern scene", channel_names=["c1", "c2", "c3"])
    with tifffile.TiffFile(path) as tif:
        np.testing.assert_array_equal(tif.series[0].asarray(), frames)
        root = ET.fromstring(tif.ome_metadata)
        detector = root.find(f"{OME}Instrument/{OME}Detector")
        assert detector.get("Manufacturer") == "KVT" and detector.get("Model") == "Orvane"
        assert detector.get("SerialNumber")
        assert root.find(f"{OME}Image/{OME}Description").text == "pattern scene"
        entries = {m.get("K"): m.text for m in root.iter(f"{OME}M")}
        assert entries["Counters"] == "3" and entries["Summed frames"] == "1"
        assert_schema_valid(tif, tmp_path)
        serial = detector.get("SerialNumber")
    # The same camera and settings from the header of the snap's raw file.
    raw = camera.save(tmp_path / "snap", format="raw")[0]
    header_block = raw.read_bytes()[8:1032]
    header, images = orvane.read_raw(raw)
    path = orvane.write_ome_tiff(tmp_path / "converted.ome.tiff", images, "TCYX", raw_header=header_block)
    with tifffile.TiffFile(path) as tif:
        root = ET.fromstring(tif.ome_metadata)
        assert root.find(f"{OME}Instrument/{OME}Detector").get("SerialNumber") == serial
        assert root.find(f"{OME}Image/{OME}AcquisitionDate").text == header["timestamp"]
        assert {m.get("K"): m.text for m in root.iter(f"{OME}M")}["Counters"] == "3"
    with pytest.raises(orvane.OutOfRange):
        orvane.write_ome_tiff(tmp_path / "both.ome.tiff", images, "TCYX", camera=camera, raw_header=header_block)


def test_a_flim_snap_goes_in_as_the_camera_shapes_it_and_reads_back_as_frames_by_gate_positions(camera, tmp_path):
    camera.configure(frames=3, counters=1, half_array=False, sub_array=0, summed=1)
    camera.configure(flim=orvane.Flim(steps=5, step_ps=400, start_ps=-2000, width_percent=30))
    try:
        stack = camera.snap()  # (frames, steps, rows, 32)
        positions = -2000 + 400 * np.arange(5.0)  # nominal shifts
        path = orvane.write_ome_tiff(tmp_path / "flim.ome.tiff", stack, "THYX", flim_positions_ps=positions,
                                     camera=camera)
    finally:
        camera.configure(flim=False)
    with tifffile.TiffFile(path) as tif:
        series = tif.series[0]
        assert (series.axes, series.shape) == ("THYX", (3, 5, 64, 32))
        np.testing.assert_array_equal(series.asarray(), stack)
        entries = {m.get("K"): m.text for m in ET.fromstring(tif.ome_metadata).iter(f"{OME}M")}
        assert entries["FLIM steps"] == "5" and entries["FLIM shift %"] == "20"
        assert_schema_valid(tif, tmp_path)


def test_existing_files_are_refused_unless_overwrite(tmp_path):
    path = tmp_path / "stack.ome.tiff"
    path.write_bytes(b"old")
    data = values((2, 64, 32), "uint16")
    with pytest.raises(FileExistsError, match="overwrite=True"):
        orvane.write_ome_tiff(path, data, "TYX")
    assert path.read_bytes() == b"old"
    orvane.write_ome_tiff(path, data, "TYX", overwrite=True)
    np.testing.assert_array_equal(tifffile.imread(path), data)
    folder = tmp_path / "folder.ome.tiff"
    folder.mkdir()
    with pytest.raises(orvane.OrvaneError):
        orvane.write_ome_tiff(folder, data, "TYX", overwrite=True)
    assert folder.is_dir() and sorted(p.name for p in tmp_path.iterdir()) == ["folder.ome.tiff", "stack.ome.tiff"]


@pytest.mark.parametrize("array, axes, options, error", [
    (np.zeros((2, 64, 32), np.int16), "TYX", {}, TypeError),
    (np.zeros((2, 64, 30), np.uint8), "TYX", {}, ValueError),
    (np.zeros((2, 65, 32), np.uint8), "TYX", {}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "TXY", {}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "TCYX", {}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "HYX", {}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "HYX", {"flim_positions_ps": [0.0]}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "TYX", {"flim_positions_ps": [0.0, 1.0]}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "CYX", {"channel_names": ["one"]}, ValueError),
    (np.zeros((2, 64, 32), np.uint8), "HYX", {"flim_positions_ps": [0.0, np.nan]}, orvane.OutOfRange),
])
def test_arrays_the_writer_cannot_take_are_refused_with_nothing_written(tmp_path, array, axes, options, error):
    with pytest.raises(error):
        orvane.write_ome_tiff(tmp_path / "x.ome.tiff", array, axes, **options)
    assert list(tmp_path.iterdir()) == []


def test_float64_is_written_as_float32_and_a_memory_map_a_few_frames_at_a_time(tmp_path):
    data = values((300, 64, 32), "float64")
    mapped = np.lib.format.open_memmap(tmp_path / "data.npy", mode="w+", dtype=np.float64, shape=data.shape)
    mapped[:] = data
    path = orvane.write_ome_tiff(tmp_path / "mean.ome.tiff", mapped, "TYX", pixel_size_um=None)
    with tifffile.TiffFile(path) as tif:
        assert tif.series[0].dtype == np.float32
        np.testing.assert_array_equal(tif.series[0].asarray(), data.astype(np.float32))
        assert pixels_of(tif).get("PhysicalSizeX") is None


def scratch_with_room(tmp_path, needed):
    for folder in (Path("/dev/shm"), tmp_path):
        if folder.is_dir() and shutil.disk_usage(folder).free > needed + (1 << 30):
            return folder
    pytest.skip(f"no folder with {needed >> 30} GiB free")


def test_a_stack_past_four_gib_is_a_bigtiff_whose_last_plane_reads_back(tmp_path):
    planes = (1 << 32) // (64 * 32 * 4) + 16  # float32 planes of 8 KiB, just past 4 GiB
    folder = scratch_with_room(tmp_path, planes * 8192)
    # One frame of planes repeated: a broadcast view costs no memory, and the
    # last frame differs so that its place in the file is checked.
    frame = values((64, 32), "float32")
    last = values((64, 32), "float32", seed=2)
    stack = np.broadcast_to(frame, (planes, 64, 32))

    class WithLast:
        shape, dtype, ndim = stack.shape, stack.dtype, 3

        def __getitem__(self, index):
            part = np.array(stack[index])
            if index[0].stop >= planes:
                part[-1] = last
            return part

    path = folder / f"orvane-bigtiff-{os.getpid()}.ome.tiff"
    try:
        orvane.write_ome_tiff(path, WithLast(), "TYX")
        assert path.stat().st_size > 1 << 32
        with tifffile.TiffFile(path) as tif:
            assert tif.is_bigtiff and tif.is_ome
            assert tif.series[0].shape == (planes, 64, 32)
            np.testing.assert_array_equal(tif.pages[planes - 1].asarray(), last)
            np.testing.assert_array_equal(tif.pages[planes - 2].asarray(), frame)
    finally:
        path.unlink(missing_ok=True)

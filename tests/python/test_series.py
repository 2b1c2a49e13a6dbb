"""open_series: the files of continuous runs made by the library on the
virtual camera's pattern scene, read as one dataset of frames."""
import os
import shutil
import warnings

import numpy as np
import pytest

import orvane
from orvane.raw_file import DATA_OFFSET
from series_runs import first_frame_index, killed_run, pattern_frames, run_to_files


@pytest.fixture(scope="module")
def gapped(tmp_path_factory):
    """Three counters, 16-bit; faults end files: a gap after each but the last."""
    base = tmp_path_factory.mktemp("gapped") / "run"
    run_to_files(base, 24 << 20, counters=3, faults=3)
    return base


@pytest.fixture(scope="module")
def flim(tmp_path_factory):
    """Five FLIM steps past the 1 GiB split: the split falls inside a frame."""
    base = tmp_path_factory.mktemp("flim") / "run"
    run_to_files(base, (1 << 30) + (8 << 20), flim=orvane.Flim(steps=5, step_ps=400))
    return base


def memory_mapped(array):
    while array is not None and not isinstance(array, np.memmap):
        array = array.base
    return array is not None


def check_stretches(series, upto):
    """Each stretch between gaps is consecutive frames of the run; returns
    their first frame indices in the run."""
    firsts = []
    for begin, end in series.stretches():
        frames = series[begin:end].reshape(end - begin, series.images_per_frame, series.pixel_count)
        first = first_frame_index(frames[0], series.images_per_frame, series.pixel_count, 16, upto)
        np.testing.assert_array_equal(
            frames, pattern_frames(np.arange(first, first + end - begin), series.images_per_frame,
                                   series.pixel_count, 16))
        firsts.append(first)
    return firsts


def test_a_series_ended_by_faults_reads_as_stretches_of_whole_frames_with_gaps_between(gapped):
    series = orvane.open_series(f"{gapped}.orv")
    assert len(series.files) == 4 and series.shape[1:] == (3, 64, 32) and series.dtype == np.dtype("<u2")
    assert [f.ended_by_fault for f in series.files] == [True] * (len(series.files) - 1) + [False]
    assert all(f.records == f.header_records and f.tail_bytes == 0 for f in series.files)
    assert len(series.gaps) == len(series.files) - 1 and series.warnings == []
    assert series.frames == sum(f.records for f in series.files)
    firsts = check_stretches(series, upto=series.frames * 2)
    assert all(b > a for a, b in zip(firsts, firsts[1:]))  # time order, frames lost between
    assert all(first > gap for first, gap in zip(firsts[1:], series.gaps))
    assert orvane.open_series(gapped).frames == series.frames  # the base name alone


def test_slices_are_views_of_the_maps_inside_a_file_and_copies_across(gapped):
    series = orvane.open_series(f"{gapped}.orv")
    boundary = series.gaps[0]
    whole = np.concatenate([orvane.read_raw(f.path)[1] for f in series.files])
    inside = series[2:boundary - 1, 1]
    assert memory_mapped(inside) and not inside.flags.writeable
    np.testing.assert_array_equal(inside, whole[2:boundary - 1, 1])
    across = series[boundary - 2: boundary + 3]
    assert not memory_mapped(across)
    np.testing.assert_array_equal(across, whole[boundary - 2: boundary + 3])
    for key in (boundary, -1, (slice(None, None, 7), 2, slice(3, 9)), [0, boundary, -1],
                (Ellipsis, 5), np.arange(series.frames) % 3 == 0):
        np.testing.assert_array_equal(series[key], whole[key], err_msg=repr(key))
    with pytest.raises(IndexError):
        series[series.frames]


def test_to_dask_is_chunked_by_file_and_equals_the_frames(gapped):
    series = orvane.open_series(f"{gapped}.orv")
    array = series.to_dask()
    assert array.chunks[0] == tuple(f.records for f in series.files)
    np.testing.assert_array_equal(array[:, 2].sum(axis=0).compute(), series[:, 2].sum(axis=0, dtype=np.uint64))


def test_a_flim_series_split_inside_a_frame_joins_the_frame_across_the_files(flim):
    series = orvane.open_series(f"{flim}.orvf")
    assert len(series.files) == 2 and series.gaps == () and series.shape[1:] == (5, 64, 32)
    first_file_images = series.files[0].records
    assert first_file_images % 5  # the split is inside a frame
    cut = first_file_images // 5
    frames = series[cut - 2: cut + 3]
    np.testing.assert_array_equal(frames.reshape(5, 5, 2048), pattern_frames(np.arange(cut - 2, cut + 3), 5, 2048, 16))
    np.testing.assert_array_equal(series[-1].reshape(1, 5, 2048),
                                  pattern_frames([series.frames - 1], 5, 2048, 16))
    chunks = series.to_dask().chunks[0]
    assert chunks == (cut + 1, series.frames - cut - 1)  # a frame goes with the file it begins in


@pytest.mark.parametrize("change, warned", [
    ("header_lower", "the header counts 5 frame records"),  # a run killed before its stop
    ("tail", "bytes after the last whole frame record are not read"),
    ("header_higher", "the header counts 100000 frame records"),
])
def test_files_are_read_by_their_length_and_a_mismatch_is_reported(tmp_path, change, warned):
    base = tmp_path / "killed"
    killed_run(base, 2 << 20)
    path = f"{base}.orv"
    size = os.path.getsize(path)
    records = (size - DATA_OFFSET) // (2 * 2 * 2048)
    if change == "tail":
        with open(path, "r+b") as f:
            f.truncate(DATA_OFFSET + (records - 1) * 2 * 2 * 2048 + 2048 + 10)  # inside an image
        records -= 1
    elif change == "header_higher":
        with open(path, "r+b") as f:
            f.seek(8 + 114)  # frame records, u32
            f.write((100000).to_bytes(4, "little"))
    with pytest.warns(orvane.SeriesWarning, match=warned):
        series = orvane.open_series(path)
    assert series.frames == series.files[0].records == records and any(warned in w for w in series.warnings)
    np.testing.assert_array_equal(series[:].reshape(records, 2, 2048), pattern_frames(np.arange(records), 2, 2048, 16))


def test_files_that_are_not_the_runs_are_left_out_and_named(gapped, tmp_path):
    for name in os.listdir(gapped.parent):
        shutil.copy(gapped.parent / name, tmp_path / name)
    series = orvane.open_series(tmp_path / "run.orv")
    extra = tmp_path / f"run{len(series.files) + 1}.orv"
    extra.write_bytes(b"not a raw file")
    with pytest.warns(orvane.SeriesWarning, match=extra.name):
        again = orvane.open_series(tmp_path / "run.orv")
    assert again.frames == series.frames
    with pytest.raises(FileNotFoundError):
        orvane.open_series(tmp_path / "none")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        (tmp_path / "short.orv").write_bytes(b"KVT")
        with pytest.raises(ValueError, match="shorter"):
            orvane.open_series(tmp_path / "short.orv")

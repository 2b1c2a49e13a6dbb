"""orvane convert, stats, correlate and show on the series of raw files of
continuous runs of the virtual camera's pattern scene, made through the
Python package. Usage: series_tool_test.py INSTALLED_TOOL [unittest names...]
(with the build tree's python/ on PYTHONPATH).

The files are read back here with numpy from their layout (8-byte
signature, 1024-byte header with the frame records at byte 114, u32 LE, then
the images), tifffile reads the stacks, and the package's StreamAnalysis fed
the same frames is the oracle of the tool's analysis.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy
import tifffile

import orvane

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
import series_runs  # noqa: E402  (the package tests' runs of the virtual camera)

TOOL = None
SEED = 9
DATA_OFFSET = 1032


def run(*arguments, timeout=170):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=timeout)


def frame_seconds(path):
    """Integration cycles (u16 at byte 104) x summed frames (u16 at 106) x 10 ns."""
    with open(path, "rb") as f:
        cycles, summed = struct.unpack_from("<HH", f.read(DATA_OFFSET), 8 + 104)
    return cycles * summed * 10e-9


def series_names(base, extension):
    names = [base + extension]
    while os.path.exists("%s%d%s" % (base, len(names) + 1, extension)):
        names.append("%s%d%s" % (base, len(names) + 1, extension))
    return names


def file_images(path, pixels, record_images, dtype):
    """The whole records of a file as images (pixels each), read by numpy."""
    data = numpy.fromfile(path, dtype=numpy.uint8, offset=DATA_OFFSET)
    record = pixels * record_images * numpy.dtype(dtype).itemsize
    whole = len(data) // record * record
    return data[:whole].view(dtype).reshape(-1, pixels)


def stretches(base, extension, pixels, counters, images_per_frame, dtype, faulted):
    """The series as its frames: a list of stretches (frames, images, pixels)
    between the files ended by a fault (`faulted`: their indices)."""
    result, pending = [], []
    for index, name in enumerate(series_names(base, extension)):
        pending.append(file_images(name, pixels, counters, dtype))
        if index in faulted or index == len(series_names(base, extension)) - 1:
            images = numpy.concatenate(pending)
            frames = len(images) // images_per_frame
            result.append(images[:frames * images_per_frame].reshape(frames, images_per_frame, pixels))
            pending = []
    return [s for s in result if len(s)]


class SeriesTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="orvane-series-")
        cls.gapped = os.path.join(cls.folder.name, "gapped")
        series_runs.run_to_files(cls.gapped, 12 << 20, counters=3, faults=2, seed=SEED)
        cls.names = series_names(cls.gapped, ".orv")
        cls.frame_seconds = frame_seconds(cls.names[0])
        # A run killed before its stop: the last file's header keeps the start's count.
        with open(cls.names[-1], "r+b") as f:
            f.seek(8 + 114)
            f.write(struct.pack("<I", 5))
        # Bytes past the whole records of a file ended by a fault are never read.
        with open(cls.names[0], "ab") as f:
            f.write(b"\x7f" * 1000)
        cls.frames = stretches(cls.gapped, ".orv", 2048, 3, 3, "<u2", faulted=set(range(len(cls.names) - 1)))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def out(self, name):
        return os.path.join(self.folder.name, name)

    def test_convert_writes_one_stack_of_every_whole_frame(self):
        self.assertGreaterEqual(len(self.names), 2)
        whole = numpy.concatenate(self.frames).reshape(-1, 3, 64, 32)
        target = self.out("all.ome.tiff")
        result = run("convert", self.gapped + ".orv", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Converting", result.stderr)  # no progress where standard error is no terminal
        self.assertIn("1000 bytes after its last whole frame record are not read", result.stderr)
        self.assertIn("its header counts 5 frame records", result.stderr)
        gaps = len(self.names) - 1
        self.assertIn("The series has %d gap%s" % (gaps, "s" if gaps > 1 else ""), result.stdout)
        with tifffile.TiffFile(target) as tif:
            self.assertTrue(tif.is_ome)
            series = tif.series[0]
            self.assertEqual(series.axes, "TCYX")
            self.assertEqual(series.shape, whole.shape)
            numpy.testing.assert_array_equal(series.asarray(), whole)
            self.assertIn('TimeIncrement="%g"' % self.frame_seconds, tif.ome_metadata)
        # Refused unless replaced; --frames and --counters choose.
        again = run("convert", self.gapped + ".orv", target, "--frames", "3:40", "--counters", "3,1")
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists (add --overwrite", again.stderr)
        again = run("convert", self.gapped + ".orv", target, "--frames", "3:40", "--counters", "3,1", "--overwrite",
                    "--progress")
        self.assertEqual(again.returncode, 0, again.stderr)
        # (text mode reads each carriage return of the redrawn line as a newline)
        self.assertRegex(again.stderr, r"\nConverting \[#+\] 100%.*\nConverting: done in [0-9.]+ s")
        numpy.testing.assert_array_equal(tifffile.imread(target), whole[2:40][:, [2, 0]])
        beyond = run("convert", self.gapped + ".orv", self.out("x.ome.tiff"), "--frames", "1:%d" % (len(whole) + 1))
        self.assertEqual(beyond.returncode, 2)
        self.assertFalse(os.path.exists(self.out("x.ome.tiff")))

    def test_convert_splits_past_the_planes_a_file_may_hold(self):
        whole = numpy.concatenate(self.frames).reshape(-1, 3, 64, 32)[:25]
        result = run("convert", self.gapped + ".orv", self.out("split.ome.tiff"), "--frames", "1:25",
                     "--planes-per-file", "30")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("split into 3 files of at most 10 frames", result.stdout)
        parts = [tifffile.imread(self.out(n)) for n in ("split.ome.tiff", "split2.ome.tiff", "split3.ome.tiff")]
        self.assertEqual([len(p) for p in parts], [10, 10, 5])
        numpy.testing.assert_array_equal(numpy.concatenate(parts), whole)

    def test_convert_crosses_the_4_gib_bigtiff_boundary(self):
        """Four full files and a short one of this run's header, sparse: only
        the first and last frame of each file hold counts. Their stack passes
        4 GiB: a BigTIFF whose planes past 4 GiB tifffile reads back."""
        scratch = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None  # tmpfs: the stack stays in memory
        with tempfile.TemporaryDirectory(prefix="orvane-bigtiff-", dir=scratch) as folder:
            with open(self.names[0], "rb") as f:
                head = f.read(DATA_OFFSET)
            record = 3 * 2048 * 2
            capacity = ((1 << 30) - DATA_OFFSET) // 4096 // 6 * 6 * 4096  # a split file's image bytes
            base = os.path.join(folder, "big")
            marked, frames = {}, 0
            for index, data in enumerate([capacity] * 4 + [100 * record]):
                with open(base + (".orv" if index == 0 else "%d.orv" % (index + 1)), "wb") as f:
                    f.write(head)
                    f.truncate(DATA_OFFSET + data)
                    for local in (0, data // record - 1):
                        values = ((numpy.arange(3 * 2048) * 7 + frames + local) % 65536).astype("<u2")
                        f.seek(DATA_OFFSET + local * record)
                        f.write(values.tobytes())
                        marked[frames + local] = values.reshape(3, 64, 32)
                frames += data // record
            target = os.path.join(folder, "big.ome.tiff")
            result = run("convert", base + ".orv", target, "--planes-per-file", "2000000")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("(BigTIFF)", result.stdout)
            self.assertGreater(os.path.getsize(target), 1 << 32)
            with tifffile.TiffFile(target) as tif:
                self.assertTrue(tif.is_bigtiff)
                self.assertTrue(tif.is_ome)
                series = tif.series[0]
                self.assertEqual(series.axes, "TCYX")
                self.assertEqual(series.shape, (frames, 3, 64, 32))
                # The planes lie back to back: mapped, not read into memory.
                self.assertIsNotNone(series.dataoffset)
                stack = numpy.memmap(target, series.dtype, "r", offset=series.dataoffset, shape=series.shape)
                for frame, values in marked.items():
                    numpy.testing.assert_array_equal(stack[frame], values, err_msg="frame %d" % frame)
                numpy.testing.assert_array_equal(stack[frames // 2], 0)

    def test_a_file_of_no_images_after_a_full_one_marks_a_gap(self):
        """What a run leaves when it loses data right after a split: a full
        file (sparse here), a file of only the header, then the run going on."""
        with open(self.names[0], "rb") as f:
            head = f.read(DATA_OFFSET)
        record = 3 * 2048 * 2
        capacity = ((1 << 30) - DATA_OFFSET) // 4096 // 6 * 6 * 4096
        base = self.out("marked")
        with open(base + ".orv", "wb") as f:
            f.write(head)
            f.truncate(DATA_OFFSET + capacity)
        with open(base + "2.orv", "wb") as f:
            f.write(head[:8 + 114] + struct.pack("<I", 0) + head[8 + 118:])
        with open(base + "3.orv", "wb") as f:
            f.write(head)
            f.write(b"\1" * (10 * record))
        full = capacity // record
        try:
            result = run("convert", base + ".orv", self.out("marked.ome.tiff"), "--frames", "%d:%d" % (full, full + 1))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("The series has 1 gap", result.stdout)
            self.assertEqual(orvane.open_series(base + ".orv").gaps, (full,))
        finally:
            for suffix in (".orv", "2.orv", "3.orv"):
                os.remove(base + suffix)

    def test_stats_equal_numpy_for_any_thread_count(self):
        whole = numpy.concatenate(self.frames).astype(numpy.float64)
        outputs = []
        for threads in ("1", "3"):
            base = self.out("stats" + threads)
            result = run("stats", self.gapped + ".orv", "--out", base, "--threads", threads)
            self.assertEqual(result.returncode, 0, result.stderr)
            with tifffile.TiffFile(base + ".ome.tiff") as tif:
                self.assertEqual(tif.series[0].dtype, numpy.float32)
                outputs.append(tif.series[0].asarray().reshape(6, 64, 32))
        numpy.testing.assert_array_equal(outputs[0], outputs[1])
        mean = whole.mean(axis=0).reshape(3, 64, 32)
        deviation = whole.std(axis=0, ddof=1).reshape(3, 64, 32)
        numpy.testing.assert_allclose(outputs[0][:3], mean, rtol=1e-6)
        numpy.testing.assert_allclose(outputs[0][3:], deviation, rtol=1e-6)
        # --frames as convert takes it: across the gaps, and only what it names.
        part = run("stats", self.gapped + ".orv", "--out", self.out("stats-part"), "--frames", "3:40")
        self.assertEqual(part.returncode, 0, part.stderr)
        self.assertIn("over frames 3 to 40 (38 of %d)" % len(whole), part.stdout)
        values = tifffile.imread(self.out("stats-part.ome.tiff")).reshape(6, 64, 32)
        numpy.testing.assert_allclose(values[:3], whole[2:40].mean(axis=0).reshape(3, 64, 32), rtol=1e-6)
        numpy.testing.assert_allclose(values[3:], whole[2:40].std(axis=0, ddof=1).reshape(3, 64, 32), rtol=1e-6)
        beyond = run("stats", self.gapped + ".orv", "--out", self.out("stats-beyond"), "--frames", "%d:" % (len(whole) + 1))
        self.assertEqual(beyond.returncode, 2)
        self.assertIn("holds frames 1 to %d" % len(whole), beyond.stderr)
        self.assertFalse(os.path.exists(self.out("stats-beyond.ome.tiff")))

    def test_correlate_a_series_leaves_its_gaps_out(self):
        oracle = orvane.StreamAnalysis(pixels=2048, images=3, bits=16, image=2, frame_seconds=self.frame_seconds,
                                       levels=6, threads=1)
        for index, stretch in enumerate(self.frames):
            if index:
                oracle.mark_gap()
            oracle.feed(stretch)
        oracle.finish()
        tau, curves, _ = oracle.correlation(2)
        files = []
        for threads in ("1", "4"):
            target = self.out("g2-%s.bin" % threads)
            result = run("correlate", self.gapped + ".orv", "--levels", "6", "--counter", "2", "--out", target,
                         "--threads", threads)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("no pair of frames across one is correlated", result.stdout)
            with open(target, "rb") as f:
                files.append(f.read())
        self.assertEqual(files[0], files[1])
        lags, pixels, mode = struct.unpack_from("<iII", files[0])
        self.assertEqual((lags, pixels, mode), (56, 2048, 1))
        values = numpy.frombuffer(files[0], "<f8", offset=12)
        # The lags no pair of frames reaches are NaN in every curve of the analysis; the file holds 0 there,
        # as for a snap.
        expected = curves.reshape(pixels, lags).copy()
        unreached = numpy.isnan(expected).all(axis=0)
        self.assertFalse(unreached.all())
        expected[:, unreached] = 0
        numpy.testing.assert_array_equal(values[:lags * pixels].reshape(pixels, lags), expected)
        numpy.testing.assert_array_equal(values[lags * pixels:], tau)
        refused = run("correlate", self.gapped + ".orv", "--levels", "6", "--out", self.out("g2-1.bin"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("exists", refused.stderr)

    def test_show_tells_the_shape_and_duration(self):
        frames = sum(len(s) for s in self.frames)
        result = run("show", self.gapped + ".orv", "--no-map")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Dataset:       %d frames x 3 counters x 64 x 32 (16-bit), %.6g s" % (frames, self.frame_seconds * frames),
                      result.stdout)

    def test_stream_makes_a_flim_series_the_series_commands_read(self):
        base = self.out("streamed")
        result = run("stream", "--virtual", "--quiet", "--seconds", "2", "--summed", "2", "--flim", "5:400",
                     "--out", base)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = series_names(base, ".orvf")
        self.assertIn(names[-1], result.stdout)
        self.assertFalse(os.path.exists(base + ".orv"))
        images = numpy.concatenate([file_images(name, 2048, 1, "<u2") for name in names])
        self.assertEqual(len(images) % 5, 0)  # the stop ends the run on a whole frame
        frames = images.reshape(-1, 5, 64, 32)
        self.assertGreater(len(frames), 2)
        target = self.out("streamed.ome.tiff")
        convert = run("convert", names[0], target)
        self.assertEqual(convert.returncode, 0, convert.stderr)
        with tifffile.TiffFile(target) as tif:
            series = tif.series[0]
            self.assertIn("H", series.axes)
            numpy.testing.assert_array_equal(series.asarray().reshape(frames.shape), frames)
        stats = run("stats", names[0], "--out", self.out("streamed-stats"))
        self.assertEqual(stats.returncode, 0, stats.stderr)
        values = tifffile.imread(self.out("streamed-stats.ome.tiff")).reshape(5, 2, 64, 32)
        numpy.testing.assert_allclose(values[:, 0], frames.astype(numpy.float64).mean(axis=0), rtol=1e-6)
        correlate = run("correlate", names[0], "--levels", "2", "--counter", "2", "--out", self.out("streamed.bin"))
        self.assertEqual(correlate.returncode, 0, correlate.stderr)
        for name in names:
            os.remove(name)

    def test_a_flim_series_cut_inside_a_frame_converts_with_its_gate_axis(self):
        base = self.out("flim")
        series_runs.run_to_files(base, (1 << 30) + (4 << 20), flim=orvane.Flim(steps=5, step_ps=400), seed=SEED)
        names = series_names(base, ".orvf")
        self.assertEqual(len(names), 2)
        first = file_images(names[0], 2048, 1, "<u2")
        self.assertNotEqual(len(first) % 5, 0)  # the split falls inside a frame
        images = numpy.concatenate([first, file_images(names[1], 2048, 1, "<u2")])
        frames = images[:len(images) // 5 * 5].reshape(-1, 5, 64, 32)
        cut = len(first) // 5
        target = self.out("flim.ome.tiff")
        result = run("convert", names[0], target, "--frames", "%d:%d" % (cut - 2, cut + 3))
        self.assertEqual(result.returncode, 0, result.stderr)
        with tifffile.TiffFile(target) as tif:
            series = tif.series[0]
            self.assertEqual(series.shape[:2], (6, 5))
            self.assertIn("H", series.axes)
            numpy.testing.assert_array_equal(series.asarray().reshape(6, 5, 64, 32), frames[cut - 3:cut + 3])
        stats = run("stats", names[0], "--out", self.out("flim-stats"))
        self.assertEqual(stats.returncode, 0, stats.stderr)
        values = tifffile.imread(self.out("flim-stats.ome.tiff")).reshape(5, 2, 64, 32)
        sums = numpy.zeros((5, 64, 32))
        squares = numpy.zeros((5, 64, 32))
        for begin in range(0, len(frames), 4096):
            chunk = frames[begin:begin + 4096].astype(numpy.float64)
            sums += chunk.sum(axis=0)
            squares += (chunk ** 2).sum(axis=0)
        mean = sums / len(frames)
        numpy.testing.assert_allclose(values[:, 0], mean, rtol=1e-6)
        numpy.testing.assert_allclose(values[:, 1], numpy.sqrt((squares - len(frames) * mean ** 2) / (len(frames) - 1)),
                                      rtol=1e-5)
        for name in names:
            os.remove(name)


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])

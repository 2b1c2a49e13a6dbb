"""orvane stream --correlate and orvane flim against the virtual camera's
scenes of known truth. Usage: analysis_tool_test.py INSTALLED_TOOL [unittest names...]

The correlation file is decoded here from its layout (lag count i32, pixel
count u32, mode u32, the curves, the lag times, doubles, little-endian); the
images are read with tifffile.
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy
import tifffile

TOOL = None


def run(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=150)


def read_correlation(path):
    with open(path, "rb") as f:
        data = f.read()
    lags, pixels, mode = struct.unpack_from("<iII", data, 0)
    values = numpy.frombuffer(data, dtype="<f8", offset=12)
    assert values.size == (pixels + 1) * lags, path
    return mode, values[:pixels * lags].reshape(pixels, lags), values[pixels * lags:]


def decay_times(curves, tau):
    """Per pixel the first lag time where g - 1 falls below (g(first lag) - 1) / e."""
    excess = curves - 1
    below = excess < excess[:, :1] / numpy.e
    found = below.any(axis=1)
    return numpy.where(found, tau[numpy.argmax(below, axis=1)], numpy.nan)


class AnalysisTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-analysis-")
        self.base = os.path.join(self.folder.name, "run")

    def tearDown(self):
        self.folder.cleanup()

    def test_stream_correlates_the_blinking_regions(self):
        arguments = ("stream", "--virtual", "--scene", "blinking", "--memory", "--seconds", "3", "--correlate", "8",
                     "--threads", "3", "--results", self.base)
        result = run(*arguments)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"analysed \d+ \(behind \d+\)")
        frames = int(re.search(r"^Analysed (\d+) frames in \d+ stretch", result.stdout, re.M).group(1))
        self.assertGreater(frames, 20000)
        mode, curves, tau = read_correlation(self.base + "-correlation.bin")
        self.assertEqual((mode, curves.shape), (1, (2048, 8 * 8 + 8)))
        frame_seconds = tau[0]
        # Regions of 10 and 100 frame periods (rows 24..39, columns 0..9 and 11..20); 1000 needs a
        # longer run than a test takes. The model's own g - 1, e^(-lag / T), falls below its first
        # value / e past lag T + 1: its decay time is the first lag of the grid from there.
        decays = decay_times(curves, tau).reshape(64, 32)
        lags = numpy.rint(tau / frame_seconds)
        for columns, periods in ((slice(0, 10), 10), (slice(11, 21), 100)):
            expected = lags[lags >= periods + 1][0]
            measured = numpy.nanmedian(decays[24:40, columns]) / frame_seconds
            self.assertLess(abs(measured - expected), 0.15 * expected, (periods, expected, measured))
        # The mean image: the regions are brighter than the ambient light around them.
        with tifffile.TiffFile(self.base + "-mean.ome.tiff") as tiff:
            mean = tiff.asarray().astype(numpy.float64).reshape(64, 32)
        with tifffile.TiffFile(self.base + "-deviation.ome.tiff") as tiff:
            deviation = tiff.asarray().reshape(64, 32)
        self.assertGreater(mean[24:40, 0:10].mean(), 5 * mean[0:20].mean())
        self.assertTrue(numpy.all(deviation[24:40, 0:10] > 0))
        # The table is the curve of the pixel named most correlated, as the file holds it.
        named = int(re.search(r"^Most correlated pixel: (\d+) ", result.stdout, re.M).group(1))
        self.assertTrue(24 <= named // 32 < 40, named)
        # Results are never replaced unless asked.
        again = run(*arguments)
        self.assertEqual(again.returncode, 1, again.stdout + again.stderr)
        self.assertIn("exists", again.stderr)

    def test_stream_to_files_analyses_the_images_it_writes(self):
        # Frames of three images, 6144 bytes (cut between the run's reads now and then), 500 us each
        # (12 MB/s: a sanitized build on a loaded machine keeps up, so the camera loses none): the
        # analysis while streaming is that of the files afterwards, to the bit.
        series = os.path.join(self.folder.name, "series")
        result = run("stream", "--virtual", "--scene", "blinking", "--seconds", "4", "--advanced", "--integration",
                     "50000", "--counters", "3", "--out", series, "--correlate", "8", "--counter", "2",
                     "--threads", "2", "--results", self.base)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"analysed \d+ \(behind \d+\)")
        self.assertIn("Wrote 1 file: " + series + ".orv", result.stdout)
        frames = int(re.search(r"^Analysed (\d+) frames in 1 stretch$", result.stdout, re.M).group(1))
        self.assertGreater(frames, 3000)  # several stretches of 1024 frames
        later = os.path.join(self.folder.name, "later")
        afterwards = run("correlate", series + ".orv", "--levels", "8", "--counter", "2", "--out", later + ".bin")
        self.assertEqual(afterwards.returncode, 0, afterwards.stdout + afterwards.stderr)
        mode, curves, tau = read_correlation(self.base + "-correlation.bin")
        _, expected, expected_tau = read_correlation(later + ".bin")
        self.assertEqual(curves.shape, (2048, 72))
        numpy.testing.assert_array_equal(curves, expected)
        numpy.testing.assert_allclose(tau, expected_tau, rtol=1e-12)
        stats = run("stats", series + ".orv", "--out", later)
        self.assertEqual(stats.returncode, 0, stats.stdout + stats.stderr)
        with tifffile.TiffFile(later + ".ome.tiff") as tiff:
            channels = tiff.series[0].asarray().reshape(6, 64, 32)  # the counters' means, then their deviations
        for name, channel in (("mean", 1), ("deviation", 4)):
            with tifffile.TiffFile(self.base + "-" + name + ".ome.tiff") as tiff:
                numpy.testing.assert_array_equal(tiff.asarray().reshape(64, 32), channels[channel], name)

    def test_stream_correlate_is_checked(self):
        for arguments, reason in (
                (("--correlate", "8"), "--results BASE"),
                (("--correlate", "8", "--results", self.base, "--counter", "2"), "--counters 2"),
                (("--correlate", "8", "--results", self.base, "--bin", "2", "--subarray", "64"), "--bin"),
                (("--results", self.base), "--correlate"),
        ):
            result = run("stream", "--virtual", "--memory", "--seconds", "1", *arguments)
            self.assertEqual(result.returncode, 2, (arguments, result.stderr))
            self.assertIn(reason, result.stderr)

    def test_flim_fits_the_lifetimes_scene(self):
        # 50 positions of 400 ps from -10 ns: the whole period, so the phasor too.
        result = run("flim", "--virtual", "--quiet", "--flim", "50:400:-10000:50", "--frames", "100", "--threads", "2",
                     "--out", self.base, "--json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        document = json.loads(result.stdout)
        with tifffile.TiffFile(self.base + "-lifetime.ome.tiff") as tiff:
            self.assertTrue(tiff.is_ome)
            self.assertIn("lifetime (ns)", tiff.ome_metadata)
            maps = tiff.asarray().reshape(4, 64, 32)
        lifetime = maps[0]
        for rows, columns, truth in ((slice(4, 28), slice(2, 14), 1.0), (slice(4, 28), slice(18, 30), 2.5),
                                     (slice(36, 60), slice(2, 14), 4.0)):
            measured = numpy.nanmedian(lifetime[rows, columns])
            self.assertLess(abs(measured - truth), 0.03 * truth, (truth, measured))
        # The background between the regions is no lifetime.
        self.assertGreater(numpy.isnan(lifetime[30:34]).mean(), 0.9)
        self.assertGreater(document["brightPixels"], 4 * 24 * 12 * 0.9)
        self.assertTrue(1.0 < document["medianLifetimeNs"] < 4.0)
        # The calibrated phasor of the bright pixels lies inside the semicircle.
        g, s = document["phasor"]["g"], document["phasor"]["s"]
        self.assertTrue(document["phasor"]["calibrated"])
        self.assertLess((g - 0.5) ** 2 + s ** 2, 0.25)
        self.assertEqual(sorted(os.path.basename(f) for f in document["files"]),
                         ["run-lifetime.ome.tiff", "run-lifetime.png", "run-phasor.png"])
        for picture in ("-lifetime.png", "-phasor.png"):
            with open(self.base + picture, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_flim_of_part_of_the_period_has_no_phasor(self):
        result = run("flim", "--virtual", "--quiet", "--flim", "20:400:0:50", "--frames", "100", "--out", self.base)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Phasor:        none", result.stdout)
        self.assertRegex(result.stdout, r"Lifetime:      median \d\.\d{3} ns")
        self.assertTrue(os.path.exists(self.base + "-lifetime.png"))
        self.assertFalse(os.path.exists(self.base + "-phasor.png"))


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

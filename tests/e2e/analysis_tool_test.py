"""orvane stream --correlate, orvane flim and orvane show of FLIM files
against the virtual camera's scenes of known truth. Usage: analysis_tool_test.py INSTALLED_TOOL [unittest names...]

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
                     "--roi", "scene", "--out", self.base, "--json")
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
        self.check_scene_regions(document["regions"])
        for picture in ("-lifetime.png", "-phasor.png"):
            with open(self.base + picture, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def check_scene_regions(self, regions):
        """The table of --roi scene: each single decay's median within 3 % of its truth at 100 frames."""
        self.assertEqual([r["name"] for r in regions], ["1.0 ns", "2.5 ns", "4.0 ns", "1.0 + 4.0 ns"])
        for region, truth in zip(regions, (1.0, 2.5, 4.0)):
            self.assertEqual(region["pixels"], 24 * 12)
            self.assertGreater(region["fittedPixels"], 0.95 * 24 * 12, region)
            self.assertLess(abs(region["medianLifetimeNs"] - truth), 0.03 * truth, region)
            self.assertLess(region["lifetimeNs16th"], region["medianLifetimeNs"])
            self.assertGreater(region["counts"], 0)
        self.assertTrue(1.0 < regions[3]["medianLifetimeNs"] < 4.0, regions[3])

    def test_show_fits_a_flim_file_as_flim_does(self):
        # One scan of the lifetimes scene saved raw, then as an OME-TIFF stack of the same counts.
        result = run("snap", "--virtual", "--scene", "lifetimes", "--quiet", "--flim", "50:400:-10000:50",
                     "--frames", "100", "--format", "raw", "--out", self.base)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        raw = self.base + ".orvf"
        stack = self.base + "-stack.ome.tiff"
        result = run("convert", raw, stack)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        fits = {}
        for name in (raw, stack):
            out = os.path.join(self.folder.name, os.path.basename(name).split(".")[0] + "-fit")
            result = run("show", name, "--no-map", "--roi", "scene", "--reference", "2.5", "--reference-roi",
                         "18:4:29:27", "--out", out, "--json")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            lifetime = json.loads(result.stdout)["lifetime"]
            self.check_scene_regions(lifetime["regions"])
            self.assertEqual((lifetime["frames"], lifetime["steps"], lifetime["stepPs"]), (100, 50, 400))
            self.assertEqual(lifetime["gateWidthBins"], 500)
            self.assertTrue(lifetime["phasor"]["calibrated"])
            self.assertLess((lifetime["phasor"]["g"] - 0.5) ** 2 + lifetime["phasor"]["s"] ** 2, 0.25)
            self.assertEqual(len(lifetime["files"]), 3)
            with tifffile.TiffFile(out + "-lifetime.ome.tiff") as tiff:
                fits[name] = (lifetime, tiff.asarray().reshape(4, 64, 32))
        # Neither file records where the scan starts; the fits do not depend on it.
        self.assertTrue(any("where the scan starts" in note for note in fits[raw][0]["notes"]))
        numpy.testing.assert_array_equal(fits[raw][1], fits[stack][1])
        self.assertEqual(fits[raw][0]["regions"], fits[stack][0]["regions"])

        # The words, with the start given; existing files are kept unless replaced.
        arguments = ("show", raw, "--no-map", "--gate-start", "-10000", "--roi", "2:4:13:27", "--out",
                     os.path.join(self.folder.name, "run-fit"))
        result = run(*arguments)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("exists", result.stderr)
        result = run(*arguments, "--overwrite")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("from -10000 ps, gate 50 % (500 bins) wide", result.stdout)
        self.assertNotIn("where the scan starts", result.stdout)
        self.assertRegex(result.stdout, r"\n  2:4:13:27 +\d\.\d{3} +\d\.\d{3} to \d\.\d{3} +\d+ of 288 ")
        self.assertIn("Phasor:        not calibrated", result.stdout)

        # The library's own FLIM OME-TIFF (gate positions numbered, the step in its settings).
        result = run("snap", "--virtual", "--scene", "lifetimes", "--quiet", "--flim", "50:400:-10000:50",
                     "--frames", "100", "--out", self.base + "-lib.ome.tiff")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = run("show", self.base + "-lib.ome.tiff", "--no-map", "--roi", "scene", "--json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.check_scene_regions(json.loads(result.stdout)["lifetime"]["regions"])

        # The pattern scene's 8-bit counts reach 255: those pixels are not fitted, and say why.
        result = run("snap", "--virtual", "--scene", "pattern", "--quiet", "--flim", "40:500:-10000:50", "--frames",
                     "6", "--format", "raw", "--out", self.base + "-pattern")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = run("show", self.base + "-pattern.orvf", "--no-map", "--json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertGreater(json.loads(result.stdout)["lifetime"]["notFitted"]["saturated"], 2048 / 4)

        # A file without a gate scan refuses the lifetime options; a short scan says why it has none.
        result = run("snap", "--virtual", "--quiet", "--frames", "2", "--format", "raw", "--out", self.base + "-plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = run("show", self.base + "-plain.orv", "--roi", "scene")
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("holds no gate scan", result.stderr)
        result = run("snap", "--virtual", "--quiet", "--flim", "3:400", "--frames", "2", "--format", "raw",
                     "--out", self.base + "-short")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = run("show", self.base + "-short.orvf", "--no-map")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Lifetimes:     none: a lifetime fit needs 4 gate positions past the pulse", result.stdout)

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

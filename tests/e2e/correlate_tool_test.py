"""orvane correlate and orvane show on a correlation file, against the virtual
camera. Usage: correlate_tool_test.py INSTALLED_TOOL [unittest names...]

The correlation file is read back with numpy at the offsets of its layout:
lag count (i32), pixel count (u32), mode (u32), then the curves and the lag
times as little-endian doubles. The photons scene has one blinking spot, at
row 34, column 15, switching as a two-state chain with a correlation time of
16 frames; the curves must show it there and nowhere else.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

import numpy

TOOL = None
FRAME_SECONDS = 1040e-8  # one counter, standard mode
BLINKING_SPOT = (34, 15)


def run(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=120)


def read_correlation_file(path):
    lags, pixels, mode = numpy.fromfile(path, dtype="<u4", count=3)
    curves = numpy.fromfile(path, dtype="<f8", offset=12, count=int(pixels * lags)).reshape(pixels, lags)
    tau = numpy.fromfile(path, dtype="<f8", offset=12 + 8 * int(pixels * lags))
    assert os.path.getsize(path) == 12 + 8 * (int(pixels) + 1) * int(lags)
    return int(lags), int(pixels), int(mode), curves, tau


class Correlate(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-correlate-")
        self.file = os.path.join(self.folder.name, "curves.bin")

    def tearDown(self):
        self.folder.cleanup()

    def assert_blinking_spot_found(self, curves, first_lag):
        """The spot is where the excess of g over 1, averaged over 16 lags
        (photon noise averages out, a correlated pixel's excess does not) and
        over the pixels within 2 of a centre, is largest. Returns the most
        correlated single pixel near it."""
        excess = curves[:, first_lag:first_lag + 16].mean(axis=1) - 1
        excess = numpy.where(numpy.isfinite(excess), excess, 0.0)
        rows, columns = numpy.divmod(numpy.arange(len(excess)), 32)
        near = numpy.hypot(rows[:, None] - rows[None, :], columns[:, None] - columns[None, :]) <= 2
        disc = (near * excess[None, :]).sum(axis=1) / near.sum(axis=1)
        centre = int(numpy.argmax(disc))
        self.assertLessEqual(numpy.hypot(rows[centre] - BLINKING_SPOT[0], columns[centre] - BLINKING_SPOT[1]), 2,
                             divmod(centre, 32))
        self.assertGreater(disc[centre], 0.3)
        around = near[centre]
        return int(numpy.flatnonzero(around)[numpy.argmax(excess[around])])

    def test_multitau_curves_show_the_blinking_spot_and_its_correlation_time(self):
        result = run("correlate", "--virtual", "--quiet", "--frames", "8192", "--method", "multitau",
                     "--levels", "10", "--out", self.file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lags, pixels, mode, curves, tau = read_correlation_file(self.file)
        self.assertEqual((lags, pixels, mode), (88, 2048, 1))
        expected_lags = list(range(1, 17)) + [w * j for w in (2, 4, 8, 16, 32, 64, 128, 256, 512) for j in range(9, 17)]
        numpy.testing.assert_allclose(tau, numpy.array(expected_lags) * FRAME_SECONDS, rtol=1e-12)
        pixel = self.assert_blinking_spot_found(curves, 0)
        # g - 1 falls to 1/e of its first lag within a factor 2 of 16 frames.
        excess = curves[pixel] - 1
        fallen = numpy.nonzero(excess < excess[0] / numpy.e)[0][0]
        self.assertTrue(8 <= expected_lags[fallen] <= 32, expected_lags[fallen])
        # The table printed is the curve of the pixel named most correlated, as the file holds it.
        named = int(re.search(r"^Most correlated pixel: (\d+) ", result.stdout, re.M).group(1))
        table = result.stdout.split("g(pixel %d)" % named, 1)[1].splitlines()[1:lags + 1]
        printed = numpy.array([[float("nan") if value == "-" else float(value) for value in row.split()]
                               for row in table])
        numpy.testing.assert_allclose(printed[:, 0], tau, rtol=1e-5)
        # 8192 frames are 16 bins of 512: the last lag, 16 x 512 frames, no pair reaches. The file
        # holds 0 there, the table no value.
        self.assertIn("Lags reached:  87 (no pair of frames reaches the last 1", result.stdout)
        numpy.testing.assert_allclose(printed[:87, 1], curves[named, :87], atol=5e-7)
        self.assertTrue(numpy.isnan(printed[87, 1:]).all())
        self.assertTrue(numpy.all(curves[:, 87] == 0))

        shown = run("show", self.file)
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        self.assertIn("Correlation:   multi-tau, 2048 curves of 88 lags", shown.stdout)

    def test_fft_curves_use_the_largest_power_of_two_of_frames(self):
        result = run("correlate", "--virtual", "--quiet", "--frames", "5000", "--method", "fft", "--lags", "64",
                     "--out", self.file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Only 4096 images are used", result.stderr)
        # The library's line points at a manual; the tool says what to do.
        self.assertIn("orvane correlate: the FFT method correlates 4096 of the snap's 5000 frames", result.stderr)
        lags, pixels, mode, curves, tau = read_correlation_file(self.file)
        self.assertEqual((lags, pixels, mode), (64, 2048, 0))
        numpy.testing.assert_allclose(tau, numpy.arange(64) * FRAME_SECONDS, rtol=1e-12)
        self.assert_blinking_spot_found(curves, 1)
        shown = run("show", self.file)
        self.assertIn("Correlation:   FFT, 2048 curves of 64 lags", shown.stdout)

    def test_too_few_frames_and_bad_options_are_refused(self):
        result = run("correlate", "--virtual", "--quiet", "--frames", "100", "--method", "fft", "--lags", "64",
                     "--out", self.file)
        self.assertEqual(result.returncode, 1)
        self.assertIn("The acquired number of images is not sufficient", result.stderr)
        self.assertNotIn("(ERROR)", result.stdout)
        self.assertFalse(os.path.exists(self.file))
        for arguments in (["--method", "fft", "--levels", "3"], ["--lags", "8"], ["--levels", "33"], []):
            result = run("correlate", "--virtual", *arguments, *([] if arguments == [] else ["--out", self.file]))
            self.assertEqual(result.returncode, 2, arguments)


    def test_an_existing_out_file_is_kept_unless_replaced_and_a_special_one_always(self):
        with open(self.file, "wb") as f:
            f.write(b"mine")
        arguments = ("correlate", "--virtual", "--quiet", "--frames", "256", "--levels", "3")
        kept = run(*arguments, "--out", self.file, "-v")
        self.assertEqual(kept.returncode, 1)
        self.assertIn(self.file + " exists (add --overwrite to replace it)", kept.stderr)
        self.assertNotIn("Connected devices", kept.stderr)  # refused before the camera opened
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        replaced = run(*arguments, "--out", self.file, "--overwrite")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(read_correlation_file(self.file)[:2], (32, 2048))  # 16 + 2 x 8 lags
        fifo = os.path.join(self.folder.name, "fifo")
        os.mkfifo(fifo)
        for target in (fifo, "/dev/null"):
            refused = run(*arguments, "--out", target, "--overwrite")
            self.assertEqual(refused.returncode, 1, target)
            self.assertIn(target + " exists and is not a regular file", refused.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()

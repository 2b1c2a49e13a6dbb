"""End-to-end runs of the installed orvane tool against the virtual camera.

Usage: orvane_tool_test.py INSTALLED_TOOL BUILD_TREE_TOOL [unittest names...]
Every file the tool writes is read back with readers we did not write:
tifffile for OME-TIFF, zlib for the PNG, plain byte decoding for raw files.
"""
import ctypes.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy
import tifffile

TOOL = None
BUILD_TREE_TOOL = None


def run(*arguments, env=None, tool=None):
    return subprocess.run([tool or TOOL, *arguments], capture_output=True, text=True, env=env, timeout=120)


def statistics_rows(stdout):
    """The rows of the snap's statistics table: counter -> (mean, min, max, total)."""
    rows = {}
    for line in stdout.splitlines():
        match = re.match(r"^\s+(\d)\s+([\d.]+)\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)$", line)
        if match:
            rows[int(match.group(1))] = tuple(float(v) for v in match.groups()[1:])
    return rows


def read_png_size_and_rows(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    offset, idat, width = 8, b"", None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    return width, height, depth, colour, len(raw) // stride


def raw_image(path, frame, counter):
    """One image of a raw file, decoded here from the header fields."""
    with open(path, "rb") as f:
        data = f.read()
    header = data[8:1032]
    bits, counters = header[102], header[103]
    pixels = struct.unpack_from("<H", header, 126)[0]
    size = bits // 8
    start = 1032 + ((frame - 1) * counters + (counter - 1)) * pixels * size
    return numpy.frombuffer(data[start:start + pixels * size], dtype=numpy.uint8 if size == 1 else "<u2")


class OrvaneTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-tool-")
        self.base = os.path.join(self.folder.name, "demo")

    def tearDown(self):
        self.folder.cleanup()

    def test_info_names_the_virtual_camera(self):
        result = run("info", "--virtual")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for expected in ["Board serial: VC00000001", "Device ID:    $OR1-64X32", "Firmware:     1.05A",
                         "Library:      liborvane 1.01A", "Data width:   8 bit", "Status:       powered up"]:
            self.assertIn(expected, result.stdout)

    def test_build_tree_tool_finds_the_build_tree_virtual_camera(self):
        result = run("info", "--virtual", tool=BUILD_TREE_TOOL)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Board serial: VC00000001", result.stdout)

    def test_snap_saved_as_ome_tiff_matches_its_statistics(self):
        result = run("snap", "--virtual", "--frames", "40", "--counters", "2", "--out", self.base,
                     "--format", "ome-tiff", "--average")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = statistics_rows(result.stdout)
        self.assertEqual(sorted(rows), [1, 2])
        stacks = {}
        for counter, name in [(1, "demo.ome.tiff"), (2, "demo2.ome.tiff")]:
            with tifffile.TiffFile(os.path.join(self.folder.name, name)) as tiff:
                self.assertEqual(len(tiff.pages), 40)
                self.assertTrue(tiff.is_ome)
                stack = tiff.asarray()
            self.assertEqual(stack.shape, (40, 64, 32))
            self.assertEqual(stack.dtype, numpy.uint8)  # one summed frame: 8-bit data
            mean, low, high, total = rows[counter]
            self.assertEqual(stack.sum(dtype=numpy.int64), total)
            self.assertEqual((stack.min(), stack.max()), (low, high))
            self.assertAlmostEqual(stack.mean(), mean, places=3)
            stacks[counter] = stack
        self.assertGreater(rows[1][3], 0, "the photon scene delivers counts")
        for counter in (1, 2):
            with tifffile.TiffFile(os.path.join(self.folder.name, "demo-mean%d.ome.tiff" % counter)) as tiff:
                self.assertEqual(len(tiff.pages), 1)
                mean_image = tiff.asarray()
            self.assertEqual(mean_image.shape, (64, 32))
            self.assertEqual(mean_image.dtype, numpy.uint16)
            expected = numpy.floor(stacks[counter].astype(numpy.float64).mean(axis=0) + 0.5)
            numpy.testing.assert_array_equal(mean_image, expected)

    def test_snap_saved_raw_then_shown_with_a_png(self):
        result = run("snap", "--virtual", "--frames", "30", "--counters", "2", "--format", "raw",
                     "--out", self.base, "--quiet")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        raw = self.base + ".orv"
        self.assertEqual(os.path.getsize(raw), 1032 + 30 * 2 * 2048)
        rows = statistics_rows(result.stdout)
        total = sum(int(raw_image(raw, f, 2).sum()) for f in range(1, 31))
        self.assertEqual(total, rows[2][3])

        png = os.path.join(self.folder.name, "frame.png")
        shown = run("show", raw, "--frame", "3", "--counter", "2", "--png", png)
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        for expected in ["board serial VC00000001, device $OR1-64X32, firmware 1.05A",
                         "30 frames of 2 counters", "32 x 64 pixels (2048 per image), 8 bit unsigned",
                         "2080 cycles (20.80 us)", "Frame 3, counter 2:"]:
            self.assertIn(expected, shown.stdout)
        self.assertEqual(sum(1 for line in shown.stdout.splitlines() if "\u2580" in line), 32)
        image = raw_image(raw, 3, 2)
        labels = max(len(str(int(image.min()))), len(str(int(image.max()))))
        # Scale 8: margins of 8, the 256 x 512 map, a 16 wide bar, labels of 8 pixels per character.
        width, height, depth, colour, rows_decoded = read_png_size_and_rows(png)
        self.assertEqual((width, height, depth, colour), (8 + 256 + 8 + 16 + 4 + 8 * labels + 8, 528, 8, 2))
        self.assertEqual(rows_decoded, height)

    def test_show_refuses_frames_outside_the_file_and_other_files(self):
        result = run("snap", "--virtual", "--frames", "5", "--format", "raw", "--out", self.base, "--quiet")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        outside = run("show", self.base + ".orv", "--frame", "6")
        self.assertEqual(outside.returncode, 2)
        self.assertIn("holds frames 1 to 5", outside.stderr)
        other = os.path.join(self.folder.name, "other.orv")
        with open(other, "wb") as f:
            f.write(b"not an image file at all" * 100)
        refused = run("show", other)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("is not a raw image file", refused.stderr)

    def test_live_shows_frames_and_writes_the_last_as_png(self):
        png = os.path.join(self.folder.name, "live.png")
        result = run("live", "--virtual", "--frames", "3", "--interval", "0", "--png", png)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Live frame 3, counter 1", result.stdout)
        width, height, _, _, _ = read_png_size_and_rows(png)
        self.assertEqual(height, 528)

    def test_bad_usage_exits_with_status_2_and_the_usage(self):
        cases = [[], ["bogus"], ["snap", "--frames", "x"], ["snap", "--bogus"], ["show"],
                 ["live", "--counter", "2"], ["snap", "--integration", "500"], ["info", "extra"]]
        for arguments in cases:
            result = run(*arguments)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn("Usage: orvane", result.stderr, arguments)
            self.assertEqual(result.stdout, "", arguments)
        for command in ["info", "snap", "live", "show"]:
            result = run(command, "--help")
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith("Usage: orvane " + command))

    def test_missing_frontpanel_library_suggests_virtual(self):
        if ctypes.util.find_library("okFrontPanel"):
            self.skipTest("a FrontPanel library is installed on this machine")
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        result = run("info", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("One or more DLL are missing", result.stdout)
        hint = result.stderr.strip().splitlines()
        self.assertEqual(len(hint), 1, result.stderr)
        self.assertIn("--virtual", hint[0])


if __name__ == "__main__":
    TOOL, BUILD_TREE_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)

"""End-to-end runs of the installed orvane tool against the virtual camera.

Usage: orvane_tool_test.py INSTALLED_TOOL BUILD_TREE_TOOL [unittest names...]
Every file the tool writes is read back with readers we did not write:
tifffile for OME-TIFF, zlib for the PNG, plain byte decoding for raw files.
"""
import ctypes.util
import json
import os
import pty
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy
import tifffile

from tool_interrupts import interrupt_when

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
                         "Library:      liborvane 1.01A", "Data width:   8 bit", "Status:       powered up",
                         # The virtual camera's calibration: width entry i of gate g = 10 i - 2 g tenths of a
                         # percent, the shift ramp, dead times 200 down to 78 ns.
                         "Gate 1:       width 0.0 .. 100.0 % of 20 ns, shift -499 .. 500 bins of 20 ps",
                         "Gate 3:       width 0.0 .. 99.6 %", "Dead time:    78 .. 200 ns"]:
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
            self.assertEqual(mean_image.dtype, numpy.float64)  # 0.42 counts stay 0.42
            numpy.testing.assert_allclose(mean_image, stacks[counter].astype(numpy.float64).mean(axis=0), rtol=1e-12)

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
        shown = run("show", raw, "--frame", "3", "--counter", "2", "--png", png, "--color", "always")
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        for expected in ["board serial VC00000001, device $OR1-64X32, firmware 1.05A",
                         "30 frames of 2 counters", "32 pixels wide, 64 high (2048 per image), 8 bit unsigned",
                         "2080 cycles (20.80 us)", "Frame 3, counter 2:"]:
            self.assertIn(expected, shown.stdout)
        self.assertEqual(sum(1 for line in shown.stdout.splitlines() if "\u2580" in line), 32)
        image = raw_image(raw, 3, 2)
        labels = max(len(str(int(image.min()))), len(str(int(image.max()))))
        # Scale 8: margins of 8, the 256 x 512 map, a 16 wide bar, labels of 8 pixels per character.
        width, height, depth, colour, rows_decoded = read_png_size_and_rows(png)
        self.assertEqual((width, height, depth, colour), (8 + 256 + 8 + 16 + 4 + 8 * labels + 8, 528, 8, 2))
        self.assertEqual(rows_decoded, height)

    def test_stack_means_and_pictures_follow_the_options(self):
        # The seeded scene repeats at every open: a stack holds what the per-counter files hold.
        common = ("snap", "--virtual", "--quiet", "--frames", "5", "--counters", "3")
        self.assertEqual(run(*common, "--out", self.base, "--average-integer").returncode, 0)
        stacked = self.base + "-stack"
        result = run(*common, "--out", stacked, "--stack", "--first", "2", "--last", "4")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(os.path.exists(stacked + ".ome.tiff"))
        self.assertFalse(os.path.exists(stacked + "2.ome.tiff"))
        files = [tifffile.imread(self.base + suffix) for suffix in (".ome.tiff", "2.ome.tiff", "3.ome.tiff")]
        with tifffile.TiffFile(stacked + ".ome.tiff") as tiff:
            series = tiff.series[0]
            self.assertEqual((series.axes, series.shape), ("TCYX", (3, 3, 64, 32)))
            numpy.testing.assert_array_equal(series.asarray(), numpy.stack(files, axis=1)[1:4])
            self.assertIn('Name="counter 3"', tiff.ome_metadata)
        # show takes a stack's frames and channels for what they are.
        shown = run("show", stacked + ".ome.tiff", "--frame", "2", "--counter", "3", "--json")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        image = json.loads(shown.stdout)["image"]
        self.assertEqual((image["frame"], image["counter"]), (2, 3))
        self.assertEqual(image["total"], int(files[2][2].sum(dtype=numpy.int64)))  # snap frame 3: the stack's 2nd
        outside = run("show", stacked + ".ome.tiff", "--frame", "4")
        self.assertEqual(outside.returncode, 2)
        self.assertIn("holds frames 1 to 3", outside.stderr)
        for counter in (1, 2, 3):  # whole counts on request, rounded half up
            mean = tifffile.imread(self.base + "-mean%d.ome.tiff" % counter)
            self.assertEqual(mean.dtype, numpy.uint16)
            numpy.testing.assert_array_equal(mean, numpy.floor(files[counter - 1].mean(axis=0) + 0.5))

        flim = run("snap", "--virtual", "--quiet", "--frames", "3", "--flim", "6:1000:-6000:30", "--out",
                   self.base + "-flim", "--stack")
        self.assertEqual(flim.returncode, 0, flim.stdout + flim.stderr)
        with tifffile.TiffFile(self.base + "-flim.ome.tiff") as tiff:
            series = tiff.series[0]
            self.assertEqual((series.axes, series.shape), ("THYX", (3, 6, 64, 32)))
            self.assertEqual(len(tiff.pages), 18)
            self.assertIn("ModuloAlongT", tiff.ome_metadata)

        refusals = [
            (("snap", "--out", "x.png"), "does not write a PNG picture"),
            (("snap", "--out", "x.PNG"), "does not write a PNG picture"),
            (("flim", "--flim", "8:1000", "--out", "x.png"), "does not write a PNG picture"),
            (("stream", "--out", "x.png"), "does not write a PNG picture"),
            (("correlate", "--out", "x.png"), "does not write a PNG picture"),
            (("snap", "--out", "x", "--stack", "--format", "raw"), "--stack writes one OME-TIFF"),
            (("snap", "--out", "x", "--stack", "--subarray", "48", "--frames", "64"), "whole rows of 32 pixels"),
            (("snap", "--stack"), "--stack needs --out BASE"),
            (("snap", "--out", "x", "--average-integer", "--average-double"), "not both"),
            (("show", "x.orv", "--overwrite"), "--overwrite needs --png FILE"),
        ]
        for arguments, message in refusals:
            refused = run(arguments[0], *(["--virtual"] if arguments[0] != "show" else []), *arguments[1:])
            self.assertEqual(refused.returncode, 2, arguments)
            self.assertIn(message, refused.stderr, arguments)

        # An existing picture is kept unless replacing it is asked for.
        png = os.path.join(self.folder.name, "picture.png")
        with open(png, "wb") as f:
            f.write(b"mine")
        for arguments in (("show", self.base + ".ome.tiff", "--png", png),
                          ("live", "--virtual", "--frames", "1", "--interval", "0", "--png", png)):
            kept = run(*arguments)
            self.assertEqual(kept.returncode, 1, arguments)
            self.assertIn(png + " exists (add --overwrite to replace it)", kept.stderr)
            with open(png, "rb") as f:
                self.assertEqual(f.read(), b"mine")
        replaced = run("show", self.base + ".ome.tiff", "--png", png, "--overwrite")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(read_png_size_and_rows(png)[1], 528)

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
        # 1000 summed frames: a new frame every 10.4 ms, asked for without pause. In the pattern
        # scene each frame has its own smallest and largest 16-bit value; a frame shown twice repeats them.
        paced = run("live", "--virtual", "--scene", "pattern", "--summed", "1000", "--frames", "8", "--interval", "0")
        self.assertEqual(paced.returncode, 0, paced.stderr)
        extremes = re.findall(r"^Live frame \d+, counter 1, 16 bit.*: (smallest \d+, largest \d+)$", paced.stdout, re.M)
        self.assertEqual(len(extremes), 8, paced.stdout)
        self.assertEqual(len(set(extremes)), 8, paced.stdout)
        fifo = os.path.join(self.folder.name, "fifo.png")
        os.mkfifo(fifo)
        refused = run("live", "--virtual", "--frames", "1", "--png", fifo, "--overwrite", "-v")
        self.assertEqual(refused.returncode, 1)
        self.assertIn(fifo + " exists and is not a regular file", refused.stderr)
        self.assertNotIn("Connected devices", refused.stderr)  # found before the camera opened
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_bad_usage_exits_with_status_2_and_the_usage(self):
        for arguments in [[], ["bogus"]]:
            result = run(*arguments)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn("Usage: orvane", result.stderr, arguments)
            self.assertEqual(result.stdout, "", arguments)
        # A command's usage error names the fault and where the help is, not the whole help.
        cases = [(["snap", "--frames", "x"], "--frames needs a whole number"),
                 (["snap", "--bogus"], "unknown option '--bogus'"),
                 (["snap", "--frmaes", "3"], "unknown option '--frmaes' (did you mean --frames?)"),
                 (["show", "--scael", "2", "x.orv"], "(did you mean --scale?)"),
                 (["show"], "expected 1 argument"), (["live", "--counter", "2"], "--counter 2 needs --counters 2"),
                 (["snap", "--integration", "500"], "need --advanced"), (["info", "extra"], "unexpected argument"),
                 (["show", "x.orv", "--color", "sometimes"], "--color is auto, always or never"),
                 (["snap", "--out", "a.orv", "--format", "ome-tiff"], "disagree")]
        for arguments, message in cases:
            result = run(*arguments)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn(message, result.stderr, arguments)
            self.assertIn("Run 'orvane %s --help' for its options." % arguments[0], result.stderr, arguments)
            self.assertNotIn("Usage:", result.stderr, arguments)
            self.assertEqual(result.stdout, "", arguments)
        result = run("snp")
        self.assertIn("unknown command 'snp' (did you mean snap?)", result.stderr)
        for command in ["list", "info", "snap", "live", "show"]:
            result = run(command, "--help")
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith("Usage: orvane " + command))

    def test_flim_snap_saved_traces_the_decay(self):
        # 8 gate positions 1 ns apart, a 2 ns gate; the scene's lifetime is 2.5 ns.
        result = run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50", "--flim", "8:1000:0:10",
                     "--out", self.base)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("FLIM:         8 gate positions 1000 ps apart from 0 ps, gate 10 %", result.stdout)
        with tifffile.TiffFile(self.base + ".ome.tiff") as tiff:
            self.assertEqual(len(tiff.pages), 8 * 4)
            self.assertTrue(tiff.is_ome)
            self.assertIn('SizeT="32"', tiff.ome_metadata)
            stack = tiff.asarray()
        self.assertEqual(stack.shape, (32, 64, 32))
        # Page f x 8 + s is step s of frame f. Around the brightest spot (row 12, column 8) the
        # counts fall by e^(-1 / 2.5) per step; over the whole image too, down to the ambient light.
        frames = stack.reshape(4, 8, 64, 32).astype(numpy.float64)
        spot = frames[:, :, 10:15, 6:11].mean(axis=(0, 2, 3))
        numpy.testing.assert_allclose(spot[1:] / spot[:-1], numpy.exp(-1.0 / 2.5), atol=0.08)
        whole = frames.mean(axis=(0, 2, 3))
        self.assertTrue(numpy.all(whole[1:] < whole[:-1]), whole)
        # The statistics rows are the steps, read back here from the file.
        rows = statistics_rows(result.stdout)
        self.assertEqual(sorted(rows), list(range(1, 9)))
        for step in range(8):
            self.assertEqual(stack.reshape(4, 8, 64, 32)[:, step].sum(dtype=numpy.int64), rows[step + 1][3])

    def test_gates_shape_the_counts(self):
        def totals(*options):
            result = run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50", *options)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            return {counter: row[3] for counter, row in statistics_rows(result.stdout).items()}, result.stdout

        open_gate, _ = totals()
        early, printed = totals("--gate", "10:0")
        self.assertIn("Gate 1:       fine, 10.0 % of the gate period (2.00 ns) from 0.00 ns", printed)
        late, _ = totals("--gate", "10%:300")
        coarse, _ = totals("--coarse-gate", "0:520")
        dual, _ = totals("--dual-gate", "0:10:10:100")
        dead, printed = totals("--dead-time", "100", "--trigger-out", "1", "--sync-in", "5")
        self.assertIn("Dead time:    101 ns (asked 100 ns)", printed)
        # The image is fluorescence (a 2.5 ns decay) over 10 % ambient light: a 2 ns gate at the
        # pulse passes 1 - e^(-0.8) of the fluorescence and 10 % of the rest, the same gate 6 ns
        # later e^(-2.4) of that fluorescence; a coarse gate over half the frame half of all.
        self.assertTrue(0.35 < early[1] / open_gate[1] < 1 - numpy.exp(-0.8), early[1] / open_gate[1])
        self.assertTrue(numpy.exp(-2.4) < late[1] / early[1] < 0.2, late[1] / early[1])
        self.assertAlmostEqual(coarse[1] / open_gate[1], 0.5, delta=0.03)
        self.assertEqual(sorted(dual), [1, 2])
        self.assertTrue(numpy.exp(-1.6) < dual[2] / dual[1] < 0.4, dual)  # window 2 opens 4 ns later
        self.assertGreater(dead[1], open_gate[1])  # 101 ns instead of the 170 ns at power-up: less saturation

    def test_background_from_a_mean_file_is_subtracted(self):
        result = run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50", "--format", "raw",
                     "--out", self.base, "--average")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        before = statistics_rows(result.stdout)[1][3]
        for background in [self.base + "-mean1.orv", self.base + ".orv"]:
            subtracted = run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50",
                             "--background", background)
            self.assertEqual(subtracted.returncode, 0, subtracted.stdout + subtracted.stderr)
            self.assertIn("Background:   the mean of", subtracted.stdout)
            # The same seeded scene minus its own mean: only the noise above the mean is left.
            self.assertLess(statistics_rows(subtracted.stdout)[1][3], before * 0.1)
        stack = os.path.join(self.folder.name, "stack")
        self.assertEqual(run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50", "--out", stack)
                         .returncode, 0)
        from_tiff = run("snap", "--virtual", "--quiet", "--frames", "4", "--summed", "50",
                        "--background", stack + ".ome.tiff")
        self.assertEqual(from_tiff.returncode, 0, from_tiff.stdout + from_tiff.stderr)
        self.assertIn("the mean of 4 images", from_tiff.stdout)
        half = run("snap", "--virtual", "--quiet", "--half", "--background", stack + ".ome.tiff")
        self.assertEqual(half.returncode, 0, half.stdout + half.stderr)  # the first 1024 pixels serve
        wrong = run("snap", "--virtual", "--quiet", "--subarray", "64", "--frames", "16",
                    "--background", self.base + "-mean1.orv")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("holds images of 2048 pixels, the snap 64", wrong.stderr)

    def test_timing_options_are_checked(self):
        cases = {
            ("--gate", "101"): "field 1 of WIDTH[:SHIFT] is 0..100",
            ("--gate", "10:501"): "field 2 of WIDTH[:SHIFT] is -500..500",
            ("--gate", "10:x"): "--gate needs WIDTH[:SHIFT]",
            ("--coarse-gate", "4:0:10"): "the gate is 1, 2 or 3",
            ("--coarse-gate", "20:10"): "START comes before STOP",
            ("--dual-gate", "0:40:40:99"): "field 4 of START:W1:W2:GAP is 100..1000",
            ("--dual-gate", "0:40:40"): "--dual-gate needs START:W1:W2:GAP",
            ("--flim", "8:1010"): "STEP_PS is a multiple of 20 ps",
            ("--flim", "11:1000"): "STEPS x STEP_PS + START_PS is at most 10000 ps",
            ("--flim", "8:1000", "--counters", "2"): "--flim reads 1 counter; drop --counters",
            ("--flim", "8:1000", "--out", "x", "--first", "2"): "a FLIM snap is saved whole",
            ("--gate", "10", "--flim", "8:1000"): "give one of --gate",
            ("--triple-gate", "0:10:10:10:0:100", "--subarray", "64"): "--triple-gate needs the full or half array",
            ("--trigger-out", "3"): "--trigger-out needs a whole number from 1 to 2",
            ("--sync-in", "101"): "--sync-in needs a whole number from 0 to 100",
            ("--dead-time", "0"): "--dead-time needs a whole number from 1 to 65535",
        }
        for arguments, message in cases.items():
            result = run("snap", "--virtual", *arguments)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertIn(message, result.stderr, arguments)
        # Checks only the camera can make: a dual gate whose windows do not fit.
        refused = run("snap", "--virtual", "--quiet", "--dual-gate", "0:40:40:110")
        self.assertEqual(refused.returncode, 1)
        # The library's line, held off standard output, comes before the tool's hint.
        self.assertIn("(ERROR) OrvaneSetDualGate: The parameters provided", refused.stderr)
        self.assertNotIn("(ERROR)", refused.stdout)
        self.assertNotIn("Connected devices", refused.stderr)  # the open's lines only with -v

    def test_missing_frontpanel_library_suggests_virtual(self):
        if ctypes.util.find_library("okFrontPanel"):
            self.skipTest("a FrontPanel library is installed on this machine")
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        result = run("info", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.strip().splitlines()
        self.assertIn("One or more DLL are missing", "\n".join(lines[:-1]))  # the library's line first
        self.assertIn("--virtual", lines[-1])  # then the one hint
        self.assertNotIn("--virtual", "\n".join(lines[:-1]))

    def test_list_prints_the_virtual_board(self):
        result = run("list", "--virtual")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "VC00000001\n")
        self.assertEqual(result.stderr, "")

    def test_json_documents_for_info_snap_and_show(self):
        info = run("info", "--virtual", "--json")
        self.assertEqual(info.returncode, 0, info.stderr)
        document = json.loads(info.stdout)  # the whole of standard output is the document
        self.assertEqual((document["boardSerial"], document["firmware"], document["dataBits"]), ("VC00000001", "1.05A", 8))
        self.assertEqual((document["imageWidth"], document["imageHeight"]), (32, 64))
        self.assertEqual(info.stderr, "")  # the open's lines are shown with -v only
        verbose = run("info", "--virtual", "--json", "-v")
        self.assertEqual(json.loads(verbose.stdout)["boardSerial"], "VC00000001")
        self.assertIn("Connected devices:\n1) VC00000001\n", verbose.stderr)

        snap = run("snap", "--virtual", "--frames", "12", "--counters", "2", "--out", self.base + ".orv",
                   "--average", "--json")
        self.assertEqual(snap.returncode, 0, snap.stderr)
        document = json.loads(snap.stdout)
        raw = self.base + ".orv"
        self.assertEqual(document["files"], [raw])
        self.assertEqual(document["meanFiles"], [self.base + "-mean1.orv", self.base + "-mean2.orv"])
        settings = document["settings"]
        self.assertEqual((settings["frames"], settings["imagesPerFrame"], settings["bitsPerPixel"]), (12, 2, 8))
        self.assertEqual(document["meanPixelType"], "float64")
        stack = numpy.stack([raw_image(raw, f, 2) for f in range(1, 13)])
        counter2 = document["images"][1]
        self.assertEqual(counter2["counter"], 2)
        self.assertEqual(counter2["total"], int(stack.sum(dtype=numpy.int64)))
        self.assertEqual((counter2["minimum"], counter2["maximum"]), (stack.min(), stack.max()))

        shown = run("show", raw, "--frame", "4", "--counter", "2", "--json")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        document = json.loads(shown.stdout)
        self.assertEqual((document["file"]["format"], document["raw"]["frameRecords"]), ("raw", 12))
        self.assertEqual(document["file"]["boardSerial"], "VC00000001")
        self.assertEqual((document["image"]["frame"], document["image"]["counter"]), (4, 2))
        self.assertEqual(document["image"]["total"], int(raw_image(raw, 4, 2).sum()))

    def test_snap_checks_its_output_before_opening_the_camera(self):
        missing = run("snap", "--virtual", "--frames", "2", "--out", os.path.join(self.folder.name, "no", "x"), "-v")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("does not exist", missing.stderr)
        self.assertNotIn("Connected devices", missing.stderr)  # the camera was never opened
        first = run("snap", "--virtual", "--frames", "2", "--out", self.base + ".ome.tiff", "--quiet")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertTrue(os.path.exists(self.base + ".ome.tiff"))  # the extension named the base and the format
        self.assertFalse(os.path.exists(self.base + ".ome.tiff.ome.tiff"))
        before = os.path.getmtime(self.base + ".ome.tiff")
        again = run("snap", "--virtual", "--frames", "2", "--out", self.base, "--quiet", "-v")
        self.assertEqual(again.returncode, 1)
        self.assertIn(self.base + ".ome.tiff exists (add --overwrite to replace it)", again.stderr)
        self.assertNotIn("Connected devices", again.stderr)
        self.assertEqual(os.path.getmtime(self.base + ".ome.tiff"), before)
        replaced = run("snap", "--virtual", "--frames", "3", "--out", self.base, "--overwrite", "--quiet")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        with tifffile.TiffFile(self.base + ".ome.tiff") as tiff:
            self.assertEqual(len(tiff.pages), 3)

    def test_show_reads_the_ome_tiff_files_it_writes(self):
        result = run("snap", "--virtual", "--frames", "6", "--counters", "2", "--out", self.base, "--average",
                     "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        with tifffile.TiffFile(self.base + "2.ome.tiff") as tiff:
            stack = tiff.asarray()
        shown = run("show", self.base + "2.ome.tiff", "--frame", "5")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        for expected in ["OME-TIFF, 6 pages", "32 pixels wide, 64 high (2048 per image), 8 bit unsigned",
                         "Camera:        Orvane, $OR1-64X32, v1.05A, VC00000001", "Counter#: 2"]:
            self.assertIn(expected, shown.stdout)
        page = stack[4]
        # The second counter's file holds counter 2: shown as such, and --counter names it.
        self.assertIn("Frame 5, counter 2: 2048 pixels, smallest %d, largest %d" % (page.min(), page.max()),
                      shown.stdout)
        named = run("show", self.base + "2.ome.tiff", "--frame", "5", "--counter", "2")
        self.assertEqual(named.returncode, 0, named.stderr)
        self.assertEqual(named.stdout, shown.stdout)
        for file, other in (("2.ome.tiff", "1"), (".ome.tiff", "2"), ("-mean2.ome.tiff", "1")):
            wrong = run("show", self.base + file, "--counter", other)
            self.assertEqual(wrong.returncode, 2, file)
            self.assertIn("holds only counter %s" % ("1" if file == ".ome.tiff" else "2"), wrong.stderr)
        self.assertIn("total %d counts" % page.sum(dtype=numpy.int64), shown.stdout)
        self.assertNotIn("\x1b[", shown.stdout)  # to a pipe: no colour

        coloured = run("show", self.base + "2.ome.tiff", "--color", "always")
        self.assertEqual(sum(1 for line in coloured.stdout.splitlines() if "\u2580" in line), 32)
        mean = run("show", self.base + "-mean1.ome.tiff", "--json")
        self.assertEqual(mean.returncode, 0, mean.stderr)
        document = json.loads(mean.stdout)
        with tifffile.TiffFile(self.base + "-mean1.ome.tiff") as tiff:
            expected = tiff.asarray()
        self.assertEqual(document["omeTiff"]["pages"], 1)
        self.assertEqual(expected.dtype, numpy.float64)
        self.assertAlmostEqual(document["image"]["total"], float(expected.sum()), places=6)
        outside = run("show", self.base + ".ome.tiff", "--frame", "7")
        self.assertEqual(outside.returncode, 2)
        self.assertIn("holds pages 1 to 6", outside.stderr)

    def test_colour_only_on_a_terminal_unless_asked(self):
        result = run("snap", "--virtual", "--frames", "2", "--format", "raw", "--out", self.base, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        raw = self.base + ".orv"

        def on_terminal(*arguments, **environment):
            env = dict(os.environ, TERM="xterm-256color")
            env.pop("NO_COLOR", None)
            env.update(environment)
            leader, follower = pty.openpty()
            process = subprocess.Popen([TOOL, *arguments], stdout=follower, stderr=subprocess.PIPE, env=env)
            os.close(follower)
            output = b""
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                output += chunk
            process.wait(timeout=60)
            process.stderr.close()
            os.close(leader)
            return output.decode("utf-8", "replace")

        self.assertIn("\x1b[38;2;", on_terminal("show", raw))
        for environment in [{"NO_COLOR": "1"}, {"TERM": "dumb"}]:
            plain = on_terminal("show", raw, **environment)
            self.assertNotIn("\x1b[", plain, environment)
            self.assertIn("Frame 1, counter 1: 2048 pixels", plain, environment)
        self.assertIn("\x1b[38;2;", on_terminal("show", raw, "--color", "always", NO_COLOR="1"))
        self.assertNotIn("\x1b[", on_terminal("show", raw, "--color", "never"))
        piped = run("show", raw)
        self.assertNotIn("\x1b[", piped.stdout)

    def test_ctrl_c_stops_a_snap_cleanly(self):
        # About 40 s of burst at the longest integration time: the interrupt lands inside it and ends it.
        status, _, stderr, seconds = interrupt_when(
            [TOOL, "snap", "--virtual", "--advanced", "--integration", "65535", "--frames", "60000", "--out",
             self.base, "--quiet"], lambda line: "Snap:" in line, delay=0.5)
        self.assertLess(seconds, 5.0, "the burst ran on after Ctrl-C")
        self.assertEqual(status, 130, stderr)
        # Normally inside the burst; on a slow machine perhaps before it.
        self.assertRegex(stderr, r"orvane snap: interrupted: (the snap was stopped before its end|no snap was taken); "
                                 r"nothing was saved; closing the camera\n")
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_ctrl_c_stops_live_at_once_whatever_the_frame_time(self):
        # 5 s frames (50000 summed of 100 us): neither the wait for the next frame nor live mode's
        # stop, which waits a frame time, may hold the tool.
        status, _, stderr, seconds = interrupt_when(
            [TOOL, "live", "--virtual", "--advanced", "--integration", "10000", "--summed", "50000", "--interval", "0"],
            lambda line: line.startswith("Live frame 1,"))
        self.assertLess(seconds, 2.0)
        self.assertEqual(status, 130, stderr)
        self.assertIn("orvane live: interrupted after 1 frame; closing the camera", stderr)

    def test_show_caps_the_picture_size(self):
        # A crafted mean file: a header claiming 16384 doubles (512 rows), the values present.
        header = bytearray(1024)
        header[100], header[101], header[102], header[103] = 64, 32, 64, 1  # rows, columns, bits, counters
        struct.pack_into("<I", header, 114, 1)  # one frame record
        header[118], header[119] = 1, 1  # the mean of counter 1
        struct.pack_into("<H", header, 126, 16384)  # pixels per image
        crafted = os.path.join(self.folder.name, "crafted.orv")
        with open(crafted, "wb") as f:
            f.write(bytes([0x4B, 0x56, 0x54, 0xFF, 0x04, 0, 0, 0]) + bytes(header) + bytes(16384 * 8))
        png = os.path.join(self.folder.name, "big.png")
        started = time.monotonic()
        result = run("show", crafted, "--png", png, "--scale", "64", "--no-map")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("pictures draw at most 4096 x 4096 pixels: use --scale 8 or less", result.stderr)
        self.assertFalse(os.path.exists(png))
        fitting = run("show", crafted, "--png", png, "--scale", "8", "--no-map")
        self.assertEqual(fitting.returncode, 0, fitting.stdout + fitting.stderr)
        width, height, _, _, _ = read_png_size_and_rows(png)
        self.assertEqual(height, 8 + 512 * 8 + 8)  # margins and the 4096 pixels of the map


if __name__ == "__main__":
    TOOL, BUILD_TREE_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)

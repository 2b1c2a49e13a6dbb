"""orvane stream and orvane show on the files of a stream, against the
virtual camera. Usage: stream_tool_test.py INSTALLED_TOOL [unittest names...]

The files are decoded here from their layout: 8-byte signature, 1024-byte
header (bits at byte 102, counters at 103, frame records at 114 as u32 LE,
pixels at 126 as u16 LE), then the images. In the pattern scene pixel p of
image i (counted from the start of the run) is the low 8 or 16 bits of
H(seed, i) + G(p), H(seed, i) = mix32(mix32(seed) ^ i), G(p) = mix32(0x68E31DA4 ^ p),
mix32 the murmur3 finaliser: every image of every file is checked against it.
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy

from tool_interrupts import BlockedOutput, interrupt_when

TOOL = None
SEED = 4
MASK = numpy.uint64(0xFFFFFFFF)


def run(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, text=True, timeout=120)


def mix32(x):
    x = numpy.asarray(x, dtype=numpy.uint64) & MASK
    x ^= x >> numpy.uint64(16)
    x = (x * numpy.uint64(0x85EBCA6B)) & MASK
    x ^= x >> numpy.uint64(13)
    x = (x * numpy.uint64(0xC2B2AE35)) & MASK
    x ^= x >> numpy.uint64(16)
    return x


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"KVT\xff\x04\x00\x00\x00", path
    header = data[8:1032]
    return {
        "bits": header[102],
        "counters": header[103],
        "records": struct.unpack_from("<I", header, 114)[0],
        "pixels": struct.unpack_from("<H", header, 126)[0],
        "data": data[1032:],
    }


def pattern_images(first, count, pixels, bits):
    images = numpy.arange(first, first + count, dtype=numpy.uint64)
    h = mix32(mix32(SEED) ^ images)
    g = mix32(numpy.uint64(0x68E31DA4) ^ numpy.arange(pixels, dtype=numpy.uint64))
    low = numpy.uint64(0xFF if bits == 8 else 0xFFFF)
    return ((h[:, None] + g[None, :]) & low).astype(numpy.uint8 if bits == 8 else "<u2")


class Stream(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-stream-")
        self.base = os.path.join(self.folder.name, "run")

    def tearDown(self):
        self.folder.cleanup()

    def assert_whole_run(self, path):
        """Every image of the file is the next image of the run; the header counts its frames."""
        raw = read_raw(path)
        frame_bytes = raw["pixels"] * raw["counters"] * raw["bits"] // 8
        self.assertEqual(len(raw["data"]) % frame_bytes, 0)
        self.assertEqual(raw["records"], len(raw["data"]) // frame_bytes)
        dtype = numpy.uint8 if raw["bits"] == 8 else "<u2"
        images = numpy.frombuffer(raw["data"], dtype=dtype).reshape(-1, raw["pixels"])
        numpy.testing.assert_array_equal(images, pattern_images(0, len(images), raw["pixels"], raw["bits"]))
        return raw

    def test_stream_to_files_shows_its_live_line_and_every_frame_arrives(self):
        # 100 us frames: a loaded machine that stalls the tool for seconds still loses none.
        result = run("stream", "--virtual", "--scene", "pattern", "--seed", str(SEED), "--seconds", "2",
                     "--advanced", "--integration", "10000", "--out", self.base)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line for line in result.stdout.splitlines() if "MB/s" in line]
        self.assertGreaterEqual(len(lines), 2, result.stdout)  # one a second when not on a terminal, and the last
        self.assertRegex(lines[-1], r"^\d+\.\d s  \d+\.\d MB/s  \d+ frames  memory \d+% \(\d+ MiB\)  lost 0$")
        self.assertIn("Wrote 1 file: " + self.base + ".orv", result.stdout)
        raw = self.assert_whole_run(self.base + ".orv")
        self.assertEqual((raw["bits"], raw["counters"], raw["pixels"]), (8, 1, 2048))
        frames = int(lines[-1].split("  ")[2].split()[0])
        self.assertEqual(raw["records"], frames)
        self.assertGreater(frames, 10000)

    def test_ctrl_c_stops_the_run_and_finishes_the_file(self):
        # Once frames have arrived.
        status, _, stderr, _ = interrupt_when(
            [TOOL, "stream", "--virtual", "--scene", "pattern", "--seed", str(SEED), "--counters", "2", "--summed",
             "20", "--seconds", "0", "--out", self.base],
            lambda line: "MB/s" in line and int(line.split("  ")[2].split()[0]) > 0)
        self.assertEqual(status, 130, stderr)
        self.assertIn("the run is stopped and its files complete", stderr)
        raw = self.assert_whole_run(self.base + ".orv")
        self.assertEqual((raw["bits"], raw["counters"]), (16, 2))
        self.assertGreater(raw["records"], 0)

    def test_ctrl_c_stops_a_run_of_long_frames_at_once(self):
        # 5 s frames: the stop, which waits a frame time between its two writes, ends early.
        status, stdout, stderr, seconds = interrupt_when(
            [TOOL, "stream", "--virtual", "--advanced", "--integration", "10000", "--summed", "50000", "--seconds",
             "0", "--out", self.base], lambda line: "MB/s" in line)
        self.assertLess(seconds, 2.0)
        self.assertEqual(status, 130, stderr)
        self.assertIn("Wrote 1 file: " + self.base + ".orv", stdout)
        self.assertEqual(read_raw(self.base + ".orv")["data"], b"")  # no frame came: a complete, empty file

    def test_ctrl_c_while_the_camera_opens_starts_no_run(self):
        # Without end (--seconds 0): a lost Ctrl-C would leave it writing until the test's time-out.
        held = BlockedOutput([TOOL, "stream", "--virtual", "--seconds", "0", "--out", self.base])
        held.process.send_signal(signal.SIGINT)
        status, stdout, stderr = held.finish(timeout=60)
        self.assertEqual(status, 130, stderr)
        self.assertIn("Connected devices", stderr)  # held inside the open
        self.assertIn("interrupted before the run started; nothing was written", stderr)
        self.assertNotIn("MB/s", stdout)
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_a_run_never_replaces_a_file(self):
        with open(self.base + "3.orv", "wb") as f:
            f.write(b"mine")
        result = run("stream", "--virtual", "--seconds", "1", "--out", self.base)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Unable to create a file", result.stderr)
        self.assertIn("never replaces files", result.stderr)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["run3.orv"])

    def test_stream_to_memory_takes_every_buffer(self):
        result = run("stream", "--virtual", "--memory", "--seconds", "1", "--half")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"Took [1-9]\d* frames in memory, mean count \d+\.\d\d")
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_show_reads_every_file_of_a_series(self):
        self.assertEqual(run("stream", "--virtual", "--scene", "pattern", "--seed", str(SEED), "--seconds", "1",
                             "--advanced", "--integration", "10000", "--out", self.base).returncode, 0)
        # Cut the run's file into a series of three as a longer run would have split it.
        raw = read_raw(self.base + ".orv")
        with open(self.base + ".orv", "rb") as f:
            head = bytearray(f.read(1032))
        frames = raw["records"]
        cuts = [0, frames // 3, 2 * frames // 3, frames]
        for index in range(3):
            part = bytearray(head)
            struct.pack_into("<I", part, 8 + 114, cuts[index + 1] - cuts[index])
            name = self.base + ("" if index == 0 else str(index + 1)) + ".orv"
            with open(name, "wb") as f:
                f.write(part + raw["data"][cuts[index] * 2048:cuts[index + 1] * 2048])
        last = frames
        result = run("show", self.base + ".orv", "--frame", str(last))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Series:        3 files, %d frames in all" % frames, result.stdout)
        self.assertIn("%s3.orv: frames %d to %d" % (self.base, cuts[2] + 1, frames), result.stdout)
        expected = pattern_images(last - 1, 1, 2048, 8)[0]
        self.assertIn("smallest %d, largest %d" % (expected.min(), expected.max()), result.stdout)
        beyond = run("show", self.base + ".orv", "--frame", str(frames + 1))
        self.assertEqual(beyond.returncode, 2)


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])

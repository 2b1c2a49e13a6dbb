"""orvane serve's HTTP API against the virtual camera, with Python's own HTTP
client on loopback. Usage: serve_api_test.py INSTALLED_TOOL [unittest names...]

The photons scene: a dim background, steady spots at (row, column) (12, 8),
(20, 25), (44, 6), (54, 22) and a spot at (34, 15) that blinks with a
correlation time of 16 frames; its FLIM decay has a 2.5 ns lifetime.
ORVANE_SERVE_LOAD_SECONDS sets the length of the load test (default 10).
"""
import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy

TOOL = None
# A sanitized build analyses streams far slower than the camera sends them: its
# streams are checked for what they do, their pace and numbers in optimised builds.
SLOW_ANALYSIS = os.environ.get("ORVANE_SLOW_ANALYSIS") == "1"
SPOT = 12 * 32 + 8
BLINKING_SPOT = 34 * 32 + 15


class ServedCamera:
    """`orvane serve --virtual` on a free loopback port, its output collected."""

    def __init__(self, folder, *options):
        self.process = subprocess.Popen([TOOL, "serve", "--virtual", "--port", "0", "--out-dir", folder, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
                break
        else:
            raise AssertionError("no URL printed: " + "".join(self.lines))
        if not hasattr(self, "port"):
            raise AssertionError("the server ended: " + "".join(self.lines))
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def output(self):
        return "".join(self.lines)

    def request(self, method, path, body=None, token=None, content_type="application/json", raw=None):
        """(status, headers, body bytes); `body` is sent as JSON, `raw` as it is."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {}
        payload = raw if raw is not None else (json.dumps(body) if body is not None else None)
        if payload is not None or method in ("POST", "PUT", "DELETE"):
            headers["Content-Type"] = content_type
            payload = payload if payload is not None else ""
        if token:
            headers["X-Orvane-Control"] = token
        connection.request(method, path, body=payload, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, data

    def json(self, method, path, body=None, token=None, **options):
        status, _, data = self.request(method, path, body, token, **options)
        return status, json.loads(data)

    def take_control(self):
        status, document = self.json("POST", "/api/control", {})
        assert status == 200, document
        return document["token"]

    def wait_for_snap(self, seconds=60):
        seen = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            status, document = self.json("GET", "/api/snap")
            assert status == 200
            seen.append(document["progress"])
            if document["state"] != "running":
                return document, seen
            time.sleep(0.02)
        raise AssertionError("the snap did not end")

    def exchange(self, head, body=b"", timeout=10):
        """Sends `head` (the request line and header lines, without the blank
        line) and `body` as a browser would, byte for byte; (status, document)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as connection:
            connection.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
            response = http.client.HTTPResponse(connection)
            response.begin()
            data = response.read()
        return response.status, json.loads(data) if data.startswith(b"{") else data

    def resident_bytes(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def stop(self, token=None):
        if self.process.poll() is None:
            status, _, _ = self.request("POST", "/api/shutdown", {}, token)
            assert status == 200, status
        return self.process.wait(timeout=30)


# The virtual camera's scene of the tests that need another than photons.
SCENES = {
    "test_a_stream_maps_the_correlation_times_of_the_blinking_regions": "blinking",
    "test_phasors_are_calibrated_with_a_reference": "lifetimes",
}


def region_median(values, width, rows, columns):
    """The median of the finite values of a region of a map (None: missing)."""
    grid = numpy.array([numpy.nan if v is None else v for v in values]).reshape(-1, width)
    return numpy.nanmedian(grid[rows, columns])


class ServeApi(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-serve-")
        scene = SCENES.get(self._testMethodName)
        self.camera = ServedCamera(self.folder.name, *(("--scene", scene) if scene else ()))

    def tearDown(self):
        if self.camera.process.poll() is None:
            self.camera.process.kill()
            self.camera.process.wait()
        self.camera.reader.join(5)
        self.camera.process.stdout.close()
        self.folder.cleanup()

    def assert_closed_cleanly(self, returncode, expected=0):
        self.assertEqual(returncode, expected, self.camera.output())
        time.sleep(0.1)
        self.assertIn("the camera is closed", self.camera.output())

    def test_settings_are_checked_before_the_camera_and_by_the_library(self):
        c = self.camera
        status, info = c.json("GET", "/api/info")
        self.assertEqual(status, 200)
        self.assertEqual((info["serial"], info["virtual"], info["width"], info["controlled"]), ("VC00000001", True, 32, False))
        status, defaults = c.json("GET", "/api/settings")
        self.assertEqual((status, defaults["frames"], defaults["counters"], defaults["flim"]), (200, 100, 1, None))

        status, refused = c.json("PUT", "/api/settings", {"frames": 10})
        self.assertEqual(status, 409, refused)
        self.assertIn("take control first", refused["error"])
        token = c.take_control()
        status, _ = c.json("GET", "/api/info", token=token)
        self.assertEqual(status, 200)

        lines_before = c.output().count("(ERROR)")
        bad = [  # (body sent as it is, content type, status, words of the message)
            ('{"frames": 10', "application/json", 400, "not well-formed JSON"),
            ('[1, 2]', "application/json", 400, "must be a JSON object"),
            ('{"frame": 10}', "application/json", 400, "unknown field 'frame'"),
            ('{"flim": {"steps": 4, "stepPs": 100, "colour": 1}}', "application/json", 400, "unknown field 'flim.colour'"),
            ('{"frames": 0}', "application/json", 400, "'frames' is 1..131071"),
            ('{"frames": 18446744073709551615}', "application/json", 400, "'frames' is 1..131071"),
            ('{"frames": 2.5}', "application/json", 400, "'frames' must be a whole number"),
            ('{"counters": "2"}', "application/json", 400, "'counters' must be a whole number"),
            ('{"half": 1}', "application/json", 400, "'half' must be true or false"),
            ('{"gate": {"width": 101}}', "application/json", 400, "'gate.width' is 0..100"),
            ('{"flim": {"steps": 4, "stepPs": 30}}', "application/json", 400, "multiples of 20 ps"),
            ('{"gate": {"width": 10}, "flim": {"steps": 4, "stepPs": 100}}', "application/json", 400, "at most one of"),
            ('{"dualGate": {"start": 0, "width1": 10, "width2": 10, "gap": 100}, "counters": 3}', "application/json",
             400, "'dualGate' reads 2 counters"),
            ('{"half": true, "subarray": 64}', "application/json", 400, "exclude each other"),
            ('{"integration": 500}', "application/json", 400, "an integration time needs advanced mode"),
            ('{"advanced": 1, "integration": 500}', "application/json", 400, "'advanced' must be true or false"),
            ('frames=10', "application/x-www-form-urlencoded", 415, "Content-Type: application/json"),
        ]
        for raw, content_type, expected, words in bad:
            with self.subTest(body=raw):
                status, document = c.json("PUT", "/api/settings", token=token, raw=raw, content_type=content_type)
                self.assertEqual(status, expected, document)
                self.assertIn(words, document["error"])
        status, document = c.json("PUT", "/api/settings?frames=10", {"frames": 10}, token=token)
        self.assertEqual((status, document["error"]), (400, "unknown query parameter 'frames'"))
        # None of them reached the camera: the library printed nothing.
        self.assertEqual(c.output().count("(ERROR)"), lines_before)
        self.assertEqual(c.json("GET", "/api/settings")[1], defaults)

        # What only the library knows: 3 counters hold at most 21844 frames.
        status, document = c.json("PUT", "/api/settings", {"frames": 30000, "counters": 3}, token=token)
        self.assertEqual(status, 400, document)
        self.assertEqual(document["error"], "ERR_OUT_OF_RANGE")
        self.assertEqual(document["text"], "The parameters provided to the function were outside the valid boundaries.")
        self.assertIn("(ERROR) OrvaneSetCameraPar:", document["line"])
        self.assertEqual(c.json("GET", "/api/settings")[1], defaults)
        self.assertEqual(c.json("GET", "/api/info")[1]["delivered"], info["delivered"])  # the refused change undone
        status, document = c.json("PUT", "/api/settings", {"gate": {"width": 30, "shift": 100}, "deadTime": 100}, token=token)
        self.assertEqual(status, 200, document)
        # What the camera delivers for them, beside what was asked: what `orvane snap --json` says of the same options.
        delivered = c.json("GET", "/api/info")[1]["delivered"]
        snapped = subprocess.run([TOOL, "snap", "--virtual", "--frames", "100", "--gate", "30:100", "--dead-time", "100",
                                  "--json"], capture_output=True, text=True, timeout=60, check=True)
        snapped = json.loads(snapped.stdout)
        self.assertEqual(delivered, {"settings": snapped["settings"], "timing": snapped["timing"]})
        self.assertEqual(delivered["timing"]["deadTimeNs"]["asked"], 100)
        self.assertEqual(info["delivered"]["timing"]["gate"], None)
        status, document = c.json("PUT", "/api/settings", {"frames": 300, "counters": 2, "gate": None}, token=token)
        self.assertEqual(status, 200, document)
        expected = dict(defaults, frames=300, counters=2, deadTime=100)
        self.assertEqual(c.json("GET", "/api/settings")[1], expected)
        # An integration time with advanced mode asked for in the same change; advanced mode off again
        # only without it.
        status, document = c.json("PUT", "/api/settings", {"advanced": True, "integration": 2000}, token=token)
        self.assertEqual((status, document["advanced"], document["integration"]), (200, True, 2000), document)
        status, document = c.json("PUT", "/api/settings", {"advanced": False}, token=token)
        self.assertEqual(status, 400, document)
        self.assertIn("needs advanced mode", document["error"])
        self.assertEqual(c.json("PUT", "/api/settings", {"advanced": False, "integration": None}, token=token)[0], 200)
        self.assertEqual(c.json("GET", "/api/settings")[1], expected)
        # FLIM and live mode exclude each other in the camera: the library's refusal.
        status, _ = c.json("PUT", "/api/settings", {"flim": {"steps": 8, "stepPs": 1000}, "counters": 1}, token=token)
        self.assertEqual(status, 200)
        status, document = c.json("POST", "/api/live", {"on": True}, token=token)
        self.assertEqual((status, document["error"]), (400, "ERR_INVALID_OPERATION"), document)
        self.assertIn("OrvaneLiveSetModeON", document["line"])
        self.assert_closed_cleanly(c.stop(token))

    def test_live_frames_show_the_scene_to_every_client_and_obey_only_the_controller(self):
        c = self.camera
        token = c.take_control()
        status, document = c.json("POST", "/api/control", {})
        self.assertEqual(status, 409)
        self.assertIn("another client controls the camera", document["error"])
        self.assertEqual(c.json("GET", "/api/live/frame")[0], 409)  # live is off
        for body in ({"on": 1}, {"on": True, "rate": 3}, []):
            self.assertEqual(c.json("POST", "/api/live", body, token=token)[0], 400, body)
        self.assertEqual(c.json("PUT", "/api/settings", {"counters": 2}, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token), (200, {"live": True, "fault": None}))

        sums = numpy.zeros((2, 2048))
        sequence = 0
        for _ in range(20):
            status, headers, data = c.request("GET", "/api/live/frame?after=%d" % sequence)  # a watcher, no token
            self.assertEqual(status, 200, data)
            self.assertEqual((headers["x-orvane-images"], headers["x-orvane-width"], headers["x-orvane-height"],
                              headers["x-orvane-pixels"]), ("2", "32", "64", "2048"))
            self.assertGreater(int(headers["x-orvane-sequence"]), sequence)
            sequence = int(headers["x-orvane-sequence"])
            self.assertEqual(len(data), 2 * 2 * 2048)
            sums += numpy.frombuffer(data, dtype="<u2").reshape(2, 2048)
        for counter in range(2):
            background = numpy.median(sums[counter])
            self.assertGreater(sums[counter][SPOT], 5 * background + 10, counter)
        # A watcher may not drive the camera.
        for method, path, body in (("POST", "/api/live", {"on": False}), ("PUT", "/api/settings", {"frames": 5}),
                                   ("POST", "/api/snap", {}), ("POST", "/api/shutdown", {})):
            status, document = c.json(method, path, body, token="not-the-token")
            self.assertEqual(status, 409, path)
            self.assertIn("another client controls the camera", document["error"])
        self.assertEqual(c.json("GET", "/api/live")[1]["live"], True)
        # Changing the settings while live restarts live with the new shape.
        self.assertEqual(c.json("PUT", "/api/settings", {"counters": 1, "half": True}, token=token)[0], 200)
        status, headers, data = c.request("GET", "/api/live/frame")
        self.assertEqual((status, headers["x-orvane-images"], headers["x-orvane-height"], len(data)), (200, "1", "32", 2048))
        self.assertEqual(c.json("POST", "/api/live", {"on": False}, token=token)[0], 200)
        self.assertEqual(c.json("GET", "/api/live/frame")[0], 409)
        # Released control passes to the next client.
        self.assertEqual(c.json("DELETE", "/api/control", token=token)[0], 200)
        other = c.take_control()
        self.assertNotEqual(other, token)
        self.assert_closed_cleanly(c.stop(other))

    def test_snap_reports_progress_saves_and_serves_its_mean_and_correlation(self):
        c = self.camera
        token = c.take_control()
        self.assertEqual(c.json("GET", "/api/snap/mean?counter=1")[0], 409)  # no snap yet
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 8192}, token=token)[0], 200)
        request = {"save": {"base": "cells", "format": "raw"}, "correlation": {"method": "multitau", "levels": 8}}
        status, document = c.json("POST", "/api/snap", request, token=token)
        self.assertEqual(status, 202, document)
        self.assertEqual(c.json("POST", "/api/snap", request, token=token)[0], 409)  # one at a time
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 10}, token=token)[0], 409)
        result, progress = c.wait_for_snap()
        self.assertEqual(result["state"], "done", result)
        self.assertTrue(all(0 <= p <= 1 for p in progress) and progress == sorted(progress), progress)
        self.assertEqual(result["progress"], 1.0)
        saved = os.path.join(self.folder.name, "cells.orv")
        self.assertEqual(result["files"], [saved])
        self.assertEqual((result["frames"], result["imagesPerFrame"], result["pixelsPerImage"]), (8192, 1, 2048))
        self.assertGreater(os.path.getsize(saved), 8192 * 2048)

        status, mean = c.json("GET", "/api/snap/mean?counter=1")
        self.assertEqual((status, mean["frames"], mean["height"], len(mean["mean"])), (200, 8192, 64, 2048))
        # The mean is the file's data averaged (8-bit pixels after the 1024-byte header and signature).
        pixels = numpy.fromfile(saved, dtype=numpy.uint8)[-8192 * 2048:].reshape(8192, 2048)
        numpy.testing.assert_allclose(mean["mean"], pixels.mean(axis=0), rtol=1e-9)
        status, curve = c.json("GET", "/api/correlation?pixel=%d" % BLINKING_SPOT)
        self.assertEqual((status, curve["method"], len(curve["tau"]), len(curve["g"])), (200, "multitau", 72, 72))
        self.assertAlmostEqual(curve["tau"][0], 1040e-8)
        _, quiet = c.json("GET", "/api/correlation?pixel=%d" % SPOT)
        blinking_excess = numpy.mean(curve["g"][:8]) - 1
        self.assertGreater(blinking_excess, 0.3)
        self.assertGreater(blinking_excess, 5 * abs(numpy.mean(quiet["g"][:8]) - 1))

        for path, expected in (("/api/snap/mean?counter=2", 400), ("/api/snap/mean", 400), ("/api/snap/mean?counter=x", 400),
                               ("/api/snap/mean?counter=1&pixel=3", 400), ("/api/correlation?pixel=2048", 400),
                               ("/api/flim/decay?pixel=5", 409)):
            self.assertEqual(c.json("GET", path)[0], expected, path)
        # The same file again, or a name outside the folder: refused before the camera; the page's
        # checkbox replaces an existing file (the tool's flag means nothing here).
        status, document = c.json("POST", "/api/snap", {"save": {"base": "cells", "format": "raw"}}, token=token)
        self.assertEqual(status, 400, document)
        self.assertIn('cells.orv exists (tick "Replace existing files"', document["error"])
        self.assertNotIn("--overwrite", document["error"])
        for save in ({"base": "cells", "format": "raw"}, {"base": "../cells"}, {"base": ".hidden"}, {"base": ""},
                     {"base": "a", "format": "tiff"}, {"name": "a"}):
            status, document = c.json("POST", "/api/snap", {"save": save}, token=token)
            self.assertEqual(status, 400, (save, document))
        status, document = c.json("POST", "/api/snap", {"correlation": {"method": "fft", "levels": 3}}, token=token)
        self.assertEqual(status, 400, document)
        self.assertEqual(c.json("GET", "/api/snap")[1]["id"], result["id"])
        # A library refusal ends the snap as failed, with its code.
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 100}, token=token)[0], 200)
        # By default 12 levels, as the tool and Python: lags no pair of the 100 frames reaches are missing.
        self.assertEqual(c.json("POST", "/api/snap", {"correlation": {}}, token=token)[0], 202)
        self.assertEqual(c.wait_for_snap()[0]["state"], "done")
        status, curve = c.json("GET", "/api/correlation?pixel=%d" % BLINKING_SPOT)
        self.assertEqual((status, len(curve["g"])), (200, 104), curve)
        lags = [round(tau / curve["tau"][0]) for tau in curve["tau"]]
        self.assertEqual([g is None for g, lag in zip(curve["g"], lags) if lag >= 100], [True] * sum(lag >= 100 for lag in lags))
        self.assertTrue(all(g is not None for g, lag in zip(curve["g"], lags) if lag <= 25), curve["g"])
        status, _ = c.json("POST", "/api/snap", {"correlation": {"method": "fft", "lags": 200}}, token=token)
        self.assertEqual(status, 202)
        result, _ = c.wait_for_snap()
        self.assertEqual((result["state"], result["failure"]["error"]), ("failed", "ERR_TOO_FEW_IMAGES"), result)
        # The failure takes the earlier snap's results with it.
        self.assertEqual(c.json("GET", "/api/snap/mean?counter=1")[0], 409)
        self.assertEqual(c.json("GET", "/api/correlation?pixel=%d" % BLINKING_SPOT)[0], 409)

        # A sub-array whose frames leave a block part-filled is refused before any snap, as the tool refuses it.
        status, document = c.json("PUT", "/api/settings", {"subarray": 100, "frames": 100}, token=token)
        self.assertEqual(status, 400, document)
        self.assertEqual(document["error"], "a sub-array snap moves whole 1024-byte blocks: with 100 pixels at 8 bit "
                                            "'frames' must be a multiple of 128")
        self.assertEqual(c.json("PUT", "/api/settings", {"subarray": 100, "frames": 128}, token=token)[0], 200)
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 100}, token=token)[0], 400)
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        result, _ = c.wait_for_snap()
        self.assertEqual((result["state"], result["frames"], result["pixelsPerImage"]), ("done", 128, 100), result)
        self.assertEqual(len(c.json("GET", "/api/snap/mean?counter=1")[1]["mean"]), 100)
        self.assert_closed_cleanly(c.stop(token))

    def test_flim_snap_gives_the_decay_of_a_pixel(self):
        c = self.camera
        token = c.take_control()
        flim = {"frames": 4, "summed": 50, "flim": {"steps": 8, "stepPs": 1000, "startPs": 0, "width": 10}}
        status, document = c.json("PUT", "/api/settings", flim, token=token)
        self.assertEqual((status, document["counters"]), (200, 1), document)
        status, document = c.json("POST", "/api/snap", {"correlation": {}}, token=token)
        self.assertEqual(status, 400)
        self.assertIn("without FLIM", document["error"])
        self.assertEqual(c.json("POST", "/api/snap", {"save": {"base": "decay"}}, token=token)[0], 202)
        result, _ = c.wait_for_snap()
        self.assertEqual(result["state"], "done", result)
        self.assertEqual(result["files"], [os.path.join(self.folder.name, "decay.ome.tiff")])
        status, decay = c.json("GET", "/api/flim/decay?pixel=%d" % SPOT)
        self.assertEqual(status, 200, decay)
        self.assertEqual(decay["gatePs"], [1000 * step for step in range(8)])
        counts = numpy.array(decay["counts"])
        # A 2.5 ns lifetime: each 1 ns step keeps e^(-1/2.5) of the counts.
        numpy.testing.assert_allclose(counts[1:] / counts[:-1], numpy.exp(-1 / 2.5), atol=0.12)
        # The library's fit of that pixel, drawn over its decay, and the lifetime map.
        fit = decay["fit"]
        self.assertAlmostEqual(fit["lifetimeNs"], 2.5, delta=0.4)
        numpy.testing.assert_allclose(fit["counts"], counts[[decay["gatePs"].index(ps) for ps in fit["gatePs"]]], rtol=0.2)
        status, lifetimes = c.json("GET", "/api/flim/lifetime")
        self.assertEqual((status, lifetimes["height"], len(lifetimes["lifetimeNs"])), (200, 64, 2048), lifetimes)
        self.assertEqual(lifetimes["lifetimeNs"][SPOT], fit["lifetimeNs"])
        # 8 steps of 1 ns cover 8 of the 20 ns period: no phasor, and the reason.
        self.assertEqual(lifetimes["phasor"], None)
        self.assertIn("20 ns period", lifetimes["phasorProblem"])
        self.assertEqual(c.json("GET", "/api/correlation?pixel=1")[0], 409)
        self.assert_closed_cleanly(c.stop(token))

    def test_live_frames_come_no_faster_than_the_camera_takes_them(self):
        c = self.camera
        token = c.take_control()
        # 20000 summed frames of 10.4 us: a new frame every 0.208 s.
        self.assertEqual(c.json("PUT", "/api/settings", {"summed": 20000}, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token)[0], 200)
        frames, sequence = [], 0
        started = time.monotonic()
        while time.monotonic() - started < 2:
            status, headers, data = c.request("GET", "/api/live/frame?after=%d" % sequence)
            self.assertEqual(status, 200, data)
            sequence = int(headers["x-orvane-sequence"])
            frames.append(data)
        elapsed = time.monotonic() - started
        self.assertLessEqual(len(frames), elapsed / 0.208 + 1)
        self.assertGreaterEqual(len(frames), 5)
        # Each frame handed out as new is another frame of the camera.
        self.assertTrue(all(a != b for a, b in zip(frames, frames[1:])))
        self.assert_closed_cleanly(c.stop(token))

    def test_a_client_gets_every_live_frame_the_camera_thread_takes(self):
        c = self.camera
        token = c.take_control()
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token)[0], 200)
        # One connection, as a page keeps it: each answer waits for the next frame of 20 ms.
        connection = http.client.HTTPConnection("127.0.0.1", c.port, timeout=10)
        sequences, sequence = [], 0
        started = time.monotonic()
        while time.monotonic() - started < 3:
            connection.request("GET", "/api/live/frame?after=%d" % sequence)
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
            sequence = int(response.getheader("X-Orvane-Sequence"))
            sequences.append(sequence)
        elapsed = time.monotonic() - started
        connection.close()
        rate = len(sequences) / elapsed
        self.assertLessEqual(rate, 52, sequences)
        self.assertGreaterEqual(rate, 45, sequences)  # replies that waited for delayed acknowledgements gave 31
        self.assert_closed_cleanly(c.stop(token))

    def test_twenty_clients_polling_live_frames_see_no_error_and_leak_nothing(self):
        c = self.camera
        token = c.take_control()
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token)[0], 200)
        c.request("GET", "/api/live/frame")
        time.sleep(2.5)  # past the keep-alive time of the connections so far
        descriptors = c.open_descriptors()
        seconds = float(os.environ.get("ORVANE_SERVE_LOAD_SECONDS", "10"))
        failures, frames = [], []

        def poll():
            connection = http.client.HTTPConnection("127.0.0.1", c.port, timeout=30)
            seen, sequence = 0, 0
            end = time.monotonic() + seconds
            try:
                while time.monotonic() < end:
                    connection.request("GET", "/api/live/frame?after=%d" % sequence)
                    response = connection.getresponse()
                    data = response.read()
                    if response.status != 200 or len(data) != 4096:
                        failures.append((response.status, data[:100]))
                        return
                    number = int(response.getheader("X-Orvane-Sequence"))
                    if number <= sequence:
                        failures.append(("sequence went back", number, sequence))
                    sequence = number
                    seen += 1
                    # A watcher asking for control is refused, the others carry on.
                    if seen == 5:
                        connection.request("POST", "/api/control", body="", headers={"Content-Type": "application/json"})
                        refused = connection.getresponse()
                        refused.read()
                        if refused.status != 409:
                            failures.append(("control given away", refused.status))
            except (OSError, http.client.HTTPException) as error:
                failures.append(repr(error))
            finally:
                connection.close()
                frames.append(seen)

        clients = [threading.Thread(target=poll) for _ in range(20)]
        for client in clients:
            client.start()
        for client in clients:
            client.join(seconds + 60)
        self.assertEqual(failures, [])
        self.assertEqual(len(frames), 20)
        self.assertTrue(all(seen >= 5 for seen in frames), frames)
        # The server closes idle keep-alive connections after 2 s; a loaded machine may take longer.
        deadline = time.monotonic() + 15
        time.sleep(2.5)
        while c.open_descriptors() > descriptors and time.monotonic() < deadline:
            time.sleep(0.25)
        self.assertLessEqual(c.open_descriptors(), descriptors)
        self.assertEqual(c.json("GET", "/api/live")[1], {"live": True, "fault": None})
        self.assert_closed_cleanly(c.stop(token))

    def test_host_origin_and_media_type_are_checked_as_a_browser_sends_them(self):
        c = self.camera
        here = "127.0.0.1:%d" % c.port
        form = ["Content-Type: application/x-www-form-urlencoded", "Content-Length: 3"]
        hostile = [  # (request line and headers, body, status): what another site's page makes a browser send
            # A form on another site posting to this server, without reading the answer.
            (["POST /api/shutdown HTTP/1.1", "Host: " + here, "Origin: http://evil.example", *form], b"a=1", 403),
            (["POST /api/control HTTP/1.1", "Host: " + here, "Origin: http://evil.example", *form], b"a=1", 403),
            (["POST /api/control HTTP/1.1", "Host: " + here, "Origin: null", *form], b"a=1", 403),
            (["POST /api/control HTTP/1.1", "Host: " + here, *form], b"a=1", 415),  # no Origin: the type still counts
            (["POST /api/control HTTP/1.1", "Host: " + here, "Content-Type: text/plain", "Content-Length: 2"], b"{}", 415),
            (["POST /api/control HTTP/1.1", "Host: " + here, "Content-Type: application/jsonfoo", "Content-Length: 2"],
             b"{}", 415),
            # DNS rebinding: another site's name resolving to 127.0.0.1 makes its page same-origin.
            (["GET /api/info HTTP/1.1", "Host: evil.example:%d" % c.port], b"", 403),
            (["GET / HTTP/1.1", "Host: evil.example:%d" % c.port], b"", 403),
            (["POST /api/control HTTP/1.1", "Host: evil.example:%d" % c.port, "Origin: http://evil.example:%d" % c.port,
              "Content-Type: application/json", "Content-Length: 2"], b"{}", 403),
            (["GET /api/info HTTP/1.1", "Host: 127.0.0.1:%d" % (c.port + 1)], b"", 403),
            (["GET /api/info HTTP/1.1", "Host: 127.0.0.1"], b"", 403),
            (["GET /api/info HTTP/1.1"], b"", 400),
            (["GET /api/info HTTP/1.1", "Host: " + here, "Host: evil.example"], b"", 400),
        ]
        for head, body, expected in hostile:
            with self.subTest(head=head):
                status, document = c.exchange(head, body)
                self.assertEqual(status, expected, document)
        self.assertEqual(c.process.poll(), None)  # not shut down
        self.assertEqual(c.json("GET", "/api/info")[1]["controlled"], False)  # nor taken over

        # The page's own requests, under each name of this computer.
        for name in (here, "localhost:%d" % c.port, "[::1]:%d" % c.port, "LocalHost:%d" % c.port):
            with self.subTest(host=name):
                status, document = c.exchange(["GET /api/info HTTP/1.1", "Host: " + name])
                self.assertEqual(status, 200, document)
                status, page = c.exchange(["GET / HTTP/1.1", "Host: " + name, "Origin: http://" + name.lower()])
                self.assertEqual(status, 200)
                self.assertIn(b"<html", page.lower())
        status, document = c.exchange(["POST /api/control HTTP/1.1", "Host: localhost:%d" % c.port,
                                       "Origin: http://localhost:%d" % c.port, "Content-Length: 0"])
        self.assertEqual(status, 200, document)
        token = document["token"]
        body = b'{"frames": 7}'
        status, document = c.exchange(["PUT /api/settings HTTP/1.1", "Host: " + here, "Origin: http://" + here,
                                       "X-Orvane-Control: " + token, "Content-Type: application/json; charset=UTF-8",
                                       "Content-Length: %d" % len(body)], body)
        self.assertEqual((status, document["frames"]), (200, 7), document)
        self.assert_closed_cleanly(c.stop(token))

    def test_bodies_are_held_to_their_limit(self):
        c = self.camera
        token = c.take_control()
        head = ["PUT /api/settings HTTP/1.1", "Host: 127.0.0.1:%d" % c.port, "X-Orvane-Control: " + token,
                "Content-Type: application/json"]
        # A body of exactly the limit is taken; one byte more is refused.
        for size, expected in ((64 * 1024, 200), (64 * 1024 + 1, 413)):
            body = b'{"frames": 9}'.ljust(size)
            status, document = c.exchange(head + ["Content-Length: %d" % size], body)
            self.assertEqual(status, expected, document)
        # A length beyond the limit is refused at once, the body never awaited.
        started = time.monotonic()
        status, document = c.exchange(head + ["Content-Length: %d" % (1 << 30)], timeout=5)
        self.assertEqual(status, 413, document)
        self.assertLess(time.monotonic() - started, 1)

        # A chunked body is refused before it is read: the server does not grow with it.
        resident = c.resident_bytes()
        with socket.create_connection(("127.0.0.1", c.port), timeout=10) as connection:
            connection.sendall(("\r\n".join(head + ["Transfer-Encoding: chunked"]) + "\r\n\r\n").encode())
            chunk = b"%x\r\n%s\r\n" % (1 << 20, b" " * (1 << 20))

            def send_chunks():
                try:
                    for _ in range(256):
                        connection.sendall(chunk)
                except OSError:
                    pass  # the server closed the connection

            sender = threading.Thread(target=send_chunks)
            sender.start()
            response = http.client.HTTPResponse(connection)
            response.begin()
            status = response.status
            sender.join(30)
        self.assertEqual(status, 411)
        self.assertFalse(sender.is_alive())
        self.assertLess(c.resident_bytes() - resident, 16 << 20)
        self.assertEqual(c.json("GET", "/api/settings")[1]["frames"], 9)
        self.assert_closed_cleanly(c.stop(token))

    def test_clients_that_trickle_their_requests_lock_no_one_out(self):
        c = self.camera
        end = time.monotonic() + 6
        cut = []

        def trickle():
            # One header byte every 2 s, connecting again whenever the server hangs up, until the end.
            request = b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % c.port
            while time.monotonic() < end:
                try:
                    with socket.create_connection(("127.0.0.1", c.port), timeout=2.5) as connection:
                        for byte in request:
                            connection.sendall(bytes([byte]))
                            answered, _, _ = select.select([connection], [], [], min(2, max(0, end - time.monotonic())))
                            if answered:  # the server closed the connection (or answered 400)
                                cut.append(1)
                                break
                            if time.monotonic() >= end:
                                return
                except OSError:
                    cut.append(1)

        clients = [threading.Thread(target=trickle) for _ in range(60)]
        for client in clients:
            client.start()
        time.sleep(1)
        answers = []
        while time.monotonic() < end - 0.5:
            started = time.monotonic()
            status, _ = c.json("GET", "/api/info")
            answers.append((status, time.monotonic() - started))
            time.sleep(0.2)
        for client in clients:
            client.join(10)
        self.assertFalse(any(client.is_alive() for client in clients))
        self.assertGreater(len(answers), 10)
        self.assertTrue(all(status == 200 and seconds < 1 for status, seconds in answers), answers)
        self.assertGreater(len(cut), 0)  # the server gave up on requests that took too long
        self.assert_closed_cleanly(c.stop())

    def wait_for_stream(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            status, document = self.camera.json("GET", "/api/stream")
            self.assertEqual(status, 200)
            if condition(document):
                return document
            time.sleep(0.05)
        raise AssertionError("the stream did not get there: %s" % document)

    def test_a_stream_maps_the_correlation_times_of_the_blinking_regions(self):
        c = self.camera
        self.assertEqual(c.json("GET", "/api/stream")[1], {"state": "idle", "id": 0})
        self.assertEqual(c.json("GET", "/api/stream/maps")[0], 409)
        self.assertEqual(c.json("POST", "/api/stream", {})[0], 409)  # not the controller
        token = c.take_control()
        for body, words in (({"levels": 0}, "'levels' is 1..32"), ({"bin": 4}, "'bin' is 1..3"),
                            ({"counter": 2}, "'counter' 2 is not read"), ({"threads": 65}, "'threads' is 1..64"),
                            ({"rate": 1}, "unknown field 'rate'")):
            status, document = c.json("POST", "/api/stream", body, token=token)
            self.assertEqual(status, 400, body)
            self.assertIn(words, document["error"])
        status, document = c.json("POST", "/api/stream", {"levels": 12, "threads": 3}, token=token)
        self.assertEqual((status, document["state"]), (202, "running"), document)
        # While it runs the camera takes nothing else.
        for method, path, body in (("POST", "/api/stream", {}), ("PUT", "/api/settings", {"frames": 5}),
                                   ("POST", "/api/snap", {}), ("POST", "/api/live", {"on": True})):
            status, document = c.json(method, path, body, token=token)
            self.assertEqual((status, document["error"]), (409, "a stream is running"), path)
        self.assertEqual(c.json("POST", "/api/stream/stop", token="not-the-token")[0], 409)
        # The maps follow the run about once a second, each over more frames.
        seen = {}
        started = time.monotonic()
        while len(seen) < 4:
            self.assertLess(time.monotonic() - started, 30, seen)
            status, maps = c.json("GET", "/api/stream/maps")
            if status == 200:
                seen.setdefault(maps["sequence"], (time.monotonic(), maps["frames"]))
            time.sleep(0.1)
        times, frames = zip(*(seen[k] for k in sorted(seen)))
        self.assertTrue(all(a < b for a, b in zip(frames, frames[1:])), frames)
        self.assertLess(times[-1] - times[0], 3 * (10 if SLOW_ANALYSIS else 2.5), times)
        self.assertEqual(c.json("POST", "/api/stream/stop", token=token), (202, {"stopping": True}))
        ended = self.wait_for_stream(lambda d: d["state"] != "running", 10)
        self.assertEqual((ended["state"], ended["ending"]), ("stopped", "stopped on request"), ended)
        # Frames the camera lost (an analysis that fell behind) are gaps no pair is correlated across.
        self.assertEqual(ended["gaps"] > 0, ended["framesLost"] > 0, ended)
        self.assertLessEqual(ended["framesAnalysed"], ended["frames"])
        self.assertEqual(c.json("POST", "/api/stream/stop", token=token)[0], 409)
        if not SLOW_ANALYSIS:
            self.check_blinking_regions(ended)
        for path in ("/api/stream/curve?pixel=2048", "/api/stream/curve", "/api/stream/curve?pixel=1&x=2"):
            self.assertEqual(c.json("GET", path)[0], 400, path)

        # Binned 2 x 2: maps of 16 x 32 pixels.
        self.assertEqual(c.json("POST", "/api/stream", {"bin": 2, "threads": 2, "seconds": 2}, token=token)[0], 202)
        ended = self.wait_for_stream(lambda d: d["state"] != "running")
        self.assertEqual((ended["state"], ended["ending"]), ("done", "its time was up"), ended)
        self.assertGreaterEqual(ended["seconds"], 2)
        status, maps = c.json("GET", "/api/stream/maps")
        self.assertEqual((maps["width"], maps["height"], maps["bin"], len(maps["amplitude"])), (16, 32, 2, 512))
        self.assertEqual(c.json("GET", "/api/stream/curve?pixel=512")[0], 400)
        self.assert_closed_cleanly(c.stop(token))

    def check_blinking_regions(self, ended):
        c = self.camera
        self.assertGreater(ended["framesAnalysed"], 100000, ended)

        # The last maps: the regions of 10 and 100 frame periods (rows 24..39, columns 0..9 and
        # 11..20) decay at their times: the model's g - 1, e^(-lag / T), falls below its first
        # value / e past lag T + 1, so at the first lag of the grid from there.
        status, maps = c.json("GET", "/api/stream/maps")
        self.assertEqual((status, maps["width"], maps["height"], len(maps["decaySeconds"])), (200, 32, 64, 2048))
        status, curve = c.json("GET", "/api/stream/curve?pixel=%d" % (30 * 32 + 5))
        self.assertEqual((status, len(curve["tau"]), len(curve["g"])), (200, 104, 104), curve)
        tau = numpy.array(curve["tau"])
        lags = numpy.rint(tau / tau[0])
        for columns, periods in ((slice(0, 10), 10), (slice(11, 21), 100)):
            expected = lags[lags >= periods + 1][0]
            measured = region_median(maps["decaySeconds"], 32, slice(24, 40), columns) / tau[0]
            self.assertLess(abs(measured - expected), 0.2 * expected, (periods, expected, measured))
        # The amplitude of the blinking regions stands far above that of the steady background.
        amplitude = region_median(maps["amplitude"], 32, slice(24, 40), slice(0, 10))
        background = numpy.nanmedian(numpy.abs([a for a in maps["amplitude"][:20 * 32] if a is not None]))
        self.assertGreater(amplitude, 10 * background, (amplitude, background))
        self.assertAlmostEqual(curve["g"][0] - 1, maps["amplitude"][30 * 32 + 5])

    def test_a_stream_ends_when_its_controller_leaves_and_at_shutdown(self):
        c = self.camera
        token = c.take_control()
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/stream", {"threads": 2}, token=token)[0], 202)
        self.wait_for_stream(lambda d: d["results"] is not None)
        self.assertEqual(c.json("GET", "/api/live")[1]["live"], False)  # the run has the camera
        left = time.monotonic()
        self.assertEqual(c.json("POST", "/api/control/leave", {}, token=token)[0], 200)
        ended = self.wait_for_stream(lambda d: d["state"] != "running", 10)
        self.assertEqual((ended["state"], ended["ending"]), ("stopped", "the controller left"), ended)
        self.assertLess(time.monotonic() - left, 3 + (8 if SLOW_ANALYSIS else 2))
        # Live mode runs again as before the stream; the results stay to be read.
        deadline = time.monotonic() + 5
        while not c.json("GET", "/api/live")[1]["live"]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertEqual(c.json("GET", "/api/stream/maps")[0], 200)
        # A stream running as the server shuts down ends, and the camera closes.
        other = c.take_control()
        self.assertEqual(c.json("POST", "/api/stream", {"threads": 2}, token=other)[0], 202)
        self.wait_for_stream(lambda d: d["frames"] > 0)
        self.assert_closed_cleanly(c.stop(other))
        self.assertIn("the camera is closed", c.output())

    def test_phasors_are_calibrated_with_a_reference(self):
        c = self.camera
        token = c.take_control()
        status, info = c.json("GET", "/api/info")
        self.assertEqual(info["scene"], "lifetimes")
        self.assertEqual(c.json("POST", "/api/flim/calibration", {"region": "scene"}, token=token)[0], 409)  # no snap
        # 20 positions of 1 ns from -10 ns: the whole 20 ns period.
        scan = {"frames": 100, "flim": {"steps": 20, "stepPs": 1000, "startPs": -10000, "width": 50}}
        self.assertEqual(c.json("PUT", "/api/settings", scan, token=token)[0], 200)
        status, document = c.json("POST", "/api/stream", {}, token=token)  # a stream's maps are per counter
        self.assertEqual((status, document["error"]), (400, "a stream is analysed per counter: switch FLIM off"))
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        self.assertEqual(c.wait_for_snap()[0]["state"], "done")
        status, before = c.json("GET", "/api/flim/lifetime")
        self.assertEqual((status, before["calibration"], before["phasor"]["calibrated"]), (200, None, False))

        for body, words in (({"lifetimeNs": 0}, "'lifetimeNs' is a number"), ({"lifetimeNs": "2.5"}, "'lifetimeNs' is a number"),
                            ({"region": "roi"}, "'region' is"), ({"mask": []}, "unknown field 'mask'")):
            status, document = c.json("POST", "/api/flim/calibration", body, token=token)
            self.assertEqual(status, 400, body)
            self.assertIn(words, document["error"])
        self.assertEqual(c.json("POST", "/api/flim/calibration", {"region": "scene"}, token="not-the-token")[0], 409)
        status, document = c.json("POST", "/api/flim/calibration", {"lifetimeNs": 2.5, "region": "scene"}, token=token)
        self.assertEqual(status, 200, document)
        self.assertEqual((document["calibration"]["lifetimeNs"], document["calibration"]["region"]), (2.5, "scene"))
        status, after = c.json("GET", "/api/flim/lifetime")
        self.assertTrue(after["phasor"]["calibrated"], after["calibrationProblem"])
        # Calibrated, a single lifetime tau lies on the semicircle at (1, w tau) / (1 + (w tau)^2),
        # w = 2 pi / 20 ns; before, the gate's width pulled it off.
        omega = 2 * numpy.pi / 20
        regions = ((slice(4, 28), slice(2, 14), 1.0), (slice(36, 60), slice(2, 14), 4.0))
        for rows, columns, truth in regions:
            on_circle = numpy.array([1, omega * truth]) / (1 + (omega * truth) ** 2)
            measured = [region_median(after["phasor"][axis], 32, rows, columns) for axis in ("g", "s")]
            uncalibrated = [region_median(before["phasor"][axis], 32, rows, columns) for axis in ("g", "s")]
            self.assertLess(numpy.hypot(*(measured - on_circle)), 0.03, (truth, measured, on_circle))
            self.assertGreater(numpy.hypot(*(uncalibrated - on_circle)), 0.1, (truth, uncalibrated))
        # The calibration holds for the next snap with the same gate, and is dropped on request.
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        self.assertEqual(c.wait_for_snap()[0]["state"], "done")
        self.assertTrue(c.json("GET", "/api/flim/lifetime")[1]["phasor"]["calibrated"])
        self.assertEqual(c.json("DELETE", "/api/flim/calibration", token=token), (200, {"calibration": None}))
        self.assertFalse(c.json("GET", "/api/flim/lifetime")[1]["phasor"]["calibrated"])
        # Every pixel as the reference (a snap of a reference dye) is calibrated as well.
        status, document = c.json("POST", "/api/flim/calibration", {"lifetimeNs": 4.0}, token=token)
        self.assertEqual((status, document["calibration"]["region"]), (200, "all"), document)
        # A scan over part of the period cannot calibrate.
        part = {"flim": {"steps": 8, "stepPs": 1000, "startPs": 0, "width": 50}}
        self.assertEqual(c.json("PUT", "/api/settings", part, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        self.assertEqual(c.wait_for_snap()[0]["state"], "done")
        status, document = c.json("POST", "/api/flim/calibration", {"region": "scene"}, token=token)
        self.assertEqual(status, 400, document)
        self.assertIn("does not cover the 20 ns period", document["error"])
        self.assert_closed_cleanly(c.stop(token))

    def start_long_snap(self, token):
        """A snap of 1000 frames of 0.68 s each, in its burst once this returns."""
        c = self.camera
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 1000, "summed": 65535}, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        deadline = time.monotonic() + 10
        while c.json("GET", "/api/snap")[1].get("phase") != "acquiring":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        time.sleep(0.3)

    def test_a_running_snap_stops_on_request(self):
        c = self.camera
        token = c.take_control()
        status, document = c.json("POST", "/api/snap/stop", token=token)
        self.assertEqual((status, document["error"]), (409, "no snap is running"))
        self.start_long_snap(token)
        self.assertEqual(c.json("POST", "/api/snap/stop", token="not-the-token")[0], 409)  # a watcher may not
        asked = time.monotonic()
        status, document = c.json("POST", "/api/snap/stop", token=token)
        self.assertEqual((status, document), (202, {"stopping": True}))
        self.assertLess(time.monotonic() - asked, 0.2)  # the route does not wait for the camera
        result, _ = c.wait_for_snap(5)
        self.assertLess(time.monotonic() - asked, 0.5)
        self.assertEqual((result["state"], result["failure"]["error"]), ("stopped", "ERR_STOPPED_ON_REQUEST"), result)
        self.assertEqual(c.json("GET", "/api/snap/mean?counter=1")[0], 409)
        # The camera takes the next snap as usual.
        self.assertEqual(c.json("PUT", "/api/settings", {"frames": 10, "summed": 1}, token=token)[0], 200)
        self.assertEqual(c.json("POST", "/api/snap", {}, token=token)[0], 202)
        result, _ = c.wait_for_snap()
        self.assertEqual((result["state"], result["frames"]), ("done", 10), result)
        self.assert_closed_cleanly(c.stop(token))

    def test_ctrl_c_stops_a_running_snap_and_closes_the_camera(self):
        c = self.camera
        self.start_long_snap(c.take_control())
        asked = time.monotonic()
        c.process.send_signal(signal.SIGINT)
        self.assert_closed_cleanly(c.process.wait(timeout=30), 130)
        self.assertLess(time.monotonic() - asked, 3)
        self.assertIn("OrvaneSnapAcquire: The acquisition was stopped on request.", c.output())

    def test_ctrl_c_closes_the_camera_during_live(self):
        c = self.camera
        token = c.take_control()
        self.assertEqual(c.json("POST", "/api/live", {"on": True}, token=token)[0], 200)
        c.process.send_signal(signal.SIGINT)
        self.assert_closed_cleanly(c.process.wait(timeout=30), 130)
        self.assertIn("interrupted; closing the camera", c.output())


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

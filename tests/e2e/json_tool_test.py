"""Every orvane command's --json document against the schema installed with
the tool (PREFIX/share/orvane/orvane.schema.json), validated by python3-jsonschema,
on runs of the virtual camera and on the files they write.
Usage: json_tool_test.py INSTALLED_TOOL [unittest names...]

Beyond the shape, the documents must say what the files and the camera say:
the delivered values beside the asked ones, the lags no pair of frames
reaches as null (the correlation file holds 0 there), and the same fields
for a raw and an OME-TIFF file of the same snap.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema
import numpy

TOOL = None
SCHEMA = None


def run_json(*arguments):
    """Runs the tool with --json; the document, checked against the schema."""
    result = subprocess.run([TOOL, *arguments, "--json"], capture_output=True, text=True, timeout=170)
    assert result.returncode == 0, (arguments, result.stdout, result.stderr)
    document = json.loads(result.stdout)  # the whole of standard output is the document
    errors = sorted(SCHEMA.iter_errors(document), key=lambda e: list(e.absolute_path))
    assert not errors, (arguments, [(list(e.absolute_path), e.message) for e in errors[:5]])
    return document


def read_correlation_file(path):
    lags, pixels, _ = numpy.fromfile(path, dtype="<u4", count=3)
    return numpy.fromfile(path, dtype="<f8", offset=12, count=int(pixels * lags)).reshape(int(pixels), int(lags))


def multi_tau_lags_reached(lags, frames):
    """The multi-tau layout's lags (level 0: 1..16; level k: 2^k x 9..16) some pair of whole bins reaches."""
    index = numpy.arange(lags)
    level = numpy.where(index < 16, 0, 1 + (index - 16) // 8)
    width = 2 ** level
    lag = numpy.where(index < 16, index + 1, width * (9 + (index - 16) % 8))
    return frames // width >= lag // width + 1


class JsonTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="orvane-json-")

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_camera_commands_say_what_was_asked_and_what_was_delivered(self):
        self.assertEqual(run_json("list", "--virtual")["cameras"], ["VC00000001"])
        info = run_json("info", "--virtual")
        self.assertEqual(info["calibration"]["deadTimeNs"], {"low": 78, "high": 200})

        snap = run_json("snap", "--virtual", "--quiet", "--frames", "4", "--gate", "10:5", "--dead-time", "100")
        timing = snap["timing"]
        self.assertEqual(timing["deadTimeNs"], {"asked": 100, "delivered": 101})
        self.assertEqual(timing["gate"]["asked"], {"widthPercent": 10, "shiftBins": 5})
        self.assertAlmostEqual(timing["gate"]["delivered"]["widthPercent"], 10.0, delta=0.5)
        self.assertEqual(snap["settings"]["integrationCycles"], {"asked": None, "delivered": 1040})
        self.assertEqual([image["counter"] for image in snap["images"]], [1])

        flim = run_json("snap", "--virtual", "--quiet", "--frames", "2", "--flim", "4:1000:0:20", "--advanced",
                        "--integration", "2000", "--out", self.path("scan"), "--stack")
        self.assertEqual((flim["settings"]["steps"], flim["settings"]["imagesPerFrame"]), (4, 4))
        self.assertEqual(flim["settings"]["integrationCycles"], {"asked": 2000, "delivered": 2000})
        self.assertEqual([image["step"] for image in flim["images"]], [1, 2, 3, 4])
        self.assertEqual(flim["timing"]["flim"]["widthPercent"]["asked"], 20)
        self.assertEqual((flim["files"], flim["stack"]), ([self.path("scan.ome.tiff")], True))

        fitted = run_json("flim", "--virtual", "--quiet", "--flim", "20:400:0:50", "--frames", "20", "--roi", "0:0:31:31")
        self.assertEqual((fitted["steps"], fitted["settings"]["steps"]), (20, 20))
        self.assertEqual(fitted["regions"][0]["pixels"], 1024)
        # show of a FLIM file fits it too, and tells what the file does not record.
        run_json("snap", "--virtual", "--quiet", "--flim", "20:400:0:50", "--frames", "20", "--format", "raw",
                 "--out", self.path("fit"))
        shown = run_json("show", self.path("fit.orvf"), "--no-map", "--roi", "0:0:31:31")
        self.assertEqual((shown["lifetime"]["steps"], shown["lifetime"]["frames"]), (20, 20))
        self.assertEqual(shown["lifetime"]["regions"][0]["pixels"], 1024)
        self.assertTrue(shown["lifetime"]["notes"])

        # 256 frames reach 47 of the 104 lags of 12 levels: the others are no value, and 0 in the file.
        out = self.path("g.bin")
        correlated = run_json("correlate", "--virtual", "--quiet", "--frames", "256", "--out", out)
        curves = correlated["correlation"]
        reached = multi_tau_lags_reached(104, 256)
        self.assertEqual((curves["lagCount"], curves["reachedLags"]), (104, int(reached.sum())))
        self.assertEqual(curves["reachedLags"], 47)
        self.assertTrue(all(g is None for g in curves["g"][47:]))
        self.assertTrue(all(g is not None for g in curves["g"][:47]))
        stored = read_correlation_file(out)
        self.assertTrue(numpy.all(stored[:, 47:] == 0))
        # A curve is finite when it is at every lag reached: the lags past the snap count for none.
        self.assertEqual(curves["finiteCurves"], int(numpy.isfinite(stored[:, :47]).all(axis=1).sum()))
        shown = run_json("show", out)
        self.assertEqual(shown["correlation"]["reachedLags"], 47)  # told from the file's zeros
        self.assertEqual(shown["correlation"]["finiteCurves"], curves["finiteCurves"])

    def test_streams_and_their_series(self):
        memory = run_json("stream", "--virtual", "--quiet", "--memory", "--seconds", "1", "--dead-time", "150")
        self.assertEqual(memory["timing"]["deadTimeNs"]["asked"], 150)
        self.assertGreater(memory["frames"], 0)
        self.assertEqual((memory["into"], memory["analysis"]), ("memory", None))

        analysed = run_json("stream", "--virtual", "--quiet", "--memory", "--seconds", "1", "--correlate", "6",
                            "--results", self.path("live"), "--threads", "2")
        analysis = analysed["analysis"]
        self.assertEqual(len(analysis["files"]), 3)
        self.assertEqual(len(analysis["correlation"]["g"]), analysis["correlation"]["lagCount"])

        base = self.path("run")
        files = run_json("stream", "--virtual", "--quiet", "--seconds", "1", "--out", base, "--flim", "4:1000",
                         "--advanced", "--integration", "2000")
        self.assertEqual(files["files"], [base + ".orvf"])  # a FLIM run's files
        self.assertEqual(files["settings"]["imagesPerFrame"], 4)
        series = run_json("correlate", base + ".orvf", "--levels", "4", "--threads", "2")
        self.assertEqual(series["settings"], None)
        self.assertEqual(series["series"]["steps"], 4)
        self.assertEqual(series["series"]["frames"], files["frames"])
        stats = run_json("stats", base + ".orvf", "--threads", "2")
        self.assertEqual((stats["steps"], stats["channels"]), (4, ["mean", "deviation"]))
        converted = run_json("convert", base + ".orvf", self.path("run.ome.tiff"))
        self.assertEqual(converted["files"][0]["lastFrame"], files["frames"])
        shown = run_json("show", base + ".orvf", "--no-map")
        self.assertEqual((shown["file"]["steps"], shown["file"]["imagesPerFrame"]), (4, 4))

    def test_raw_and_ome_tiff_files_are_told_by_the_same_names(self):
        for format in ("raw", "ome-tiff"):
            run_json("snap", "--virtual", "--quiet", "--frames", "6", "--counters", "2", "--advanced",
                     "--integration", "3000", "--summed", "3", "--out", self.path(format), "--format", format,
                     "--average")
        raw = run_json("show", self.path("raw.orv"), "--counter", "2", "--frame", "5")
        tiff = run_json("show", self.path("ome-tiff2.ome.tiff"), "--counter", "2", "--frame", "5")
        self.assertIsNone(raw["omeTiff"])
        self.assertIsNone(tiff["raw"])
        shared = ("imageWidth", "imageHeight", "pixelsPerImage", "bitsPerPixel", "signedData", "floatingPoint",
                  "frames", "steps", "integrationCycles", "summedFrames", "averaged", "boardSerial")
        self.assertEqual({key: raw["file"][key] for key in shared}, {key: tiff["file"][key] for key in shared})
        self.assertEqual(raw["file"]["frames"], 6)
        self.assertEqual(raw["file"]["integrationCycles"], 3000)
        # One raw file holds both counters; each OME-TIFF file one of them.
        self.assertEqual((raw["file"]["counters"], tiff["file"]["counters"], tiff["file"]["counter"]), (2, 1, 2))
        mean_raw = run_json("show", self.path("raw-mean1.orv"))
        mean_tiff = run_json("show", self.path("ome-tiff-mean1.ome.tiff"))
        for mean in (mean_raw, mean_tiff):
            self.assertTrue(mean["file"]["averaged"])
            self.assertTrue(mean["file"]["floatingPoint"])  # the means are floating point by default
            self.assertEqual(mean["file"]["averagedFrames"], 6)
            self.assertEqual(mean["file"]["counter"], 1)


if __name__ == "__main__":
    TOOL = sys.argv[1]
    schema_file = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(TOOL))), "share", "orvane",
                               "orvane.schema.json")
    with open(schema_file, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    SCHEMA = jsonschema.Draft202012Validator(schema)
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

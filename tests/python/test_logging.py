"""The library's lines go to the logger "orvane", never to standard output:
the lines of every open at DEBUG, failures and warnings at their levels."""
import json
import os
import subprocess
import sys

SCRIPT = r"""
import json, logging, sys
import orvane
records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append([record.levelname, record.getMessage()])
if sys.argv[1] in ("handler", "info"):
    logging.getLogger("orvane").addHandler(Keep())
    logging.getLogger("orvane").setLevel(logging.DEBUG if sys.argv[1] == "handler" else logging.INFO)
with orvane.Camera(virtual=True) as cam:
    try:
        cam.configure(counters=9)
    except orvane.OutOfRange:
        pass
    if sys.argv[1] == "handler":
        cam.snap(frames=100)
        cam.correlate(method="fft", lags=8)
with open(sys.argv[2], "w") as f:
    json.dump(records, f)
"""


def run(mode, tmp_path):
    out = tmp_path / f"{mode}.json"
    done = subprocess.run([sys.executable, "-c", SCRIPT, mode, str(out)], capture_output=True, env=os.environ,
                          timeout=120, check=True)
    return done.stdout, done.stderr, json.loads(out.read_text())


def test_lines_reach_the_logger_with_their_level_and_nothing_reaches_stdout(tmp_path):
    stdout, stderr, records = run("handler", tmp_path)
    assert stdout == b"" and stderr == b""
    assert ["DEBUG", "Firmware version: 1.05A, SDK version: 1.01A"] in records
    failure = ["ERROR", "(ERROR) OrvaneSetCameraPar: The parameters provided to the function were outside the "
                        "valid boundaries."]
    assert failure in records
    # Beside the library's warning, which points at a manual, the package says what to do.
    warnings = [message for level, message in records if level == "WARNING"]
    assert len(warnings) == 2 and "Only 64 images are used" in warnings[0]
    assert warnings[1] == ("correlate: the FFT method correlates 64 of the snap's 100 frames (the first, the largest "
                           "power of two); snap 64 or 128 frames to use them all")
    # At INFO the open says nothing; the failure still comes.
    stdout, stderr, records = run("info", tmp_path)
    assert (stdout, stderr, records) == (b"", b"", [failure])


def test_without_a_handler_the_lines_are_silent(tmp_path):
    stdout, stderr, records = run("silent", tmp_path)
    assert (stdout, stderr, records) == (b"", b"", [])

"""The installed package finds the library and the virtual camera installed
beside it, without any search path set."""
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import orvane
from orvane import _library
with orvane.Camera(virtual=True) as cam:
    assert cam.snap(frames=3).shape == (3, 1, 64, 32)
    assert cam.library_version == orvane.__version__
print(orvane.__file__)
print(_library.library_path)
print(_library.virtual_camera_path())
"""


def installed_prefix():
    prefix = os.environ.get("ORVANE_TEST_PREFIX")
    if not prefix:
        pytest.fail("ORVANE_TEST_PREFIX names the prefix the build was installed into")
    return os.path.realpath(prefix)


def run_installed(prefix, *arguments):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
    return subprocess.run([sys.executable, *arguments], capture_output=True, text=True, env=env, timeout=120)


def test_the_installed_package_loads_the_library_beside_it():
    prefix = installed_prefix()
    done = run_installed(prefix, "-c", SCRIPT)
    assert done.returncode == 0, done.stderr
    package, library, virtual = [os.path.realpath(line) for line in done.stdout.split()]
    assert package.startswith(os.path.join(prefix, "lib", "python3", "dist-packages", "orvane"))
    assert os.path.dirname(library).startswith(prefix) and "liborvane.so" in library
    assert virtual == os.path.join(prefix, "lib", "orvane", "virtual-camera", "libokFrontPanel.so")


def test_the_readme_example_runs_on_the_installed_package(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "snap_and_mean.py")
    done = run_installed(installed_prefix(), example, str(tmp_path / "snap"))
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "snap.ome.tiff").stat().st_size > 0 and (tmp_path / "snap2.ome.tiff").stat().st_size > 0
    assert "(100, 2, 64, 32)" in done.stdout

"""The installed package finds the library and the virtual camera installed
beside it, without any search path set."""
import os
import re
import shutil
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


def test_pip_installs_the_package_offline_against_the_installed_library(tmp_path):
    tree = os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
        library_version = re.search(r"project\(orvane VERSION ([0-9.]+)", f.read()).group(1)
    with open(os.path.join(tree, "python", "pyproject.toml"), encoding="utf-8") as f:
        assert re.search(r'^version = "([0-9.]+)"', f.read(), re.M).group(1) == library_version
    # A copy of the source folder, so that the build leaves nothing in the tree.
    source = tmp_path / "python"
    shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "..", "python"), source,
                    ignore=shutil.ignore_patterns("CMakeLists.txt", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet",
                                str(source)], capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["LD_LIBRARY_PATH"] = os.path.join(installed_prefix(), "lib")
    script = ("import os, orvane, orvane._library as l; print(os.path.dirname(orvane.__file__)); "
              "print(orvane.STATUS_NAMES[-6], orvane.__version__, l.library_path)")
    done = subprocess.run([python, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    package, line = done.stdout.splitlines()
    assert package.startswith(str(venv)) and os.path.isfile(os.path.join(package, "py.typed"))
    assert line == "ERR_OUT_OF_RANGE 1.1 liborvane.so.1"  # pip writes the version normalised

"""orvane: the Orvane SPAD camera (64 x 32 pixels, three counters per pixel)
from Python and numpy, through liborvane.

    import orvane
    with orvane.Camera(virtual=True) as cam:
        frames = cam.snap(frames=100, counters=2)   # (100, 2, 64, 32) numpy array
        cam.save("run1")                            # run1.ome.tiff, run12.ome.tiff
        cam.save("run1-stack", stack=True)          # one OME-TIFF, the counters as channels
        mean = cam.mean(counter=1)                  # (64, 32) float64

help(orvane.Camera) documents the camera; orvane.flim fits lifetimes and
phasors of FLIM scans held as arrays (Camera.lifetime of the last snap);
orvane.read_raw reads the library's raw files; orvane.write_ome_tiff writes
arrays as one OME-TIFF stack (frames, channels, FLIM gate positions);
orvane.list_cameras lists the boards; orvane.StreamAnalysis analyses a
continuous run (Camera.stream()) or arrays as they come: mean, deviation and
multi-tau g(tau). Errors raise
orvane.OrvaneError and its subclasses, TypeError for an argument of the
wrong type, FileExistsError for a file that exists (overwrite=True
replaces it). The library's lines go to the logging logger "orvane": its
chatter (the lines of every open) at DEBUG, its errors and warnings at
their levels; nothing is printed.
"""
from . import flim
from ._library import VERSION as __version__
from .camera import Camera, image_shape, list_cameras
from .ome_tiff import write_ome_tiff
from .errors import STATUS_NAMES, CameraNotFound, InvalidOperation, OrvaneError, OutOfRange, status_text
from .raw_file import decode_header, read_raw
from .settings import DualGate, Flim, Settings, TripleGate
from .stream_analysis import StreamAnalysis

__all__ = [
    "Camera", "list_cameras", "read_raw", "write_ome_tiff", "decode_header", "image_shape",
    "OrvaneError", "CameraNotFound", "InvalidOperation", "OutOfRange", "STATUS_NAMES", "status_text",
    "DualGate", "TripleGate", "Flim", "Settings", "flim", "StreamAnalysis", "__version__",
]

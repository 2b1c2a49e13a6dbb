#!/usr/bin/python3
"""A snap of 100 frames of two counters saved as OME-TIFF, and its mean image
(the README's example). Usage: snap_and_mean.py [BASE]  (default "snap")."""
import sys

import orvane

base = sys.argv[1] if len(sys.argv) > 1 else "snap"
with orvane.Camera(virtual=True) as cam:
    frames = cam.snap(frames=100, counters=2)  # (100, 2, 64, 32) uint8
    files = cam.save(base)                     # BASE.ome.tiff, BASE2.ome.tiff
    mean = cam.mean(counter=1)                 # (64, 32) float64
print(frames.shape, [str(f) for f in files], f"mean counts {mean.mean():.3f}")

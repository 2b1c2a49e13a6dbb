#!/usr/bin/python3
"""Reads an OME-TIFF file the way an application would, with tifffile, and
compares it with what the test expects.

usage: check_ome_tiff.py FILE SHAPE DTYPE PIXELS DOCUMENT
  SHAPE     comma-separated shape of series 0, e.g. 3,64,32
  DTYPE     numpy dtype name, e.g. uint16
  PIXELS    file with the expected pixel values, little-endian, in page order
  DOCUMENT  file with the expected OME-XML text, or - to skip that comparison
Exit status: 0 when everything matches, 1 on a mismatch, 77 without tifffile.
"""
import sys

try:
    import numpy
    import tifffile
except ImportError:
    sys.exit(77)


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


path, shape_text, dtype, pixels_path, document_path = sys.argv[1:6]
shape = tuple(int(n) for n in shape_text.split(","))
document = None
if document_path != "-":
    with open(document_path, encoding="utf-8") as f:
        document = f.read()
expected = numpy.fromfile(pixels_path, dtype=numpy.dtype(dtype).newbyteorder("<")).reshape(shape)

with tifffile.TiffFile(path) as tif:
    if not tif.is_ome:
        fail("is_ome is false")
    series = tif.series[0]
    if series.shape != shape:
        fail(f"series shape {series.shape}, expected {shape}")
    if series.dtype != numpy.dtype(dtype):
        fail(f"series dtype {series.dtype}, expected {dtype}")
    # tifffile strips the whitespace around ASCII tag values: the document's
    # final newline does not come back.
    if document is not None and tif.ome_metadata != document.strip():
        fail("OME-XML text differs from the document:\n" + repr(tif.ome_metadata[:400]))
    data = series.asarray()
    if not numpy.array_equal(data, expected):
        where = numpy.argwhere(data != expected)[0]
        fail(f"pixel values differ first at {tuple(where)}: {data[tuple(where)]} != {expected[tuple(where)]}")
print("ok")

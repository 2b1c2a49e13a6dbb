"""A continuous run's series of raw files (BASE.orv, BASE2.orv, ...; .orvf
with FLIM) read as one dataset of frames, through memory maps."""
from __future__ import annotations

import mmap
import os
import warnings
from dataclasses import dataclass
from typing import Any, Optional, Sequence, Union

import numpy as np

from ._library import call
from .camera import image_shape
from .raw_file import DATA_OFFSET, HEADER_BYTES, decode_header

SPLIT_BYTES = 1 << 30  # ORVANE_SERIES_SPLIT_BYTES: where a run starts its next file
SIGNATURE_BYTES = DATA_OFFSET - HEADER_BYTES
PAGE_BYTES = mmap.PAGESIZE

PathLike = Union[str, "os.PathLike[str]"]


class SeriesWarning(UserWarning):
    """A file of a series whose header and length disagree, or whose length
    ends inside a frame record."""


@dataclass(frozen=True)
class SeriesFile:
    """One file of a series as its length shows it."""
    path: str
    size: int                # bytes on disk
    header_records: int      # frame records the header counts
    records: int             # whole frame records the length holds: the ones read
    tail_bytes: int          # bytes after the whole records, never read
    ended_by_fault: bool     # the run lost data here: a gap follows this file


@dataclass(frozen=True)
class _Part:
    file: int         # index into Series.files
    first_image: int  # in that file
    images: int


@dataclass(frozen=True)
class _Piece:
    """Frames [first, stop) of the series, their images the parts one after the other."""
    first: int
    stop: int
    parts: tuple[_Part, ...]


def series_paths(path: PathLike) -> tuple[str, str, str]:
    """(first file, base, extension) of the series `path` names: BASE.orv or
    BASE.orvf itself, or BASE when one of those exists."""
    text = os.fspath(path)
    for extension in (".orvf", ".orv"):
        if text.endswith(extension):
            return text, text[: -len(extension)], extension
    for extension in (".orv", ".orvf"):
        if os.path.isfile(text + extension):
            return text + extension, text, extension
    raise FileNotFoundError(f"no series at {text!r}: neither {text}.orv nor {text}.orvf exists")


def _read_head(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read(DATA_OFFSET)


def _same_run(a: dict[str, Any], b: dict[str, Any]) -> bool:
    ignored = {"frame_records"}
    return {k: v for k, v in a.items() if k not in ignored} == {k: v for k, v in b.items() if k not in ignored}


class Series:
    """The frames of a continuous run's series of raw files.

    shape is (frames, images per frame, rows, 32) ((frames, images, pixels)
    for a sub-array that ends inside a row): the images of a frame are its
    counters, or its FLIM steps. Indexing along frames works across files
    and returns numpy arrays; a range of frames inside one file is a view of
    that file's memory map, so only what is read is touched.

    Each file counts its frames by its length: the whole frame records in
    it. Where its header says otherwise (a run killed before its stop, or a
    file that started with the previous file's count), `warnings` says so
    and a SeriesWarning is issued; bytes after the last whole record are
    never read (`files[i].tail_bytes`). A file ended by a fault (it stops
    short of the split size) marks a gap: the frame cut there is left out,
    and `gaps` lists the frame after each gap, where no correlation pairs
    frames across.
    """

    def __init__(self, path: PathLike) -> None:
        first, base, extension = series_paths(path)
        self.path = first
        head = _read_head(first)
        self._check_first(first, head)
        self.header: dict[str, Any] = decode_header(head[SIGNATURE_BYTES:])
        h = self.header
        self.bits_per_pixel = h["bits_per_pixel"]
        if self.bits_per_pixel not in (8, 16) or h["averaged"]:
            raise ValueError(f"{first!r} is not a continuous run's raw file (a saved mean or a "
                             f"{self.bits_per_pixel}-bit image)")
        self.dtype = np.dtype(np.uint8) if self.bits_per_pixel == 8 else np.dtype("<u2")
        self.pixel_count = h["pixel_count"]
        self.counters = max(1, h["counters"])  # images per frame record
        self.images_per_frame = h["flim"]["steps"] if h["flim"] else self.counters
        self.image_bytes = self.pixel_count * self.dtype.itemsize
        self.frame_shape = (self.images_per_frame,) + image_shape(self.pixel_count)
        self.warnings: list[str] = []
        self.files: tuple[SeriesFile, ...] = tuple(self._scan(first, base, extension, head))
        self._pieces, self.gaps, self.dropped_images = self._frames()
        self.frames = self._pieces[-1].stop if self._pieces else 0
        self.shape = (self.frames,) + self.frame_shape
        self.ndim = len(self.shape)
        self._maps: dict[int, np.memmap] = {}
        for line in self.warnings:
            warnings.warn(line, SeriesWarning, stacklevel=3)

    # ---- the files ----------------------------------------------------------

    @staticmethod
    def _check_first(path: str, head: bytes) -> None:
        if len(head) < DATA_OFFSET:
            raise ValueError(f"{path!r} is shorter than a raw file's signature and header")
        # The library's reader checks the signature and the header of the first file.
        image = np.zeros(2048, np.uint16)
        block = np.zeros(HEADER_BYTES, np.uint8)
        if os.path.getsize(path) > DATA_OFFSET:
            call("OrvaneReadOrvaneFileFormatImage", os.fsencode(path), 1, 1, image.ctypes.data, block.ctypes.data,
                 detail=repr(path))

    def _describe(self, path: str, size: int, header_records: int, fault: bool) -> SeriesFile:
        record_bytes = self.image_bytes * self.counters
        data = max(0, size - DATA_OFFSET)
        records = data // record_bytes
        tail = data - records * record_bytes
        name = os.path.basename(path)
        if records != header_records:
            self.warnings.append(f"{name}: the header counts {header_records} frame records, its length holds "
                                 f"{records}: the {records} are read")
        if tail:
            self.warnings.append(f"{name}: {tail} bytes after the last whole frame record are not read")
        return SeriesFile(path, size, header_records, records, tail, fault)

    def _capacity_bytes(self) -> int:
        # A file split by the run holds this many image bytes at least (a
        # whole number of image pairs per counter); one ended by a fault, less.
        pair = 2 * self.counters
        return (SPLIT_BYTES - DATA_OFFSET) // self.image_bytes // pair * pair * self.image_bytes

    def _scan(self, first: str, base: str, extension: str, head: bytes) -> list[tuple]:
        found = [(first, os.path.getsize(first), self.header["frame_records"])]
        index = 2
        while True:
            path = f"{base}{index}{extension}"
            if not os.path.isfile(path):
                break
            later = _read_head(path)
            size = os.path.getsize(path)
            if len(later) < DATA_OFFSET or later[:SIGNATURE_BYTES] != head[:SIGNATURE_BYTES]:
                self.warnings.append(f"{os.path.basename(path)}: no raw file header: left out")
            else:
                header = decode_header(later[SIGNATURE_BYTES:])
                if _same_run(header, self.header):
                    found.append((path, size, header["frame_records"]))
                else:
                    self.warnings.append(f"{os.path.basename(path)}: another run's file: left out")
            index += 1
        capacity = self._capacity_bytes()
        files = []
        for i, (path, size, records) in enumerate(found):
            fault = i + 1 < len(found) and size - DATA_OFFSET < capacity
            files.append(self._describe(path, size, records, fault))
        return files

    def _frames(self) -> tuple[list[_Piece], tuple[int, ...], int]:
        """The frames of the series: runs of whole frames inside one file,
        and single frames whose images lie in two or more files."""
        per_frame = self.images_per_frame
        pieces: list[_Piece] = []
        gaps: list[int] = []
        dropped = 0
        frame = 0
        pending: list[_Part] = []  # images of a frame begun in an earlier file
        for index, file in enumerate(self.files):
            images = file.records * self.counters
            start = 0
            if pending:
                need = per_frame - sum(p.images for p in pending)
                take = min(need, images)
                if take:
                    pending.append(_Part(index, 0, take))
                start = take
                if take == need:
                    pieces.append(_Piece(frame, frame + 1, tuple(pending)))
                    frame += 1
                    pending = []
            if not pending:
                whole = (images - start) // per_frame
                if whole:
                    pieces.append(_Piece(frame, frame + whole, (_Part(index, start, whole * per_frame),)))
                    frame += whole
                rest = images - start - whole * per_frame
                if rest:
                    pending = [_Part(index, start + whole * per_frame, rest)]
            if file.ended_by_fault or index + 1 == len(self.files):
                # The run lost data after this file (or ended): a frame begun here is incomplete.
                dropped += sum(p.images for p in pending)
                pending = []
                if file.ended_by_fault and frame and (not gaps or gaps[-1] != frame):
                    gaps.append(frame)
        return pieces, tuple(gaps), dropped

    # ---- reading ------------------------------------------------------------

    def _map(self, index: int) -> np.memmap:
        mapped = self._maps.get(index)
        if mapped is None:
            file = self.files[index]
            try:
                mapped = np.memmap(file.path, self.dtype, "r", offset=DATA_OFFSET,
                                   shape=(file.records * self.counters, self.pixel_count))
            except OSError as error:
                raise OSError(error.errno, error.strerror, file.path) from error
            self._maps[index] = mapped
        return mapped

    def _part_images(self, part: _Part) -> np.ndarray:
        return self._map(part.file)[part.first_image: part.first_image + part.images]

    def _piece_at(self, frame: int) -> int:
        lo, hi = 0, len(self._pieces)
        while lo < hi:
            mid = (lo + hi) // 2
            if self._pieces[mid].stop <= frame:
                lo = mid + 1
            else:
                hi = mid
        return lo

    def frames_in(self, first: int, stop: int) -> np.ndarray:
        """Frames [first, stop) as (stop - first,) + frame_shape: a view of a
        file's memory map when they lie in one file, else a copy of them only."""
        if not 0 <= first <= stop <= self.frames:
            raise IndexError(f"frames {first}:{stop} outside the series' {self.frames}")
        pixel_shape = self.frame_shape[1:]
        if first == stop:
            return np.empty((0,) + self.frame_shape, self.dtype)
        index = self._piece_at(first)
        piece = self._pieces[index]
        if stop <= piece.stop and len(piece.parts) == 1:
            images = self._part_images(piece.parts[0])
            at = (first - piece.first) * self.images_per_frame
            view = images[at: at + (stop - first) * self.images_per_frame]
            return np.asarray(view).reshape((stop - first, self.images_per_frame) + pixel_shape)
        origin = first
        out = np.empty((stop - first, self.images_per_frame, self.pixel_count), self.dtype)
        while first < stop:
            piece = self._pieces[index]
            upto = min(stop, piece.stop)
            if len(piece.parts) == 1:
                images = self._part_images(piece.parts[0])
                at = (first - piece.first) * self.images_per_frame
                out[first - origin: upto - origin] = images[at: at + (upto - first) * self.images_per_frame].reshape(
                    (upto - first, self.images_per_frame, self.pixel_count))
            else:
                out[first - origin] = np.concatenate([self._part_images(p) for p in piece.parts])
            first = upto
            index += 1
        return out.reshape((len(out),) + self.frame_shape)

    def file_of(self, frame: int) -> int:
        """The index of the file where frame `frame` begins."""
        return self._pieces[self._piece_at(frame)].parts[0].file

    def copy_block(self, first: int, stop: int, image: int, first_pixel: int, last_pixel: int,
                   out: np.ndarray) -> int:
        """Copies pixels [first_pixel, last_pixel) of image `image` (0-based)
        of frames [first, stop) into out[:stop - first, first_pixel:last_pixel]
        (out: frames x pixels), reading nothing else; returns the pages of the
        files it touches (PAGE_BYTES each; a page two calls share counts in both)."""
        per_frame, size = self.images_per_frame, self.dtype.itemsize
        pages = 0
        index = self._piece_at(first) if first < stop else 0
        row = 0
        while first < stop:
            piece = self._pieces[index]
            upto = min(stop, piece.stop)
            if len(piece.parts) == 1:
                part = piece.parts[0]
                at = part.first_image + (first - piece.first) * per_frame + image
                images = self._map(part.file)[at: at + (upto - first - 1) * per_frame + 1: per_frame]
                np.copyto(out[row: row + upto - first, first_pixel:last_pixel], images[:, first_pixel:last_pixel])
                starts = at + np.arange(upto - first, dtype=np.int64) * per_frame
            else:
                offset = image
                for part in piece.parts:
                    if offset < part.images:
                        break
                    offset -= part.images
                images = self._map(part.file)[part.first_image + offset: part.first_image + offset + 1]
                np.copyto(out[row: row + 1, first_pixel:last_pixel], images[:, first_pixel:last_pixel])
                starts = np.array([part.first_image + offset], np.int64)
            starts = DATA_OFFSET + starts * self.image_bytes + first_pixel * size
            first_pages = starts // PAGE_BYTES
            last_pages = (starts + (last_pixel - first_pixel) * size - 1) // PAGE_BYTES
            # Images one after the other may share a page: it counts once.
            pages += int(np.sum(last_pages - first_pages + 1) - np.sum(first_pages[1:] == last_pages[:-1]))
            row += upto - first
            first = upto
            index += 1
        return pages

    def __len__(self) -> int:
        return self.frames

    def __getitem__(self, key: Any) -> np.ndarray:
        key = key if isinstance(key, tuple) else (key,)
        if not key or key[0] is Ellipsis:
            return self.frames_in(0, self.frames)[key]
        which, rest = key[0], (slice(None),) + key[1:]
        if isinstance(which, (int, np.integer)):
            frame = int(which) + (self.frames if which < 0 else 0)
            if not 0 <= frame < self.frames:
                raise IndexError(f"frame {which} outside the series' {self.frames}")
            return self.frames_in(frame, frame + 1)[rest][0]
        if isinstance(which, slice):
            start, stop, step = which.indices(self.frames)
            if step == 1:
                return self.frames_in(start, max(start, stop))[rest]
            chosen: Sequence[int] = range(start, stop, step)
        else:
            selection = np.asarray(which)
            if selection.dtype == bool:
                if selection.shape != (self.frames,):
                    raise IndexError(f"a boolean frame selection has {self.frames} values")
                selection = np.flatnonzero(selection)
            elif selection.dtype.kind not in "iu":
                raise IndexError(f"frames are chosen by integers, slices or booleans, not {selection.dtype}")
            selection = np.where(selection < 0, selection + self.frames, selection)
            if selection.size and (selection.min() < 0 or selection.max() >= self.frames):
                raise IndexError(f"a frame outside the series' {self.frames}")
            chosen = selection.reshape(-1).tolist()
            if selection.ndim != 1:
                out = np.stack([self.frames_in(f, f + 1)[0] for f in chosen]) if chosen else \
                    np.empty((0,) + self.frame_shape, self.dtype)
                return out.reshape(selection.shape + self.frame_shape)[(Ellipsis,) + key[1:]]
        out = np.empty((len(chosen),) + self.frame_shape, self.dtype)
        for i, frame in enumerate(chosen):
            out[i] = self.frames_in(frame, frame + 1)[0]
        return out[rest]

    def file_frames(self) -> list[tuple[int, int, int]]:
        """(file index, first frame, stop) of the frames that begin in each
        file (files where none begins left out): the unit a task reads."""
        spans: list[tuple[int, int, int]] = []
        for piece in self._pieces:
            owner = piece.parts[0].file
            if spans and spans[-1][0] == owner and spans[-1][2] == piece.first:
                spans[-1] = (owner, spans[-1][1], piece.stop)
            else:
                spans.append((owner, piece.first, piece.stop))
        return spans

    def stretches(self) -> list[tuple[int, int]]:
        """[first, stop) of the frames between gaps, in time order."""
        edges = [0, *self.gaps, self.frames]
        return [(a, b) for a, b in zip(edges, edges[1:]) if b > a]

    def frame_bytes(self) -> int:
        return self.images_per_frame * self.image_bytes

    @property
    def duration_seconds(self) -> Optional[float]:
        """The frames times the frame time, when the header tells it."""
        seconds = self.frame_seconds
        return None if seconds is None else seconds * self.frames

    @property
    def frame_seconds(self) -> Optional[float]:
        """From one frame to the next, by the header: with FLIM the FLIM frame
        length (or steps x integration x summed when it is 0), else
        integration x summed, in cycles of 10 ns."""
        h = self.header
        cycles = h["integration_cycles"] * max(1, h["summed"])
        if h["flim"]:
            cycles = h["flim"]["frame_length_cycles"] or cycles * h["flim"]["steps"]
        return cycles * 1e-8 if cycles else None

    def to_dask(self):
        """The series as a dask.array, one chunk per file (the frames that
        begin in it), read by memory map when computed."""
        import dask.array as da

        sizes = tuple(stop - first for _, first, stop in self.file_frames()) or (0,)
        chunks = (sizes,) + tuple((n,) for n in self.frame_shape)
        name = "orvane-series-" + "-".join(f"{os.path.abspath(f.path)}:{f.size}" for f in self.files)
        return da.from_array(self, chunks=chunks, name=name, lock=False, asarray=True,
                             meta=np.empty((0,) * self.ndim, self.dtype))

    # ---- pickling (Dask sends the series, not its maps) -------------------------

    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_maps"] = {}
        return state

    def close(self) -> None:
        """Drops the memory maps (arrays handed out keep theirs)."""
        self._maps.clear()

    def __enter__(self) -> "Series":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return (f"<orvane.Series {os.path.basename(self.path)}: {len(self.files)} files, shape {self.shape}, "
                f"{self.dtype}, {len(self.gaps)} gaps>")


def open_series(path: PathLike) -> Series:
    """Opens the series of a continuous run: BASE.orv (or .orvf) and the
    files BASE2, BASE3, ... beside it, as one dataset of frames (see Series)."""
    return Series(path)

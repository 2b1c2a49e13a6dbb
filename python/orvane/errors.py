"""The library's status codes and the exceptions that carry them."""
from __future__ import annotations

from typing import Callable, Iterator, Mapping, Optional

# The codes the package itself acts on.
ERR_USB_NOT_RECOGNIZED = -1
ERR_OUT_OF_RANGE = -6
ERR_DLL_MISSING = -7
ERR_INVALID_OPERATION = -11
ERR_FILE_CREATE = -12
ERR_TOO_MUCH_LIGHT = -16
ERR_MEMORY_FULL = -18
ERR_PERIOD_NOT_COVERED = -21
ERR_PARTIAL_FRAME = -22

# Set by the loader: the library's OrvaneStatusText and OrvaneStatusName,
# once it is loaded, and the loader itself.
status_text_source: Optional[Callable[[int], str]] = None
status_name_source: Optional[Callable[[int], Optional[str]]] = None
load_library: Optional[Callable[[], object]] = None

# Every code the library names lies between 0 and this one.
_LOWEST_CODE_SCANNED = -255


def status_text(code: int) -> str:
    """The library's fixed text of `code` (OrvaneStatusText)."""
    if status_text_source is None:
        return "Unknown status code"
    return status_text_source(code)


def status_name(code: int) -> str:
    """The name orvane.h gives `code` (the library's OrvaneStatusName), for
    example "ERR_OUT_OF_RANGE"; "status N" for a code it does not name. The
    library cannot name its own absence: ERR_DLL_MISSING is named here too."""
    name = status_name_source(code) if status_name_source is not None else None
    if name is None and code == ERR_DLL_MISSING:
        return "ERR_DLL_MISSING"
    return name if name is not None else f"status {code}"


class _StatusNames(Mapping[int, str]):
    """Every status code orvane.h names, with its name there, as the library
    (OrvaneStatusName) gives them; loads the library on first use."""

    def __init__(self) -> None:
        self._names: Optional[dict[int, str]] = None

    def _all(self) -> dict[int, str]:
        if self._names is None:
            if status_name_source is None and load_library is not None:
                load_library()
            source = status_name_source
            if source is None:
                return {}
            self._names = {code: name for code in range(0, _LOWEST_CODE_SCANNED - 1, -1)
                           if (name := source(code)) is not None}
        return self._names

    def __getitem__(self, code: int) -> str:
        return self._all()[code]

    def __iter__(self) -> Iterator[int]:
        return iter(self._all())

    def __len__(self) -> int:
        return len(self._all())

    def __repr__(self) -> str:
        return repr(self._all())


STATUS_NAMES: Mapping[int, str] = _StatusNames()


def _without_manual(text: str) -> str:
    """The library's text less a sentence that sends the reader to a manual:
    the package's own sentence says what to do instead."""
    kept = [s for s in text.split(". ") if "manual" not in s]
    joined = ". ".join(kept)
    return joined if joined.endswith(".") or not joined else joined + "."


# What the library refuses with ERR_INVALID_OPERATION, export by export, and
# how to get past it.
_INVALID_OPERATION_HINTS: dict[str, str] = {
    "OrvaneSnapGetGeometry": "take a snap first",
    "OrvaneSnapGetImageBuffer": "take a snap first",
    "OrvaneAverageImg": "take a snap first (live mode must be off)",
    "OrvaneStDevImg": "take a snap first (live mode must be off)",
    "OrvaneSaveImgDisk": "take a snap first; a FLIM snap is saved with save_flim() or save(..., stack=True)",
    "OrvaneSaveAveragedImgDisk": "take a snap first",
    "OrvaneSaveFlimDisk": "the last snap was not taken with FLIM on: configure(flim=orvane.Flim(...)), then snap()",
    "OrvaneSetCameraParSubArray": "a sub-array is refused while FLIM is on: configure(flim=False) first",
    "OrvaneSetDualGate": "the dual gate is refused while FLIM is on: configure(flim=False) first",
    "OrvaneSetTripleGate": "the triple gate is refused while FLIM is on: configure(flim=False) first",
    "OrvaneSetFlimState": "FLIM needs the full or half array (sub_array=0) and at least 1040 cycles of "
                          "integration per counter",
    "OrvaneLiveSetModeON": "live mode is refused while FLIM is on: configure(flim=False) first",
    "OrvaneCorrelationImg": "take a snap first, without FLIM",
    "OrvaneSetCorrelationMode": "correlation is refused while FLIM is on: configure(flim=False) first",
    "OrvaneCorrelationSize": "no correlation was computed yet: call correlate()",
    "OrvaneSaveCorrelationImg": "no correlation was computed yet: call correlate()",
}


class OrvaneError(Exception):
    """A call into the camera library failed.

    Attributes:
        code: the library's status code (negative).
        name: its name in orvane.h, for example "ERR_OUT_OF_RANGE".
        text: the library's text of the code (OrvaneStatusText); the
            message leaves out its pointer to a manual and says what to do.
        function: the library export (or package method) that failed.
        detail: what the package adds, or "".
    """

    def __init__(self, code: int, function: str, detail: str = "") -> None:
        self.code = code
        self.name = status_name(code)
        self.text = status_text(code)
        self.function = function
        self.detail = detail
        hint = _INVALID_OPERATION_HINTS.get(function, "") if code == ERR_INVALID_OPERATION else ""
        said = "; ".join(part for part in (detail, hint) if part)
        message = f"{function}: {_without_manual(self.text)} ({self.name}, {code})"
        super().__init__(f"{message}: {said}" if said else message)

    def __reduce__(self):  # picklable across processes
        return (type(self), (self.code, self.function, self.detail))


class CameraNotFound(OrvaneError):
    """No camera could be found and opened, or the open one is gone."""


class InvalidOperation(OrvaneError):
    """The operation is not allowed in the camera's current state."""


class OutOfRange(OrvaneError):
    """An argument lies outside the range the library accepts."""


_SUBCLASSES: dict[int, type[OrvaneError]] = {
    ERR_USB_NOT_RECOGNIZED: CameraNotFound,
    ERR_INVALID_OPERATION: InvalidOperation,
    ERR_OUT_OF_RANGE: OutOfRange,
}


def error_for(code: int, function: str, detail: str = "") -> OrvaneError:
    """The exception of the class that fits `code`."""
    return _SUBCLASSES.get(code, OrvaneError)(code, function, detail)

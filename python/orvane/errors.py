"""The library's status codes and the exceptions that carry them."""
from __future__ import annotations

from typing import Callable, Optional

# Every status code orvane.h names, with its name there.
STATUS_NAMES: dict[int, str] = {
    0: "STATUS_OK",
    -1: "ERR_USB_NOT_RECOGNIZED",
    -3: "ERR_POWER_NOT_UP",
    -5: "ERR_PIPE_READ",
    -6: "ERR_OUT_OF_RANGE",
    -7: "ERR_DLL_MISSING",
    -8: "ERR_BUFFER_EMPTY",
    -9: "ERR_NO_MEMORY",
    -10: "ERR_NULL_POINTER",
    -11: "ERR_INVALID_OPERATION",
    -12: "ERR_FILE_CREATE",
    -13: "ERR_FILE_READ",
    -14: "ERR_FIRMWARE_INCOMPATIBLE",
    -15: "ERR_VOLTAGE_DROP",
    -16: "ERR_TOO_MUCH_LIGHT",
    -17: "ERR_TOO_FEW_IMAGES",
    -18: "ERR_MEMORY_FULL",
    -19: "ERR_PROTECTION_LIMIT",
    -20: "ERR_STOPPED_ON_REQUEST",
    -21: "ERR_PERIOD_NOT_COVERED",
}

ERR_USB_NOT_RECOGNIZED = -1
ERR_OUT_OF_RANGE = -6
ERR_DLL_MISSING = -7
ERR_INVALID_OPERATION = -11
ERR_TOO_MUCH_LIGHT = -16
ERR_MEMORY_FULL = -18
ERR_PERIOD_NOT_COVERED = -21

# Set by the loader: the library's OrvaneStatusText, when it is loaded.
status_text_source: Optional[Callable[[int], str]] = None


def status_text(code: int) -> str:
    """The library's fixed text of `code` (OrvaneStatusText)."""
    if status_text_source is None:
        return "Unknown status code"
    return status_text_source(code)


class OrvaneError(Exception):
    """A call into the camera library failed.

    Attributes:
        code: the library's status code (negative).
        name: its name in orvane.h, for example "ERR_OUT_OF_RANGE".
        text: the library's text of the code (OrvaneStatusText).
        function: the library export (or package method) that failed.
        detail: what the package adds, or "".
    """

    def __init__(self, code: int, function: str, detail: str = "") -> None:
        self.code = code
        self.name = STATUS_NAMES.get(code, f"status {code}")
        self.text = status_text(code)
        self.function = function
        self.detail = detail
        message = f"{function}: {self.text} ({self.name}, {code})"
        super().__init__(f"{message}: {detail}" if detail else message)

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

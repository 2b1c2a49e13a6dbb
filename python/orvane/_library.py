"""Finds liborvane, declares the exports the package calls and routes the
library's lines to the logger "orvane"."""
from __future__ import annotations

import atexit
import ctypes
import logging
import operator
import os
import threading
import weakref
from ctypes import POINTER, c_char, c_char_p, c_double, c_int16, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Optional

from . import errors

try:
    from . import _location  # written by the build: where this copy's library lies
except ImportError:  # the package run from its source folder
    _location = None

logger = logging.getLogger("orvane")
logger.addHandler(logging.NullHandler())  # the application decides where the lines go

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_SYSTEM_LIBRARY = "liborvane.so.1"

def _installed_version() -> str:
    """The version pip recorded, for a copy installed without the build's _location."""
    try:
        from importlib.metadata import PackageNotFoundError, version
        return version("orvane")
    except (ImportError, PackageNotFoundError):
        return "0"


VERSION: str = getattr(_location, "VERSION", None) or _installed_version()


class SnapGeometry(ctypes.Structure):
    _fields_ = [("frames", c_uint32), ("counters", c_uint32), ("flimSteps", c_uint32),
                ("imagesPerFrame", c_uint32), ("images", c_uint32), ("pixelsPerImage", c_uint32),
                ("bitsPerPixel", c_uint32), ("imageBytes", ctypes.c_uint64)]


class StackDescription(ctypes.Structure):
    _fields_ = [("rows", c_uint32), ("pixelType", c_uint32), ("frames", c_uint32), ("channels", c_uint32),
                ("gatePositions", c_uint32), ("channelNames", POINTER(c_char_p)),
                ("gatePositionsPs", POINTER(c_double)), ("frameSeconds", c_double), ("pixelSizeUm", c_double),
                ("imageName", c_char_p), ("description", c_char_p), ("acquisitionDate", c_char_p),
                ("rawHeader", c_char_p)]


class StackWriterState(ctypes.Structure):
    _fields_ = [("planeBytes", ctypes.c_uint64), ("planes", ctypes.c_uint64), ("planesWritten", ctypes.c_uint64),
                ("fileBytes", ctypes.c_uint64), ("bigTiff", c_uint32), ("open", c_uint32)]


class RawHeader(ctypes.Structure):
    """OrvaneRawHeader: a raw file's header block, decoded by the library."""
    _fields_ = [("boardSerial", c_char * 11), ("deviceId", c_char * 33), ("firmwareVersion", c_uint16),
                ("firmwareRevision", c_uint8), ("timestamp", c_char * 21), ("rows", c_uint8),
                ("columns", c_uint8), ("bitsPerPixel", c_uint8), ("counters", c_uint8),
                ("integrationCycles", c_uint16), ("summedFrames", c_uint16), ("deadTimeCorrection", c_uint8),
                ("gateDutyCyclePercent", c_uint8 * 3), ("holdOff", c_uint16), ("backgroundSubtraction", c_uint8),
                ("signedData", c_uint8), ("frameRecords", c_uint32), ("averaged", c_uint8),
                ("averagedCounter", c_uint8), ("averagedFrames", c_uint16), ("syncInFrames", c_uint16),
                ("pixelCount", c_uint16), ("flimPresent", c_uint8), ("flimStepShift", c_uint16),
                ("flimSteps", c_uint16), ("flimFrameLength", c_uint32), ("flimBinWidth", c_uint16),
                ("multiGateKind", c_uint8), ("multiGateStart", c_int16), ("multiGateWidthPercent", c_uint8 * 3),
                ("multiGateGap", c_int16 * 2), ("multiGateBinWidth", c_uint16), ("coarseGatePresent", c_uint8 * 3),
                ("coarseGateStart", c_uint16 * 3), ("coarseGateStop", c_uint16 * 3)]


_handle = c_void_p
_u8p = POINTER(c_uint8)
_u16p = POINTER(c_uint16)
_doubles = POINTER(c_double)

# name: (result, argument types). Every camera export returns a status code.
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "OrvaneStatusText": (c_char_p, [c_int32]),
    "OrvaneStatusName": (c_char_p, [c_int32]),
    "OrvaneSetMessageSink": (None, [c_void_p, c_void_p]),
    "OrvaneSetFrontPanelLibrary": (c_int32, [c_char_p]),
    "OrvaneListCameras": (c_int32, [c_char_p, c_int32, POINTER(c_int32)]),
    "OrvaneConstr": (c_int32, [POINTER(_handle), c_int32, c_char_p]),
    "OrvaneDestr": (c_int32, [_handle]),
    "OrvaneIs16Bit": (c_int32, [_handle, _u16p]),
    "OrvaneIsTriggered": (c_int32, [_handle, _u16p]),
    "OrvaneGetVersion": (c_int32, [_handle, _doubles, _doubles, POINTER(c_char)]),
    "OrvaneGetSerial": (c_int32, [_handle, c_char_p, c_char_p]),
    "OrvaneResetOverilluminationProtection": (c_int32, [_handle]),
    "OrvaneSetCameraPar": (c_int32, [_handle, c_uint16, c_uint32, c_uint16, c_uint16, c_int32, c_int32, c_uint32]),
    "OrvaneSetCameraParSubArray": (c_int32, [_handle, c_uint16, c_uint32, c_uint16, c_uint32, c_uint16]),
    "OrvaneSetGateValues": (c_int32, [_handle, c_uint16, c_uint16]),
    "OrvaneSetGateMode": (c_int32, [_handle, c_uint16, c_uint32]),
    "OrvaneSetCoarseGateValues": (c_int32, [_handle, c_uint16, c_uint16, c_uint16]),
    "OrvaneSetDualGate": (c_int32, [_handle, c_uint32, c_int32, c_uint32, c_uint32, c_int32]),
    "OrvaneSetTripleGate": (c_int32, [_handle, c_uint32, c_int32, c_uint32, c_uint32, c_uint32, c_int32, c_int32]),
    "OrvaneSetFlimState": (c_int32, [_handle, c_uint32]),
    "OrvaneSetFlimPar": (c_int32, [_handle, c_uint16, c_uint16, c_int16, c_uint16, POINTER(c_uint32)]),
    "OrvaneSetDeadTime": (c_int32, [_handle, c_uint16]),
    "OrvaneGetDeadTime": (c_int32, [_handle, c_uint16, _u16p]),
    "OrvaneGetGateWidth": (c_int32, [_handle, c_uint16, c_int16, _doubles]),
    "OrvaneGetGateShift": (c_int32, [_handle, c_uint16, c_int16, _u16p]),
    "OrvaneSetDeadTimeCorrection": (c_int32, [_handle, c_int32]),
    "OrvaneSetBackgroundImg": (c_int32, [_handle, _u8p]),
    "OrvaneSetBackgroundSubtraction": (c_int32, [_handle, c_uint32]),
    "OrvaneSetAdvancedMode": (c_int32, [_handle, c_uint32]),
    "OrvaneSetTriggerOutState": (c_int32, [_handle, c_uint32]),
    "OrvaneSetSyncInState": (c_int32, [_handle, c_int32, c_uint32]),
    "OrvaneApplySettings": (c_int32, [_handle]),
    "OrvaneLiveSetModeON": (c_int32, [_handle]),
    "OrvaneLiveSetModeOFF": (c_int32, [_handle]),
    "OrvaneLiveGetImg": (c_int32, [_handle, c_void_p]),
    "OrvaneSnapPrepare": (c_int32, [_handle]),
    "OrvaneSnapAcquire": (c_int32, [_handle]),
    "OrvaneRequestStop": (c_int32, [_handle]),
    "OrvaneSnapGetImageBuffer": (c_int32, [_handle, POINTER(_u8p), POINTER(c_uint32)]),
    "OrvaneSnapGetGeometry": (c_int32, [_handle, POINTER(SnapGeometry)]),
    "OrvaneGetFrameLimits": (c_int32, [_handle, POINTER(c_uint32), _doubles]),
    "OrvaneAverageImg": (c_int32, [_handle, c_void_p, c_uint16]),
    "OrvaneStDevImg": (c_int32, [_handle, c_void_p, c_uint16]),
    "OrvaneSetCorrelationMode": (c_int32, [_handle, c_uint32, c_int32, c_int32]),
    "OrvaneCorrelationImg": (c_int32, [_handle, c_uint16]),
    "OrvaneSaveCorrelationImg": (c_int32, [_handle, c_char_p]),
    "OrvaneCorrelationSize": (c_int32, [_handle, POINTER(c_uint32), POINTER(c_uint32), POINTER(c_uint32)]),
    "OrvaneGetCorrelationCurves": (c_int32, [_handle, c_void_p, c_uint32, c_void_p, ctypes.c_uint64]),
    "OrvaneReadOrvaneFileFormatImage": (c_int32, [c_char_p, c_uint32, c_uint16, c_void_p, c_void_p]),
    "OrvaneDecodeRawHeader": (c_int32, [c_void_p, POINTER(RawHeader)]),
    "OrvaneSaveImgDisk": (c_int32, [_handle, c_uint32, c_uint32, c_char_p, c_uint32]),
    "OrvaneSaveFlimDisk": (c_int32, [_handle, c_char_p, c_uint32]),
    "OrvaneSaveAveragedImgDisk": (c_int32, [_handle, c_uint16, c_char_p, c_uint32, c_uint16]),
    "OrvaneStackWriterOpen": (c_int32, [POINTER(c_void_p), c_char_p, POINTER(StackDescription), _handle, c_uint32]),
    "OrvaneStackWriterAppend": (c_int32, [c_void_p, c_void_p, ctypes.c_uint64]),
    "OrvaneStackWriterFinish": (c_int32, [c_void_p]),
    "OrvaneStackWriterAbort": (c_int32, [c_void_p]),
    "OrvaneStackWriterGetState": (c_int32, [c_void_p, POINTER(StackWriterState)]),
    "OrvaneStackWriterDestroy": (c_int32, [c_void_p]),
}

# Continuous runs: bound when the library has them.
_CONTINUOUS_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "OrvaneContAcqToFileStart": (c_int32, [_handle, c_char_p]),
    "OrvaneContAcqToFileGetMemory": (c_int32, [_handle, _doubles]),
    "OrvaneContAcqToFileStop": (c_int32, [_handle]),
    "OrvaneContAcqToMemoryStart": (c_int32, [_handle]),
    "OrvaneContAcqToMemoryGetBuffer": (c_int32, [_handle, _doubles, POINTER(_u8p)]),
    "OrvaneContAcqToMemoryStop": (c_int32, [_handle]),
}

_SinkType = ctypes.CFUNCTYPE(None, c_char_p, c_void_p)


def _level_of(line: str) -> int:
    """Failures and warnings keep their level; the rest (the lines of every
    open: firmware, power, calibration) is chatter, logged at DEBUG."""
    if line.startswith("(ERROR)"):
        return logging.ERROR
    if line.startswith("(WARNING)"):
        return logging.WARNING
    return logging.DEBUG


def _sink(line: Optional[bytes], _user: Optional[int]) -> None:
    # Called from inside the library: nothing may escape into C.
    try:
        text = (line or b"").decode("utf-8", "replace").rstrip("\n")
        logger.log(_level_of(text), "%s", text)
    except Exception:  # noqa: BLE001 - a failing handler must not unwind through C
        pass


_sink_callback = _SinkType(_sink)  # kept alive as long as the library may call it

_load_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
library_path: Optional[str] = None
open_cameras: "weakref.WeakSet[object]" = weakref.WeakSet()


def _resolve(path: str) -> str:
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(_PACKAGE_DIR, path))


def library_candidates() -> list[str]:
    """Where the library is looked for: beside the package, then the system's."""
    beside = [_resolve(_location.LIBRARY)] if _location is not None else []
    return beside + [_SYSTEM_LIBRARY]


def virtual_camera_path() -> Optional[str]:
    """The virtual camera's FrontPanel library of this installation (or build
    tree), or None when there is none."""
    if _location is None:
        return None
    path = _resolve(_location.VIRTUAL_CAMERA)
    return path if os.path.isfile(path) else None


def _bind(library: ctypes.CDLL, prototypes: dict[str, tuple[object, list[object]]]) -> None:
    for name, (result, arguments) in prototypes.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


def _close_open_cameras() -> None:
    for camera in list(open_cameras):
        try:
            camera.close()
        except Exception:  # noqa: BLE001 - the process is ending
            pass
    if _library is not None:
        _library.OrvaneSetMessageSink(None, None)


def lib() -> ctypes.CDLL:
    """The loaded library, loaded and prepared on first use."""
    global _library, library_path
    if _library is not None:
        return _library
    with _load_lock:
        if _library is not None:
            return _library
        failures = []
        for candidate in library_candidates():
            if os.path.isabs(candidate) and not os.path.isfile(candidate):
                failures.append(f"{candidate}: no such file")
                continue
            try:
                library = ctypes.CDLL(candidate)
            except OSError as error:
                failures.append(str(error))
                continue
            break
        else:
            raise errors.OrvaneError(errors.ERR_DLL_MISSING, "loading liborvane", "; ".join(failures))
        _bind(library, _PROTOTYPES)
        if all(hasattr(library, name) for name in _CONTINUOUS_PROTOTYPES):
            _bind(library, _CONTINUOUS_PROTOTYPES)
        errors.status_text_source = lambda code: library.OrvaneStatusText(code).decode("utf-8", "replace")
        errors.status_name_source = lambda code: _decoded(library.OrvaneStatusName(code))
        library.OrvaneSetMessageSink(ctypes.cast(_sink_callback, c_void_p), None)
        atexit.register(_close_open_cameras)
        library_path = candidate
        _library = library
        return library


errors.load_library = lib


def _decoded(name: Optional[bytes]) -> Optional[str]:
    return name.decode("ascii") if name is not None else None


def has_continuous() -> bool:
    """True when the library has the continuous-acquisition exports."""
    return all(hasattr(lib(), name) for name in _CONTINUOUS_PROTOTYPES)


def check(status: int, function: str, detail: str = "") -> None:
    """Raises the exception of a failed `status` of `function`."""
    if status != 0:
        raise errors.error_for(status, function, detail)


_INTEGER_RANGES = {t: ((-(1 << (8 * ctypes.sizeof(t) - 1)), (1 << (8 * ctypes.sizeof(t) - 1)) - 1)
                        if t(-1).value < 0 else (0, (1 << (8 * ctypes.sizeof(t))) - 1))
                   for t in (c_int16, c_int32, c_uint8, c_uint16, c_uint32)}


def call(function: str, *arguments: object, detail: str = "") -> None:
    """Calls export `function` and raises when it fails. A value of an
    integer parameter that is no whole number raises TypeError; an integer
    that its C parameter cannot hold is refused as out of range (ctypes
    would cut it)."""
    export = getattr(lib(), function)
    passed = list(arguments)
    for index, (value, kind) in enumerate(zip(arguments, export.argtypes or ())):
        bounds = _INTEGER_RANGES.get(kind)
        if bounds is None:
            continue
        try:
            whole = operator.index(value)  # int, bool, numpy integers; not floats or strings
        except TypeError:
            raise TypeError(f"{function}: a whole number, not {type(value).__name__} {value!r}"
                            f"{': ' + detail if detail else ''}") from None
        if not bounds[0] <= whole <= bounds[1]:
            raise errors.OutOfRange(errors.ERR_OUT_OF_RANGE, function,
                                    f"{whole} does not fit the parameter{': ' + detail if detail else ''}")
        passed[index] = whole
    check(export(*passed), function, detail)


# The FrontPanel library the next open loads, as this process last chose it.
_front_panel_lock = threading.Lock()
_front_panel_choice: Optional[str] = None


def choose_front_panel(path: str) -> None:
    """Makes the next camera open load `path` ("" for the system's
    libokFrontPanel.so). Choosing again what is chosen does nothing."""
    global _front_panel_choice
    with _front_panel_lock:
        if _front_panel_choice == path:
            return
        status = lib().OrvaneSetFrontPanelLibrary(os.fsencode(path))
        detail = ""
        if status == errors.ERR_INVALID_OPERATION:
            detail = ("another FrontPanel library is in use by an open camera: close it first "
                      "(real and virtual cameras cannot be open at once)")
        check(status, "OrvaneSetFrontPanelLibrary", detail)
        _front_panel_choice = path


def virtual_camera_control() -> ctypes.CDLL:
    """The virtual camera's control API (the same file the library loads)."""
    path = virtual_camera_path()
    if path is None:
        raise errors.OrvaneError(errors.ERR_DLL_MISSING, "virtual camera",
                                 "this installation has no virtual camera "
                                 f"(looked for {_resolve(getattr(_location, 'VIRTUAL_CAMERA', '?'))})")
    control = ctypes.CDLL(path)
    control.VirtualCamera_SetScene.argtypes = [c_char_p, c_uint32]
    control.VirtualCamera_SetScene.restype = c_int32
    return control


def choose_virtual(scene: Optional[str], seed: int) -> None:
    """Selects the virtual camera for the next open, and its scene."""
    control = virtual_camera_control()
    if scene is not None and control.VirtualCamera_SetScene(scene.encode(), seed) != 0:
        raise ValueError(f"the virtual camera has no scene {scene!r} (it has 'pattern', 'photons' and 'lifetimes')")
    choose_front_panel(virtual_camera_path() or "")


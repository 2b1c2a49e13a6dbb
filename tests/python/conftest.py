"""The package's tests run on the virtual camera's pattern scene: pixel p
(= 32 row + column) of image i of a run holds the low 8 or 16 bits of
H(seed, i) + G(p), images counted from the start of the run (frame f,
image j of the frame: i = f x images per frame + j)."""
import ctypes

import numpy as np
import pytest

import orvane
from orvane import _library

SEED = 7
WI_CONTROL = 0x00
MODE_LIVE = 0x8


def mix32(x):
    """The murmur3 finaliser over uint32 arrays."""
    x = np.asarray(x, dtype=np.uint32).copy()
    x ^= x >> np.uint32(16)
    x *= np.uint32(0x85EBCA6B)
    x ^= x >> np.uint32(13)
    x *= np.uint32(0xC2B2AE35)
    x ^= x >> np.uint32(16)
    return x


def pattern(images, pixels, bits, seed=SEED):
    """The scene's values for `images` x `pixels` (arrays of indices), as
    uint8 or uint16."""
    image_hash = mix32(mix32(np.uint32(seed)) ^ np.asarray(images, dtype=np.uint32))
    pixel_hash = mix32(np.uint32(0x68E31DA4) ^ np.asarray(pixels, dtype=np.uint32))
    values = image_hash[:, None] + pixel_hash[None, :]
    return values.astype(np.uint8 if bits == 8 else np.uint16)


def expected_snap(frames, images_per_frame, pixel_count, bits, seed=SEED):
    """A snap of the pattern scene as Camera.snap shapes it."""
    values = pattern(np.arange(frames * images_per_frame), np.arange(pixel_count), bits, seed)
    return values.reshape((frames, images_per_frame) + orvane.image_shape(pixel_count))


class Control:
    """The virtual camera's control API, in the file the library loads."""

    def __init__(self):
        self.api = _library.virtual_camera_control()
        self.api.VirtualCamera_WireIn.argtypes = [ctypes.c_int32, ctypes.c_int32]
        self.api.VirtualCamera_WireIn.restype = ctypes.c_uint32
        self.api.VirtualCamera_SetBoardCount.argtypes = [ctypes.c_int32]

    def set_seed(self, seed):
        assert self.api.VirtualCamera_SetScene(b"pattern", seed) == 0

    def live_mode_on(self, board=0):
        return bool(self.api.VirtualCamera_WireIn(board, WI_CONTROL) & MODE_LIVE)


@pytest.fixture(scope="module")
def control():
    return Control()


@pytest.fixture(scope="module")
def camera(control):
    """One camera on the pattern scene for a whole test file."""
    with orvane.Camera(virtual=True, scene="pattern", seed=SEED) as cam:
        yield cam
    control.set_seed(SEED)


@pytest.fixture
def pattern_seed(control):
    """Restores the shared seed after a test that changes it."""
    yield control
    control.set_seed(SEED)

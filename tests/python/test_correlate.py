"""Correlation curves of a snap through the library's correlation exports:
the curves of each pixel, shaped as the image, with their lag times."""
import numpy as np

FULL = dict(flim=False, half_array=False, sub_array=0, summed=1, counters=2)


def test_fft_curves_equal_numpys_circular_autocorrelation(camera, tmp_path):
    camera.configure(**FULL, frames=64)
    frames = camera.snap().astype(np.float64)
    tau, curves = camera.correlate(counter=2, method="fft", lags=10, path=tmp_path / "curves.bin")
    x = frames[:, 1].reshape(64, -1)
    spectrum = np.fft.rfft(x, axis=0)
    circular = np.fft.irfft(spectrum * spectrum.conj(), n=64, axis=0)[:10]
    mean = x.sum(axis=0) * (1.0 / 64)
    expected = (circular / 64 / mean ** 2).T.reshape(64, 32, 10)
    assert curves.shape == (64, 32, 10)
    np.testing.assert_allclose(curves, expected, rtol=1e-9)
    assert tau[1] > 0
    np.testing.assert_allclose(tau, tau[1] * np.arange(10), rtol=1e-12)
    # The file kept holds the same curves.
    lags, pixels, mode = np.fromfile(tmp_path / "curves.bin", "<u4", 3)
    assert (lags, pixels, mode) == (10, 2048, 0)
    np.testing.assert_array_equal(np.fromfile(tmp_path / "curves.bin", "<f8", 2048 * 10, offset=12),
                                  curves.reshape(-1))


def test_multitau_lags_are_the_levels_lags_in_seconds(camera):
    camera.configure(**FULL, frames=512)
    camera.snap()
    tau, curves = camera.correlate(method="multitau", levels=4)
    lags = list(range(1, 17)) + [2 * k for k in range(9, 17)] + [4 * k for k in range(9, 17)] + \
        [8 * k for k in range(9, 17)] + [16 * k for k in range(9, 17)]
    assert curves.shape == (64, 32, 8 * 4 + 8)
    np.testing.assert_allclose(tau / tau[0], lags[:40], rtol=1e-12)
    assert np.isfinite(curves[:, :, :16]).all()

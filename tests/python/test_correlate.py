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


def test_lags_no_pair_of_frames_reaches_are_nan_where_the_file_stores_zero(camera, tmp_path):
    camera.configure(**FULL, frames=100)
    frames = camera.snap().astype(np.float64)
    tau, curves = camera.correlate(counter=1, path=tmp_path / "g.bin")  # 12 levels: lags up to 32768
    assert curves.shape == (64, 32, 8 * 12 + 8)
    lags = np.rint(tau / tau[0]).astype(int)
    # A lag is reached when the trace, cut into bins of its level's width,
    # has two whole bins that far apart.
    width = np.concatenate([np.ones(16, int), np.repeat(2 ** np.arange(1, 12), 8)])
    reached = np.array([(100 // w) > (lag // w) for lag, w in zip(lags, width)])
    assert reached[:16].all() and not reached[-1]
    assert np.isnan(curves[:, :, ~reached]).all() and np.isfinite(curves[:, :, reached]).all()
    stored = np.fromfile(tmp_path / "g.bin", "<f8", 2048 * lags.size, offset=12).reshape(64, 32, -1)
    assert (stored[:, :, ~reached] == 0).all()
    np.testing.assert_array_equal(stored[:, :, reached], curves[:, :, reached])
    # Lag 1 against numpy on a pixel: products of neighbours over the mean squared.
    x = frames[:, 0, 5, 7]
    np.testing.assert_allclose(curves[5, 7, 0], np.dot(x[:-1], x[1:]) / 99 / x.mean() ** 2, rtol=1e-12)

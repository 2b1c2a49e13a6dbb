"""StreamAnalysis: fed from Camera.stream() or from arrays in pieces, its
curves against python3-multipletau on chosen pixels, its mean and deviation
against numpy."""
import multipletau
import numpy as np
import pytest

import orvane


def blinking_counts(frames, pixels, seed):
    """uint16 counts whose rate switches between two levels per pixel, a
    correlation time of some 20 frames."""
    rng = np.random.default_rng(seed)
    state = np.cumsum(rng.random((frames, pixels)) < 0.025, axis=0) % 2
    return rng.poisson(3.0 + 12.0 * state).astype(np.uint16)


def level_of(row):
    return 0 if row <= 16 else (row - 17) // 8 + 1


def test_curves_are_multipletaus_with_the_mean_put_back():
    frames, levels = 8192, 10
    counts = blinking_counts(frames, 2048, 1)
    with orvane.StreamAnalysis(levels=levels, threads=2) as analysis:
        flat = counts.reshape(-1)
        for piece in np.array_split(flat, 37):  # pieces that end inside frames
            analysis.feed(piece)
        assert analysis.frames == frames and analysis.pending_bytes == 0
        tau, g, decay = analysis.correlation()
        mean, deviation = analysis.statistics()
    assert g.shape == (64, 32, 8 * levels + 8) and decay.shape == (64, 32)
    np.testing.assert_allclose(mean.reshape(-1), counts.mean(axis=0), rtol=1e-15)
    np.testing.assert_allclose(deviation.reshape(-1), counts.std(axis=0, ddof=1), rtol=1e-12)
    for pixel in (0, 517, 2047):
        trace = counts[:, pixel].astype(np.float64)
        mu = trace.mean()
        theirs = multipletau.autocorrelate(trace, m=16, normalize=True, dtype=np.float64)
        ours = g.reshape(2048, -1)[pixel]
        for r in range(1, len(theirs)):
            if not np.isfinite(ours[r - 1]):  # a lag no pair of whole bins reaches
                continue
            k = level_of(r)
            c = trace.reshape(-1, 2 ** k).mean(axis=1)
            lag = int(round(theirs[r, 0]))
            assert tau[r - 1] == lag
            l, m = lag // 2 ** k, len(c)
            expected = theirs[r, 1] + 1 + (mu * (c[:m - l].sum() + c[l:].sum()) - 2 * (m - l) * mu * mu) / (
                mu * mu * (m - l))
            assert ours[r - 1] == pytest.approx(expected, rel=1e-12), (pixel, r)
        # The blinking decays within some tens of frames.
        assert 5 <= decay.reshape(-1)[pixel] <= 80


def test_fed_from_a_camera_stream_with_a_gap_and_a_ragged_end(camera):
    camera.configure(flim=False, sub_array=0, half_array=False, counters=2, summed=1)
    blocks = []
    with orvane.StreamAnalysis.for_camera(camera, levels=4, image=2, pixel_range=(100, 300)) as analysis:
        for block in camera.stream():
            analysis.feed(block)
            blocks.append(block)
            if sum(len(b) for b in blocks) >= 200:
                break
        assert analysis.mark_gap() == 0
        analysis.feed(blocks[0][:1].reshape(-1)[:100])  # part of a frame, then the end
        assert analysis.pending_bytes == 100
        assert analysis.finish() == 100
        frames = np.concatenate(blocks)
        assert analysis.frames == len(frames) and analysis.gaps == 1
        mean, _ = analysis.statistics(image=2)
        np.testing.assert_allclose(mean, frames[:, 1].reshape(len(frames), -1)[:, 100:300].mean(axis=0), rtol=1e-15)
        with pytest.raises(orvane.OutOfRange):
            analysis.statistics(image=1)  # not analysed
    with pytest.raises(ValueError, match="closed"):
        analysis.frames


def test_refusals_raise_the_library_errors():
    with pytest.raises(orvane.OutOfRange):
        orvane.StreamAnalysis(pixels=512)
    with orvane.StreamAnalysis(levels=0, bits=8) as analysis:
        with pytest.raises(TypeError, match="uint8"):
            analysis.feed(np.zeros(10, np.uint16))
        analysis.feed(bytes(4096))
        with pytest.raises(orvane.InvalidOperation):
            analysis.correlation()  # no correlation asked for

"""orvane.flim and Camera.lifetime through the library: the maximum-likelihood
fit against scipy's fits of the same model, and the virtual camera's
lifetimes scene (regions of 1.0, 2.5 and 4.0 ns and a 1.0 + 4.0 ns mixture)
at the counts of a 100-frame scan."""
import numpy as np
import pytest
from scipy import optimize

import orvane
import orvane.flim

STEP_PS = 200  # 10 bins
STEPS = 64


def poisson_decays(rng, pixels, amplitudes, lifetimes_ns, background):
    """(STEPS, pixels) Poisson counts of A exp(-t / tau) + B at t = k x 200 ps."""
    t = np.arange(STEPS) * STEP_PS / 1000.0
    mean = amplitudes[None, :] * np.exp(-t[:, None] / lifetimes_ns[None, :]) + background
    return rng.poisson(mean).astype(np.float64), t


def scipy_likelihood_fit(n, t):
    """The same Poisson likelihood, minimised by scipy from a crude start:
    (amplitude, lifetime in ns, background)."""
    scale = max(n[0], 1.0)

    def negative_log_likelihood(x):
        a, tau, b = x[0] * scale, x[1], x[2] * scale
        e = np.exp(-t / tau)
        lam = a * e + b
        value = np.sum(lam - n * np.log(lam))
        r = 1 - n / lam
        gradient = np.array([np.sum(r * e) * scale, np.sum(r * a * e * t / tau ** 2), np.sum(r) * scale])
        return value, gradient

    start = np.array([1.0, (t[-1] - t[0]) / 3, max(n.min(), 0.5) / scale])
    result = optimize.minimize(negative_log_likelihood, start, jac=True, method="L-BFGS-B",
                               bounds=[(1e-9, None), (1e-3, 1e3), (0, None)],
                               options={"ftol": 1e-13, "gtol": 1e-9, "maxiter": 20000})
    # At the optimum (a line search that can no longer descend counts): no
    # gradient but along a bound the solution presses on.
    free = result.jac.copy()
    free[2] = 0 if result.x[2] == 0 and free[2] > 0 else free[2]
    assert result.success or np.abs(free).max() < 1e-3, result.message
    return result.x[0] * scale, result.x[1], result.x[2] * scale


def test_lifetimes_agree_with_scipys_fits_of_the_same_model():
    rng = np.random.default_rng(29)
    pixels = 60
    amplitudes = np.geomspace(100, 5000, pixels)  # 1e3 to 6e4 counts per pixel
    lifetimes = rng.uniform(1.0, 4.0, pixels)
    counts, t = poisson_decays(rng, pixels, amplitudes, lifetimes, 10.0)
    maps = orvane.flim.lifetime(counts, STEP_PS, gate_width_percent=50, first_step=0, last_step=STEPS - 1,
                                min_counts=0)
    assert maps.window == (0, STEPS - 1)
    fitted = maps.lifetime_ns.reshape(-1)
    assert np.all(maps.flags == 0)
    strong = counts.sum(axis=0) >= 1e4
    assert strong.sum() > 20
    for p in range(pixels):
        n = counts[:, p]
        a, tau, b = scipy_likelihood_fit(n, t)
        # Both maximise the same likelihood.
        assert fitted[p] == pytest.approx(tau, rel=1e-3), p
        assert maps.amplitude.reshape(-1)[p] == pytest.approx(a, rel=1e-3), p
        if strong[p]:
            # Least squares with the counts' Poisson deviations agrees within 1 %.
            popt, _ = optimize.curve_fit(lambda x, a, tau, b: a * np.exp(-x / tau) + b, t, n, p0=(n[0], 2.0, 5.0),
                                         sigma=np.sqrt(np.maximum(n, 1)), absolute_sigma=True, maxfev=20000)
            assert fitted[p] == pytest.approx(popt[1], rel=0.01), p
    # The reported errors describe the spread around the truth.
    pulls = (fitted - lifetimes) / maps.lifetime_error_ns.reshape(-1)
    assert np.abs(pulls).max() < 5
    assert 0.5 < np.std(pulls) < 1.5


def test_stack_arguments_are_checked():
    counts = np.full((10, 4, 4), 50.0)
    with pytest.raises(ValueError):
        orvane.flim.lifetime(counts[:, 0, 0], STEP_PS, gate_width_percent=50)  # no image, a curve
    with pytest.raises(ValueError):
        orvane.flim.lifetime(counts, gate_width_percent=50)  # no positions at all
    with pytest.raises(orvane.OutOfRange):
        orvane.flim.lifetime(counts, STEP_PS, gate_width_percent=50, binning=5)
    with pytest.raises(orvane.OrvaneError) as refused:
        orvane.flim.phasor(counts, STEP_PS, gate_width_percent=50)  # 10 x 200 ps is not the period
    assert refused.value.code == orvane.errors.ERR_PERIOD_NOT_COVERED
    # Pixels without a decay give NaN and a flag, never a lifetime.
    flat = orvane.flim.lifetime(counts, STEP_PS, gate_width_percent=50, first_step=0, min_counts=0)
    assert np.all(np.isnan(flat.lifetime_ns)) and np.all(flat.flags != 0)
    dim = orvane.flim.lifetime(counts, STEP_PS, gate_width_percent=50, first_step=0, min_counts=1e6)
    assert np.all(dim.flags == orvane.flim.FEW_COUNTS)


def test_counts_clipped_at_255_are_flagged_on_the_snap_and_on_its_stack(control):
    # The pattern scene's 8-bit counts reach 255 in about one image in 256 at each pixel.
    with orvane.Camera(virtual=True, scene="pattern", seed=11) as cam:
        cam.configure(frames=6, flim=orvane.Flim(steps=40, step_ps=500, start_ps=-10000, width_percent=50))
        cam.snap()
        maps = cam.lifetime(first_step=3, last_step=30, min_counts=0)
        counts, positions_ps, width, saturated = cam.flim_stack(saturated=True)
    control.set_seed(7)
    clipped = saturated[3:31].any(axis=0)
    assert 0.25 < clipped.mean() < 0.75
    assert np.array_equal(maps.flags == orvane.flim.SATURATED, clipped)
    assert np.all(np.isnan(maps.lifetime_ns[clipped]))
    again = orvane.flim.lifetime(counts, positions_ps=positions_ps, gate_width_percent=width, first_step=3,
                                 last_step=30, min_counts=0, saturated=saturated)
    assert np.array_equal(again.flags, maps.flags)
    assert np.array_equal(again.lifetime_ns, maps.lifetime_ns, equal_nan=True)
    # Without the mask the sums alone do not tell.
    unmasked = orvane.flim.lifetime(counts, positions_ps=positions_ps, gate_width_percent=width, first_step=3,
                                    last_step=30, min_counts=0)
    assert not np.any(unmasked.flags & orvane.flim.SATURATED)


REGIONS = {  # rows, columns of the scene's regions
    1.0: (slice(4, 28), slice(2, 14)),
    2.5: (slice(4, 28), slice(18, 30)),
    4.0: (slice(36, 60), slice(2, 14)),
}
MIXED = (slice(36, 60), slice(18, 30))


def semicircle(lifetime_ns):
    x = 2 * np.pi / 20.0 * lifetime_ns
    return 1 / (1 + x * x), x / (1 + x * x)


@pytest.fixture(scope="module")
def scene_camera(control):
    with orvane.Camera(virtual=True, scene="lifetimes", seed=5) as cam:
        cam.configure(frames=100, dead_time_correction=True,
                      flim=orvane.Flim(steps=100, step_ps=200, start_ps=-10000, width_percent=50))
        cam.snap()
        yield cam
    control.set_seed(7)


def test_camera_lifetimes_and_phasors_match_the_scene(scene_camera):
    maps = scene_camera.lifetime(min_counts=2000)
    for truth, region in REGIONS.items():
        assert np.median(maps.lifetime_ns[region]) == pytest.approx(truth, rel=0.03), truth
    assert np.isnan(maps.lifetime_ns[0, 0]) and maps.flags[0, 0] == orvane.flim.FEW_COUNTS
    # The arrays path on the snap's own stack gives the same maps to the bit.
    counts, positions_ps, width = scene_camera.flim_stack()
    assert counts.shape == (100, 64, 32) and width == 50
    again = orvane.flim.lifetime(counts, positions_ps=positions_ps, gate_width_percent=width, min_counts=2000,
                                 threads=3)
    assert np.array_equal(again.lifetime_ns, maps.lifetime_ns, equal_nan=True)
    mask = np.zeros((64, 32), bool)
    mask[REGIONS[2.5]] = True
    calibration = scene_camera.calibrate_phasor(2.5, mask)
    g, s, intensity, flags = scene_camera.phasor(calibration, min_counts=2000)
    for truth in (1.0, 4.0):
        expected = semicircle(truth)
        assert np.median(g[REGIONS[truth]]) == pytest.approx(expected[0], abs=0.01)
        assert np.median(s[REGIONS[truth]]) == pytest.approx(expected[1], abs=0.01)
    mixed = np.array([np.median(g[MIXED]), np.median(s[MIXED])])
    assert (mixed[0] - 0.5) ** 2 + mixed[1] ** 2 < 0.25 * 0.9
    one, four = np.array(semicircle(1.0)), np.array(semicircle(4.0))
    along = np.dot(mixed - one, four - one) / np.dot(four - one, four - one)
    assert along == pytest.approx(0.5, abs=0.05)
    # The arrays path calibrates and places phasors the same way.
    g2 = orvane.flim.phasor(counts, positions_ps=positions_ps, gate_width_percent=width, min_counts=2000,
                            calibration=orvane.flim.calibrate(counts, None, 2.5, positions_ps=positions_ps,
                                                              gate_width_percent=width, mask=mask))[0]
    assert np.array_equal(g2, g, equal_nan=True)


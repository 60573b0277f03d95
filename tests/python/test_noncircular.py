"""Eccentric and hyperbolic orbits through EOBRunPy and quorvelins.waveform."""

import EOBRun_module as eob
import numpy as np
import pytest
import scipy.interpolate
import quorvelins

# Leading multipoles without spins: the quickest non-circular runs.
QUICK = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "use_spins": 0, "use_flm": 1, "output_hpc": 0}
HYPERBOLIC = {"r_hyp": 1000.0, "H_hyp": 1.01, "ode_tmax": 2e4}


def local_extrema(f, sign):
    return np.flatnonzero((sign * (f[1:-1] - f[:-2]) > 0) & (sign * (f[1:-1] - f[2:]) >= 0)) + 1


def test_eccentric_run_returns_an_oscillating_frequency_and_a_ringdown():
    t, hp, hc, modes, dyn = eob.EOBRunPy(dict(QUICK, ecc=0.2, arg_out=1))
    assert np.all(np.isfinite(hp)) and np.all(np.isfinite(hc))
    amp, _ = modes["1"]
    assert amp[-1] < 1e-3 * amp.max()
    # One frequency maximum per periastron passage.
    assert len(local_extrema(dyn["MOmega"], 1)) > 10
    assert dyn["r"][-1] < 3.0


@pytest.mark.parametrize("nqc_coefs_hlm", [0, 2, 4])  # none, from fits, determined at merger
def test_eccentric_runs_with_every_nqc_source(nqc_coefs_hlm):
    t, hp, hc = eob.EOBRunPy(dict(QUICK, ecc=0.1, nqc=2, nqc_coefs_flx=0, nqc_coefs_hlm=nqc_coefs_hlm))
    assert len(t) > 1000 and np.all(np.isfinite(hp))


def test_hyperbolic_capture_and_scatter_from_the_analyst_front():
    capture = quorvelins.waveform(1.0, 1.0, use_spins=0, use_flm="SSNLO", j_hyp=4.15, modes=True, **HYPERBOLIC)
    r = capture.dynamics["r"]
    assert r[0] == 1000.0 and r[-1] < 3.0
    assert len(local_extrema(r, -1)) >= 1  # the close passage before the capture
    amp = capture.modes["1"][0]
    assert amp[-1] < 1e-3 * amp.max()

    no_merger = r"ode_tmax = 20000 M; the waveform has no merger \(a scattering encounter has none"
    with pytest.warns(eob.QuorvelinSWarning, match=no_merger):
        scatter = quorvelins.waveform(1.0, 1.0, use_spins=0, use_flm="SSNLO", j_hyp=5.0, modes=True, **HYPERBOLIC)
    r = scatter.dynamics["r"]
    assert len(local_extrema(r, -1)) == 1 and r[-1] > 1000.0
    assert scatter.t[-1] == 2e4 and np.all(np.isfinite(scatter.hp))


@pytest.mark.parametrize(
    "r_hyp, H_hyp, j_hyp, message",
    [
        (2.0, 0.5, 0.0, r"H_hyp = 0\.5 is below sqrt\(1 - 2 nu\) = 0\.707107 for q = 1.*r_hyp = 2"),
        (2.0, 1.1, 0.0, r"\(r_hyp = 2, H_hyp = 1\.1, j_hyp = 0\).*head-on"),
        (2.0, 1.1, 2.0, r"\(r_hyp = 2, H_hyp = 1\.1, j_hyp = 2\) starts inside its plunge"),
        (1.9, 1.1, -3.0, r"\(r_hyp = 1\.9, H_hyp = 1\.1, j_hyp = -3\) starts inside its plunge"),
        (1.5, 3.0, 2.0, r"r_hyp = 1\.5 M lies inside the light ring of the binary, r = 1\.8\d* M.*j_hyp = 2"),
    ],
)
def test_encounters_from_inside_the_plunge_raise_with_the_keys(r_hyp, H_hyp, j_hyp, message):
    with pytest.raises(eob.QuorvelinSError, match=message):
        eob.EOBRunPy(dict(QUICK, r_hyp=r_hyp, H_hyp=H_hyp, j_hyp=j_hyp))


def test_impossible_orbits_raise_with_the_keys():
    with pytest.raises(eob.QuorvelinSError, match=r"r_hyp = 50.*H_hyp = 0\.99.*j_hyp = 4"):
        eob.EOBRunPy(dict(QUICK, r_hyp=50.0, H_hyp=0.99, j_hyp=4.0))
    with pytest.raises(eob.QuorvelinSError, match=r"ecc and r_hyp"):
        eob.EOBRunPy(dict(QUICK, ecc=0.1, r_hyp=100.0, H_hyp=1.01, j_hyp=4.0))
    with pytest.raises(quorvelins.QuorvelinSError, match=r"H_hyp must be finite and > 0"):
        quorvelins.waveform(1.0, 1.0, r_hyp=100.0, j_hyp=4.0)


def test_hyperbolic_capture_has_no_nqc_factors_on_its_approach():
    # A direct plunge from 100 M, whose radial momentum is far from small all
    # along: out to 15 M the (2,2) amplitude is the Newtonian quadrupole of the
    # run's own orbit, |h22| = 2 sqrt(pi/5) |d^2/dt^2 (r^2 exp(-2i phi))|.
    capture = dict(QUICK, r_hyp=100.0, H_hyp=1.01, j_hyp=3.8, arg_out=1, interp_uniform_grid=0)
    _, _, _, modes, dyn = eob.EOBRunPy(capture)
    _, _, _, bare, _ = eob.EOBRunPy(dict(capture, nqc=2, nqc_coefs_flx=0, nqc_coefs_hlm=0))
    t, r, phi = dyn["t"], dyn["r"], dyn["phi"]
    approach = np.flatnonzero(r > 15.0)
    quad = scipy.interpolate.CubicSpline(t, r**2 * np.exp(-2j * phi))(t, 2)
    ratio = modes["1"][0][approach] / (2 * np.sqrt(np.pi / 5) * np.abs(quad[approach]))
    assert np.all((ratio > 1.0) & (ratio < 1.05)), (ratio.min(), ratio.max())
    assert np.array_equal(modes["1"][0][approach], bare["1"][0][approach])
    # The merger keeps its factors.
    assert abs(modes["1"][0].max() / bare["1"][0].max() - 1.0) > 0.1

"""Every kind of binary at the analyst's front: neutron stars in any pairing, eccentric orbits, hyperbolic encounters."""

import warnings

import numpy as np
import pytest
import quorvelins as qv
from EOBRun_module import QuorvelinSWarning
from quorvelins.generate import MSUN_S

BHNS = dict(mass1=8.0, mass2=1.4, spin1z=0.3, distance=100.0, f_lower=30.0, delta_t=1 / 16384)


def phase22_at(w, f):
    """The (2,2) phase where its frequency first reaches f (Hz)."""
    phase = -np.unwrap(np.angle(w.modes[(2, 2)]))
    freq = np.gradient(phase, w.t) / (2 * np.pi)
    i = int(np.argmax(freq >= f))
    return np.interp(f, freq[i - 1 : i + 1], phase[i - 1 : i + 1])


@pytest.fixture(scope="module")
def bhns():
    return {lam: qv.generate_td(**BHNS, lambda2=lam) for lam in (0.0, 1.0, 400.0)}


def test_a_neutron_star_with_a_black_hole_runs_the_models_neutron_star_settings(bhns):
    w = bhns[400.0]
    # The same run as the dictionary's with every setting given explicitly.
    explicit = dict(
        use_tidal="QUORVELIN3",
        use_tidal_gravitomagnetic="PN",
        use_lambda234_fits="YAGI13",
        centrifugal_radius="NNLO",
        use_flm="SSNLO",
        nqc="no",
        nqc_coefs_flx="none",
        nqc_coefs_hlm="none",
    )
    d = w.eob_params
    keys = ("use_geometric_units", "initial_frequency", "distance", "use_mode_lm")
    by_hand = qv.waveform(d["M"], d["q"], 0.3, 0.0, Lambda1=0.0, Lambda2=400.0, modes=True,
                          **{k: d[k] for k in keys}, **explicit)
    front = qv.waveform(d["M"], d["q"], 0.3, 0.0, modes=True,
                        **{k: v for k, v in d.items() if k not in ("M", "q", "chi1", "chi2", "arg_out")})
    np.testing.assert_array_equal(by_hand.modes["1"][1], front.modes["1"][1])
    # Either labelling: the star keeps its tides.
    swapped = qv.generate_td(**dict(BHNS, mass1=1.4, mass2=8.0, spin1z=0.0, spin2z=0.3), lambda1=400.0)
    np.testing.assert_array_equal(swapped.hp, w.hp)


def test_the_stars_tides_dephase_the_inspiral_as_at_leading_order(bhns):
    m1, m2, lam = 8.0, 1.4, 400.0
    M, nu = m1 + m2, m1 * m2 / (m1 + m2) ** 2
    # The leading-order tidal (2,2) phase -39/(128 nu) Lambda~ v^5, the black hole's Lambda 0.
    lambda_tilde = 16 / 13 * (m2 + 12 * m1) * m2**4 * lam / M**5
    f1, f2 = 40.0, 150.0
    v1, v2 = (np.pi * M * MSUN_S * np.array([f1, f2])) ** (1 / 3)
    expected = -39 / (128 * nu) * lambda_tilde * (1 - 1 / lam) * (v2**5 - v1**5)

    def accumulated(w):
        return phase22_at(w, f2) - phase22_at(w, f1)

    # Against the same star at lambda = 1: the tides alone (the settings alike).
    tidal = accumulated(bhns[lam]) - accumulated(bhns[1.0])
    assert 1.0 < tidal / expected < 1.5  # the model's tides grow faster than the leading order
    # The black hole without a star differs: before, a lambda on one body was dropped.
    assert not np.array_equal(bhns[lam].hp[:1000], bhns[0.0].hp[:1000])


# ---- Eccentric orbits ---------------------------------------------------------

ECC = dict(mass1=20.0, mass2=15.0, spin1z=0.2, distance=100.0, f_lower=20.0)


def f22(w):
    return np.gradient(-np.unwrap(np.angle(w.modes[(2, 2)])), w.t) / (2 * np.pi)


@pytest.mark.parametrize("ecc_freq", ["periastron", "average", "apastron"])
def test_an_eccentric_orbit_starts_at_f_lower_at_its_apastron_and_merges_at_t_0(ecc_freq):
    dt = 1 / 4096
    w = qv.generate_td(**ECC, eccentricity=0.2, ecc_freq=ecc_freq, coa_phase=0.7, delta_t=dt)
    d = w.eob_params
    assert d["ecc"] == 0.2 and d["initial_frequency"] == 20.0 and d["ecc_freq"] == qv.OPTIONS["ecc_freq"][ecc_freq]
    assert w.params["eccentricity"] == 0.2 and w.params["mean_anomaly"] == np.pi
    f, h = f22(w), w.modes[(2, 2)]
    # One burst of frequency per periastron passage, the first after the start at apastron.
    inspiral = f[: int(np.argmax(w.t > -0.05))]
    bursts = np.flatnonzero((inspiral[1:-1] > inspiral[:-2]) & (inspiral[1:-1] >= inspiral[2:]))
    assert len(bursts) >= 10 and np.all(np.diff(inspiral[: bursts[0]]) > 0)
    # f_lower is twice the orbital frequency ecc_freq names: at apastron the
    # (2,2) frequency is well below it unless that is the frequency given.
    ratio = {"periastron": (0.3, 0.6), "average": (0.55, 0.85), "apastron": (0.95, 1.4)}[ecc_freq]
    assert ratio[0] < f[1] / 20.0 < ratio[1]
    assert abs(w.t[np.argmax(np.abs(h))]) <= dt
    # The orbital phase is zero where the orbit starts (f_ref): h_22 = -|h_22| there.
    assert abs(np.angle(-h[0])) < 2 * np.pi * f[0] * dt


def test_a_vanishing_eccentricity_joins_the_quasi_circular_model():
    fd = {e: qv.generate_fd(**ECC, eccentricity=e, delta_f=0.125) for e in (0.0, 1e-6, 1e-4)}
    # The eccentric model is continuous down to 0; its limit is the circular
    # model up to their calibrations (0.995 with flat noise from 20 Hz).
    assert qv.match(fd[1e-6], fd[1e-4], 0.125, f_lower=20.0) > 0.99999
    assert qv.match(fd[0.0], fd[1e-4], 0.125, f_lower=20.0) > 0.99
    td = qv.generate_td(**ECC, eccentricity=1e-4, delta_t=1 / 4096)
    assert abs(f22(td)[1] / 20.0 - 1) < 0.01  # a circle's frequency is f_lower from the start


# ---- Hyperbolic encounters ----------------------------------------------------

PAIR = dict(mass1=40.0, mass2=30.0, spin1z=0.2, distance=100.0, inclination=0.5, delta_t=1 / 4096)


def test_a_capture_merges_at_t_0_after_a_passage_as_loud_as_the_merger():
    w = qv.generate_hyperbolic_td(**PAIR, energy=1.01, angular_momentum=4.0, separation=100.0)
    assert w.encounter == "capture" and w.params["separation"] == 100.0
    d = w.eob_params
    assert (d["r_hyp"], d["H_hyp"], d["j_hyp"]) == (100.0, 1.01, 4.0)
    a = np.abs(w.modes[(2, 2)])
    i0 = int(np.argmin(np.abs(w.t)))
    # The merger is the last peak, the ringdown after it; the close passage
    # before (here at about r = 3.5 M) is louder on this grid.
    assert a[i0] >= a[i0 - 1] and a[i0] >= a[i0 + 1] and a[-1] < 1e-3 * a[i0]
    assert a[w.t < -0.05].max() > a[i0] and -0.15 < w.t[np.argmax(a)] < -0.05


def test_a_scatter_has_t_0_at_the_closest_approach_and_a_duration_the_user_sets():
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the front's own bound is no news
        w = qv.generate_hyperbolic_td(**PAIR, energy=1.01, angular_momentum=5.0, separation=100.0)
    assert w.encounter == "scatter"
    # The same run asked of the model directly still says how it ended.
    with pytest.warns(QuorvelinSWarning, match="it reached ode_tmax = .*a scattering encounter has none"):
        _, _, _, _, dyn = qv.EOBRunPy(w.eob_params)
    seconds = dyn["t"] * 70.0 * MSUN_S
    assert abs(seconds[np.argmin(dyn["r"])] - w.merger_time) < 2 / 4096
    assert dyn["r"][-1] > 100.0  # out again, past the start
    assert w.t[-1] - w.t[0] == pytest.approx(w.params["max_duration"], abs=2 / 4096)
    short = qv.generate_hyperbolic_td(**PAIR, energy=1.01, angular_momentum=5.0, separation=100.0, max_duration=0.3)
    assert short.t[-1] - short.t[0] == pytest.approx(0.3, abs=2 / 4096)
    n = min(len(short.t), len(w.t))
    np.testing.assert_allclose(short.hp[: n // 2], w.hp[: n // 2], rtol=0, atol=1e-9 * np.abs(w.hp).max())


@pytest.mark.parametrize("spin1z", [0.0, 0.3])
def test_a_retrograde_encounter_is_the_mirror_image_of_the_prograde_one_with_spins_reversed(spin1z):
    # Half a turn about an axis in the orbital plane: h_lm -> conj(h_lm), and
    # the observer's azimuth pi/2 - coa_phase -> its negative.
    orbit = dict(PAIR, energy=1.01, separation=100.0)
    retro = qv.generate_hyperbolic_td(**dict(orbit, spin1z=spin1z), angular_momentum=-4.0, coa_phase=0.3)
    image = qv.generate_hyperbolic_td(**dict(orbit, spin1z=-spin1z), angular_momentum=4.0, coa_phase=np.pi - 0.3)
    assert retro.encounter == image.encounter == "capture"
    assert retro.params["angular_momentum"] == -4.0 and retro.eob_params["j_hyp"] == -4.0
    np.testing.assert_array_equal(retro.t, image.t)
    peak = np.abs(image.hp).max()
    np.testing.assert_allclose(retro.hp, image.hp, rtol=0, atol=1e-12 * peak)
    np.testing.assert_allclose(retro.hc, -image.hc, rtol=0, atol=1e-12 * peak)
    assert retro.modes.keys() == image.modes.keys()
    for lm, h in image.modes.items():
        np.testing.assert_allclose(retro.modes[lm], np.conj(h), rtol=0, atol=1e-12 * np.abs(h).max())


@pytest.mark.parametrize(
    "orbit, encounter, kept",
    [
        (dict(energy=1.01, angular_momentum=5.0), "scatter", ["another account"]),
        # Only a scatter's end at ode_tmax is the front's own bound.
        (dict(energy=1.01, angular_momentum=4.0), "capture", ["another account", "x: it reached ode_tmax = 1 M"]),
    ],
)
def test_an_encounter_keeps_every_warning_of_the_model_but_a_scatters_end(monkeypatch, orbit, encounter, kept):
    run = qv.generate._run_telling

    def telling(d):
        out, told = run(d)
        return out, told + ["another account", "x: it reached ode_tmax = 1 M"]

    monkeypatch.setattr(qv.generate, "_run_telling", telling)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        w = qv.generate_hyperbolic_td(**PAIR, **orbit, separation=100.0)
    assert w.encounter == encounter
    assert [str(x.message) for x in told] == kept
    assert all(x.category is QuorvelinSWarning and x.filename == __file__ for x in told)


@pytest.mark.parametrize(
    "orbit, message",
    [
        (dict(energy=0.99, angular_momentum=4.0, separation=50.0), r"energy = 0.99 is out of range at separation = 50"),
        (dict(energy=1.001, angular_momentum=4.0, separation=50.0), r"max_duration = .* is too short.*bound orbit"),
        (dict(energy=1.01, angular_momentum=0.0, separation=50.0), r"angular_momentum = 0.0 is out of range: a head-on"),
        (dict(energy=1.01, angular_momentum=4.0, separation=0.0), r"separation = 0.0 is out of range"),
    ],
)
@pytest.mark.filterwarnings("ignore::EOBRun_module.QuorvelinSWarning")  # the model's own account of the end
def test_an_encounter_the_model_cannot_run_is_refused_by_name(orbit, message):
    with pytest.raises(ValueError, match=message):
        qv.generate_hyperbolic_td(**PAIR, **orbit)

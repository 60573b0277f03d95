"""The bilby source models, through bilby itself: a zero-noise H1/L1 injection and its likelihood."""

import logging

import numpy as np
import pytest
import quorvelins as qv
from waveform_checks import GW150914_LIKE

bilby = pytest.importorskip("bilby")
qvb = pytest.importorskip("quorvelins.bilby")

FS, T = 2048.0, 4.0
ARGS = dict(minimum_frequency=20.0, reference_frequency=20.0)
INJECTION = GW150914_LIKE


def generator(domain="frequency", **args):
    model = qvb.frequency_domain_source_model if domain == "frequency" else qvb.time_domain_source_model
    return bilby.gw.WaveformGenerator(
        duration=T,
        sampling_frequency=FS,
        **{f"{domain}_domain_source_model": model},
        parameter_conversion=bilby.gw.conversion.convert_to_lal_binary_neutron_star_parameters,
        waveform_arguments=dict(ARGS, **args),
    )


@pytest.fixture(scope="module")
def injected():
    bilby.core.utils.logger.setLevel("WARNING")
    wfg = generator()
    ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
    ifos.set_strain_data_from_zero_noise(sampling_frequency=FS, duration=T, start_time=INJECTION["geocent_time"] - 3)
    # (bilby's inject_signal checks the duration with lalsimulation, which is not installed here.)
    for ifo in ifos:
        ifo.inject_signal_from_waveform_generator(parameters=dict(INJECTION), waveform_generator=wfg)
    return wfg, ifos, bilby.gw.GravitationalWaveTransient(ifos, wfg)


def test_the_log_likelihood_ratio_at_the_injection_is_half_the_network_snr_squared(injected):
    _, ifos, likelihood = injected
    rho2 = sum(ifo.meta_data["optimal_SNR"] ** 2 for ifo in ifos)
    assert rho2 > 100.0
    assert likelihood.log_likelihood_ratio(dict(INJECTION)) == pytest.approx(0.5 * rho2, rel=1e-6)


def test_the_likelihood_falls_off_smoothly_and_quadratically_in_chirp_mass(injected):
    _, _, likelihood = injected
    eps = np.array([-2, -1, 1, 2]) * 1e-3
    peak = likelihood.log_likelihood_ratio(dict(INJECTION))
    drop = np.array([peak - likelihood.log_likelihood_ratio(dict(INJECTION, chirp_mass=30.0 * (1 + e))) for e in eps])
    assert np.all(drop > 0)
    # Quadratic: twice the step, four times the drop; symmetric about the injection.
    assert drop[3] / drop[2] == pytest.approx(4.0, rel=0.05)
    assert drop[0] / drop[1] == pytest.approx(4.0, rel=0.05)
    assert drop[1] / drop[2] == pytest.approx(1.0, rel=0.05)


def test_the_merger_arrives_at_geocent_time_plus_each_detectors_delay_after_the_inspiral(injected):
    # The time origin, and the sign convention: a conjugated spectrum would
    # run the signal backwards, its inspiral after the peak.
    _, ifos, _ = injected
    for ifo in ifos:
        d = ifo.strain_data
        arrival = INJECTION["geocent_time"] + ifo.time_delay_from_geocenter(
            INJECTION["ra"], INJECTION["dec"], INJECTION["geocent_time"]
        )
        x, t = d.time_domain_strain, d.time_array
        assert abs(t[np.argmax(np.abs(x))] - arrival) < 3 / FS
        before = np.sum(x[(t > arrival - 0.3) & (t < arrival - 0.02)] ** 2)
        after = np.sum(x[(t > arrival + 0.02) & (t < arrival + 0.3)] ** 2)
        assert before > 100 * after


def test_every_point_of_a_prior_draw_gives_a_finite_likelihood(injected):
    wfg, _, likelihood = injected
    P = bilby.core.prior
    t0 = INJECTION["geocent_time"]
    priors = P.PriorDict(
        dict(
            chirp_mass=P.Uniform(25.0, 35.0),
            mass_ratio=P.Uniform(0.5, 1.0),
            chi_1=bilby.gw.prior.AlignedSpin(a_prior=P.Uniform(0, 0.99)),
            chi_2=bilby.gw.prior.AlignedSpin(a_prior=P.Uniform(0, 0.99)),
            luminosity_distance=P.Uniform(400.0, 1500.0),
            theta_jn=P.Sine(),
            phase=P.Uniform(0, 2 * np.pi, boundary="periodic"),
            ra=P.Uniform(0, 2 * np.pi, boundary="periodic"),
            dec=P.Cosine(),
            psi=P.Uniform(0, np.pi, boundary="periodic"),
            geocent_time=P.Uniform(t0 - 0.05, t0 + 0.05),
        )
    )
    bilby.core.utils.random.seed(7)
    draw = priors.sample(5)
    for i in range(5):
        point = {k: float(v[i]) for k, v in draw.items()}
        assert wfg.frequency_domain_strain(point) is not None
        assert -1e6 < likelihood.log_likelihood_ratio(point) < 1e6


def test_a_point_the_model_cannot_compute_is_rejected_not_raised(injected, caplog):
    _, _, likelihood = injected
    # Heavy enough to merge below minimum_frequency.
    heavy = dict(INJECTION, chirp_mass=2000.0)
    with caplog.at_level(logging.WARNING, logger="bilby"):
        assert likelihood.log_likelihood_ratio(heavy) == np.nan_to_num(-np.inf)
    assert "f_lower" in caplog.text
    strict = generator(catch_waveform_errors=False)
    with pytest.raises(ValueError, match="f_lower"):
        strict.frequency_domain_strain(heavy)
    # Mistakes in the set-up raise: they are not a property of the point.
    for bad, err in [
        (dict(minimum_frequncy=20.0), TypeError),
        (dict(use_flm="XX"), ValueError),
        (dict(reference_frequency=10.0), ValueError),
        (dict(mode_array=[(9, 9)]), ValueError),
    ]:
        with pytest.raises(err):
            generator(**bad).frequency_domain_strain(dict(INJECTION))


def test_the_frequency_model_is_generate_fd_on_bilbys_grid_within_the_band():
    f = bilby.core.utils.create_frequency_series(FS, T)
    kw = dict(mass_1=30.0, mass_2=36.0, chi_1=0.2, chi_2=0.1, luminosity_distance=500.0, theta_jn=0.7, phase=0.3)
    h = qvb.frequency_domain_source_model(
        f,
        **kw,
        minimum_frequency=25.0,
        maximum_frequency=400.0,
        reference_frequency=30.0,
        mode_array=[[2, 2], [2, -2], [3, 3]],
        use_flm="HM",
    )
    w = qv.generate_fd(
        30.0,
        36.0,
        spin1z=0.2,
        spin2z=0.1,
        distance=500.0,
        inclination=0.7,
        coa_phase=0.3,
        f_lower=25.0,
        f_ref=30.0,
        delta_f=1 / T,
        f_max=400.0,
        mode_array=[(2, 2), (3, 3)],
        use_flm="HM",
    )
    band = (f >= 25.0) & (f <= 400.0)
    assert len(h["plus"]) == len(f) and not np.any(h["plus"][~band]) and not np.any(h["cross"][~band])
    np.testing.assert_array_equal(h["plus"][band], w.hp[band[: len(w.hp)]])
    np.testing.assert_array_equal(h["cross"][band], w.hc[band[: len(w.hc)]])
    with pytest.raises(ValueError, match="uniformly spaced"):
        qvb.frequency_domain_source_model(np.geomspace(20.0, 1024.0, 100), **kw)
    with pytest.raises(ValueError, match=r"frequency_array starts at -10 Hz: it must hold frequencies from 0 up"):
        qvb.binary_black_hole(np.linspace(-10.0, 10.0, 81), **kw)


def test_the_time_model_is_the_same_signal_with_the_merger_on_the_first_sample():
    p = dict(INJECTION, theta_jn=1.0)
    td = generator("time").frequency_domain_strain(p)
    fd = generator().frequency_domain_strain(p)
    f = bilby.core.utils.create_frequency_series(FS, T)
    band = (f >= 20.0) & (f <= 512.0)
    for key in ("plus", "cross"):
        a, b = td[key][band], fd[key][band]
        assert abs(np.vdot(a, b)) / np.sqrt(np.vdot(a, a).real * np.vdot(b, b).real) > 0.995
        assert np.vdot(a, b).real > 0.99 * abs(np.vdot(a, b))  # no time or phase offset
    h = generator("time").time_domain_strain(p)
    assert np.argmax(np.hypot(h["plus"], h["cross"])) in (0, 1, len(h["plus"]) - 1)


def eccentric_priors():
    priors = bilby.gw.prior.BBHPriorDict(aligned_spin=True)
    priors["eccentricity"] = bilby.core.prior.Uniform(0.0, 0.2, "eccentricity")
    return priors


@pytest.mark.parametrize(
    "model, priors, conversion",
    [
        ("binary_black_hole", lambda: bilby.gw.prior.BBHPriorDict(aligned_spin=True), None),
        ("binary_black_hole_time_domain", lambda: bilby.gw.prior.BBHPriorDict(aligned_spin=True), None),
        ("eccentric_binary_black_hole", eccentric_priors, None),
        ("eccentric_binary_black_hole_time_domain", eccentric_priors, None),
        (
            "binary_neutron_star",
            bilby.gw.prior.BNSPriorDict,
            bilby.gw.conversion.convert_to_lal_binary_neutron_star_parameters,
        ),
        (
            "binary_neutron_star_time_domain",
            bilby.gw.prior.BNSPriorDict,
            bilby.gw.conversion.convert_to_lal_binary_neutron_star_parameters,
        ),
    ],
)
def test_bilbys_own_workflows_run_with_its_priors_and_conversions(model, priors, conversion):
    # bilby hands a source model every argument it names: the black-hole
    # models must run under bilby's default conversion, which adds no lambdas.
    bilby.core.utils.logger.setLevel("WARNING")
    domain = "time" if model.endswith("time_domain") else "frequency"
    neutron_stars = "neutron" in model
    wfg = bilby.gw.WaveformGenerator(
        duration=32.0 if neutron_stars else 8.0,
        sampling_frequency=FS,
        **{f"{domain}_domain_source_model": getattr(qvb, model)},
        parameter_conversion=conversion,
        waveform_arguments=dict(minimum_frequency=40.0 if neutron_stars else 20.0, catch_waveform_errors=False),
    )
    bilby.core.utils.random.seed(11)
    prior = priors()
    for _ in range(3):
        point = prior.sample()
        h = wfg.frequency_domain_strain(point)
        assert np.all(np.isfinite(h["plus"])) and np.max(np.abs(h["plus"])) > 0
    if neutron_stars:
        # A black hole with a neutron star: tides on the star alone.
        bhns = {k: v for k, v in point.items() if k not in ("chirp_mass", "mass_ratio")}
        bhns.update(mass_1=7.0, mass_2=1.4, lambda_1=0.0, lambda_2=600.0)
        a, b = (wfg.frequency_domain_strain(p)["plus"] for p in (bhns, dict(bhns, lambda_2=0.0)))
        assert np.max(np.abs(a - b)) > 0.01 * np.max(np.abs(b))


def test_an_eccentric_binary_is_the_fronts_orbit_from_minimum_frequency():
    f = bilby.core.utils.create_frequency_series(FS, T)
    kw = dict(mass_1=36.0, mass_2=30.0, chi_1=0.2, chi_2=0.1, luminosity_distance=500.0, theta_jn=0.7, phase=0.3)
    h = qvb.eccentric_binary_black_hole(f, **kw, eccentricity=0.15, minimum_frequency=20.0, ecc_freq="periastron")
    w = qv.generate_fd(36.0, 30.0, spin1z=0.2, spin2z=0.1, distance=500.0, inclination=0.7, coa_phase=0.3,
                       f_lower=20.0, eccentricity=0.15, ecc_freq="periastron", delta_f=1 / T, f_max=f[-1])
    np.testing.assert_array_equal(h["plus"], w.hp)
    np.testing.assert_array_equal(qvb.eccentric_binary_black_hole(f, **kw, eccentricity=0.0)["plus"],
                                  qvb.binary_black_hole(f, **kw, reference_frequency=20.0)["plus"])
    # The anomaly and the reference frequency are the orbit's start: set-up errors, raised.
    for bad in (dict(mean_per_ano=1.0), dict(reference_frequency=50.0)):
        with pytest.raises(ValueError, match="mean_per_ano = 1.0|reference_frequency = 50.0"):
            qvb.eccentric_binary_black_hole(f, **kw, eccentricity=0.1, **bad)


def test_the_earlier_names_are_the_kinds_of_binary_with_their_arguments():
    f = bilby.core.utils.create_frequency_series(FS, T)
    kw = dict(mass_1=1.6, mass_2=1.3, chi_1=0.02, chi_2=0.0, luminosity_distance=100.0, theta_jn=0.3, phase=0.2)
    args = dict(minimum_frequency=300.0)
    bns = qvb.binary_neutron_star(f, **kw, lambda_1=300.0, lambda_2=500.0, **args)
    old = qvb.frequency_domain_source_model(f, **kw, lambda_1=300.0, lambda_2=500.0, **args)
    np.testing.assert_array_equal(bns["plus"], old["plus"])
    bbh = qvb.binary_black_hole(f, **kw, **args)
    np.testing.assert_array_equal(bbh["cross"], qvb.frequency_domain_source_model(f, **kw, **args)["cross"])


NODES = np.array([30.0, 40.0, 50.0])


@pytest.mark.parametrize(
    "settings, err, text",
    [
        (dict(frequency_nodes=["a"], linear_indices=[0], quadratic_indices=[0]), TypeError, "frequency_nodes must be"),
        (dict(frequency_nodes=NODES[::-1], linear_indices=[0], quadratic_indices=[1]), ValueError, "strictly increas"),
        (dict(frequency_nodes=NODES - 35.0, linear_indices=[0], quadratic_indices=[1]), ValueError, r">= 0 \(Hz\)"),
        (dict(frequency_nodes=NODES, linear_indices=[0, 7], quadratic_indices=[1]), ValueError, r"got 0 to 7"),
        (dict(frequency_nodes=NODES, linear_indices=[0.5], quadratic_indices=[1]), TypeError, "integer indices"),
        (dict(frequency_nodes_linear=NODES), ValueError, "frequency_nodes_quadratic is missing"),
        (dict(frequency_bin_edges=NODES[::-1]), ValueError, "frequency_bin_edges must be strictly increasing"),
        (dict(frequencies=np.array([30.0, np.nan])), ValueError, "frequencies must hold finite frequencies"),
    ],
)
def test_an_accelerated_likelihoods_bad_nodes_raise_instead_of_rejecting_every_point(settings, err, text):
    kw = dict(mass_1=30.0, mass_2=25.0, chi_1=0.2, chi_2=0.1, luminosity_distance=500.0, theta_jn=0.7, phase=0.3)
    with pytest.raises(err, match=text):
        qvb.binary_black_hole(np.arange(0.0, 1024.25, 0.25), **kw, minimum_frequency=20.0, **settings)


@pytest.mark.parametrize("duration", [4.0, 64.0], ids=["a grid compared in full", "a long grid"])
def test_arrays_checked_once_are_checked_again_when_changed_in_place(duration):
    # bilby hands every call the same arrays, checked on the first call only:
    # one changed in place must be read anew, and refused if it became wrong.
    kw = dict(mass_1=30.0, mass_2=25.0, chi_1=0.2, chi_2=0.1, luminosity_distance=500.0, theta_jn=0.7, phase=0.3)
    args = dict(minimum_frequency=20.0, maximum_frequency=200.0, method="spa")
    f = bilby.core.utils.create_frequency_series(FS, duration)
    first = qvb.binary_black_hole(f, **kw, **args)["plus"]
    f *= 0.5  # the step of a grid twice as long
    np.testing.assert_array_equal(qvb.binary_black_hole(f, **kw, **args)["plus"],
                                  qvb.binary_black_hole(f.copy(), **kw, **args)["plus"])
    f *= 2.0
    np.testing.assert_array_equal(qvb.binary_black_hole(f, **kw, **args)["plus"], first)
    f[-1] += 0.5 / duration
    with pytest.raises(ValueError, match="uniformly spaced"):
        qvb.binary_black_hole(f, **kw, **args)

    f = bilby.core.utils.create_frequency_series(FS, duration)
    at = f[(f > 25.0) & (f < 150.0)][::3].copy()
    qvb.binary_black_hole(f, **kw, **args, frequencies=at)
    at[7:] += 1.0 / duration  # still on the grid, increasing
    np.testing.assert_array_equal(qvb.binary_black_hole(f, **kw, **args, frequencies=at)["plus"],
                                  qvb.binary_black_hole(f, **kw, **args, frequencies=at.copy())["plus"])
    at[7] = at[6]
    with pytest.raises(ValueError, match="frequencies must be strictly increasing"):
        qvb.binary_black_hole(f, **kw, **args, frequencies=at)


def test_grids_used_side_by_side_are_each_checked_once(monkeypatch):
    # A full and an accelerated likelihood each have a generator with its own
    # grid: alternating, neither may evict the other's check.
    checks = []
    real = qvb._uniform_step
    monkeypatch.setattr(qvb, "_uniform_step", lambda name, x: checks.append(len(x)) or real(name, x))
    kw = dict(mass_1=30.0, mass_2=25.0, chi_1=0.2, chi_2=0.1, luminosity_distance=500.0, theta_jn=0.7, phase=0.3)
    grids = [bilby.core.utils.create_frequency_series(FS, T) for _ in range(2)]
    for _ in range(3):
        for f in grids:
            qvb.binary_black_hole(f, **kw, minimum_frequency=20.0, maximum_frequency=100.0, method="spa")
    assert checks == [len(grids[0])] * 2

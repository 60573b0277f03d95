"""bilby's accelerated likelihoods and bilby_pipe's waveform arguments, through bilby itself."""

import logging

import numpy as np
import pytest
from waveform_checks import GW150914_LIKE

bilby = pytest.importorskip("bilby")
qvb = pytest.importorskip("quorvelins.bilby")

FS = 2048.0
GW150914 = GW150914_LIKE
# A lighter binary, for a segment long enough to be banded.
LIGHT = dict(GW150914, chirp_mass=12.0, luminosity_distance=300.0)


def generator(duration, domain="frequency", **args):
    model = qvb.binary_black_hole if domain == "frequency" else qvb.binary_black_hole_time_domain
    return bilby.gw.WaveformGenerator(
        duration=duration,
        sampling_frequency=FS,
        **{f"{domain}_domain_source_model": model},
        parameter_conversion=bilby.gw.conversion.convert_to_lal_binary_black_hole_parameters,
        waveform_arguments=dict(minimum_frequency=20.0, reference_frequency=20.0, **args),
    )


def zero_noise(injection, duration, maximum_frequency=None, **args):
    bilby.core.utils.logger.setLevel("WARNING")
    ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
    start = injection["geocent_time"] - duration + 1
    ifos.set_strain_data_from_zero_noise(sampling_frequency=FS, duration=duration, start_time=start)
    wfg = generator(duration, **args)
    for ifo in ifos:
        ifo.minimum_frequency = 20.0
        if maximum_frequency:
            ifo.maximum_frequency = maximum_frequency
        ifo.inject_signal_from_waveform_generator(parameters=dict(injection), waveform_generator=wfg)
    return ifos


def near(injection, n=20, seed=1, scale=1.0):
    """Prior draws near the injection, where a sampler spends its time: lnL within some tens of its peak."""
    rng = np.random.default_rng(seed)
    for _ in range(n):
        yield dict(
            injection,
            chirp_mass=injection["chirp_mass"] * (1 + 3e-5 * scale * rng.normal()),
            mass_ratio=min(1.0, injection["mass_ratio"] * (1 + 0.005 * scale * rng.normal())),
            chi_1=injection["chi_1"] + 0.005 * scale * rng.normal(),
            phase=injection["phase"] + 0.02 * scale * rng.normal(),
            geocent_time=injection["geocent_time"] + 5e-5 * scale * rng.normal(),
        )


def assert_close_to_full(likelihood, full, injection, scale=1.0):
    peak = full.log_likelihood_ratio(dict(injection))
    draws = list(near(injection, scale=scale))
    lnl = [full.log_likelihood_ratio(p) for p in draws]
    differences = [likelihood.log_likelihood_ratio(p) - x for p, x in zip(draws, lnl)]
    assert peak > 100 and peak - 100 < min(lnl) < peak - 0.5
    assert np.max(np.abs(differences)) < 0.05


def test_relative_binning_evaluates_at_the_bin_edges_and_agrees_with_the_full_likelihood():
    ifos = zero_noise(GW150914, 4.0)
    wfg = generator(4.0)
    rb = bilby.gw.likelihood.RelativeBinningGravitationalWaveTransient(
        ifos, wfg, fiducial_parameters=dict(GW150914), epsilon=0.025
    )
    edges = wfg.waveform_arguments["frequency_bin_edges"]
    h = wfg.frequency_domain_strain(dict(GW150914))
    assert len(h["plus"]) == len(edges) < len(wfg.frequency_array) / 3
    assert_close_to_full(rb, bilby.gw.GravitationalWaveTransient(ifos, generator(4.0)), GW150914)


@pytest.mark.parametrize("method", ["fft", "spa"])
def test_multibanding_evaluates_at_its_frequencies_and_agrees_with_the_full_likelihood(method):
    ifos = zero_noise(LIGHT, 8.0, method=method)
    P = bilby.core.prior
    priors = bilby.gw.prior.CBCPriorDict(
        dict(
            chirp_mass=P.Uniform(11.8, 12.2),
            mass_ratio=P.Uniform(0.5, 1.0),
            geocent_time=P.Uniform(LIGHT["geocent_time"] - 0.1, LIGHT["geocent_time"] + 0.1),
        )
    )
    wfg = generator(8.0, method=method)
    mb = bilby.gw.likelihood.MBGravitationalWaveTransient(ifos, wfg, priors=priors, reference_chirp_mass=11.8)
    asked = wfg.waveform_arguments["frequencies"]
    assert len(wfg.frequency_domain_strain(dict(LIGHT))["plus"]) == len(asked) < len(wfg.frequency_array) / 2
    full = bilby.gw.GravitationalWaveTransient(ifos, generator(8.0, method=method))
    assert_close_to_full(mb, full, LIGHT, scale=0.3)  # a longer signal, a narrower peak


def test_reduced_order_quadrature_evaluates_at_its_nodes_and_agrees_with_the_full_likelihood():
    # A basis built here: the linear one every frequency of the band (h
    # oscillates with the merger time), the quadratic one the hat functions
    # of every second frequency (|h|^2 is smooth), so that the nodes of the
    # two differ. A band up to 256 Hz keeps the weights quick to build.
    duration = 4.0
    ifos = zero_noise(GW150914, duration, 256.0)
    f = ifos[0].frequency_array[ifos[0].frequency_mask]
    nodes = f[::2]
    if nodes[-1] != f[-1]:
        nodes = np.r_[nodes, f[-1]]
    hats = np.array([np.interp(f, nodes, e) for e in np.eye(len(nodes))]).T
    wfg = generator(duration)
    wfg.waveform_arguments.update(frequency_nodes_linear=f, frequency_nodes_quadratic=nodes)
    P = bilby.core.prior
    t0 = GW150914["geocent_time"]
    priors = bilby.core.prior.PriorDict(dict(GW150914, geocent_time=P.Uniform(t0 - 0.002, t0 + 0.002)))
    roq = bilby.gw.likelihood.ROQGravitationalWaveTransient(
        ifos, wfg, priors, linear_matrix=np.eye(len(f)), quadratic_matrix=hats
    )
    h = wfg.frequency_domain_strain(dict(GW150914))
    assert len(h["linear"]["plus"]) == len(f) and len(h["quadratic"]["cross"]) == len(nodes)
    # bilby sets the unique nodes and their indices beside the nodes of each kind; either gives the same.
    assert "frequency_nodes" in wfg.waveform_arguments
    args = {
        k: v
        for k, v in wfg.waveform_arguments.items()
        if k not in ("frequency_nodes", "linear_indices", "quadratic_indices")
    }
    point = wfg.parameter_conversion(dict(GW150914))[0]
    physical = {k: point[k] for k in ("mass_1", "mass_2", "chi_1", "chi_2", "luminosity_distance", "theta_jn", "phase")}
    by_kind = qvb.binary_black_hole(wfg.frequency_array, **physical, **args)
    for kind in ("linear", "quadratic"):
        np.testing.assert_array_equal(by_kind[kind]["cross"], h[kind]["cross"])
    assert_close_to_full(roq, bilby.gw.GravitationalWaveTransient(ifos, generator(duration)), GW150914)


def test_the_time_and_frequency_domain_models_give_the_same_likelihood_at_a_loud_signal():
    # GW150914-like at a network SNR of about 73: an abrupt start of the time
    # series would put some 20 in lnL between them.
    loud = dict(GW150914, luminosity_distance=800.0 * np.sqrt(2 * 832.0) / 73)
    ifos = zero_noise(loud, 4.0)
    fd = bilby.gw.GravitationalWaveTransient(ifos, generator(4.0))
    td = bilby.gw.GravitationalWaveTransient(ifos, generator(4.0, "time"))
    snr2 = 2 * fd.log_likelihood_ratio(dict(loud))
    assert 70**2 < snr2 < 76**2
    for p in [dict(loud)] + list(near(loud, 3)):
        assert abs(td.log_likelihood_ratio(p) - fd.log_likelihood_ratio(p)) < 1


# bilby_pipe's waveform arguments, as its Input.get_default_waveform_arguments
# builds them from an ini that leaves them at their defaults.
PIPE_DEFAULTS = dict(
    reference_frequency=20.0,
    waveform_approximant="QuorvelinS",
    minimum_frequency=20.0,
    maximum_frequency=1024.0,
    catch_waveform_errors=False,
    pn_spin_order=-1,
    pn_tidal_order=-1,
    pn_phase_order=-1,
    pn_amplitude_order=0,
    mode_array=None,
)


def test_bilby_pipes_default_waveform_arguments_are_taken_with_one_note(caplog):
    f = bilby.core.utils.create_frequency_series(FS, 4.0)
    kw = dict(mass_1=36.0, mass_2=29.0, chi_1=0.3, chi_2=-0.1, luminosity_distance=400.0, theta_jn=0.4, phase=1.3)
    plain = {k: PIPE_DEFAULTS[k] for k in ("reference_frequency", "minimum_frequency", "maximum_frequency")}
    qvb._noted.clear()
    with caplog.at_level(logging.INFO, logger="bilby"):
        h = qvb.binary_black_hole(f, **kw, **PIPE_DEFAULTS)
        qvb.binary_black_hole(f, **kw, **PIPE_DEFAULTS)
        injection = qvb.binary_black_hole(f, **kw, **PIPE_DEFAULTS, numerical_relativity_file=None)
    np.testing.assert_array_equal(h["plus"], qvb.binary_black_hole(f, **kw, **plain)["plus"])
    np.testing.assert_array_equal(injection["cross"], h["cross"])
    notes = [r for r in caplog.records if "no meaning" in r.getMessage()]
    assert len(notes) == 1 and "pn_spin_order" in notes[0].getMessage()
    for bad, text in [
        (dict(waveform_approximant="IMRPhenomPv2"), "names another waveform model"),
        (dict(numerical_relativity_file="nr.h5"), "numerical_relativity_file"),
    ]:
        with pytest.raises(ValueError, match=text):
            qvb.binary_black_hole(f, **kw, **dict(PIPE_DEFAULTS, **bad))

"""Strict keywords and value ranges at every entry of the quorvelins front."""

import EOBRun_module as eob
import numpy as np
import pytest
import quorvelins as qv
from quorvelins.options import DICT_KEYS, OPTIONS

OK = dict(mass1=40.0, mass2=25.0, f_lower=20.0)
TD = dict(OK, delta_t=1 / 2048)
FD = dict(OK, delta_f=0.5, f_max=512.0)


def td(**kw):
    return qv.generate_td(**dict(TD, **kw))


def fd(**kw):
    return qv.generate_fd(**dict(FD, **kw))


def hyp(**kw):
    encounter = dict(mass1=30.0, mass2=25.0, energy=1.01, angular_momentum=4.15, separation=100.0, delta_t=1 / 4096)
    return qv.generate_hyperbolic_td(**dict(encounter, **kw))


CASES = [
    # unknown keywords: the name and the closest valid one
    (lambda: td(inclnation=0.5), TypeError, r"'inclnation'.*did you mean 'inclination'"),
    (lambda: td(f_low=20.0), TypeError, r"'f_low'.*did you mean 'f_lower'"),
    (lambda: td(mass_1=30.0), TypeError, r"'mass_1'.*did you mean 'mass1'"),
    (lambda: td(chi1=0.2), TypeError, r"'chi1' \(use spin1z\)"),
    (lambda: td(r_hyp=100.0), TypeError, r"'r_hyp' \(a hyperbolic encounter is generate_hyperbolic_td's separation"),
    (lambda: td(use_flmm="HM"), TypeError, r"'use_flmm'.*did you mean 'use_flm'"),
    (lambda: fd(delta_t=1 / 4096), TypeError, r"'delta_t'"),
    (lambda: qv.duration(30.0, 20.0, f_lowr=20.0), TypeError, r"'f_lowr'.*did you mean 'f_lower'"),
    (lambda: qv.duration(30.0, 20.0, f_lower=20.0, lambda1=400.0), TypeError, r"'lambda1'"),
    (lambda: qv.waveform(1.0, 1.0, inclnation=0.5), TypeError, r"'inclnation'.*did you mean 'inclination'"),
    (lambda: qv.waveform(1.0, 1.0, arg_out=1), TypeError, r"'arg_out' \(use modes=True\)"),
    (lambda: qv.batch([TD], kind="td", thread=2), TypeError, r"'thread'.*did you mean 'threads'"),
    (lambda: qv.batch([TD, dict(TD, spin1=0.1)], kind="td"), TypeError, r"batch entry 1: .*'spin1'.*'spin1z'"),
    (lambda: qv.match(np.ones(8), np.ones(8), 1.0, f_uper=3.0), TypeError, r"'f_uper'.*did you mean 'f_upper'"),
    # values out of range: the argument, the value and the range
    (lambda: td(mass1=-1.0), ValueError, r"mass1 = -1.0 is out of range: allowed > 0 solar masses"),
    (lambda: td(mass2=float("nan")), ValueError, r"mass2 = nan is out of range"),
    (lambda: td(mass1="30"), TypeError, r"mass1 must be a real number"),
    (lambda: td(spin1z=float("nan")), ValueError, r"spin1z = nan is out of range: allowed \[-1, 1\]"),
    (lambda: td(spin2z=1.5), ValueError, r"spin2z = 1.5 is out of range: allowed \[-1, 1\]"),
    (lambda: td(lambda1=0.5), ValueError, r"lambda1 = 0.5 is out of range: allowed 0 \(black hole\) or >= 1"),
    (lambda: td(distance=0.0), ValueError, r"distance = 0.0 is out of range: allowed > 0 Mpc"),
    (lambda: td(f_lower=0.0), ValueError, r"f_lower = 0.0 is out of range: allowed > 0 Hz"),
    (lambda: td(f_lower=-5.0), ValueError, r"f_lower = -5.0 is out of range"),
    (lambda: td(f_lower=400.0), ValueError, r"f_lower = 400.0 Hz is out of range: .* merger"),
    (lambda: td(f_ref=10.0), ValueError, r"f_ref = 10.0 is out of range: allowed >= 20"),
    (lambda: td(f_ref=500.0), ValueError, r"f_ref = 500.0 Hz is out of range: .* merger"),
    (lambda: td(delta_t=0.0), ValueError, r"delta_t = 0.0 is out of range: allowed \(0, 0.025\) s"),
    (lambda: td(delta_t=0.05), ValueError, r"delta_t = 0.05 is out of range"),
    (lambda: fd(delta_f=-1.0), ValueError, r"delta_f = -1.0 is out of range: allowed > 0 Hz"),
    (lambda: fd(delta_f=8.0), ValueError, r"delta_f = 8.0 Hz is too coarse .* allowed delta_f <= "),
    (lambda: fd(f_max=10.0), ValueError, r"f_max = 10.0 is out of range: allowed > 20 Hz"),
    (lambda: fd(method="fast"), ValueError, r"method = 'fast' is not one of \['fft', 'spa', 'rom'\]"),
    (lambda: td(mode_array=[(2, 3)]), ValueError, r"mode_array entry \(2, 3\) is not a multipole"),
    (lambda: td(mode_array=[(9, 1)]), ValueError, r"mode_array entry \(9, 1\)"),
    (lambda: td(mode_array=[(2, 0)]), ValueError, r"mode_array entry \(2, 0\)"),
    (lambda: td(mode_array=[]), ValueError, r"mode_array must name at least one"),
    (lambda: td(mode_array=[1]), TypeError, r"mode_array must be a list of \(l, m\) pairs"),
    (lambda: td(mode_array="22"), TypeError, r"mode_array must be a list of \(l, m\) pairs"),
    (lambda: td(eccentricity=1.0), ValueError, r"eccentricity = 1.0 is out of range: allowed \[0, 1\)"),
    (lambda: td(eccentricity=-0.1), ValueError, r"eccentricity = -0.1 is out of range"),
    (lambda: td(eccentricity=0.1, mean_anomaly=0.0), ValueError, r"mean_anomaly = 0.0 is out of range: .*apastron"),
    (lambda: td(eccentricity=0.1, f_ref=30.0), ValueError, r"f_ref = 30.0 Hz is out of range for an eccentric"),
    (lambda: fd(eccentricity=0.1, method="spa"), ValueError, r"eccentricity = 0.1 needs method='fft'"),
    (lambda: td(eccentricity=0.1, ecc_freq="peri"), ValueError, r"ecc_freq = 'peri' is not one of"),
    (lambda: td(eccentricity=0.1, f_lower=200.0), ValueError, r"f_lower = 200.0 Hz is out of range for eccentricity"),
    (lambda: td(use_flm=3), TypeError, r"use_flm takes an option name"),
    (lambda: td(use_flm="HMX"), ValueError, r"use_flm = 'HMX' is not one of .*did you mean 'HM'"),
    (lambda: td(use_flm="SSNNLO"), ValueError, r"use_flm = 'SSNNLO' is not one of"),
    (lambda: td(ode_integrator="rk8"), ValueError, r"ode_integrator = 'rk8' is not one of .*did you mean 'rk8pd'"),
    (lambda: td(use_spins=1), TypeError, r"use_spins takes True or False"),
    (lambda: td(ode_reltol=0.0), ValueError, r"ode_reltol = 0.0 is out of range"),
    (lambda: qv.duration(-1.0, 1.0, f_lower=20.0), ValueError, r"mass1 = -1.0 is out of range"),
    (lambda: qv.duration(30.0, 20.0, spin1z=2.0, f_lower=20.0), ValueError, r"spin1z = 2.0 is out of range"),
    (lambda: qv.duration(30.0, 20.0, f_lower=2000.0), ValueError, r"f_lower = 2000.0 Hz is out of range: .*merges"),
    (lambda: qv.batch([TD], kind="frequency"), ValueError, r"kind = 'frequency' is not one of"),
    (lambda: qv.batch([TD], kind="td", threads=0), ValueError, r"threads = 0 is out of range"),
    (lambda: qv.batch([TD], kind="td", errors="ignore"), ValueError, r"errors = 'ignore' is not one of"),
    (lambda: qv.batch([TD], kind="td", progress="yes"), ValueError, r"progress = 'yes' is not one of"),
    # a bank checks its arguments before it connects to (or starts) a cluster
    (lambda: qv.bank([TD], kind="td", chunksize=4), TypeError, r"'chunksize'.*did you mean 'chunk_size'"),
    (lambda: qv.bank([TD], kind="td", chunk_size=0), ValueError, r"chunk_size = 0 is out of range"),
    (lambda: qv.bank([TD], kind="td", retries=-1), ValueError, r"retries = -1 is out of range"),
    (lambda: qv.bank([TD], kind="td", threads=None), ValueError, r"threads = None is out of range"),
    (lambda: qv.bank([TD], kind="td", errors="skip"), ValueError, r"errors = 'skip' is not one of"),
    (lambda: qv.bank([TD], kind="td", progress=2), ValueError, r"progress = 2 is not one of"),
    (lambda: qv.bank([TD], 42, kind="td"), TypeError, r"client must be a dask.distributed.Client"),
    (lambda: qv.waveform(1.0, 1.0, use_flm="HMX"), ValueError, r"use_flm = 'HMX' is not one of"),
    (lambda: qv.match(np.ones(8), np.ones(8), 0.0), ValueError, r"delta_f = 0.0 is out of range"),
    (lambda: qv.match(np.ones(8), np.ones(8), 1.0, psd=np.ones(4)), ValueError, r"psd must .* at least 8 entries"),
    (lambda: qv.match(np.ones(8), np.ones(8), 1.0, psd=np.zeros(8)), ValueError, r"psd must be > 0"),
    (lambda: qv.match(np.zeros(8), np.ones(8), 1.0), ValueError, r"no power in the band"),
    (lambda: qv.match(np.ones(8), np.ones(8), 1.0, f_lower=20.0), ValueError, r"f_lower = 20.0 Hz is out of range"),
    (lambda: qv.match(np.ones(8), [1, 1, np.inf, 1, 1, 1, 1, 1], 1.0), ValueError, r"h2 is not finite .*\(inf\+0j\)"),
    (lambda: qv.match(np.full(8, np.nan), np.ones(8), 1.0), ValueError, r"h1 is not finite in the band \(\(nan"),
    # grids of the front bounded before they are allocated: the argument and a value that fits
    (lambda: td(delta_t=1e-9), ValueError, r"delta_t = 1e-09 s is out of range .* limit of 33554432; allowed delta_t"),
    (lambda: fd(delta_f=1e-7), ValueError, r"delta_f = 1e-07 Hz with f_max = 512.0 Hz .* allowed delta_f >= 3.0517"),
    (lambda: fd(f_max=1e7), ValueError, r"an FFT of 67108864 samples, .* delta_f >= 0.596046 Hz, or f_max <= 8.3886"),
    (lambda: fd(f_max=2e7, method="spa"), ValueError, r"needs 4e\+07 frequencies, .* or f_max <= 1.67772e\+07 Hz"),
    (lambda: fd(delta_f=1e-7, f_max=None), ValueError, r"with the default f_max = \d+ Hz is out of range"),
    (lambda: fd(delta_f=None, frequencies=["20", "30"]), TypeError, r"frequencies must be an array of real numbers"),
    (lambda: fd(delta_f=None, frequencies=[20 + 1j, 30]), TypeError, r"real numbers \(Hz\), got an array of complex"),
    (
        lambda: fd(delta_f=None, f_max=None, frequencies=[20.0, 1e7]),
        ValueError,
        r"frequencies up to 1e\+07 Hz are out of range .* limit of 33554432; allowed frequencies up to about",
    ),
    # the model's limits in the front's names
    (lambda: td(f_lower=1e-3), ValueError, r"f_lower = 0.001 Hz is out of range for a total mass of 65 solar masses: "),
    (
        lambda: qv.generate_td(mass1=1.4, mass2=1.3, lambda1=1e6, lambda2=1e6, f_lower=30.0, delta_t=1 / 2048),
        ValueError,
        r"lambda1 = 1000000.0, lambda2 = 1000000.0 are out of range .* no light ring there; allowed smaller",
    ),
    (lambda: qv.duration(100.0, 0.01, f_lower=20.0), ValueError, r"mass ratio mass1/mass2 = 10000 is out of range for"),
    (
        lambda: qv.generate_hyperbolic_td(30.0, 25.0, energy=1.1, angular_momentum=2.0, separation=2.0, delta_t=1e-4),
        ValueError,
        r"separation = 2.0 is out of range with energy = 1.1 and angular_momentum = 2.0: .* inside its plunge",
    ),
    (
        lambda: qv.generate_hyperbolic_td(30.0, 25.0, energy=0.5, angular_momentum=2.0, separation=20.0, delta_t=1e-4),
        ValueError,
        r"energy = 0.5 is out of range: no state of the binary has that energy, allowed energy > 0.710023",
    ),
    (lambda: hyp(separation=2e4), ValueError, r"separation = 20000.0 is out of range: allowed \(0, 10000\]"),
    (lambda: hyp(max_duration=1e-9), ValueError, r"max_duration = 1e-09 is out of range: allowed >= 0.0027"),
    (lambda: hyp(energy=1e6), ValueError, r"energy = 1000000.0, .* stopped at r = 99.7\d* G M / c\^2 before it merged"),
    (lambda: td(eccentricity=1e-300), ValueError, r"eccentricity = 1e-300 is out of range: .* or >= 1e-10"),
]


@pytest.mark.parametrize("call, exc, message", CASES, ids=[c[2][:40] for c in CASES])
def test_every_bad_argument_is_named_with_its_allowed_range(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_missing_required_keywords_and_extra_positionals_are_python_type_errors():
    with pytest.raises(TypeError, match="f_lower"):
        qv.generate_td(30.0, 20.0, delta_t=1 / 2048)
    with pytest.raises(TypeError):
        qv.generate_td(30.0, 20.0, 0.1, f_lower=20.0, delta_t=1 / 2048)


def test_model_options_are_taken_by_name():
    a = td(use_flm="SSNLO", nqc="manual", nqc_coefs_flx="nrfit_spin202002", nqc_coefs_hlm="nrfit_spin202002")
    assert a.eob_params["use_flm"] == OPTIONS["use_flm"]["SSNLO"] and a.eob_params["nqc"] == 2
    b = td(postadiabatic_dynamics=False, use_spins=True)
    assert b.eob_params["postadiabatic_dynamics"] == 0
    # The option strings are the parameter files' own.
    assert OPTIONS["nqc_coefs_hlm"] == {
        "none": 0,
        "nrfit_nospin201602": 1,
        "nrfit_spin202002": 2,
        "fromfile": 3,
        "compute": 4,
    }


@pytest.mark.parametrize("key", sorted(DICT_KEYS))
def test_every_listed_dictionary_key_is_one_the_dictionary_reads(key):
    # A key EOBRunPy reads refuses text; one it ignored would not.
    d = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0}
    d[key] = "x"
    with pytest.raises(TypeError, match=key):
        eob.EOBRunPy(d)


def test_waveform_takes_mode_pairs_and_option_names(fast):
    w = qv.waveform(1.0, 1.0, modes=True, use_mode_lm=[(2, 2), (3, 3)], **fast)
    assert set(w.modes) == {"1", "4"}


# quorvelins.waveform as a front door: the dictionary's keys as keywords, the
# model's units; every row an input and the error or warning it must give.
QUICK = dict(
    use_flm="SSNLO", nqc="manual", nqc_coefs_flx="nrfit_spin202002", nqc_coefs_hlm="nrfit_spin202002",
    postadiabatic_dynamics=0,
)  # fmt: skip
NAN, INF = float("nan"), float("inf")
Error, Warn = qv.QuorvelinSError, eob.QuorvelinSWarning
WAVEFORM_FRONT_DOOR = [
    # unknown keywords are refused here (EOBRunPy only warns)
    (1.0, dict(chi_1=0.1), TypeError, r"unexpected keyword argument 'chi_1'; did you mean 'chi1'"),
    # sizes computed from input: the key, the size, the limit, a value that fits
    (1.0, dict(postadiabatic_dynamics_N=2**31 - 1), Error, r"postadiabatic_dynamics_N must be in 1\.\.32"),
    (1.0, dict(ringdown_extend_array=10**9), Error, r"ringdown_extend_array must be in 0\.\.1000000"),
    (1.0, dict(interp_uniform_grid=1, dt_interp=1e-5), Error, r"dt_interp = 1e-05: .* use dt_interp >= 0\.0004196"),
    (
        50.0,
        dict(domain="FD", df=1e-6, use_geometric_units=0, initial_frequency=20.0),
        Error,
        r"df = 1e-06: the frequency grid .* has 2\.028e\+09 samples, more than the limit of 33554432; use df >= ",
    ),
    # silent results that are now an error or a warning
    (1.0, dict(inclination=NAN), Error, r"inclination must be finite \(radians\), got nan"),
    (1.0, dict(polarization=INF), Error, r"polarization .* must be finite, got inf"),
    (1.0, dict(domain="FD", srate_interp=-1.0), Error, r"srate_interp must exceed 2 initial_frequency = 0\.008"),
    (1.0, dict(output_dynamics=-1), Error, r"output_dynamics must be 0 \(off\) or 1 \(on\), got -1"),
    (1.0, dict(initial_frequency=0.01), Warn, r"initial_frequency = 0\.01 is above .* the 14 M orbit"),
    (1.0, dict(ode_tmax=3000.0), Warn, r"before the orbital-frequency peak: it reached ode_tmax = 3000 M; .* raise "),
    (1.0, dict(ode_stop_radius=5.0), Warn, r"the stop radius 5 M of ode_stop_radius .* = 5; the waveform has no "),
    (
        1.0,
        dict(postadiabatic_dynamics=1, initial_frequency=0.002, ode_tmax=100.0),
        Warn,
        r"post-adiabatic inspiral of q = 1 from .* ends at t = 5\.5e\+04 M, after ode_tmax = 100 M",
    ),
    (
        1.0,
        dict(r_hyp=1000.0, H_hyp=1.01, j_hyp=4.15, interp_uniform_grid=1, dt_interp=1e-5),
        Error,
        r"dt_interp = 1e-05: the uniform grid over the run \(5\d\d\d M\) has .* use dt_interp >= 0\.0001",
    ),
    # integer conversions, checked and named
    (1.0, dict(use_mode_lm=[2**40]), ValueError, r'"use_mode_lm" must be an integer in .* \(element 0\)'),
    (1.0, dict(output_lm=[2**64]), ValueError, r'"output_lm" must be an integer in -2147483648\.\.2147483647'),
    (1.0, dict(size=2**70), ValueError, r'"size" must be an integer in -2147483648\.\.2147483647'),
    (1.0, dict(postadiabatic_dynamics_N=2**32 + 1), ValueError, r'"postadiabatic_dynamics_N" must be an integer'),
    (1.0, dict(ode_stop_radius=1e300), Error, r"ode_stop_radius must be a finite number within the integer range"),
    # inputs that made the solvers fail, refused up front with the key
    (1.0, dict(Lambda1=1e6, Lambda2=1e6), Error, r"LambdaAl2 = 1e\+06, LambdaBl2 = 1e\+06 .* no tidal light ring"),
    (1.0, dict(Lambda1=400.0, Lambda2=400.0, pGSF_tidal=NAN), Error, r"pGSF_tidal must be finite and in \[0, 10\]"),
    (1e-30, dict(use_geometric_units=0, initial_frequency=20.0), Error, r"with M = 1e-30 starts the orbit at r0 = "),
    (1.0, dict(initial_frequency=1e-300), Error, r"initial_frequency = 1e-300 starts the orbit at r0 = 4\.662e\+199"),
    (1.0, dict(ode_abstol=1.0), Error, r"ode_abstol must be finite and in \(0, 1e-06\], got 1"),
    (1.0, dict(ode_integrator=2), Error, r"ode_integrator must be one of 0\.\.1, got 2"),
    (1.0, dict(ode_abstol=1e-20, ode_reltol=1e-20), Error, r"ode_abstol = 1e-20 and ode_reltol = 1e-20 are both"),
]


@pytest.mark.parametrize("M, kw, outcome, message", WAVEFORM_FRONT_DOOR, ids=[r[3][:40] for r in WAVEFORM_FRONT_DOOR])
def test_waveform_gives_every_bad_input_its_error_or_warning(M, kw, outcome, message):
    if issubclass(outcome, Warning):
        with pytest.warns(outcome, match=message):
            assert len(qv.waveform(M, 1.0, **dict(QUICK, **kw)).t) > 100
    else:
        with pytest.raises(outcome, match=message):
            qv.waveform(M, 1.0, **dict(QUICK, **kw))

"""EOBRun_module: the dictionary interface, its return values and its errors."""

import json
import subprocess
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import EOBRun_module as eob
import numpy as np
import pytest
import quorvelins


def base(**kw):
    d = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0}
    d.update(kw)
    return d


def test_time_domain_returns_three_equal_arrays_and_writes_the_file(fast, in_tmp):
    out = eob.EOBRunPy(base(**fast))
    assert isinstance(out, tuple) and len(out) == 3
    t, hp, hc = out
    assert t.dtype == np.float64 and len(t) == len(hp) == len(hc) > 100
    assert np.all(np.diff(t) > 0)
    lines = (in_tmp / "data" / "waveform.txt").read_text().splitlines()
    assert lines[3] == "# t:0 real:1 imag:2 Ampli:3 Phase:4"
    assert len(lines) == 4 + len(t)


def test_output_hpc_zero_writes_nothing(fast, in_tmp):
    eob.EOBRunPy(base(output_hpc=0, **fast))
    assert not (in_tmp / "data").exists()


def test_the_nqc_coefficients_alone_get_their_directory(in_tmp):
    eob.EOBRunPy(base(output_hpc=0, output_nqc_coefs=1))
    assert (in_tmp / "data" / "nqc_coefs.txt").read_text().startswith("# q=")


def test_multipoles_and_dynamics_with_arg_out_1(fast):
    t, hp, hc, modes, dyn = eob.EOBRunPy(base(arg_out=1, use_mode_lm=[0, 1], output_hpc=0, **fast))
    assert set(modes) == {"0", "1"}
    amp, phase = modes["1"]
    assert len(amp) == len(phase) == len(t)
    assert set(dyn) == {"t", "r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E"}
    assert len(dyn["r"]) == len(dyn["t"])


@pytest.mark.parametrize(
    "kw",
    [
        # The front's kind of run: physical units, the native grid, (2,2).
        dict(M=65.0, q=36 / 29, chi1=0.3, chi2=-0.1, use_geometric_units=0, initial_frequency=18.3, use_mode_lm=[1]),
        dict(M=40.0, q=3.0, chi1=0.5, use_geometric_units=0, initial_frequency=20.0, use_mode_lm=[0, 1, 4, 8, 13]),
        dict(M=20.0, q=2.0, chi1=0.3, ecc=0.2, use_geometric_units=0, initial_frequency=20.0, use_mode_lm=[0, 1]),
        # Geometric units, a uniform grid, the waveform file asked for too.
        dict(q=1.5, interp_uniform_grid=1, output_hpc=1),
    ],
)
def test_the_fronts_run_hands_back_the_times_and_multipoles_of_the_full_run(kw, in_tmp):
    d = base(arg_out=1, output_hpc=0, **{k: v for k, v in kw.items() if k != "output_hpc"})
    (t, _, _, modes, _), reading = eob._run_reading(d)
    d["output_hpc"] = kw.get("output_hpc", 0)
    (t_only, modes_only), reading_only = eob._run_multipoles(d)
    np.testing.assert_array_equal(t_only, t)
    for x, y in zip(reading_only, reading):
        np.testing.assert_array_equal(x, y)
    assert list(modes_only) == list(modes)
    for k, (a, p) in modes.items():
        np.testing.assert_array_equal(modes_only[k][0], a)
        np.testing.assert_array_equal(modes_only[k][1], p)
    # The polarizations are not summed unless their file is asked for.
    assert (in_tmp / "data" / "waveform.txt").exists() == bool(d["output_hpc"])


def test_frequency_domain_returns_five_arrays_and_the_modes(fast):
    out = eob.EOBRunPy(
        base(
            M=50.0,
            use_geometric_units=0,
            initial_frequency=20.0,
            srate_interp=4096.0,
            df=0.5,
            domain=1,
            arg_out=1,
            output_hpc=0,
            **fast,
        )
    )
    assert len(out) == 6
    f = out[0]
    assert len(f) == 4057 and f[0] == 20.0
    assert all(len(a) == len(f) for a in out[1:5])
    assert isinstance(out[5], dict) and "1" in out[5]


def test_a_run_ending_with_its_post_adiabatic_grid_keeps_its_phase():
    # For q = 3 from r0 = 18.5 M the grid's samples lie more than a cycle of
    # the (2,2) mode apart. The frequency-domain waveform must be that of the
    # full run over the band the grid covers, up to the time shift.
    p = base(q=3.0, initial_frequency=0.004, srate_interp=0.5, df=1e-5, postadiabatic_dynamics=1,
             domain=1, use_mode_lm=[1], output_hpc=0)
    f, *stop = eob.EOBRunPy(dict(p, postadiabatic_dynamics_stop=1))
    _, *full = eob.EOBRunPy(dict(p, postadiabatic_dynamics_stop=0))
    assert all(np.all(np.isfinite(a)) for a in stop)
    band = (f > 0.0041) & (f < 0.0055)
    h, h_full = (stop[0] + 1j * stop[1])[band], (full[0] + 1j * full[1])[band]
    assert np.max(np.abs(np.abs(h) / np.abs(h_full) - 1)) < 1e-3
    dphi = np.unwrap(np.angle(h / h_full))
    line = np.polyval(np.polyfit(f[band], dphi, 1), f[band])
    assert np.max(np.abs(dphi - line)) < 1e-3


def test_lambdas_above_one_select_the_neutron_star_defaults():
    kw = dict(use_flm=1, postadiabatic_dynamics=0, initial_frequency=0.006, arg_out=1, output_hpc=0)
    bns = eob.EOBRunPy(base(Lambda1=400.0, Lambda2=400.0, **kw))
    # Tidal runs record their dynamics only on request; unrecorded series come back empty.
    assert len(bns[4]["r"]) == 0
    bns = eob.EOBRunPy(base(Lambda1=400.0, Lambda2=400.0, output_dynamics=1, **kw))
    # Tides on, NQC off: the run ends at its last integrated sample, before a ringdown.
    assert bns[4]["r"][-1] > 2.0 and len(bns[0]) == len(bns[4]["t"])
    bbh = eob.EOBRunPy(base(Lambda1=1.0, Lambda2=1.0, nqc=2, nqc_coefs_flx=2, nqc_coefs_hlm=2, **kw))
    assert len(bbh[0]) > len(bbh[4]["t"])  # ringdown samples appended


def test_j0_circ_prints_the_spin_combinations(capfd):
    j = eob.eob_j0_circ(20.0, 1.0, 0.0, 0.0)
    assert capfd.readouterr().out == "S = 0.000000, Sstar=0.000000\n"
    # Close to the test-mass circular value r / sqrt(r - 3) at large r.
    assert abs(j - 20.0 / np.sqrt(17.0)) / j < 0.02


@pytest.mark.parametrize("q", [1.0, 3.0, 10.0])
def test_j0_circ_without_spins_is_the_nonspinning_circular_j_to_rounding(q):
    # Without spins the spin-orbit coupling vanishes and the condition's
    # discriminant is exactly zero: j^2 = r^3 A' / (2 A - r A').
    p = eob.model.Parameters(base(q=q))
    for r in np.linspace(6.0, 60.0, 28):
        A, _, dA, *_ = eob.model.eob_metric(p, r)
        assert eob.eob_j0_circ(r, q, 0.0, 0.0) == pytest.approx(np.sqrt(r**3 * dA / (2 * A - r * dA)), rel=4e-15)


def test_helpers_return_their_tuples():
    A, B = eob.eob_metricAB_py(10.0, 1.0)
    assert 0 < A < 1 and B > 1
    assert len(eob.eob_ham_s_py(10.0, 1.0, 4.0, 0.0, 0.1, 0.1)) == 7
    assert len(eob.eob_metric_A5PNlog_py(10.0, 0.25)) == 3
    for nu in (0.1, 0.25):
        assert 3.0 < eob.pph_lso_orbital_py(nu) < 3.6


NAN, INF = float("nan"), float("inf")
DROP = object()  # the row removes this key
PHYSICAL = dict(use_geometric_units=0, M=50.0, initial_frequency=20.0)
BNS = dict(Lambda1=400.0, Lambda2=400.0)
NO_NQC = dict(nqc=0, nqc_coefs_flx=0, nqc_coefs_hlm=0)
Error = quorvelins.QuorvelinSError
Warn = eob.QuorvelinSWarning

# EOBRunPy as a front door: every row is a dictionary (added to a quick base)
# and the exception or the warning it must give, with the text that names the key.
FRONT_DOOR = [
    # types and required keys
    ({"chi2": DROP}, KeyError, 'missing required parameter "chi2"'),
    ({"chi2": None}, TypeError, 'parameter "chi2" must be a number, got NoneType'),
    ({"q": "x"}, TypeError, 'parameter "q" must be a number, got str'),
    ({"use_flm": "HM"}, TypeError, 'parameter "use_flm" must be an integer, got str'),
    ({"q": np.array([1.0, 2.0])}, TypeError, 'parameter "q" must be a number'),
    ({"use_mode_lm": [1.0]}, TypeError, r'parameter "use_mode_lm" must be an integer \(element 0\), got float'),
    ({"use_mode_lm": b"\x01"}, TypeError, 'parameter "use_mode_lm" must be a list of integers, got bytes'),
    ({"arg_out": 2}, ValueError, "arg_out has to be equal to 0 or 1"),
    ({"q": 0.5}, Error, "q must be finite and >= 1"),
    ({"chi1": 1.5}, Error, r"chi1 must be finite and in \[-1, 1\], got 1.5"),
    ({"use_flm": 7}, Error, "unknown option for use_flm"),
    # sizes computed from input: the key, the size, the limit, a value that fits
    ({"postadiabatic_dynamics_N": 2**31 - 1}, Error, "postadiabatic_dynamics_N must be in 1..32, got 2147483647"),
    ({"ringdown_extend_array": 10**9}, Error, "ringdown_extend_array must be in 0..1000000"),
    (
        {"size": 2**31 - 1},
        Error,
        r"size \(the first length and growth step of the run's series\) must be in 1..4000000",
    ),
    (
        {"interp_uniform_grid": 1, "srate_interp": 1e8, **PHYSICAL},
        Error,
        r"srate_interp = 1e\+08: the uniform grid over the run \(up to about .* M\) has .* samples, more than the "
        "limit of 33554432; use srate_interp <= ",
    ),
    ({"interp_uniform_grid": 1, "dt_interp": 1e-5}, Error, "dt_interp = 1e-05: the uniform grid .* use dt_interp >= "),
    (
        {"domain": 1, "df": 1e-6, **PHYSICAL},
        Error,
        r"df = 1e-06: the frequency grid from initial_frequency to srate_interp/2 has 2.028e\+09 samples, more than "
        "the limit of 33554432; use df >= 6.044e-05",
    ),
    ({"dt_merger_interp": 1e-9}, Error, "dt_merger_interp = 1e-09: the merger window of 20 M has"),
    # silent results that are now an error or a warning
    ({"use_mode_lm": [1, 3], "dt_merger_interp": 1e6}, Error, r"dt_merger_interp must be finite and in \(0, 5\] M"),
    (
        {"domain": 1, "q": 3.0, "postadiabatic_dynamics": 1, "postadiabatic_dynamics_stop": 1},
        Error,
        r"frequency domain: the spectrum is zero at every frequency of the grid, initial_frequency = 0\.004 to "
        r"srate_interp/2 = 2048 in steps of df = 1; the signal's \(2,2\) mode spans 0\.004\d* to 0\.0061\d*: the "
        r'run ended with its post-adiabatic inspiral at r = 14\.0009 M, before the merger \(postadiabatic_dynamics_stop '
        r'= "yes"\)',
    ),
    ({"domain": 1, "ode_tmax": 3000.0}, Error, "spectrum is zero .*: the run ended at ode_tmax = 3000 M, at r = "),
    ({"domain": 1, "ode_stop_radius": 8}, Error, r'spectrum is zero .* ode_stop_radius \("ode_stop_at_radius" in'),
    ({"inclination": NAN}, Error, r"inclination must be finite \(radians\), got nan"),
    ({"coalescence_angle": INF}, Error, "coalescence_angle must be finite"),
    ({"polarization": NAN}, Error, "polarization .* must be finite"),
    ({"interp_uniform_grid": 1, "srate_interp": 1e-9, **PHYSICAL}, Error, "srate_interp must exceed 2 initial_freq"),
    ({"domain": 1, "srate_interp": -1.0}, Error, "srate_interp must exceed 2 initial_frequency = 0.008"),
    ({"output_dynamics": -1}, Error, r"output_dynamics must be 0 \(off\) or 1 \(on\), got -1"),
    ({"output_hpc": 2**31 - 1}, Error, r"output_hpc must be 0 \(off\) or 1 \(on\)"),
    (
        {"initial_frequency": 0.01},
        Warn,
        "initial_frequency = 0.01 is above 0.00607656, the frequency of the 14 M orbit",
    ),
    # runs that end before the merger say why, with the keys
    (
        {"ode_tmax": 3000.0},
        Warn,
        r"before the orbital-frequency peak: it reached ode_tmax = 3000 M; the waveform has no merger\. The inspiral "
        r"of q = 1 from initial_frequency = 0\.004 \(r0 = 18\.5009 M\) lasts longer: raise ode_tmax, or initial_freq",
    ),
    (
        {"ode_stop_radius": 5.0},
        Warn,
        r'r fell below the stop radius 5 M of ode_stop_radius \("ode_stop_at_radius" in parameter files\) = 5',
    ),
    (
        {"postadiabatic_dynamics": 1, "initial_frequency": 0.002, "ode_tmax": 100.0},
        Warn,
        r"post-adiabatic inspiral of q = 1 from initial_frequency = 0\.002 \(r0 = 29\.3684 M\) ends at t = 5\.5e\+04 "
        r"M, after ode_tmax = 100 M: the run stops there, .* raise ode_tmax above 5\.5e\+04 M",
    ),
    (
        {"postadiabatic_dynamics": 1, "initial_frequency": 0.002, "q": 1e6},
        Warn,
        r"post-adiabatic inspiral of q = 1e\+06 .* after ode_tmax = 2e\+08 M",
    ),
    ({"ecc": 0.3, "ode_tmax": 1000.0}, Warn, "eccentric evolution ended at .* it reached ode_tmax = 1000 M"),
    (
        {"r_hyp": 1000.0, "H_hyp": 1.01, "j_hyp": 5.0, "ode_tmax": 2e4, **NO_NQC},
        Warn,
        "hyperbolic evolution ended at t = 20000 M, .* it reached ode_tmax = 20000 M; the waveform has no merger "
        r"\(a scattering encounter has none",
    ),
    (
        {"r_hyp": 1000.0, "H_hyp": 1.01, "j_hyp": 4.15, "interp_uniform_grid": 1, "dt_interp": 1e-5},
        Error,
        r"dt_interp = 1e-05: the uniform grid over the run \(5\d\d\d M\) has 5\.\d+e\+08 samples, more than the "
        r"limit of 33554432; use dt_interp >= 0\.0001",
    ),
    # integer conversions: checked, named, and no Python error left pending
    ({"ode_stop_radius": 1e300}, Error, "ode_stop_radius must be a finite number within the integer range"),
    ({"ode_stop_radius": NAN}, Error, "ode_stop_radius must be a finite number within the integer range, got nan"),
    ({"compute_LR_guess": -1e20}, Error, "compute_LR_guess must be a finite number within the integer range"),
    ({"use_mode_lm": [2**40]}, ValueError, r'parameter "use_mode_lm" must be an integer in .* \(element 0\), got 1099'),
    ({"use_mode_lm": [1, 2**32 + 1]}, ValueError, r'parameter "use_mode_lm" .* \(element 1\), got 4294967297'),
    ({"output_lm": [2**64]}, ValueError, 'parameter "output_lm" must be an integer in -2147483648..2147483647'),
    ({"postadiabatic_dynamics_N": 4294967297}, ValueError, 'parameter "postadiabatic_dynamics_N" must be an integer'),
    ({"size": 2**70}, ValueError, 'parameter "size" must be an integer in -2147483648..2147483647, got 1180591'),
    ({"Lambda1": 2**2000}, ValueError, 'parameter "Lambda1" must be a float'),
    # unknown keys are accepted, with the nearest valid name
    ({"chi_1": 0.1}, Warn, r'EOBRunPy ignores the unknown key "chi_1"; did you mean "chi1"\?'),
    ({"Q": 2.0}, Warn, r'EOBRunPy ignores the unknown key "Q"; did you mean "q"\?'),
    ({"inital_frequency": 0.005}, Warn, r'unknown key "inital_frequency"; did you mean "initial_frequency"\?'),
    ({"zzzzzzzzzz": 1}, Warn, 'EOBRunPy ignores the unknown key "zzzzzzzzzz"$'),
    ({7: 1}, Warn, "EOBRunPy ignores the key 7: keys are parameter names"),
    # inputs that made the solvers fail, refused up front with the key and the range
    ({"Lambda1": 1e6, "Lambda2": 1e6}, Error, r"LambdaAl2 = 1e\+06, LambdaBl2 = 1e\+06 .* no tidal light ring"),
    ({"pGSF_tidal": NAN, **BNS}, Error, r"pGSF_tidal must be finite and in \[0, 10\], got nan"),
    ({"C_Q1": NAN}, Error, "C_Q1 must be finite, got nan"),
    ({"use_geometric_units": 0, "M": 1e-30, "initial_frequency": 20.0}, Error, "with M = 1e-30 starts the orbit"),
    ({"initial_frequency": 1e-300}, Error, r"initial_frequency = 1e-300 starts the orbit at r0 = 4.662e\+199 M"),
    ({"srate": 1e-9, **PHYSICAL}, Error, "srate must exceed 2 initial_frequency = 40 Hz"),
    ({"ode_abstol": 1.0, "ode_reltol": 1.0}, Error, r"ode_abstol must be finite and in \(0, 1e-06\], got 1"),
    ({"ode_reltol": 3e-4}, Error, r"ode_reltol must be finite and in \(0, 1e-06\], got 0.0003"),
    (
        {"ode_abstol": 1e-300, "ode_reltol": 1e-300},
        Error,
        "ode_abstol = 1e-300 and ode_reltol = 1e-300 are both below 1e-16, the precision of a double",
    ),
    (
        {"postadiabatic_dynamics": 1, "postadiabatic_dynamics_rmin": -1.0},
        Error,
        "postadiabatic_dynamics_rmin must be finite and >= 9 M, got -1",
    ),
]


@pytest.mark.parametrize("extra, outcome, message", FRONT_DOOR)
def test_every_bad_input_gives_its_error_or_warning(extra, outcome, message, fast):
    d = base(output_hpc=0, **fast)
    d.update(extra)
    d = {k: v for k, v in d.items() if v is not DROP}
    if issubclass(outcome, Warning):
        with pytest.warns(outcome, match=message):
            out = eob.EOBRunPy(d)
        assert len(out[0]) > 100
    else:
        with pytest.raises(outcome, match=message):
            eob.EOBRunPy(d)
    # The interpreter goes on, with no Python error left pending.
    assert len(eob.EOBRunPy(base(output_hpc=0, **fast))) == 3


def test_warnings_can_be_errors_and_valid_keys_are_silent(fast):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(eob.EOBRunPy(base(output_hpc=0, **fast))[0]) > 100  # no warning at all
        with pytest.raises(eob.QuorvelinSWarning, match="chi_1"):
            eob.EOBRunPy(base(output_hpc=0, chi_1=0.0, **fast))
        with pytest.raises(eob.QuorvelinSWarning, match="14 M orbit"):
            eob.EOBRunPy(base(output_hpc=0, initial_frequency=0.01, **fast))
    assert issubclass(eob.QuorvelinSWarning, UserWarning)
    # quorvelins.model reads the dictionary the same way and says so under its own name.
    with pytest.warns(eob.QuorvelinSWarning, match='Parameters ignores the unknown key "chi_1"; did you mean "chi1"'):
        eob.model.Parameters(base(chi_1=0.0))
    with pytest.warns(eob.QuorvelinSWarning, match="14 M orbit"):
        eob.model.Parameters(base(initial_frequency=0.01))


def test_an_uncreatable_output_directory_is_named(fast, in_tmp):
    (in_tmp / "data").write_text("a file where the directory should be")
    with pytest.raises(Error, match=r'error while making directory: output_dir = "\./data" cannot be created'):
        eob.EOBRunPy(base(**fast))


# Ctrl-C during a long run, in a process of its own: the signal arrives from a
# timer thread while the main thread computes without the interpreter lock.
INTERRUPTED = r"""
import json, os, signal, threading, time, warnings
import EOBRun_module as eob
import numpy as np

warnings.simplefilter("ignore")
quick = dict(M=1.0, q=1.0, chi1=0.0, chi2=0.0, output_hpc=0, use_flm=1, nqc=2, nqc_coefs_flx=2, nqc_coefs_hlm=2,
             postadiabatic_dynamics=0)
long_run = dict(quick, q=1e6)  # an integration of several seconds
before = eob.EOBRunPy(quick)
out = {}

def interrupted(what):
    sent = []
    def fire():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.3, fire).start()
    start = time.perf_counter()
    try:
        eob.EOBRunPy(long_run)
        out[what] = ["finished", time.perf_counter() - start]
    except BaseException as e:
        out[what] = [type(e).__name__, time.perf_counter() - sent[0], str(e)]

interrupted("ctrl-c")
# A handler that would start a computation in the middle of the run is refused.
signal.signal(signal.SIGINT, lambda *a: eob.EOBRunPy(quick))
interrupted("handler computing")
signal.signal(signal.SIGINT, signal.default_int_handler)
after = eob.EOBRunPy(quick)
out["after"] = all(np.array_equal(a, b) for a, b in zip(before, after))
print(json.dumps(out))
"""


def test_ctrl_c_stops_a_long_run_within_a_second_and_the_interpreter_goes_on(tmp_path):
    r = subprocess.run([sys.executable, "-c", INTERRUPTED], capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    name, delay = out["ctrl-c"][:2]
    assert name == "KeyboardInterrupt" and delay < 1.0
    name, delay, message = out["handler computing"]
    assert name == "RuntimeError" and delay < 1.0
    assert "cannot compute inside a signal handler" in message
    assert out["after"]


def test_threads_give_bitwise_the_serial_results(fast):
    # The serial runs, on the main thread, carry the interrupt hook; the pool's do not.
    configs = [base(q=q, chi1=c, output_hpc=0, **fast) for q, c in [(1.0, 0.0), (2.0, 0.3), (1.5, -0.4), (3.0, 0.1)]]
    serial = [eob.EOBRunPy(d) for d in configs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(eob.EOBRunPy, configs * 2))
    for i, out in enumerate(parallel):
        for a, b in zip(serial[i % len(configs)], out):
            assert np.array_equal(a, b)


def test_keyword_front_and_batch(fast):
    w = quorvelins.waveform(
        1.0,
        2.0,
        0.1,
        0.0,
        use_flm="SSNLO",
        nqc="manual",
        nqc_coefs_flx="nrfit_spin202002",
        nqc_coefs_hlm="nrfit_spin202002",
        postadiabatic_dynamics=0,
    )
    assert w.domain == "TD" and len(w.t) == len(w.hp)
    ws = quorvelins.batch([dict(M=1.0, q=q, **fast) for q in (1.0, 2.0)], threads=2)
    assert [len(x.t) > 0 for x in ws] == [True, True]
    with pytest.raises(ValueError, match="use_flm"):
        quorvelins.waveform(1.0, 1.0, use_flm="HMX")


def test_the_module_loads_after_libraries_that_loaded_the_cpp_runtime_themselves():
    # The module's thread-local state takes the initial-exec model; the C++
    # runtime's own variables must not, or loading the module after another
    # extension brought the runtime in (matplotlib's) fails for want of
    # static TLS space.
    pytest.importorskip("matplotlib")
    code = (
        "import matplotlib.pyplot, quorvelins as qv; "
        "print(qv.generate_td(mass1=30, mass2=30, f_lower=20, delta_t=1/4096).hp.size > 0)"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "True"

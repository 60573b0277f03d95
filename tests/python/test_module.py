"""EOBRun_module: the dictionary interface, its return values and its errors."""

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


def test_multipoles_and_dynamics_with_arg_out_1(fast):
    t, hp, hc, modes, dyn = eob.EOBRunPy(base(arg_out=1, use_mode_lm=[0, 1], output_hpc=0, **fast))
    assert set(modes) == {"0", "1"}
    amp, phase = modes["1"]
    assert len(amp) == len(phase) == len(t)
    assert set(dyn) == {"t", "r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E"}
    assert len(dyn["r"]) == len(dyn["t"])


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


def test_helpers_return_their_tuples():
    A, B = eob.eob_metricAB_py(10.0, 1.0)
    assert 0 < A < 1 and B > 1
    assert len(eob.eob_ham_s_py(10.0, 1.0, 4.0, 0.0, 0.1, 0.1)) == 7
    assert len(eob.eob_metric_A5PNlog_py(10.0, 0.25)) == 3
    for nu in (0.1, 0.25):
        assert 3.0 < eob.pph_lso_orbital_py(nu) < 3.6


@pytest.mark.parametrize(
    "bad, exc",
    [
        ({"M": 1.0, "q": 1.0, "chi1": 0.0}, KeyError),
        (base(q="x"), TypeError),
        (base(use_flm="HM"), TypeError),
        (base(q=0.5), quorvelins.QuorvelinSError),
        (base(chi1=1.5), quorvelins.QuorvelinSError),
        (base(use_flm=7), quorvelins.QuorvelinSError),
        (base(arg_out=2), ValueError),
    ],
)
def test_bad_input_raises_and_the_interpreter_goes_on(bad, exc, fast):
    with pytest.raises(exc):
        eob.EOBRunPy(bad)
    assert isinstance(quorvelins.QuorvelinSError("x"), RuntimeError)
    assert len(eob.EOBRunPy(base(output_hpc=0, **fast))) == 3


def test_threads_give_bitwise_the_serial_results(fast):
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

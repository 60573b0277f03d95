"""quorvelins.model: the building blocks agree with the values the C++ suites check,
follow the Parameters object they are given, and reject bad input."""

import math

import EOBRun_module as eob
import numpy as np
import pytest
from quorvelins import model


def pars(**kw):
    d = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0}
    d.update(kw)
    return model.Parameters(d)


@pytest.fixture(scope="module")
def test_mass():
    # nu = 1e-12: the Schwarzschild limit to far below the tolerances used here.
    return pars(q=1e12)


def test_test_mass_limit_is_schwarzschild(test_mass):
    p = test_mass
    for r in (2.5, 4.0, 10.0, 100.0):
        u = 1.0 / r
        A, dA_du, d2A_du2 = model.eob_metric_A5PNlog(p, r, 0.0)
        assert A == pytest.approx(1 - 2 * u, abs=1e-15)
        assert dA_du == pytest.approx(-2.0, abs=1e-14)
        assert d2A_du2 == pytest.approx(0.0, abs=1e-13)
        A, B, dA, d2A, dB, d2B = model.eob_metric(p, r)
        assert B == pytest.approx(1 / (1 - 2 * u), rel=1e-10)
        assert dA == pytest.approx(2 * u * u, rel=1e-10)
        assert d2B == 0.0

    status, rLR = model.eob_dyn_adiabLR(p)
    assert status == 0 and rLR == pytest.approx(3.0, abs=1e-9)
    status, rLSO = model.eob_dyn_adiabLSO(p)
    assert status == 0 and rLSO == pytest.approx(6.0, abs=1e-9)

    # Circular Schwarzschild orbit at r0 = 20: j = r/sqrt(r - 3), Omega = r^(-3/2).
    y = model.eob_dyn_ic(p, 20.0)
    assert len(y) == 8 and y[0] == 20.0 and y[1] == 0.0
    assert y[5] == pytest.approx(20 / math.sqrt(17), rel=1e-12)
    assert y[7] == pytest.approx(20**-1.5, rel=1e-12)
    assert abs(y[3]) < 1e-12


def test_equal_mass_values_quoted_by_the_cpp_suites():
    p = pars()
    assert p.nu == 0.25 and p.X1 == p.X2 == 0.5
    # Derived calibration of the default (higher-multipole) model.
    assert p.cN3LO == 45.235903
    assert p.a6c == model.eob_a6c_fit_HM(p, 0.25)
    assert p.dict()["cN3LO"] == p.cN3LO

    cases = [
        (model.eob_c3_fit_HM(p, 0.25, 0.0, 0.0), 45.235903),
        (model.HealyBBHFitRemnant(p, 0.0, 0.0, 1.0), (0.951507, 0.68671)),
        (model.eob_nqc_point(p), (0.31973334, -0.00195014, 0.38321834, 0.01190548)),
    ]
    for got, want in cases:
        assert got == want
    assert model.JimenezFortezaRemnantSpin(p, 0.25, 0.5, 0.5, 0.0, 0.0) == pytest.approx(0.6864792261527318, abs=1e-15)
    alpha21, alpha1, omega1 = model.QNM_coefs(p, 0.0)
    assert len(omega1) == 35
    assert [omega1[k] for k in (1, 4, 8, 13)] == [0.373672, 0.599443, 0.809178, 1.012295]


@pytest.mark.parametrize(
    "fn, rho",
    [
        ("eob_wav_flm_v1", [0.9156117402929494, 0.919854724932726, 0.9376395565976495, 0.9133947603275261]),
        ("eob_wav_flm_HM", [0.9156127598425082, 0.919854724932726, 0.937639900245202, 0.9133775595660546]),
    ],
)
def test_amplitudes_reference_values(fn, rho):
    # x = 0.08 at nu = 2/9 (q = 2), the first modes (2,1), (2,2), (3,1), (3,2).
    p = pars(q=2.0)
    got_rho, got_f = getattr(model, fn)(p, 0.08, p.nu)
    assert len(got_rho) == len(got_f) == 35
    for k, want in enumerate(rho):
        assert got_rho[k] == pytest.approx(want, rel=2e-14)
    l_of_k = [2, 2, 3, 3]
    for k, l in enumerate(l_of_k):
        assert got_f[k] == pytest.approx(rho[k] ** l, rel=1e-13)


def test_without_spins_the_centrifugal_radius_is_r():
    p = pars(q=2.0)
    r = 7.0
    args = (r, p.nu, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0)
    for name in ("LO", "NLO", "NNLO", "NNLO_S4", "NOSPIN", "NOTIDES"):
        rc, drc, _ = getattr(model, "eob_dyn_s_get_rc_" + name)(p, *args)
        assert (rc, drc) == (r, 1.0), name
    assert model.eob_dyn_s_get_rc(p, *args)[:2] == (r, 1.0)
    # ... and the spinning metric is the nonspinning one.
    A, B, dA = model.eob_metric(p, r)[:3]
    As, Bs, dAs = model.eob_metric_s(p, r)[:3]
    assert As == pytest.approx(A, rel=1e-15)
    assert Bs == pytest.approx(B, rel=1e-15)
    assert dAs == pytest.approx(dA, rel=1e-14)


def test_cached_coefficients_follow_the_parameters_object():
    # The amplitude coefficients are cached per run; each call must see its own object's.
    p1, p4 = pars(q=1.0), pars(q=4.0)
    x = 0.1
    a = model.eob_wav_flm(p1, x, p1.nu)
    b = model.eob_wav_flm(p4, x, p4.nu)
    assert a != b
    assert model.eob_wav_flm(p1, x, p1.nu) == a
    assert model.eob_wav_flm(pars(q=4.0), x, p4.nu) == b
    # The amplitude slot is the object's too.
    assert model.eob_wav_flm(pars(use_flm=1), x, p1.nu) == model.eob_wav_flm_v1(p1, x, p1.nu) != a

    # The same through the dynamics record, which carries the object's binary.
    y = [15.0, 0.0, -1e-4, 4.5]
    d1 = model.eob_dyn_rhs_s(p1, 0.0, y)[0]
    d4 = model.eob_dyn_rhs_s(p4, 0.0, y)[0]
    assert d1 != d4 and model.eob_dyn_rhs_s(p1, 0.0, y)[0] == d1


def test_stored_state_drives_the_multipoles():
    p = pars(q=2.0, chi1=0.3, chi2=-0.1)
    y0 = model.eob_dyn_ic_s(p, 20.0)
    y = [y0[0], 0.3, y0[3], y0[2]]
    dy, stored = model.eob_dyn_rhs_s(p, 0.0, y, store=1)
    assert stored["r"] == y[0] and stored["Omg"] == dy[1]
    assert p.dyn.Omg == dy[1]
    hlm = model.eob_wav_hlm_circ(p)

    # The documented state, given as keywords to a fresh object, gives the same multipoles.
    state = {k: stored[k] for k in ("t", "r", "phi", "prstar", "Omg", "r_omega", "H", "Heff", "jhat", "ddotr")}
    fresh = pars(q=2.0, chi1=0.3, chi2=-0.1)
    assert model.eob_wav_hlm_circ(fresh, **state) == hlm
    assert fresh.dyn.r_omega == stored["r_omega"]

    # The NQC set of the object, given back as a dict, gives the same factor.
    args = (p.nu, 3.0, -0.05, 0.15, -0.001)
    assert model.eob_wav_hlmNQC(p, *args, p.nqc["flx"]) == model.eob_wav_hlmNQC(p, *args, "flx")
    # Reloading gives the same coefficients ("n" is the basis of the last evaluation).
    fresh_sets = model.eob_nqc_setcoefs(p)
    for which in ("flx", "hlm"):
        assert {k: v for k, v in p.nqc[which].items() if k != "n"} == {
            k: v for k, v in fresh_sets[which].items() if k != "n"
        }


def test_bad_input_raises_and_the_module_goes_on():
    with pytest.raises(KeyError, match="chi2"):
        model.Parameters({"M": 1.0, "q": 1.0, "chi1": 0.0})
    with pytest.raises(TypeError, match="use_flm"):
        pars(use_flm="HM")
    with pytest.raises(eob.QuorvelinSError, match="q must be"):
        pars(q=0.5)

    p = pars()
    with pytest.raises(TypeError):
        model.eob_metric(p, "ten")
    with pytest.raises(TypeError):
        model.eob_metric({"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0}, 10.0)
    with pytest.raises(TypeError):
        model.eob_dyn_rhs(p, 0.0, [10.0, 0.0, 0.0])  # the state has four entries
    with pytest.raises(TypeError, match="Omega"):
        model.eob_wav_hlm_circ(p, Omega=0.1)  # the record calls it Omg
    with pytest.raises(ValueError):
        model.eob_wav_hlmNQC(p, 0.25, 3.0, 0.0, 0.1, 0.0, "both")
    with pytest.raises(AttributeError):
        p.nu = 0.1  # derived parameters are read-only

    assert model.eob_metric(p, 10.0)[0] == model.eob_metric(pars(), 10.0)[0]


# ---------------------------------------------------------------------------
# Every mode, outside a run
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("fn", ["eob_wav_hlm_circ", "eob_wav_hlm"])
def test_exact_and_fast_tails_agree_in_modulus_for_all_35_modes(fn):
    # Only (2,2) is active by default: the others must be evaluated all the same.
    state = dict(t=0.0, r=9.0, phi=0.4, prstar=-3e-3, Omg=0.037, r_omega=9.05, H=0.9955, Heff=0.965, jhat=1.06)
    kw = dict(q=2.0, chi1=0.3, chi2=-0.1)
    exact, fast = pars(**kw), pars(use_speedytail=1, **kw)
    A_e, ph_e = getattr(model, fn)(exact, **state)
    A_f, ph_f = getattr(model, fn)(fast, **state)
    Hreal, Omega = exact.nu * state["H"], state["Omg"]
    T_e = model.eob_wav_hhatlmTail(exact, Omega, Hreal, 1.213061319425267)
    T_f = model.eob_wav_speedyTail(exact, Omega, Hreal, 1.213061319425267)
    for k in range(35):
        assert A_e[k] != 0.0, k
        assert A_f[k] == pytest.approx(A_e[k], rel=1e-12), k
        # The phases differ by the tail phases alone.
        assert ph_e[k] - ph_f[k] == pytest.approx(T_f[1][k] - T_e[1][k], abs=1e-12), k


# ---------------------------------------------------------------------------
# A run rebuilt stage by stage
# ---------------------------------------------------------------------------

BINARY = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0}
HM_MODES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 13]


def modes_of(h):
    return [k for k in h if k != "t"]


def rebuild(params, grid_shift=0.0):
    """The run of EOBRunPy(params), stage by stage; the integration is the program's.

    grid_shift moves the start of the merger grid (8 M before the peak) by that much."""
    p = model.Parameters(params)
    # The integrated inspiral, with the merger completion switched off.
    insp = eob.EOBRunPy(
        {
            **params,
            "arg_out": 1,
            "nqc": 2,
            "nqc_coefs_flx": p.nqc_coefs_flx,
            "nqc_coefs_hlm": 0,
            "compute_ringdown": 0,
        }
    )
    dyn, hlm = insp[4], {"t": insp[0], **insp[3]}
    s = {"pars": p, "dyn": dyn, "hlm": hlm}

    # Early inspiral and the replay of its multipoles, or the initial data.
    r0 = max(14.0, model.eob_dyn_r0_Kepler(p, p.initial_frequency))
    if p.postadiabatic_dynamics:
        s["pa"] = model.eob_dyn_Npostadiabatic(p, r0)
        t_last = p.dyn.t
        replay = [(t_last, [s["pa"][v][i] for v in ("r", "phi", "Prstar", "Pphi")]) for i in range(len(s["pa"]["t"]))]
    else:
        s["y0"] = model.eob_dyn_ic_s(p, r0) if p.use_spins else model.eob_dyn_ic(p, r0)
        y0 = s["y0"]
        replay = [(0.0, [y0[0], 0.0, y0[3], y0[2]])]
    rhs = model.eob_dyn_rhs_s if p.use_spins else model.eob_dyn_rhs
    s["replay"] = []
    for t, y in replay:
        rhs(p, t, y, store=1, noflx=1)
        s["replay"].append(model.eob_wav_hlm(p))

    # Remnant, as the run sets it before the inspiral.
    p.dyn.Mbhf = model.HealyBBHFitRemnant(p, p.chi1, p.chi2, p.q)[0]
    p.dyn.abhf = model.JimenezFortezaRemnantSpin(p, p.nu, p.X1, p.X2, p.chi1, p.chi2)

    # The step the integration ended with: after the frequency peak the run
    # steps by 0.1 M (by less only where its adaptive step was already smaller).
    hm_model = p.use_flm == 3
    p.dyn.dt = 0.1 if hm_model else min(p.dt, model.get_mrg_timestep(p, p.q, p.chi1, p.chi2))

    if p.ode_timestep == 1 or hm_model:
        # NQC determination on the resampled merger stretch, joined back.
        t_pk = model.orbital_frequency_peak(p, dyn)
        p.dyn.tOmg_pk = t_pk  # as the run keeps it: the merger's matching times count from it
        t_end = hlm["t"][-1]
        hm = model.Waveform_lm_extract(p, hlm, t_end - 20.0, t_end + 2 * p.dt)
        dm = model.Dynamics_extract(p, dyn, t_end - 20.0, t_end + 2 * p.dt)
        dt_mrg = 0.5 if hm_model else min(p.dt_merger_interp, p.dyn.dt)
        t0 = t_pk - 8.0 + grid_shift
        while t0 < hm["t"][0]:
            t0 += dt_mrg
        n = model.get_uniform_size(p, hm["t"][-1], t0, dt_mrg)
        s["dyn_mrg"] = model.Dynamics_interp(p, dm, n, t0, dt_mrg)
        s["hlm_mrg"] = model.Waveform_lm_interp(p, hm, n, t0, dt_mrg)
        s["nqc"] = model.eob_wav_hlmNQC_find_a1a2a3_mrg(p, s["dyn_mrg"], s["hlm_mrg"], dyn, hlm)
        s["nqc_dyn"] = s["dyn_mrg"]
        corrected = s["nqc"]["hlm_mrg"]
        joined = model.Waveform_lm_join(p, s["nqc"]["hlm"], corrected, corrected["t"][0])
        s["dyn_all"] = model.Dynamics_join(p, dyn, s["dyn_mrg"], s["dyn_mrg"]["t"][0])
        dt_ringdown = p.dt_merger_interp
    else:
        # ... or on the whole run.
        s["nqc"] = model.eob_wav_hlmNQC_find_a1a2a3(p, dyn, hlm)
        s["nqc_dyn"] = dyn
        joined, s["dyn_all"] = s["nqc"]["h"], dyn
        dt_ringdown = p.dt

    # Ringdown on the extended grid.
    ext = p.ringdown_extend_array
    t = list(joined["t"])
    for _ in range(ext):
        t.append(t[-1] + dt_ringdown)
    extended = {"t": np.array(t)}
    for k in modes_of(joined):
        extended[k] = tuple(np.concatenate([a, np.zeros(ext)]) for a in joined[k])
    s["before_ringdown"] = extended
    s["final"] = model.eob_wav_ringdown(p, s["dyn_all"], extended)

    # Polarizations, time and frequency domain.
    angles = (0.5 * math.pi - p.coalescence_angle, p.inclination)
    s["td"] = model.compute_hpc(p, s["final"], p.nu, 1.0, p.distance, 1.0, *angles)
    s["hflm"] = model.SPA(p, s["final"])
    fd = model.compute_hpc_FD(p, s["hflm"], p.nu, 1.0, p.distance, 1.0, *angles)
    s["fd"] = model.time_shift_FD(p, fd, s["final"]["t"][-1])
    return s


def cubic_at(t, y, x):
    """The cubic through the four samples around x (the last four at the end)."""
    i = min(max(int(np.searchsorted(t, x)) - 2, 0), len(t) - 4)
    return float(np.polyval(np.polyfit(t[i : i + 4] - x, y[i : i + 4], 3), 0.0))


def hold_time(p, dyn):
    """Where modes matched past the end of the dynamics are held: six steps
    before r crosses the stop radius (on the cubic through the last four
    samples), or None when the run ends otherwise."""
    t, r, rs = dyn["t"], dyn["r"], p.ode_stop_radius
    if not (r[-1] < rs <= r[-2]):
        return None
    c = np.polyfit(t[-4:] - t[-1], r[-4:] - rs, 3)
    roots = [x.real + t[-1] for x in np.roots(c) if abs(x.imag) < 1e-12 and t[-2] <= x.real + t[-1] <= t[-1]]
    return roots[0] - 6 * (t[-1] - t[-2])


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


REBUILDS = {
    "default": {},
    "initial data, ten modes": {"q": 1.5, "postadiabatic_dynamics": 0, "use_mode_lm": HM_MODES},
    "spinning, unequal": {"q": 3.0, "chi1": 0.4, "chi2": -0.2, "use_mode_lm": [0, 1, 4, 8]},
    "SSNLO, adaptive steps": {"q": 2.0, "chi1": 0.2, "use_flm": 1},
    "SSNLO, uniform steps": {"q": 2.0, "chi1": 0.2, "use_flm": 1, "ode_timestep": 0},
}


@pytest.fixture(scope="module", params=list(REBUILDS), ids=list(REBUILDS))
def rebuilt(request):
    params = {**BINARY, **REBUILDS[request.param]}
    return params, rebuild(params)


def test_a_run_rebuilt_stage_by_stage_is_the_run(rebuilt):
    params, s = rebuilt
    run = eob.EOBRunPy({**params, "arg_out": 1})
    dyn, hlm = s["dyn"], s["hlm"]

    # The early inspiral is the run's first samples.
    if "pa" in s:
        n = len(s["pa"]["t"])
        assert n > 10
        for key in ("t", "r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb"):
            assert same_bits(s["pa"][key], dyn[key][:n]), key
    else:
        y0 = s["y0"]
        first = [dyn[key][0] for key in ("t", "r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E")]
        assert first == [0.0, y0[0], 0.0, y0[2], y0[7], 0.0, y0[3], 0.0, y0[6]]
    for i, (A, ph) in enumerate(s["replay"]):
        for k in modes_of(hlm):
            assert (A[int(k)], ph[int(k)]) == (hlm[k][0][i], hlm[k][1][i]), (i, k)

    # The merger completion gives the run's multipoles and polarizations.
    assert sorted(modes_of(s["final"])) == sorted(run[3])
    assert same_bits(s["final"]["t"], run[0])
    for k in run[3]:
        assert same_bits(s["final"][k][0], run[3][k][0]), k
        assert same_bits(s["final"][k][1], run[3][k][1]), k
    for mine, theirs in zip(s["td"], run[:3]):
        assert same_bits(mine, theirs)
    assert same_bits(s["dyn_all"]["t"], run[4]["t"])

    fd = eob.EOBRunPy({**params, "domain": 1, "arg_out": 1})
    for mine, theirs in zip(s["fd"], fd[:5]):
        assert same_bits(mine, theirs)
    for k in fd[5]:
        assert same_bits(s["hflm"][k][0], fd[5][k][0]) and same_bits(s["hflm"][k][1], fd[5][k][1]), k


def test_the_nqc_determination_hits_its_targets_at_the_matching_time(rebuilt):
    params, s = rebuilt
    p, out, dm = s["pars"], s["nqc"], s["nqc_dyn"]
    t = dm["t"]
    determined = modes_of(out["hnqc"])
    assert "1" in determined

    # The coefficient set returned is the one applied: with the (2,2) basis it gives hnqc.
    set22 = out["nqc"]
    assert set22["activemode"] == [int(str(k) in determined) for k in range(35)]
    assert p.nqc["hlm"]["a1"] == set22["a1"]
    for i in (0, len(t) // 2, len(t) - 1):
        f = model.eob_wav_hlmNQC(p, p.nu, dm["r"][i], dm["Prstar"][i], dm["MOmega"][i], dm["ddor"][i], set22)
        assert f[0][1] == pytest.approx(out["hnqc"]["1"][0][i], rel=1e-13)
        assert f[1][1] == pytest.approx(out["hnqc"]["1"][1][i], abs=1e-13)
    assert p.nNegAmp == out["nNegAmp"]

    if p.use_flm != 3:
        return  # the (2,2)-only rules of the matching time are checked by the C++ suite
    dt = t[1] - t[0]
    A_t, dA_t, w_t, dw_t = model.eob_nqc_point_HM(p)
    Dt = model.eob_nqc_deltat_lm(p)
    # The backward walk to the peak of the stretch, then each mode's delay.
    Om = dm["MOmega_orb"]
    ipk = len(Om) - 1
    for j in range(len(Om) - 3, -1, -1):
        if Om[ipk] > Om[j]:
            break
        ipk = j
    t_nqc = t[ipk] - model.eob_nqc_timeshift(p, p.nu, p.chi1)  # the peak sample is the run's peak time
    t_hold = hold_time(p, s["dyn"])
    held = 0
    for k in determined:
        if int(k) not in (1, 2, 4, 5, 13):  # the modes whose four targets are NR fits
            continue
        l = [2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5][int(k)]
        sign = -1.0 if p.nNegAmp[int(k)] else 1.0
        want = (A_t[int(k)], dA_t[int(k)], w_t[int(k)], dw_t[int(k)])
        if k != "1" and t_hold is not None and t_nqc + Dt[int(k)] >= t_hold:
            # Held before the end of the dynamics, on the integrated samples.
            held += 1
            th, A, ph = s["hlm"]["t"], out["hlm"][k][0], out["hlm"][k][1]
            n = len(th)
            i0 = n - 1
            while i0 > 0 and abs((th[i0] - th[i0 - 1]) - (th[-1] - th[-2])) <= 1e-6 * (th[-1] - th[-2]):
                i0 -= 1
            th, h = th[i0:], th[-1] - th[-2]
            A = sign * A[i0:] / math.sqrt((l + 2) * (l + 1) * l * (l - 1))
            w = model.D0(p, ph[i0:], h)
            got = tuple(cubic_at(th, f, t_hold) for f in (A, model.D0(p, A, h), w, model.D0(p, w, h)))
        else:
            # At the matching time itself (within the stretch), the amplitude
            # with the sign of the mode's weak field.
            tm = [min(max(t_nqc + Dt[int(k)], t[0]), t[-1])]
            A = sign * out["hlm_mrg"][k][0] / math.sqrt((l + 2) * (l + 1) * l * (l - 1))
            w = model.D0(p, out["hlm_mrg"][k][1], dt)
            got = tuple(model.interp_spline_omp(p, t, f, tm)[0] for f in (A, model.D0(p, A, dt), w, model.D0(p, w, dt)))
        assert got == pytest.approx(want, rel=1e-8, abs=1e-12), k
    if params.get("use_mode_lm") == HM_MODES and params.get("q") == 1.5:
        assert held > 0  # its (4,1) is matched past the end of the dynamics


def test_the_merger_does_not_depend_on_where_its_samples_fall():
    # The merger grid started 1e-6 M later or earlier: every comparison of a
    # matching time with the samples moves by that much, and no mode may move
    # by more than 1e-7 rad at equal times (matched at a sample, a mode would
    # move by up to a step's worth of phase). A mode whose matching time lies
    # past the dynamics is matched at its last sample, which moves with the
    # grid: it moves by the frequency change there times 1e-6 M.
    params = {**BINARY, "q": 1.5, "chi1": 0.3, "chi2": -0.2, "use_mode_lm": HM_MODES}
    p = model.Parameters(params)
    s = rebuild(params)
    base, t = s["final"], s["final"]["t"]
    n_dyn = len(s["dyn_all"]["t"])
    for shift in (1e-6, -1e-6):
        moved = rebuild(params, grid_shift=shift)["final"]
        inside = (t > moved["t"][0]) & (t < moved["t"][-1])
        for k in modes_of(base):
            at_end = np.argmax(base[k][0] != s["before_ringdown"][k][0]) == n_dyn - 1
            phase = model.interp_spline_omp(p, moved["t"], moved[k][1], t[inside])
            assert np.abs(phase - base[k][1][inside]).max() <= (1e-6 if at_end else 1e-7), (k, shift)


def test_modes_matched_past_the_dynamics_move_smoothly_with_the_binary():
    # Along this stretch the dynamics gain a step inside the stop radius (at
    # q = 1.70853), and the last sample of the merger grid then lies 0.1 M
    # farther from their end: matched at that sample, (3,2), (3,3), (4,1) and
    # (4,3) jumped there by 1e2-1e3 times the median second difference. Each mode
    # at the (2,2) peak and 10 M after it, as complex values. The (5,5) is
    # matched inside the grid, 1.5 M before its end, which still feels where
    # that end falls (a documented limit).
    p = model.Parameters(BINARY)
    qs = np.linspace(1.7080, 1.7090, 41)
    modes = [k for k in HM_MODES if k != 13]
    v = np.zeros((len(qs), len(modes), 2), dtype=complex)
    for i, q in enumerate(qs):
        run = eob.EOBRunPy({**BINARY, "q": q, "chi1": 0.7, "chi2": 0.7, "use_mode_lm": HM_MODES, "arg_out": 1})
        t, hlm = run[0], run[3]
        A22 = hlm["1"][0]
        t_pk = model.find_max_spline(p, t, A22, int(np.argmax(A22)))[0]
        near = (t > t_pk - 30) & (t < t_pk + 30)
        for m, k in enumerate(modes):
            A = model.interp_spline_omp(p, t[near], hlm[str(k)][0][near], [t_pk, t_pk + 10])
            ph = model.interp_spline_omp(p, t[near], hlm[str(k)][1][near], [t_pk, t_pk + 10])
            v[i, m] = A * np.exp(-1j * ph)
    d2 = np.abs(v[2:] - 2 * v[1:-1] + v[:-2])
    ratio = d2.max(axis=0) / np.median(d2, axis=0)
    for m, k in enumerate(modes):
        assert ratio[m].max() <= 10, (k, ratio[m], qs[1 + d2[:, m].argmax(axis=0)])


def test_the_ringdown_continues_the_phase_and_rings_at_the_remnants_frequency(rebuilt):
    _, s = rebuilt
    p, before, after = s["pars"], s["before_ringdown"], s["final"]
    Mbh, abh = p.dyn.Mbhf, p.dyn.abhf
    _, alpha1, omega1 = model.QNM_coefs(p, abh)
    dt = after["t"][-1] - after["t"][-2]
    t_hold = hold_time(p, s["dyn"]) if p.use_flm == 3 else None
    for k in modes_of(after):
        a0, p0 = before[k]
        a1, p1 = after[k]
        j = int(np.argmax(a1 != a0))  # the first sample the template replaced
        assert 0 < j < len(a0) - 500
        # The matching sample keeps its phase. The higher-multipole ringdown
        # starts at its matching time, between samples: the first sample it
        # replaced differs by at most the frequency mismatch there over a step.
        # A mode held before the end of the dynamics is matched there on the
        # integrated samples, where its frequency is further from the template's.
        step = before["t"][j] - before["t"][j - 1]
        held = t_hold is not None and before["t"][j - 1] < t_hold <= before["t"][j]
        assert abs(p1[j] - p0[j]) <= ((0.6 if held else 0.3) * step if p.use_flm == 3 else 0.0) + 1e-10, k
        assert np.array_equal(p1[:j], p0[:j]) and np.array_equal(a1[:j], a0[:j])
        if int(k) in (1, 4, 8):  # late times: the fundamental quasi-normal mode of the remnant
            w = model.D0(p, p1[-100:], dt)
            decay = model.D0(p, np.log(np.abs(a1[-100:])), dt)
            assert w[50] == pytest.approx(omega1[int(k)] / Mbh, rel=1e-3), k
            assert -decay[50] == pytest.approx(alpha1[int(k)] / Mbh, rel=1e-2), k


# ---------------------------------------------------------------------------
# The stages against what the model says of them
# ---------------------------------------------------------------------------


def test_initial_radius_of_the_model_orbit():
    # The radius of the model's circular orbit at orbital frequency pi f0, near Kepler's.
    p = pars(q=2.0, chi1=0.3)
    f0 = 0.004
    r, r_kepler = model.eob_dyn_r0_eob(p, f0), model.eob_dyn_r0_Kepler(p, f0)
    assert model.eob_dyn_Omegaorb0(p, r, math.pi * f0) == pytest.approx(0.0, abs=1e-15)
    assert model.eob_dyn_bisecOmegaorb0(p, math.pi * f0, r_kepler) == r
    assert r == pytest.approx(r_kepler, rel=1e-2) and r != r_kepler


def test_post_adiabatic_inspiral():
    # Without spins and with one correction, pphi is still the circular angular momentum.
    p = pars(q=2.0, use_spins=0, postadiabatic_dynamics_N=1)
    pa = model.eob_dyn_Npostadiabatic(p, 20.0, 40)
    r = pa["r"]
    assert len(r) == 40 and r[0] == 20.0 and r[-1] == pytest.approx(16.1, abs=1e-12)
    assert pa["t"][0] == 0.0 and pa["phi"][0] == 0.0
    for i in (0, 17, 39):
        assert pa["Pphi"][i] == pytest.approx(model.eob_dyn_ic(p, r[i])[5], rel=1e-13)
    assert (p.dyn.r, p.dyn.t) == (r[-1], pa["t"][-1])

    # With the model's corrections: an inspiral whose phase advances at the orbital frequency.
    p = pars(q=2.0, chi1=0.3)
    pa = model.eob_dyn_Npostadiabatic(p, 20.0)
    assert len(pa["t"]) == 61 and pa["r"][-1] == pytest.approx(14.0, abs=1e-12)
    assert np.all(np.diff(pa["t"]) > 0) and np.all(pa["Prstar"] < 0) and not np.any(pa["E"])
    dphi_dt = model.D0_x_4(p, pa["phi"], pa["t"])
    assert dphi_dt[2:-2] == pytest.approx(pa["MOmega"][2:-2], rel=1e-6)
    assert model.eob_dyn_Npostadiabatic(p, 20.0)["t"][-1] == pa["t"][-1]  # fresh series every call


def test_polarizations_follow_the_spherical_harmonics():
    # Constant (2,1), (2,2), (3,3) multipoles with given phases.
    t = np.linspace(0.0, 10.0, 11)
    A, ph = 0.3, 0.2 * t
    hlm = {"t": t, "0": (np.full(11, 0.1), ph), "1": (np.full(11, A), ph), "4": (np.full(11, 0.05), ph)}
    p = pars(use_mode_lm=[0, 1, 4])
    Phi = 0.7
    tt, hp, hc = model.compute_hpc(p, hlm, p.nu, 2.0, 1.0, 3.0, Phi, 0.0)
    assert np.array_equal(tt, 2.0 * t)
    # Face-on only m = 2 radiates: h+ - i hx = A e^{-i phase} sqrt(5/4pi) e^{2 i Phi}.
    c = 3.0 * A * math.sqrt(5 / (4 * math.pi))
    assert hp == pytest.approx(c * np.cos(2 * Phi - ph), abs=1e-15)
    assert hc == pytest.approx(-c * np.sin(2 * Phi - ph), abs=1e-15)
    # Edge-on, (2,2) alone is linearly polarized.
    only22 = {"t": t, "1": hlm["1"]}
    _, hp, hc = model.compute_hpc(p, only22, p.nu, 1.0, 1.0, 1.0, Phi, 0.5 * math.pi)
    assert np.max(np.abs(hc)) < 1e-16 < np.max(np.abs(hp))
    # The modes summed are those of pars.use_mode_lm.
    assert model.compute_hpc(pars(), hlm, 0.25, 1.0, 1.0, 1.0, Phi, 1.0)[1] == pytest.approx(
        model.compute_hpc(p, only22, 0.25, 1.0, 1.0, 1.0, Phi, 1.0)[1], abs=0
    )


def test_stationary_phase_of_a_chirp():
    # F = f0 + k t + c t^2: the stationary-phase amplitude is 1/sqrt(dF/dt) at t(F)
    # and the phase 2 pi F t - phase - pi/4.
    f0, k, c = 0.002, 1e-5, 1e-8
    t = np.arange(0.0, 1000.5, 0.5)
    phase = 2 * math.pi * (f0 * t + k * t**2 / 2 + c * t**3 / 3)
    p = pars(initial_frequency=0.003, df=1e-4, srate_interp=0.04)
    hf = model.SPA(p, {"t": t, "1": (np.ones_like(t), phase)})
    f = hf["f"]
    assert len(f) == model.get_uniform_size(p, 0.02, 0.003, 1e-4) == 171
    tf = (-k + np.sqrt(k * k + 4 * c * (f - f0))) / (2 * c)
    A, Psi = hf["1"]
    assert A == pytest.approx(1 / np.sqrt(k + 2 * c * tf), rel=1e-7)
    want = 2 * math.pi * f * tf - 2 * math.pi * (f0 * tf + k * tf**2 / 2 + c * tf**3 / 3) - math.pi / 4
    assert Psi == pytest.approx(want, abs=1e-6)

    # Summed and shifted: h(f) picks up exp(-2 pi i f tc), and shifting back restores it.
    hpc = model.compute_hpc_FD(p, hf, p.nu, 1.0, 1.0, 1.0, 0.3, 0.0)
    assert np.array_equal(model.time_shift_FD(p, hpc, 0.0)[1], hpc[1])
    shifted = model.time_shift_FD(p, hpc, 123.0)
    z0, z1 = hpc[1] + 1j * hpc[2], shifted[1] + 1j * shifted[2]
    assert z1 == pytest.approx(z0 * np.exp(-2j * math.pi * f * 123.0), abs=1e-12)
    back = model.time_shift_FD(p, shifted, -123.0)
    assert back[3] == pytest.approx(hpc[3], abs=1e-12)


def test_toolkit_values():
    p = pars()
    x = np.array([0.0, 0.3, 0.7, 1.2, 1.4, 2.0, 2.9])
    quartic = lambda y: 1 - 2 * y + 0.5 * y**2 - y**3 + 0.25 * y**4  # noqa: E731
    d_quartic = lambda y: -2 + y - 3 * y**2 + y**3  # noqa: E731
    u = np.linspace(-1.0, 2.0, 9)
    assert model.D0(p, quartic(u), u[1] - u[0]) == pytest.approx(d_quartic(u), abs=1e-12)
    assert model.D0_x_4(p, quartic(x), x) == pytest.approx(d_quartic(x), abs=1e-11)
    cubic = 2 - x + 3 * x**2 - 0.5 * x**3
    integral = 2 * x - x**2 / 2 + x**3 - x**4 / 8
    assert model.cumint3(p, cubic, x) == pytest.approx(integral, abs=1e-13)

    # Vertices of parabolas, with the interpolant's value at them.
    for n in (3, 5, 7):
        xs = 0.2 * (np.arange(n) - n // 2) + 1.0
        xmax, fmax = model.find_max(p, 0.2, 1.0, 3.0 - (xs - 1.13) ** 2)
        assert xmax == pytest.approx(1.13, abs=1e-14)
        assert fmax == (None if n == 7 else pytest.approx(3.0, abs=1e-14))
    xs = np.linspace(4.0, 5.0, 5)
    assert model.find_max_grid(p, xs, 1.0 - (xs - 4.61) ** 2) == pytest.approx(4.61, abs=1e-14)
    xs = np.cumsum(np.r_[0.0, np.tile([0.01, 0.013, 0.008], 10)])  # uneven steps
    xmax, fmax = model.find_max_spline(p, xs, np.cos(xs - 0.137), 13)
    assert (xmax, fmax) == (pytest.approx(0.137, abs=1e-7), pytest.approx(1.0, abs=1e-9))

    ys = np.sin(x)
    assert model.interp_spline_omp(p, x, ys, x) == pytest.approx(ys, abs=1e-15)
    assert model.interp_spline_omp(p, x, 3 * x - 1, [0.05, 1.3, 2.85]) == pytest.approx([-0.85, 2.9, 7.55], abs=1e-14)
    assert list(model.interp_spline_checklim(p, x, ys, [0.0, 2.9])) == [0.0, 0.0]

    two_pi = 2 * math.pi
    assert list(model.unwrap(p, [0.1, 3.0, -3.0, -1.0])) == [0.1, 3.0, -3.0 + two_pi, -1.0 + two_pi]
    assert list(model.unwrap_HM(p, [0.0, 2.9, -3.1, 2.9])) == [0.0, 2.9, -3.1 + two_pi, 2.9 + two_pi]
    assert model.get_uniform_size(p, 2048.0, 20.0, 0.5) == 4057


def test_container_operations_on_dicts():
    p = pars(use_mode_lm=[1, 4])
    t = np.arange(0.0, 10.0, 1.0)
    h = {"t": t, 1: (t**2, -t), "4": (t, t)}
    cut = model.Waveform_lm_extract(p, h, 2.5, 6.0)
    assert list(cut["t"]) == [2.0, 3.0, 4.0, 5.0, 6.0] and list(cut["1"][0]) == [4.0, 9.0, 16.0, 25.0, 36.0]
    fine = model.Waveform_lm_interp(p, h, 5, 1.0, 0.5)
    assert list(fine["t"]) == [1.0, 1.5, 2.0, 2.5, 3.0] and fine["4"][0] == pytest.approx(fine["t"], abs=1e-14)
    # h starts first: from the start of the other on, it continues on the other's grid.
    window = model.Waveform_lm_interp(p, h, 4, 1.25, 0.5)
    joined = model.Waveform_lm_join(p, window, h, 1.25)
    assert list(joined["t"]) == [0.0, 1.25, 1.75, 2.25, 2.75] and list(joined["1"][0][1:]) == list(window["1"][0])
    assert sorted(modes_of(cut)) == ["1", "4"]


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda p: model.D0(p, [1.0, 2.0, 3.0, 4.0], 0.1), ValueError, "at least 5"),
        (lambda p: model.cumint3(p, [1.0, 2.0, 3.0, 4.0], [0.0, 1.0, 2.0]), ValueError, "where 4 are expected"),
        (lambda p: model.find_max(p, 0.1, 0.0, [1.0, 2.0, 1.0, 0.0]), ValueError, "3, 5 or 7"),
        (lambda p: model.find_max_grid(p, [0.0, 1.0, 2.0], [0.0, 1.0, 0.0]), ValueError, "where 5 are expected"),
        (lambda p: model.find_max_spline(p, [0.0, 1.0, 2.0], [0.0, 1.0, 0.0], 3), IndexError, "not a sample"),
        (lambda p: model.D0(p, "12345", 0.1), TypeError, "one-dimensional"),
        (lambda p: model.interp_spline_omp(p, [0.0, 1.0, 2.0], [0.0, 1.0, 4.0], [3.0]), eob.QuorvelinSError, "outside"),
        (lambda p: model.compute_hpc(p, {"1": ([1.0], [0.0])}, 0.25, 1, 1, 1, 0, 0), KeyError, "times"),
        (
            lambda p: model.compute_hpc(p, {"t": [0.0, 1.0], "35": ([1.0] * 2,) * 2}, 0.25, 1, 1, 1, 0, 0),
            KeyError,
            "0..34",
        ),
        (lambda p: model.compute_hpc(p, {"t": [0.0, 1.0], "1": ([1.0, 1.0],)}, 0.25, 1, 1, 1, 0, 0), TypeError, "pair"),
        (lambda p: model.compute_hpc(p, {"t": [0.0, 1.0], "1": ([1.0], [0.0])}, 0.25, 1, 1, 1, 0, 0), ValueError, "2"),
        (lambda p: model.SPA(p, {"t": [0.0, 1.0, 2.0], "1": ([1.0] * 3, [0.0] * 3)}), ValueError, "5 time samples"),
        (lambda p: model.orbital_frequency_peak(p, {"t": [0.0], "r": [1.0]}), KeyError, "lacks the series"),
        (lambda p: model.orbital_frequency_peak(p, {"t": [0.0], "Omega": [1.0]}), KeyError, "MOmega"),
        (lambda p: model.eob_dyn_Npostadiabatic(p, 14.0), eob.QuorvelinSError, "not above the inner end"),
        (lambda p: model.time_shift_FD(p, ([1.0], [1.0]), 1.0), TypeError, "preal"),
    ],
)
def test_bad_series_raise(call, error, match):
    with pytest.raises(error, match=match):
        call(pars())


def test_the_amplitude_signs_pass_from_the_nqc_determination_to_the_ringdown():
    # (3,2) starts with a negative amplitude: the determination marks it, and the
    # ringdown of the same Parameters object negates its template; a fresh object does not.
    params = {**BINARY, "q": 1.5, "use_mode_lm": [1, 3]}
    s = rebuild(params)
    p = s["pars"]
    assert (p.nNegAmp[1], p.nNegAmp[3]) == (0, 1)
    fresh = model.Parameters(params)
    with pytest.raises(eob.QuorvelinSError, match="Mbhf"):
        model.eob_wav_ringdown_HM(fresh, s["dyn_all"], s["before_ringdown"])  # the remnant is 0 until set
    fresh.dyn.Mbhf, fresh.dyn.abhf = p.dyn.Mbhf, p.dyn.abhf
    unsigned = model.eob_wav_ringdown_HM(fresh, s["dyn_all"], s["before_ringdown"])
    assert np.all(s["final"]["3"][0][-500:] < 0.0)
    assert np.array_equal(s["final"]["3"][0][-500:], -unsigned["3"][0][-500:])
    assert np.array_equal(s["final"]["1"][0], unsigned["1"][0])

"""quorvelins.model: the building blocks agree with the values the C++ suites check,
follow the Parameters object they are given, and reject bad input."""

import math

import EOBRun_module as eob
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

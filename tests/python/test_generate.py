"""The analyst's front: units, the field's conventions, the frequency domain and duration."""

import EOBRun_module as eob
import numpy as np
import pytest
import quorvelins as qv
from quorvelins.generate import MPC_M, MSUN_M, MSUN_S, polarizations

HM = [(2, 2), (2, 1), (3, 3), (4, 4)]
# A short signal: a heavy binary from 20 Hz.
BBH = dict(mass1=40.0, mass2=25.0, spin1z=0.3, spin2z=-0.2, f_lower=20.0)


def harmonic(l, m, iota, azimuth=0.0):
    y, _ = eob._spinsphericalharm(-2, l, m, 0.0, iota)
    return y * np.exp(1j * m * azimuth)


def f22(w):
    """(2,2) frequency (Hz) at the samples, from the phase of the complex multipole."""
    phase = np.unwrap(np.angle(w.modes[(2, 2)]))
    return -np.gradient(phase, w.t) / (2 * np.pi)


@pytest.fixture(scope="module")
def td_hm():
    return qv.generate_td(**BBH, inclination=0.7, coa_phase=0.4, distance=200.0, delta_t=1 / 4096, mode_array=HM)


def test_the_multipoles_sum_to_the_polarizations_as_the_model_sums_them(td_hm):
    w = td_hm
    s = sum(h * harmonic(l, m, 0.7, np.pi / 2 - 0.4) for (l, m), h in w.modes.items())
    assert set(w.modes) == {(l, s * m) for l, m in HM for s in (1, -1)}
    np.testing.assert_allclose(s, w.hp - 1j * w.hc, rtol=0, atol=1e-13 * np.abs(s).max())
    for (l, m), h in w.modes.items():
        if m > 0:
            np.testing.assert_array_equal(w.modes[(l, -m)], (-1) ** l * np.conj(h))
    # The same sum reproduces the model's own polarizations on its own grid,
    # for any inclination and coalescence angle: one sign convention.
    d = dict(w.eob_params, coalescence_angle=0.8, inclination=1.1)
    t, hp, hc, modes, _ = eob.EOBRunPy(d)
    m1, m2 = w.params["mass1"], w.params["mass2"]
    pref = m1 * m2 / (m1 + m2) * MSUN_M / (200.0 * MPC_M)
    php, phc, _ = polarizations({int(k): v for k, v in modes.items()}, 1.1, np.pi / 2 - 0.8, pref)
    np.testing.assert_allclose(php, hp, rtol=0, atol=1e-12 * np.abs(hp).max())
    np.testing.assert_allclose(phc, hc, rtol=0, atol=1e-12 * np.abs(hc).max())


@pytest.mark.parametrize(
    "masses, f_lower",
    [
        ((40.0, 25.0), 30.0),  # above the frequency of the model's 14 M start (about 19.5 Hz): cut
        ((40.0, 25.0), 50.0),
        ((12.0, 8.0), 25.0),  # below it: the model starts lower
    ],
)
def test_the_series_starts_at_f_lower_and_the_merger_is_at_t_0(masses, f_lower):
    dt = 1 / 4096
    w = qv.generate_td(*masses, f_lower=f_lower, delta_t=dt)
    assert w.domain == "TD" and len(w.t) == len(w.hp) == len(w.hc)
    k = w.t / dt
    np.testing.assert_array_equal(k, np.round(k))  # t = k delta_t: the merger lies on the grid
    assert abs(f22(w)[1] / f_lower - 1) < 0.01
    assert w.t[np.argmax(np.abs(w.modes[(2, 2)]))] == 0.0
    assert w.t[0] < 0 < w.t[-1] and w.merger_time > 0


def test_strain_scales_with_inverse_distance_and_with_total_mass():
    a = qv.generate_td(30.0, 20.0, f_lower=20.0, delta_t=1 / 4096, distance=100.0)
    b = qv.generate_td(30.0, 20.0, f_lower=20.0, delta_t=1 / 4096, distance=400.0)
    np.testing.assert_array_equal(a.t, b.t)
    np.testing.assert_allclose(b.hp, a.hp / 4, rtol=1e-13, atol=0)
    # Twice the mass, half the frequencies, twice the sample spacing: the same
    # samples in units of M, twice the strain.
    c = qv.generate_td(60.0, 40.0, f_lower=10.0, delta_t=2 / 4096, distance=100.0)
    np.testing.assert_array_equal(c.t, 2 * a.t)
    scale = np.abs(a.hp).max()
    np.testing.assert_allclose(c.hp, 2 * a.hp, rtol=0, atol=1e-6 * scale)
    np.testing.assert_allclose(c.hc, 2 * a.hc, rtol=0, atol=1e-6 * scale)


@pytest.mark.parametrize(
    "one, two",
    [
        (dict(mass1=40.0, mass2=25.0, spin1z=0.5, spin2z=-0.3), dict(mass1=25.0, mass2=40.0, spin1z=-0.3, spin2z=0.5)),
        (dict(mass1=30.0, mass2=30.0, spin1z=0.6, spin2z=0.1), dict(mass1=30.0, mass2=30.0, spin1z=0.1, spin2z=0.6)),
    ],
)
def test_relabelled_bodies_give_identical_polarizations(one, two):
    kw = dict(f_lower=20.0, delta_t=1 / 2048, inclination=0.5, coa_phase=1.0, mode_array=HM)
    a, b = qv.generate_td(**one, **kw), qv.generate_td(**two, **kw)
    for x, y in [(a.t, b.t), (a.hp, b.hp), (a.hc, b.hc)]:
        np.testing.assert_array_equal(x, y)
    assert a.params["mass1"] >= a.params["mass2"] and a.params == b.params


# The field's phase convention, checked against physics built here: the
# leading-order (Newtonian quadrupole) waveform and the known harmonics.
LIGHT = dict(mass1=12.0, mass2=7.0, spin1z=0.0, spin2z=0.0, f_lower=20.0, f_ref=25.0, distance=100.0)
DT = 1 / 8192


def t_at_frequency(w, f):
    """The sample at which the (2,2) frequency of w first reaches f."""
    return int(np.argmax(f22(w) >= f))


def newtonian(t, t_ref, f_ref, phi_ref, iota, m1, m2, distance):
    """The quadrupole waveform of two point masses, orbital phase phi_ref at t_ref (where f_gw = f_ref).

    h+ = A (1 + cos^2 iota) cos 2 phi, hx = 2 A cos iota sin 2 phi, A = 2 eta M v^2 / R
    (the observer's orbital phase phi, from phi_ref at the reference frequency).
    """
    M = (m1 + m2) * MSUN_S
    eta = m1 * m2 / (m1 + m2) ** 2
    mc = eta**0.6 * M
    # f_gw = (5 / 256 / tau)^(3/8) / (pi mc^(5/8)), tau the time to coalescence
    tau_ref = 5 / 256 * (np.pi * f_ref) ** (-8 / 3) * mc ** (-5 / 3)
    tau = tau_ref - (t - t_ref)
    phase = -((tau / (5 * mc)) ** 0.625) + (tau_ref / (5 * mc)) ** 0.625 + phi_ref
    f = (5 / 256 / tau) ** 0.375 / (np.pi * mc**0.625)
    A = 2 * eta * (m1 + m2) * MSUN_M * (np.pi * M * f) ** (2 / 3) / (distance * MPC_M)
    c = np.cos(iota)
    return A * (1 + c * c) * np.cos(2 * phase), 2 * A * c * np.sin(2 * phase)


@pytest.mark.parametrize("phi_ref, iota", [(0.0, 0.3), (0.4, 0.0), (1.1, 2.4), (-2.0, 1.2), (2.7, np.pi / 2)])
def test_the_quadrupole_polarizations_agree_in_sign_and_phase_with_the_newtonian_waveform(phi_ref, iota):
    w = qv.generate_td(**LIGHT, coa_phase=phi_ref, inclination=iota, delta_t=DT)
    i = t_at_frequency(w, 25.0)
    # The reference time between samples, from the (2,2) frequency.
    fi = f22(w)
    t_ref = w.t[i - 1] + (25.0 - fi[i - 1]) / (fi[i] - fi[i - 1]) * DT
    near = slice(i - int(4 / 25.0 / DT), i + int(4 / 25.0 / DT))  # four cycles on either side
    hp, hc = newtonian(w.t[near], t_ref, 25.0, phi_ref, iota, LIGHT["mass1"], LIGHT["mass2"], 100.0)
    for model, lo in [(w.hp[near], hp), (w.hc[near], hc)]:
        if np.abs(lo).max() < 1e-3 * np.abs(hp).max():  # edge-on: no cross polarization
            assert np.abs(model).max() < 1e-12 * np.abs(w.hp).max()
            continue
        cos = np.dot(model, lo) / np.sqrt(np.dot(model, model) * np.dot(lo, lo))
        assert cos > 0.9999  # -1 for a flipped sign, cos(2 dphi) for a wrong azimuth
        assert np.dot(model, lo) / np.dot(lo, lo) == pytest.approx(1.0, rel=0.08)


def Y(l, m, iota, phi):
    """-2Y_lm(iota, phi), written out."""
    c, s = np.cos(iota / 2), np.sin(iota / 2)
    d = {
        (2, 2): np.sqrt(5 / (64 * np.pi)) * (1 + np.cos(iota)) ** 2,
        (2, -2): np.sqrt(5 / (64 * np.pi)) * (1 - np.cos(iota)) ** 2,
        (2, 1): np.sqrt(5 / (16 * np.pi)) * np.sin(iota) * (1 + np.cos(iota)),
        (2, -1): np.sqrt(5 / (16 * np.pi)) * np.sin(iota) * (1 - np.cos(iota)),
        (3, 3): -np.sqrt(21 / (2 * np.pi)) * c**5 * s,
        (3, -3): np.sqrt(21 / (2 * np.pi)) * c * s**5,
    }[(l, m)]
    return d * np.exp(1j * m * phi)


def test_odd_m_modes_carry_the_orbital_phase_and_sum_with_the_harmonics_at_pi_2_minus_phi_ref():
    kw = dict(LIGHT, inclination=1.0, delta_t=DT, mode_array=[(2, 2), (2, 1), (3, 3)], use_flm="HM")
    a = qv.generate_td(**kw, coa_phase=0.6)
    b = qv.generate_td(**kw, coa_phase=0.6 + np.pi)
    # The modes are those of the binary with orbital phase zero at f_ref,
    # whatever the observer's phase. At leading order there (the post-Newtonian
    # modes, whose polarization basis is minus the spherical one of these sums)
    # h_22 = -K, h_21 = -(i/3) K delta v, h_33 = (3i/4) sqrt(15/14) K delta v:
    # a wrong turn of the odd-m modes (by pi or pi/2) shows in their phase.
    i = t_at_frequency(a, 25.0)
    M = LIGHT["mass1"] + LIGHT["mass2"]
    delta, v = (LIGHT["mass1"] - LIGHT["mass2"]) / M, (np.pi * M * MSUN_S * 25.0) ** (1 / 3)
    K = abs(a.modes[(2, 2)][i])
    leading = {(2, 2): -K, (2, 1): -1j / 3 * K * delta * v, (3, 3): 0.75j * np.sqrt(15 / 14) * K * delta * v}
    for lm, expected in leading.items():
        np.testing.assert_array_equal(a.modes[lm], b.modes[lm])
        h = a.modes[lm][i]
        assert abs(np.angle(h / expected)) < 0.1
        assert abs(h) == pytest.approx(abs(expected), rel=0.25)
    # h+ - i hx = sum h_lm -2Y_lm(iota, pi/2 - phi_ref): a turn of the
    # observer's phase by pi flips the odd-m part only.
    for w, phi in [(a, 0.6), (b, 0.6 + np.pi)]:
        s = sum(h * Y(l, m, 1.0, np.pi / 2 - phi) for (l, m), h in w.modes.items())
        np.testing.assert_allclose(w.hp - 1j * w.hc, s, rtol=0, atol=1e-12 * np.abs(s).max())
    odd = sum(h * Y(l, m, 1.0, np.pi / 2 - 0.6) for (l, m), h in a.modes.items() if m % 2)
    np.testing.assert_allclose((a.hp - 1j * a.hc) - (b.hp - 1j * b.hc), 2 * odd, rtol=0, atol=1e-12 * np.abs(odd).max())


def test_a_later_f_ref_turns_the_modes_by_a_constant_that_zeroes_the_orbital_phase_there():
    kw = dict(BBH, inclination=0.5, coa_phase=0.3, mode_array=[(2, 2), (2, 1)], use_flm="HM", delta_t=1 / 4096)
    a, c = qv.generate_td(**kw), qv.generate_td(**kw, f_ref=40.0)
    i = t_at_frequency(c, 40.0)
    assert abs(np.angle(-c.modes[(2, 2)][i])) < 2 * np.pi * 40.0 * 2 / 4096
    turns = {}
    for lm in [(2, 2), (2, 1)]:
        turn = c.modes[lm] / a.modes[lm]
        np.testing.assert_allclose(turn, turn[0], atol=1e-9)
        turns[lm] = turn[0]
    assert abs(turns[(2, 1)] ** 2 - turns[(2, 2)]) < 1e-9  # m times one orbital turn


# f_ref at or just above f_lower lies on a run's first samples, where its
# spline's frequency is off: the runs started lower agree there to 1e-4 rad.
@pytest.mark.parametrize(
    "binary, f_lower, f_ref",
    [
        (dict(mass1=20.0, mass2=10.0, spin1z=0.3, spin2z=-0.2), 20.0, 20.0),
        (dict(mass1=40.0, mass2=10.0, spin1z=-0.5, spin2z=0.3), 10.0, 10.1),
        (dict(mass1=5.0, mass2=5.0, spin1z=-0.9, spin2z=-0.9), 30.0, 30.0),
    ],
    ids=["BBH at f_lower", "unequal just above f_lower", "antialigned at f_lower"],
)
def test_the_phase_at_f_ref_does_not_depend_on_where_the_series_starts(binary, f_lower, f_ref):
    kw = dict(binary, distance=100.0, inclination=0.3, coa_phase=0.4, f_ref=f_ref)
    for method in ("td", "spa", "fft"):
        if method == "td":
            a, b = (qv.generate_td(**kw, f_lower=f, delta_t=1 / 4096) for f in (f_lower, 0.7 * f_lower))
            late = b.t >= a.t[0]  # the same grid, merger at t = 0
            ha, hb = a.hp - 1j * a.hc, (b.hp - 1j * b.hc)[late]
            inspiral = a.t < 0
            ha, hb = ha[inspiral], hb[inspiral]
        else:
            fd = dict(kw, delta_f=1 / 64, f_max=1024.0, method=method, modes=False)
            a, b = (qv.generate_fd(**fd, f_lower=f) for f in (f_lower, 0.7 * f_lower))
            band = (a.f >= 2 * f_lower) & (a.f <= 8 * f_lower)
            ha, hb = a.hp[band], b.hp[band]
        assert abs(np.median(np.angle(ha * np.conj(hb)))) < 1e-3, method


def overlap(a, b, f, lo, hi):
    s = (f >= lo) & (f <= hi)
    a, b = a[s], b[s]
    return np.vdot(b, a).real / np.sqrt(np.vdot(a, a).real * np.vdot(b, b).real)


def wrapped(w, n):
    """A time-domain waveform in an array of n samples, negative times wrapped to the end."""
    x = np.zeros(n)
    x[np.rint(w.t / w.delta_t).astype(int) % n] = w.hp
    return x


@pytest.fixture(scope="module")
def fd_pair():
    kw = dict(BBH, inclination=0.6, coa_phase=0.7, mode_array=[(2, 2), (3, 3)], delta_f=0.25, f_max=1024.0)
    return kw, qv.generate_fd(**kw), qv.generate_fd(**kw, method="spa")


def test_frequency_domain_grid_and_band(fd_pair):
    kw, fft, spa = fd_pair
    for w in (fft, spa):
        assert w.domain == "FD" and w.f[0] == 0.0 and w.f[-1] == 1024.0
        np.testing.assert_allclose(np.diff(w.f), 0.25)
        assert np.iscomplexobj(w.hp) and len(w.hp) == len(w.hc) == len(w.f)
        assert not np.any(w.hp[w.f < 20.0]) and np.abs(w.hp[w.f >= 20.0]).min() > 0


def test_the_fft_of_generate_td_is_generate_fd_without_conjugation_or_time_shift(fd_pair):
    kw, fft, _ = fd_pair
    n, dt = 8192, 1 / 2048  # 1/(delta_f delta_t) samples
    td_kw = {k: v for k, v in kw.items() if k not in ("delta_f", "f_max")}
    # Started well below the band and faded in there, so that its start leaves the band alone.
    td = qv.generate_td(**dict(td_kw, f_lower=12.0, f_ref=20.0), delta_t=dt)
    fade = np.clip((td.t - td.t[0]) / 0.5, 0, 1)
    td.hp = td.hp * np.sin(0.5 * np.pi * fade) ** 2
    h = np.fft.rfft(wrapped(td, n)) * dt
    f = fft.f
    assert overlap(h, fft.hp, f, 25.0, 1024.0) > 0.999
    assert abs(overlap(np.conj(h), fft.hp, f, 25.0, 1024.0)) < 0.1
    # Inverse: generate_fd back in time is generate_td (the band below f_lower
    # removed leaves a ripple of a few percent), with the merger at t = 0.
    td20 = qv.generate_td(**td_kw, delta_t=dt)
    x, y = np.fft.irfft(fft.hp / dt, n), np.fft.irfft(fft.hc / dt, n)
    k = np.rint(td20.t / dt).astype(int) % n
    late = td20.t > td20.t[0] + 0.2
    err = np.abs((x - 1j * y)[k] - (td20.hp - 1j * td20.hc))[late]
    assert err.max() < 0.05 * np.abs(td20.hp - 1j * td20.hc).max()
    near = np.r_[-20:21]
    peak_td = td20.t[np.argmax(np.hypot(td20.hp, td20.hc))] / dt
    assert abs(near[np.argmax(np.hypot(x, y)[near])] - peak_td) <= 1


# The stationary-phase multipoles follow the transforms in the inspiral only.
@pytest.mark.parametrize("method, f_top, least", [("fft", 1024.0, 0.999), ("spa", 100.0, 0.9999)])
def test_the_frequency_domain_multipoles_are_generate_tds_transformed_and_sum_to_the_polarizations(
    fd_pair, method, f_top, least
):
    kw, fft, spa = fd_pair
    w = fft if method == "fft" else spa
    assert list(w.modes) == [(2, 2), (2, -2), (3, 3), (3, -3)]
    s = sum(h * Y(l, m, 0.6, np.pi / 2 - 0.7) for (l, m), h in w.modes.items())
    np.testing.assert_allclose(s, w.hp - 1j * w.hc, rtol=0, atol=1e-12 * np.abs(s).max())
    for h in w.modes.values():
        assert len(h) == len(w.f) and not np.any(h[w.f < 20.0])
    # h_lm ~ exp(-i m phi) with m > 0 lives at negative frequencies here.
    for l in (2, 3):
        assert np.abs(w.modes[(l, l)]).max() < 0.01 * np.abs(w.modes[(l, -l)]).max()
    n, dt = 8192, 1 / 2048
    td_kw = {k: v for k, v in kw.items() if k not in ("delta_f", "f_max")}
    td = qv.generate_td(**dict(td_kw, f_lower=12.0, f_ref=20.0), delta_t=dt)
    fade = np.sin(0.5 * np.pi * np.clip((td.t - td.t[0]) / 0.5, 0, 1)) ** 2
    for lm in ((2, -2), (3, -3)):
        x = np.zeros(n, complex)
        x[np.rint(td.t / dt).astype(int) % n] = td.modes[lm] * fade
        h = np.fft.fft(x)[: len(w.f)] * dt
        # Above the (l, m) frequencies of the tapered cycles below f_lower.
        assert overlap(h, w.modes[lm], w.f, 12.5 * abs(lm[1]), f_top) > least
    bare = qv.generate_fd(**kw, method=method, modes=False)
    assert bare.modes == {}
    np.testing.assert_array_equal(bare.hp, w.hp)
    np.testing.assert_array_equal(bare.hc, w.hc)


def test_stationary_phase_and_fft_agree_in_the_inspiral(fd_pair):
    _, fft, spa = fd_pair
    for a, b in [(spa.hp, fft.hp), (spa.hc, fft.hc)]:
        assert overlap(a, b, fft.f, 25.0, 60.0) > 0.999  # same sign, phase and time origin
    assert qv.match(spa, fft, 0.25, f_lower=25.0, f_upper=60.0) > 0.999


def model_spa(kw, w):
    """The model's own stationary-phase output (a run with domain = 1, the dictionary of w's run) in the
    front's convention: conjugated, with the time origin moved from the run's last sample to the merger."""
    d = dict(w.eob_params)
    td = qv.generate.Run(eob.EOBRunPy(d))
    # The whole turn of each h_lm: the orbital phase at f_ref, and the observer at azimuth pi/2 - coa_phase.
    turn = td.orbital_phase_at(kw["f_lower"]) + 0.5 * np.pi - kw.get("coa_phase", 0.0)
    f0 = d["initial_frequency"]
    df, fmax = kw["delta_f"], kw["f_max"]
    ds = dict(d, domain=1, df=df, srate_interp=2 * fmax + df, coalescence_angle=0.5 * np.pi + turn, arg_out=0)
    fs, pr, pi_, cr, ci = eob.EOBRunPy(ds)
    shift = np.exp(2j * np.pi * fs * (td.t_peak - td.t[-1]))
    return fs, (pr - 1j * pi_) * shift, (cr - 1j * ci) * shift, f0


def test_stationary_phase_from_one_run_is_the_models_own(fd_pair):
    kw, _, spa = fd_pair
    fs, hp, hc, f0 = model_spa(kw, spa)
    # The model's grid starts at its own initial frequency, off the front's by
    # a fraction of delta_f: amplitude and phase compared where both are smooth,
    # above the (3,3)'s first frequency (1.5 times the run's start): below it
    # both continue the multipole along a line, the model's through its grid's
    # first values, the front's through the multipole's first samples.
    band = (fs >= 32.0) & (fs <= 1000.0)
    mine_band = (spa.f >= 24.0) & (spa.f <= 1001.0)
    for ours, model in [(spa.hp, hp), (spa.hc, hc)]:
        f = spa.f[mine_band]
        amp = np.interp(fs[band], f, np.abs(ours[mine_band]))
        phase = np.interp(fs[band], f, np.unwrap(np.angle(ours[mine_band])))
        ref_phase = np.unwrap(np.angle(model[band]))
        np.testing.assert_allclose(amp, np.abs(model[band]), rtol=5e-3)  # linear interpolation of the modes beat
        dphi = np.mod(phase - ref_phase + np.pi, 2 * np.pi) - np.pi
        assert np.abs(dphi).max() < 5e-3
        assert np.abs(dphi[fs[band] > 200.0]).max() < 1e-5  # where the grids' offset no longer shows


def test_stationary_phase_gives_the_inspiral_where_the_rate_first_falls_or_refuses():
    # The frequency rate of this heavy binary falls over the first samples:
    # the model's own step took the power-law continuation for the whole
    # waveform (match 0.29 with the FFT method).
    kw = dict(mass1=63.0, mass2=57.0, spin1z=-0.8, spin2z=-0.8, f_lower=15.0, delta_f=0.125, f_max=512.0)
    fft = qv.generate_fd(**kw)
    try:
        spa = qv.generate_fd(**kw, method="spa")
    except ValueError as e:
        assert 'method="fft"' in str(e)
    else:
        assert qv.match(spa, fft, 0.125, f_lower=16.0, f_upper=80.0) > 0.97


@pytest.mark.parametrize("late_start", [True, False], ids=["rate grows only above f_lower", "rate peaks early"])
def test_stationary_phase_refuses_a_rate_that_does_not_grow_through_the_band(monkeypatch, late_start):
    real = qv.generate._stationary_phase

    def spans_moved(t, *args, **kw):
        hp, hc, runs, negative = real(t, *args, **kw)
        t_peak = args[1]
        moved = [(t_peak - 0.01, t_to) if late_start else (t_from, t[0] + 0.1) for t_from, t_to in runs]
        return hp, hc, moved, negative

    monkeypatch.setattr(qv.generate, "_stationary_phase", spans_moved)
    with pytest.raises(ValueError, match=r'method="spa" cannot give this binary .*\(2,2\) multipole .*method="fft"'):
        qv.generate_fd(**BBH, delta_f=0.25, f_max=1024.0, method="spa")


def test_neutron_stars_without_ringdown_agree_in_both_methods_up_to_the_late_inspiral():
    # Tidal runs end just past the merger with no ringdown: the FFT method
    # tapers that end within a cycle, so nothing below merger is lost.
    kw = dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=400.0, f_lower=60.0, delta_f=1 / 16, f_max=2048.0)
    fft, spa = qv.generate_fd(**kw), qv.generate_fd(**kw, method="spa")
    for lo, hi in [(70.0, 400.0), (400.0, 900.0)]:
        assert overlap(spa.hp, fft.hp, fft.f, lo, hi) > 0.995


@pytest.fixture(scope="module")
def any_frequency():
    kw = dict(BBH, inclination=0.8, coa_phase=0.7, mode_array=HM, use_flm="HM", f_max=1024.0)
    rng = np.random.default_rng(3)
    return kw, rng


@pytest.mark.parametrize("method", ["fft", "spa"])
def test_frequencies_on_the_grid_give_the_grid_waveform_there(any_frequency, method):
    kw, rng = any_frequency
    grid = qv.generate_fd(**kw, delta_f=0.25, method=method)
    pick = np.sort(rng.choice(len(grid.f), 300, replace=False))
    w = qv.generate_fd(**kw, delta_f=0.25, frequencies=grid.f[pick], method=method)
    np.testing.assert_array_equal(w.f, grid.f[pick])
    np.testing.assert_array_equal(w.hp, grid.hp[pick])
    np.testing.assert_array_equal(w.hc, grid.hc[pick])
    assert list(w.modes) == list(grid.modes)
    for lm, h in grid.modes.items():
        np.testing.assert_array_equal(w.modes[lm], h[pick])


@pytest.mark.parametrize("method, tolerance", [("fft", 1e-4), ("spa", 1e-6)])
def test_any_increasing_frequencies_from_one_model_run(any_frequency, method, tolerance, monkeypatch):
    kw, rng = any_frequency
    # The reference: a grid eight times finer, whose points between the
    # grids the FFT method transforms on it must interpolate.
    fine = qv.generate_fd(**kw, delta_f=1 / 32, method=method)
    f = np.sort(rng.choice(fine.f[(fine.f > 5.0) & (fine.f < 1100.0)], 400, replace=False))
    f = np.r_[f, 1100.0]  # above f_max: zero
    calls = []
    run = qv.generate._run_multipoles
    monkeypatch.setattr(qv.generate, "_run_multipoles", lambda d: calls.append(d) or run(d))
    w = qv.generate_fd(**kw, frequencies=f, method=method)
    assert len(calls) == 1
    ref = np.interp(f, fine.f, fine.hp.real) + 1j * np.interp(f, fine.f, fine.hp.imag)
    ref[f > 1024.0] = 0
    assert not np.any(w.hp[(f < 20.0) | (f > 1024.0)])
    np.testing.assert_allclose(w.hp, ref, rtol=0, atol=tolerance * np.abs(ref).max())
    # The multipoles sum with the harmonics to the polarizations.
    s = sum(h * harmonic(l, m, 0.8, np.pi / 2 - 0.7) for (l, m), h in w.modes.items())
    np.testing.assert_allclose(s, w.hp - 1j * w.hc, rtol=0, atol=1e-12 * np.abs(s).max())


@pytest.mark.parametrize(
    "kw, err, text",
    [
        (dict(frequencies=[30.0, 20.0]), ValueError, "strictly increasing"),
        (dict(frequencies=[[20.0, 30.0]]), ValueError, "one-dimensional"),
        (dict(frequencies=[20.0, np.nan]), ValueError, "finite"),
        (dict(frequencies=[20.0, 30.1], delta_f=0.25), ValueError, "grid k delta_f"),
        (dict(), TypeError, "delta_f .* or frequencies"),
    ],
)
def test_frequencies_that_cannot_be_used_are_refused_by_name(kw, err, text):
    with pytest.raises(err, match=text):
        qv.generate_fd(**BBH, **kw)


def test_too_coarse_delta_f_names_the_largest_allowed_value():
    with pytest.raises(ValueError, match=r"delta_f = 4.0 Hz is too coarse .* allowed delta_f <= ") as e:
        qv.generate_fd(**BBH, delta_f=4.0, f_max=512.0)
    largest = float(str(e.value).split("<= ")[1].split(" Hz")[0])
    assert 0.3 < largest < 4.0
    w = qv.generate_fd(**BBH, delta_f=largest * 0.99, f_max=512.0)
    assert w.f[-1] <= 512.0


DURATION_CASES = [
    # binary neutron stars (tides do not enter the estimate), 10-20 Hz
    dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=400.0, f_lower=10.0, delta_t=1 / 256),
    dict(mass1=1.6, mass2=1.2, spin1z=0.05, spin2z=-0.05, lambda1=300.0, lambda2=600.0, f_lower=20.0, delta_t=1 / 256),
    # black holes over mass ratios and spins
    dict(mass1=10.0, mass2=1.4, spin1z=0.5, f_lower=20.0, delta_t=1 / 1024),
    dict(mass1=8.0, mass2=8.0, spin1z=0.9, spin2z=0.9, f_lower=20.0, delta_t=1 / 1024),
    dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, f_lower=20.0, delta_t=1 / 4096),
    dict(mass1=60.0, mass2=10.0, spin1z=0.8, spin2z=-0.5, f_lower=20.0, delta_t=1 / 4096),
    dict(mass1=30.0, mass2=5.0, spin1z=0.99, spin2z=0.99, f_lower=20.0, delta_t=1 / 4096),
    # high masses: the signal from 20 Hz is mostly plunge and merger
    dict(mass1=100.0, mass2=100.0, f_lower=20.0, delta_t=1 / 16384),
    dict(mass1=120.0, mass2=30.0, spin1z=-0.5, spin2z=0.5, f_lower=20.0, delta_t=1 / 16384),
    dict(mass1=100.0, mass2=80.0, spin1z=-0.9, spin2z=-0.9, f_lower=20.0, delta_t=1 / 16384),
    # extreme mass ratios, up to the table's last node
    dict(mass1=60.0, mass2=2.0, spin1z=0.5, f_lower=20.0, delta_t=1 / 1024),
    dict(mass1=100.0, mass2=1.0, f_lower=20.0, delta_t=1 / 1024),
    dict(mass1=50.0, mass2=0.1, spin1z=-0.8, f_lower=30.0, delta_t=1 / 1024),
    dict(mass1=100.0, mass2=0.1, f_lower=20.0, delta_t=1 / 512),
]


def test_the_tables_interpolation_is_numpys_to_the_bit():
    xp = [0.0, 0.5, 0.5000000001, 2.0, 7.0]
    fp = [1.0, -3.0, 2.5, 1e300, -1e300]
    x = [-1.0, 0.0, 0.2, 0.5, 0.50000000005, 1.3, 2.0, 6.999, 7.0, 9.0, np.nan]
    ours = [qv.generate._interp(v, xp, fp.__getitem__) for v in x]
    np.testing.assert_array_equal(ours, np.interp(x, xp, fp))


@pytest.mark.parametrize("case", DURATION_CASES, ids=lambda c: f"{c['mass1']}+{c['mass2']}@{c['f_lower']}Hz")
def test_duration_is_within_5_percent_of_the_model(case):
    w = qv.generate_td(**case)
    keys = ("mass1", "mass2", "spin1z", "spin2z", "f_lower")
    tau = qv.duration(**{k: case[k] for k in keys if k in case})
    assert abs(tau / -w.t[0] - 1) < 0.05
    with pytest.raises(ValueError, match="f_lower"):
        qv.duration(case["mass1"], case["mass2"], f_lower=1e4)


def test_batch_of_generate_calls_equals_serial_calls():
    entries = [dict(BBH, mass1=m, delta_t=1 / 2048) for m in (40.0, 30.0, 50.0)]
    serial = [qv.generate_td(**e) for e in entries]
    for a, b in zip(serial, qv.batch(entries, kind="td", threads=3)):
        np.testing.assert_array_equal(a.hp, b.hp)
        np.testing.assert_array_equal(a.t, b.t)
    fd = qv.batch([dict(BBH, delta_f=0.5, f_max=256.0)], kind="fd", threads=1)
    assert fd[0].domain == "FD"

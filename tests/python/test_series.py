"""The front's work on long arrays in C++: resampling, sums, the FFT method's conditioning, reading a run."""

import json
import math
import subprocess
import sys

import EOBRun_module as eob
import numpy as np
import pytest
import quorvelins as qv
from conftest import FAST
from quorvelins.options import mode_lm
from waveform_checks import assert_all_same

# A cheap run in the model's units, with three multipoles.
RUN = dict(M=1.0, q=1.5, chi1=0.2, chi2=-0.1, arg_out=1, output_hpc=0, use_mode_lm=[0, 1, 4], **FAST)


@pytest.fixture(scope="module")
def run():
    t, _, _, modes, _ = eob.EOBRunPy(dict(RUN, interp_uniform_grid=0))
    return t, [(int(k), *modes[k]) for k in sorted(modes, key=int)]


def test_the_resampling_is_the_models_own_uniform_grid(run):
    # The model resamples its multipoles onto its uniform grid with the same
    # spline: the front's series on that grid are the model's, to rounding.
    t, ms = run
    tu, hpu, hcu, modes_u, _ = eob.EOBRunPy(dict(RUN, interp_uniform_grid=1, inclination=0.9, coalescence_angle=0.4))
    dt = tu[1] - tu[0]
    times, _, _, hlm = eob._uniform_series(t, ms, tu[0], 0, len(tu), dt, 0.0, 0.0, 1.0, True)
    np.testing.assert_array_equal(times, np.arange(len(tu)) * dt)
    for k, _, _ in ms:
        a, p = modes_u[str(k)]
        l, m = mode_lm(k)
        np.testing.assert_allclose(hlm[(l, m)], a * np.exp(-1j * p), rtol=0, atol=1e-14 * np.abs(a).max())
        np.testing.assert_array_equal(hlm[(l, -m)], (-1) ** l * np.conj(hlm[(l, m)]))
    # Seen from (0.9, pi/2 - 0.4): the model's own polarizations.
    _, hp, hc, none = eob._uniform_series(t, ms, tu[0], 0, len(tu), dt, 0.9, np.pi / 2 - 0.4, 1.0, False)
    assert none == {}
    np.testing.assert_allclose(hp, hpu, rtol=0, atol=1e-13 * np.abs(hpu).max())
    np.testing.assert_allclose(hc, hcu, rtol=0, atol=1e-13 * np.abs(hcu).max())


def test_the_fft_conditioning_tapers_the_ends_and_wraps_the_negative_times(run):
    t, ms = run
    dt, k0, count, n = 2.0, -3000, 3250, 8192
    args = (t, ms, t[-1] - 500.0, k0, count, dt, 0.3, 0.2, 1.0, False)
    times, hp, hc, _ = eob._uniform_series(*args)
    rise, fall = 300.0, 100.0
    _, hpw, hcw, _ = eob._uniform_series(*args, rise=rise, fall=fall, period=n)
    k = (k0 + np.arange(count)) % n
    x = times - times[0]
    w = np.where(x < rise, np.sin(0.5 * np.pi * x / rise) ** 2, 1.0)
    y = times[-1] - times
    w *= np.where(y < fall, np.sin(0.5 * np.pi * y / fall) ** 2, 1.0)
    for plain, wrapped in [(hp, hpw), (hc, hcw)]:
        assert len(wrapped) == n and not wrapped[np.setdiff1d(np.arange(n), k)].any()
        np.testing.assert_allclose(wrapped[k], plain * w, rtol=1e-14, atol=0)
        inner = (x >= rise) & (y >= fall)
        np.testing.assert_array_equal(wrapped[k][inner], plain[inner])
    assert hpw[k[0]] == 0.0 and hpw[k[-1]] == 0.0


def spectrum_by_numpy(t, ms, k0, count, dt, n, rise, fall, at, f_lower, f_max):
    """The FFT method's spectrum composed of the conditioned series and numpy's transforms."""
    args = (t, ms, t[-1] - 500.0, k0, count, dt, 0.3, 0.2, 1.0)
    _, hp, hc, _ = eob._uniform_series(*args, False, rise=rise, fall=fall, period=n, azimuth=0.4)
    times, _, _, hlm = eob._uniform_series(*args, True, azimuth=0.4)
    x, y = times - times[0], times[-1] - times
    w = np.where(x < rise, np.sin(0.5 * np.pi * x / max(rise, dt)) ** 2, 1.0)
    w *= np.where(y < fall, np.sin(0.5 * np.pi * y / fall) ** 2, 1.0) if fall > 0 else 1.0
    df = 1 / (n * dt)
    f = np.arange(n // 2 + 1) * df if at is None else at
    j = np.minimum(np.rint(f / df).astype(int), n // 2)
    band = (f >= f_lower) & (f <= f_max)
    out = {}
    for (l, m), h in hlm.items():
        if m > 0:
            buffer = np.zeros(n, complex)
            buffer[(k0 + np.arange(count)) % n] = h * w
            X = np.fft.fft(buffer)
            out[(l, m)] = np.where(band, X[j], 0)
            out[(l, -m)] = np.where(band, (-1) ** l * np.conj(X[(n - j) % n]), 0)
    return f, np.where(band, np.fft.rfft(hp)[j], 0), np.where(band, np.fft.rfft(hc)[j], 0), out


@pytest.mark.parametrize(
    "k0, count, n, rise, fall, at",
    [
        (-3000, 3250, 8192, 300.0, 100.0, None),  # the merger inside, the inspiral wrapped to the end
        (-3000, 3250, 4096, 0.0, 0.0, None),  # a bare series, fewer samples around
        (-3249, 3250, 3250, 1.0, 0.0, None),  # the period just holds it; not a power of two
        (-3000, 3250, 8192, 300.0, 100.0, np.array([0.0, 1e-4, 0.0101, 0.01023, 0.1, 0.249])),  # picked, one above
    ],
    ids=["wrapped", "bare", "tight", "picked"],
)
def test_the_fft_spectrum_is_the_conditioned_series_transformed_in_the_band(run, k0, count, n, rise, fall, at):
    t, ms = run
    dt = 2.0
    f_lower, f_max = 0.01, (math.inf if at is None else 0.2)
    nf = n // 2 + 1
    f0, hp0, hc0, modes0 = spectrum_by_numpy(t, ms, k0, count, dt, n, rise, fall, at, f_lower, f_max)
    common = (t, ms, t[-1] - 500.0, k0, count, dt, 0.3, 0.2, 1.0)
    kw = dict(rise=rise, fall=fall, period=n, azimuth=0.4, frequencies=at, delta_f=1 / (n * dt), count_f=nf,
              f_lower=f_lower, f_max=f_max)
    f, hp, hc, modes = eob._fft_spectrum(*common, **kw, modes=True)
    np.testing.assert_array_equal(f, f0)
    top = np.abs(hp0).max()
    for mine, numpys in [(hp, hp0), (hc, hc0)] + [(modes[lm], modes0[lm]) for lm in modes0]:
        np.testing.assert_allclose(mine, numpys, rtol=0, atol=1e-14 * top)
        np.testing.assert_array_equal(mine == 0, numpys == 0)  # the band
    assert list(modes) == list(modes0)
    # Without the multipoles: the same polarizations, bitwise.
    _, hp1, hc1, none = eob._fft_spectrum(*common, **kw, modes=False)
    assert none == {}
    np.testing.assert_array_equal(hp1, hp)
    np.testing.assert_array_equal(hc1, hc)


def test_reading_a_multipole(run):
    t, ms = run
    _, a, p = ms[1]
    b, c, d, peak, top = eob._multipole_reading(t, a, p)
    # The spline through the knots, b its slope there (continuous from interval to interval).
    h = np.diff(t)
    np.testing.assert_allclose(p[:-1] + h * (b + h * (c[:-1] + h * d)), p[1:], rtol=1e-12, atol=1e-12)
    slope = np.append(b, b[-1] + h[-1] * (2 * c[-2] + 3 * h[-1] * d[-1]))
    np.testing.assert_allclose(b + h * (2 * c[:-1] + 3 * h * d), slope[1:], rtol=1e-9, atol=0)
    assert c[0] == c[-1] == 0.0
    # The peak of |amplitude|, the fastest phase where the amplitude is not negligible.
    assert peak == int(np.argmax(np.abs(a)))
    assert top == np.abs(slope[np.abs(a) >= 1e-3 * np.abs(a).max()]).max()
    assert eob._first_at_least(b, b[peak], peak + 1) == int(np.argmax(b >= b[peak]))
    assert eob._first_at_least(b, np.inf, len(b)) == -1
    # Several at once: each as read alone.
    for (_, a_k, p_k), together in zip(ms, eob._multipole_readings(t, ms)):
        for x, y in zip(together, eob._multipole_reading(t, a_k, p_k)):
            np.testing.assert_array_equal(x, y)


def test_the_fft_method_at_any_frequencies_is_the_transforms_splined_and_summed(run):
    from scipy.interpolate import CubicSpline

    t, ms = run
    dt, k0, count, n, rise, fall, azimuth = 2.0, -3000, 3250, 16384, 300.0, 100.0, 0.4
    step = 1 / (n * dt)
    f = np.r_[0.0, np.sort(np.random.default_rng(4).uniform(0.004, 0.05, 60)), 0.2]
    lo, hi = 1, len(f) - 1  # the band: not the first and last
    j0, j1 = int(f[lo] / step) - 2, int(np.ceil(f[hi - 1] / step)) + 3
    common = (t, ms, t[-1] - 500.0, k0, count, dt, 0.3, 0.2, 1.0)
    hp, hc, modes = eob._fft_interpolated(*common, rise=rise, fall=fall, period=n, azimuth=azimuth, j0=j0, j1=j1,
                                          frequencies=f, lo=lo, hi=hi, modes=True)
    # The same from numpy's transforms, unwrap and scipy's natural splines.
    times, _, _, hlm = eob._uniform_series(*common, True)
    x, y = times - times[0], times[-1] - times
    w = np.where(x < rise, np.sin(0.5 * np.pi * x / rise) ** 2, 1.0)
    w *= np.where(y < fall, np.sin(0.5 * np.pi * y / fall) ** 2, 1.0)
    j = np.arange(j0, j1)
    fb = f[lo:hi]

    def splined(z):
        amp = CubicSpline(j * step, np.abs(z), bc_type="natural")(fb)
        return amp * np.exp(1j * CubicSpline(j * step, np.unwrap(np.angle(z)), bc_type="natural")(fb))

    H = Hm = 0
    for k, _, _ in ms:
        l, m = mode_lm(k)
        buffer = np.zeros(n, complex)
        buffer[(k0 + np.arange(count)) % n] = hlm[(l, m)] * w
        X = np.fft.fft(buffer)
        N, P = splined(X[j]), splined(X[(n - j) % n])
        y_lm = eob._spinsphericalharm(-2, l, m, 0.0, 0.3)[0] * np.exp(1j * m * azimuth)
        y_lmm = eob._spinsphericalharm(-2, l, -m, 0.0, 0.3)[0] * np.exp(-1j * m * azimuth)
        H = H + y_lm * N + y_lmm * (-1) ** l * np.conj(P)
        Hm = Hm + y_lm * P + y_lmm * (-1) ** l * np.conj(N)
        for mine, numpys in [(modes[(l, m)], N), (modes[(l, -m)], (-1) ** l * np.conj(P))]:
            np.testing.assert_allclose(mine[lo:hi], numpys, rtol=0, atol=1e-12 * np.abs(numpys).max())
            assert not mine[:lo].any() and not mine[hi:].any()
    for mine, numpys in [(hp, 0.5 * (H + np.conj(Hm))), (hc, 0.5j * (H - np.conj(Hm)))]:
        np.testing.assert_allclose(mine[lo:hi], numpys, rtol=0, atol=1e-12 * np.abs(numpys).max())
        assert not mine[:lo].any() and not mine[hi:].any()
    assert list(modes) == [(l, s * m) for k, _, _ in ms for l, m in [mode_lm(k)] for s in (1, -1)]


def test_a_run_reads_its_22_multipole_as_the_reading_does():
    output, reading = eob._run_reading(dict(RUN, interp_uniform_grid=0))
    t, modes = output[0], output[3]
    assert len(reading) == 5
    for mine, separate in zip(reading, eob._multipole_reading(t, *modes["1"])):
        np.testing.assert_array_equal(mine, separate)
    # Only the (2,2) is read; without it there is nothing to read.
    assert eob._run_reading(dict(RUN, interp_uniform_grid=0, use_mode_lm=[0, 4]))[1] is None


def test_the_stationary_phase_grid_filled_in_place_is_the_grid_given(run):
    t, ms = run
    df, n = 0.0015, 80
    args = (t, ms, t[-1] - 50.0)
    rest = (0.2, 1.0, 0.4, 0.3, 1.0)
    kw = dict(modes=True, azimuth=0.2, start=4, stop=70)
    given = eob._stationary_phase(*args, np.arange(n) * df, *rest, **kw)
    f = np.empty(n)
    filled = eob._stationary_phase(*args, f, *rest, **kw, grid=df)
    np.testing.assert_array_equal(f, np.arange(n) * df)
    for a, b in zip(given[:2] + tuple(given[3]), filled[:2] + tuple(filled[3])):
        np.testing.assert_array_equal(a, b)
    assert np.abs(given[0][4:70]).min() > 0
    with pytest.raises(ValueError, match="writeable contiguous"):
        eob._stationary_phase(*args, list(f), *rest, **kw, grid=df)


SPECTRUM = dict(rise=0.0, fall=0.0, period=8, azimuth=0.0, frequencies=None, delta_f=1.0, f_lower=0.0, f_max=1.0,
                modes=False)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda t, ms: eob._uniform_series(t[:2], ms, 0.0, 0, 1, 1.0, 0.0, 0.0, 1.0, False), "from 3"),
        (lambda t, ms: eob._uniform_series(t, [(1, ms[0][1][:-1], ms[0][2])], 0.0, 0, 1, 1.0, 0, 0, 1, 0), "samples"),
        (lambda t, ms: eob._uniform_series(t, [(35, *ms[0][1:])], 0.0, 0, 1, 1.0, 0.0, 0.0, 1.0, False), "k = 35"),
        (lambda t, ms: eob._uniform_series(t, ms, t[-1], 0, 3, 1.0, 0.0, 0.0, 1.0, False), "beyond"),
        (lambda t, ms: eob._uniform_series(t, ms, t[0], 0, 3, 0.0, 0.0, 0.0, 1.0, False), "step > 0"),
        (lambda t, ms: eob._uniform_series(t, ms, t[0], 0, 9, 1.0, 0, 0, 1.0, False, period=8), "period"),
        (lambda t, ms: eob._uniform_series(t, ms, t[0], 0, 3, 1.0, 0, 0, 1.0, True, period=8), "not returned"),
        (lambda t, ms: eob._multipole_reading(t[::-1], *ms[0][1:]), "strictly increasing"),
        (lambda t, ms: eob._fft_spectrum(t, ms, t[0], 0, 3, 1.0, 0, 0, 1, **SPECTRUM, count_f=6), "count_f"),
        (lambda t, ms: eob._fft_spectrum(t, ms, t[0], 0, 9, 1.0, 0, 0, 1, **SPECTRUM, count_f=5), "period"),
    ],
    ids=["few knots", "short series", "bad index", "grid beyond data", "zero step", "short period", "modes wrapped",
         "decreasing times", "frequencies beyond the transform", "short transform"],
)
def test_bad_arguments_are_refused_with_a_message(run, call, message):
    with pytest.raises((ValueError, eob.QuorvelinSError), match=message):
        call(*run)


def test_fft_waveforms_on_threads_are_bitwise_the_serial_ones():
    entries = [dict(mass1=40.0, mass2=m, spin1z=0.3, f_lower=20.0, delta_f=0.25, mode_array=[(2, 2), (3, 3)])
               for m in (20.0, 25.0, 30.0)]
    serial = [qv.generate_fd(**e) for e in entries]
    assert_all_same(serial, qv.batch(entries, kind="fd", threads=3))


# Each of the front's long loops in C++, interrupted by Ctrl-C a moment in.
RESAMPLING_INTERRUPTED = r"""
import json, os, signal, threading, time
import numpy as np
import json
import subprocess
import sys

import EOBRun_module as eob

t = np.linspace(0.0, 1000.0, 2000)
modes = [(k, np.ones_like(t), 0.3 * t) for k in range(10)]
n = 4_000_000
a, p = np.ones(n), np.linspace(0.0, 1e3, n)
calls = {
    "uniform_series": lambda: eob._uniform_series(t, modes, 0.0, 0, n, 1000.0 / n, 0.3, 0.0, 1.0, False),
    "polarizations": lambda: eob._polarizations([(k % 10, a, p) for k in range(30)], 0.3, 0.0, 1.0, False),
    "fft_spectrum": lambda: eob._fft_spectrum(
        t, modes[:3], 0.0, 0, n, 1000.0 / n, 0.3, 0.0, 1.0, rise=0.0, fall=0.0, period=n, azimuth=0.0, frequencies=None,
        delta_f=1.0 / 1000.0, count_f=1000, f_lower=0.0, f_max=float("inf"), modes=False),
}
out = {}
for name, call in calls.items():
    start = time.perf_counter()
    call()
    full = time.perf_counter() - start
    sent = []
    def fire():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.1 * full, fire).start()
    try:
        call()
        out[name] = ["finished", full, 0.0]
    except KeyboardInterrupt:
        out[name] = ["KeyboardInterrupt", full, time.perf_counter() - sent[0]]
print(json.dumps(out))
"""


def test_ctrl_c_ends_the_resampling_and_the_sums_at_once(tmp_path):
    r = subprocess.run(
        [sys.executable, "-c", RESAMPLING_INTERRUPTED], capture_output=True, text=True, timeout=120, cwd=tmp_path
    )
    assert r.returncode == 0, r.stderr
    for name, (outcome, full, delay) in json.loads(r.stdout).items():
        assert outcome == "KeyboardInterrupt", name
        # Seen within a tenth of the call's own length (and a fraction of a second).
        assert delay < max(0.2, 0.1 * full), (name, full, delay)

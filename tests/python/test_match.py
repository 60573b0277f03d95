"""match: the noise-weighted overlap maximised over time and phase."""

import numpy as np
import pytest
import quorvelins as qv

DF = 0.5
F = np.arange(513) * DF  # up to 256 Hz


def chirp(mchirp, f_lower=20.0, f_cut=200.0):
    """A leading-order stationary-phase inspiral on the grid F (solar masses, Hz)."""
    m = mchirp * 4.925491025543576e-6
    h = np.zeros(len(F), complex)
    band = (F >= f_lower) & (F <= f_cut)
    f = F[band]
    h[band] = f ** (-7 / 6) * np.exp(-1j * (3 / 128) * (np.pi * m * f) ** (-5 / 3))
    return h


def psd():
    s = np.full(len(F), np.inf)
    f = F[F >= 10.0]
    s[F >= 10.0] = (f / 50.0) ** -4 + 2.0 + (f / 200.0) ** 2
    return s


def direct(h1, h2, weight, lo, hi):
    """max over tau of |sum h1 conj(h2) w exp(2 pi i f tau)| / norms, by brute force on fine grids of tau."""
    band = (F >= lo) & (F <= hi)
    f, z = F[band], (h1 * np.conj(h2) * weight)[band]
    norm = np.sqrt(np.sum(np.abs(h1[band]) ** 2 * weight[band]) * np.sum(np.abs(h2[band]) ** 2 * weight[band]))

    def at(taus):
        return np.abs(np.exp(2j * np.pi * np.outer(taus, f)) @ z)

    step = 1 / (8 * hi)
    taus = np.arange(0, 1 / DF, step)
    c = np.concatenate([at(part) for part in np.array_split(taus, 16)])
    t0 = taus[np.argmax(c)]
    fine = np.linspace(t0 - step, t0 + step, 2001)
    return at(fine).max() / norm


@pytest.mark.parametrize("weighted", [False, True])
def test_a_waveform_shifted_in_time_and_phase_matches_itself(weighted):
    h = chirp(25.0)
    shifted = h * np.exp(-2j * np.pi * F * 0.123456 + 1.3j)
    s = psd() if weighted else None
    assert qv.match(h, shifted, DF, psd=s, f_lower=20.0) == pytest.approx(1.0, abs=1e-6)
    assert qv.match(h, -1j * h, DF, psd=s) == pytest.approx(1.0, abs=1e-12)


def test_match_is_symmetric_and_agrees_with_a_direct_search_over_shifts():
    h1, h2 = chirp(25.0), chirp(25.4) * np.exp(-2j * np.pi * F * 0.3)
    for weight, s in [(np.ones(len(F)), None), (1 / psd(), psd())]:
        m12 = qv.match(h1, h2, DF, psd=s, f_lower=20.0, f_upper=200.0)
        m21 = qv.match(h2, h1, DF, psd=s, f_lower=20.0, f_upper=200.0)
        assert m12 == pytest.approx(m21, abs=1e-12)
        assert 0.5 < m12 < 0.999
        assert m12 == pytest.approx(direct(h1, h2, weight, 20.0, 200.0), abs=1e-6)


def test_the_band_limits_and_frequency_domain_waveforms():
    h1, h2 = chirp(25.0), chirp(25.0, f_cut=100.0)
    assert qv.match(h1, h2, DF, f_upper=100.0) == pytest.approx(1.0, abs=1e-9)
    assert qv.match(h1, h2, DF) < 0.999  # h2 lacks the band above 100 Hz
    w = qv.Waveform("FD", f=F, hp=h1, hc=-1j * h1)
    assert qv.match(w, h1, DF) == pytest.approx(1.0, abs=1e-12)
    with pytest.raises(ValueError, match="time-domain"):
        qv.match(qv.Waveform("TD", t=F, hp=F.real, hc=F.real), h1, DF)

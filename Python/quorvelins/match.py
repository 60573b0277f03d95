"""The match of two frequency-domain waveforms: noise-weighted overlap maximised over time and phase."""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np

from . import options as _opt

__all__ = ["match"]


def _series(name: str, h: Any) -> np.ndarray:
    if getattr(h, "domain", None) == "TD":
        raise ValueError(f"{name} is a time-domain waveform: match takes frequency-domain series (generate_fd)")
    h = np.asarray(getattr(h, "hp", h))
    if h.ndim != 1 or len(h) < 2:
        raise ValueError(f"{name} must be a one-dimensional frequency series on f = 0, delta_f, 2 delta_f, ...")
    return h.astype(complex, copy=False)


def _overlap_at(z: np.ndarray, k: np.ndarray, delta_f: float, tau: float) -> float:
    return float(abs(np.sum(z * np.exp(2j * np.pi * k * delta_f * tau))))


@_opt.strict_keywords()
def match(
    h1: Any,
    h2: Any,
    delta_f: float,
    psd: Optional[Any] = None,
    f_lower: Optional[float] = None,
    f_upper: Optional[float] = None,
) -> float:
    """Noise-weighted overlap of h1 and h2 maximised over a time and a phase shift.

    ``h1``, ``h2``: complex frequency series on f = k ``delta_f`` (Hz) from 0
    (numpy arrays, or frequency-domain ``Waveform`` objects, whose ``hp`` is
    used); the shorter one sets the top of the band. ``psd``: the one-sided
    noise power spectral density (1/Hz) on the same grid (None: flat noise);
    infinite entries weigh nothing. The band is ``f_lower`` <= f <=
    ``f_upper``, in Hz (default: every positive frequency).

    max over t0, phi0 of <h1, h2 exp(-2 pi i f t0 + i phi0)> / sqrt(<h1,h1><h2,h2>),
    with <a, b> = 4 Re sum a conj(b) / psd delta_f: the phase maximum is the
    modulus of the complex overlap, the time maximum is found on the inverse
    FFT of the integrand, zero-padded to eight samples per period of the
    highest frequency, and refined between samples by a bounded search.
    """
    a, b = _series("h1", h1), _series("h2", h2)
    df = _opt.real("delta_f", delta_f, 0.0, low_open=True, unit="Hz")
    n = min(len(a), len(b))
    k_lo = 1 if f_lower is None else max(1, math.ceil(_opt.real("f_lower", f_lower, 0.0, unit="Hz") / df - 1e-9))
    top = (n - 1) * df
    if f_upper is None:
        k_hi = n - 1
    else:
        fu = _opt.real("f_upper", f_upper, k_lo * df, unit="Hz (above f_lower)")
        k_hi = min(n - 1, math.floor(fu / df + 1e-9))
    if k_hi < k_lo:
        raise ValueError(f"f_lower = {f_lower!r} Hz is out of range: the series end at {top:g} Hz")
    k = np.arange(k_lo, k_hi + 1)
    if psd is None:
        w = np.ones(len(k))
    else:
        s = np.asarray(psd, dtype=float)
        if s.ndim != 1 or len(s) <= k_hi:
            raise ValueError(f"psd must be a one-dimensional array on the same grid, with at least {k_hi + 1} entries")
        s = s[k]
        if np.any(np.isnan(s)) or np.any(s <= 0):
            raise ValueError("psd must be > 0 (or inf, for no weight) at every frequency of the band")
        w = 1.0 / s
    a, b = a[k], b[k]
    # A NaN or an infinity would make every overlap NaN: name where it is.
    for name, h in (("h1", a), ("h2", b)):
        bad = ~np.isfinite(h)
        if bad.any():
            i = int(np.argmax(bad))
            raise ValueError(
                f"{name} is not finite in the band ({complex(h[i])} at f = {k[i] * df:g} Hz, {int(bad.sum())} "
                f"of its {len(h)} samples there): the match is undefined"
            )
    norm = math.sqrt(float(np.sum(np.abs(a) ** 2 * w)) * float(np.sum(np.abs(b) ** 2 * w)))
    if not norm > 0:
        raise ValueError("h1 or h2 has no power in the band: the match is undefined")
    z = a * np.conj(b) * w
    # C(tau_j) = sum z_k exp(2 pi i k delta_f tau_j), tau_j = j / (N delta_f).
    N = 1 << math.ceil(math.log2(8 * (k_hi + 1)))
    full = np.zeros(N, complex)
    full[k] = z
    c = np.abs(np.fft.ifft(full)) * N
    j = int(np.argmax(c))
    # Between the samples: Brent's search of the exact sum around the best one.
    from scipy.optimize import minimize_scalar

    step = 1.0 / (N * df)
    r = minimize_scalar(
        lambda tau: -_overlap_at(z, k, df, tau),
        bounds=((j - 1) * step, (j + 1) * step),
        method="bounded",
        options={"xatol": 1e-4 * step},
    )
    return max(float(c[j]), -float(r.fun)) / norm

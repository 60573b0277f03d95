"""Analytic detector noise curves (no data files)."""

from __future__ import annotations

import numpy as np

__all__ = ["aligo_design"]


def aligo_design(f, f_low: float = 10.0) -> np.ndarray:
    """One-sided noise power spectral density (1/Hz) of Advanced LIGO at design sensitivity
    (zero detuning, high power), as the analytic fit of Ajith (2011):
    S(f) = 1e-49 [x^-4.14 - 5 x^-2 + 111 (1 - x^2 + x^4/2) / (1 + x^2/2)], x = f / 215 Hz.
    Infinite (no weight) below ``f_low``, where the fit no longer holds."""
    f = np.asarray(f, dtype=float)
    out = np.full(f.shape, np.inf)
    ok = f >= f_low
    x = f[ok] / 215.0
    x2 = x * x
    out[ok] = 1e-49 * (x**-4.14 - 5.0 / x2 + 111.0 * (1.0 - x2 + 0.5 * x2 * x2) / (1.0 + 0.5 * x2))
    return out

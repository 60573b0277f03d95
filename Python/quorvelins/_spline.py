"""The natural cubic spline of one series, for the front's few questions per run.

Series on long grids are resampled in C++ (``EOBRun_module._uniform_series``);
this is the same spline, the model's own, from the coefficients that
``EOBRun_module._multipole_reading`` computes, for what is asked once per run:
the derivative at the knots, at a point, and where it takes a value.
"""

from __future__ import annotations

import bisect
import math
from typing import Optional

import numpy as np
from EOBRun_module import _first_at_least


class NaturalCubicSpline:
    """The natural cubic spline through (x_i, y_i): y_i + b_i dx + c_i dx^2 + d_i dx^3 on [x_i, x_i+1]."""

    def __init__(self, x: np.ndarray, y: np.ndarray, b: np.ndarray, c: np.ndarray, d: np.ndarray):
        self.x, self.y, self.b, self.c, self.d = x, y, b, c, d

    # Python floats throughout: arithmetic on numpy scalars costs several times more.
    # bisect, not numpy's searchsorted, which lets go of the interpreter lock
    # even for one value: on threads each such release is a hand-off.
    def _interval(self, xq: float) -> "tuple[int, float]":
        i = min(max(bisect.bisect_right(self.x, xq) - 1, 0), len(self.x) - 2)
        return i, xq - float(self.x[i])

    def _coefficients(self, i: int) -> "tuple[float, float, float]":
        return float(self.b[i]), float(self.c[i]), float(self.d[i])

    def __call__(self, xq: float) -> float:
        """The value at the point xq."""
        i, t = self._interval(xq)
        b, c, d = self._coefficients(i)
        return float(self.y[i]) + t * (b + t * (c + t * d))

    def derivative(self, xq: float) -> float:
        """The first derivative at the point xq."""
        i, t = self._interval(xq)
        b, c, d = self._coefficients(i)
        return b + t * (2 * c + 3 * t * d)

    def end_derivative(self) -> float:
        """The first derivative at the last knot."""
        hl = float(self.x[-1] - self.x[-2])
        b, c, d = self._coefficients(len(self.b) - 1)
        return b + hl * (2 * c + 3 * hl * d)

    def first_knot_reaching(self, value: float, last: int) -> Optional[int]:
        """The first knot i <= last at which the first derivative is at least value, or None."""
        i = _first_at_least(self.b, value, last + 1)
        if i >= 0:
            return i
        if last >= len(self.b) and self.end_derivative() >= value:
            return len(self.b)
        return None

    def solve_derivative(self, value: float, interval: int) -> float:
        """The x in knot interval ``interval`` at which the derivative equals value."""
        i = interval
        h = float(self.x[i + 1] - self.x[i])
        b, c, d = self._coefficients(i)
        b, M, a = b - value, 2 * c, 3 * d
        # b + M t + a t^2 = 0 on [0, h]
        if abs(a) * h < 1e-12 * (abs(M) + abs(b) / h + 1e-300):
            t = -b / M if M else 0.0
        else:
            disc = max(M * M - 4 * a * b, 0.0)
            sq = math.sqrt(disc)
            # The numerically stable pair of roots; keep the one inside the interval.
            qv = -0.5 * (M + math.copysign(sq, M))
            roots = [qv / a, b / qv if qv else math.inf]
            inside = [r for r in roots if -1e-9 * h <= r <= h * (1 + 1e-9)]
            t = min(inside) if inside else min(roots, key=lambda r: min(abs(r), abs(r - h)))
        return float(self.x[i]) + min(max(t, 0.0), h)

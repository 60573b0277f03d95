"""Natural cubic splines of several series on one grid: the interpolation the model itself uses."""

from __future__ import annotations

import numpy as np


class NaturalCubicSpline:
    """Natural cubic splines through (x_i, Y[i, :]) for every column of Y, built with one tridiagonal solve."""

    def __init__(self, x: np.ndarray, Y: np.ndarray):
        from scipy.linalg import solve_banded

        x = np.asarray(x, float)
        Y = np.asarray(Y, float)
        if Y.ndim == 1:
            Y = Y[:, None]
        h = np.diff(x)
        slope = np.diff(Y, axis=0) / h[:, None]
        n = len(x)
        M = np.zeros_like(Y)  # second derivatives; zero at both ends
        if n > 2:
            ab = np.zeros((3, n - 2))
            ab[0, 1:] = h[1:-1]
            ab[1] = 2 * (h[:-1] + h[1:])
            ab[2, :-1] = h[1:-1]
            M[1:-1] = solve_banded((1, 1), ab, 6 * np.diff(slope, axis=0))
        self.x, self.y, self.h, self.M = x, Y, h, M
        self.b = slope - h[:, None] * (2 * M[:-1] + M[1:]) / 6
        self.c3 = np.diff(M, axis=0) / (6 * h[:, None])

    def _locate(self, xq, columns):
        xq = np.atleast_1d(np.asarray(xq, float))
        i = np.clip(np.searchsorted(self.x, xq, side="right") - 1, 0, len(self.x) - 2)
        rows = i[:, None]
        cols = np.arange(self.y.shape[1])[columns] if isinstance(columns, slice) else np.atleast_1d(columns)
        return (rows, cols[None, :]), (xq - self.x[i])[:, None]

    def __call__(self, xq, columns=slice(None)) -> np.ndarray:
        """Values at the points xq (rows) of the chosen columns (a slice, an index or a list)."""
        at, t = self._locate(xq, columns)
        return self.y[at] + t * (self.b[at] + t * (0.5 * self.M[at] + t * self.c3[at]))

    def derivative(self, xq, columns=slice(None)) -> np.ndarray:
        """First derivatives at the points xq of the chosen columns."""
        at, t = self._locate(xq, columns)
        return self.b[at] + t * (self.M[at] + 3 * t * self.c3[at])

    def node_derivatives(self, column: int) -> np.ndarray:
        """First derivatives of one column at the nodes."""
        d = np.empty(len(self.x))
        d[:-1] = self.b[:, column]
        hl = self.h[-1]
        d[-1] = self.b[-1, column] + hl * (self.M[-2, column] + 3 * hl * self.c3[-1, column])
        return d

    def solve_derivative(self, column: int, value: float, interval: int) -> float:
        """The x in node interval ``interval`` at which the column's derivative equals value."""
        i = interval
        h, b, M, c3 = self.h[i], self.b[i, column] - value, self.M[i, column], self.c3[i, column]
        # b + M t + 3 c3 t^2 = 0 on [0, h]
        a = 3 * c3
        if abs(a) * h < 1e-12 * (abs(M) + abs(b) / h + 1e-300):
            t = -b / M if M else 0.0
        else:
            disc = max(M * M - 4 * a * b, 0.0)
            sq = np.sqrt(disc)
            # The numerically stable pair of roots; keep the one inside the interval.
            qv = -0.5 * (M + np.copysign(sq, M))
            roots = [qv / a, b / qv if qv else np.inf]
            inside = [r for r in roots if -1e-9 * h <= r <= h * (1 + 1e-9)]
            t = min(inside) if inside else min(roots, key=lambda r: min(abs(r), abs(r - h)))
        return float(self.x[i] + min(max(t, 0.0), h))

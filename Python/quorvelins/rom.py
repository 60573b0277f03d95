"""A reduced-order model of the model's frequency-domain (2,2) multipole, for aligned-spin black holes.

``generate(mass1, mass2, ..., frequencies=f)`` gives h~+, h~x and the (2,2)
multipole at any increasing array of frequencies in the front's units and
conventions (those of ``generate_fd``), in a fraction of a millisecond.
It reproduces the model's own frequency-domain output, the stationary-phase
transform of its multipoles (``generate_fd(method="spa")``), from data built
once from the model by ``quorvelins-rom build`` (``quorvelins.rom_build``).

Representation, in units of the total mass M (one data set serves every M):

- The (2,2) spectrum h~(f) = A(f) exp(-i Psi(f)) on 360 nodes in ln(M f)
  from M f = 2e-4 to 0.3 (twice as dense above 0.01, where the merger's
  features are), as two residuals that vary gently with
  the binary: A / A_N with A_N = nu^(-1/2) (M f)^(-7/6) the leading-order
  stationary-phase amplitude, and Psi minus the 3.5PN stationary phase
  (continued as a quadratic in ln f above M f = 0.004, where the series stops
  describing the model), with the merger at t = 0 and the constant fixed at
  the first node. Between nodes: cubic splines in ln(M f). Above the last
  node the model's own continuation past the peak of df/dt: A falling as
  f^(-10/3), Psi linear in f.
- Each residual on a reduced basis (SVD of the training set, truncated where
  the largest reconstruction error falls below a tolerance), whose
  coefficients are tensor-product cubic B-splines over (ln q, chi1, chi2):
  twice continuously differentiable in the parameters, so Fisher matrices
  and gradient samplers can use them.

The evaluation is one C++ call per waveform (``EOBRun_module._RomTables``, with
vectorised elementary functions), which releases the interpreter lock; ``_reference``
keeps the same steps in numpy, against which the tests hold it.

The data file is found through ``data=``, else the environment variable
``QUORVELINS_ROM_DATA``, else ``$XDG_CACHE_HOME/quorvelins/rom.npz``
(``~/.cache/quorvelins/rom.npz``). It records its domain and provenance
(``info()``).
"""

from __future__ import annotations

import bisect
import json
import math
import os
import threading
import time
from typing import Any, Dict, Iterable, Optional, Tuple, Union

import numpy as np
from EOBRun_module import _polarizations, _RomTables

from . import options as _opt
from .generate import MPC_M, MSUN_M, MSUN_S, Binary, _orientation, pn_phase_coefficients
from .generate import _prefactor as _strain_prefactor
from .result import Waveform

__all__ = ["generate", "info", "data_path", "RomData", "load", "DATA_ENV", "DEFAULT_FILE"]

#: Environment variable naming the data file (or a directory holding ``rom.npz``).
DATA_ENV = "QUORVELINS_ROM_DATA"
DEFAULT_FILE = "rom.npz"
FORMAT = 1

TWO_PI = 2.0 * math.pi
# Above this M f the PN phase is continued as a quadratic in ln f: the
# series grows without bound past the inspiral, a quadratic stays small.
PN_CUT = 0.004
_LN_CUT = math.log(PN_CUT)
#: An M f past every binary's ringdown: the top of the grids generate_fd(method="rom") makes.
PAST_RINGDOWN = 0.3
# The model's amplitude past the peak of df/dt (its stationary-phase continuation).
_TAIL_POWER = 10.0 / 3.0


_paths: Dict[Tuple[Any, ...], str] = {}


def data_path(data: Union[str, os.PathLike, None] = None) -> str:
    """The data file used: ``data``, else $QUORVELINS_ROM_DATA, else the user cache (a directory means its rom.npz)."""
    env = os.environ
    key = (data, env.get(DATA_ENV), env.get("XDG_CACHE_HOME"), env.get("HOME"))
    p = _paths.get(key)
    if p is None:
        p = data if data is not None else env.get(DATA_ENV)
        if p is None:
            cache = env.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
            p = os.path.join(cache, "quorvelins")
        p = os.fspath(p)
        p = os.path.abspath(os.path.join(p, DEFAULT_FILE) if os.path.isdir(p) or not p.endswith(".npz") else p)
        if len(_paths) < 64:  # the few places a process reads from
            _paths[key] = p
    return p


def missing_message(path: str) -> str:
    return (
        f"no reduced-order model data at {path}: build it once from the model with `quorvelins-rom build` "
        f"(a few minutes on 8 cores; `--output DIR` to choose where), then point {DATA_ENV} or data= at it "
        "if it is not in the default cache directory"
    )


# ---- Post-Newtonian reference phase --------------------------------------------------


class PostNewtonian:
    """The 3.5PN stationary phase of the (2,2) at M f (no time or phase constant), continued as a
    quadratic in ln f above ``PN_CUT`` with matching value, slope and curvature."""

    def __init__(self, nu: float, delta: float, chi1: float, chi2: float):
        chis, chia = 0.5 * (chi1 + chi2), 0.5 * (chi1 - chi2)
        self.c = pn_phase_coefficients(nu, delta, chis, chia)
        p2, p3, p4, p5, p6, p6l, p7 = self.c
        self.pref = 3.0 / (128.0 * nu)
        # Value and the first two ln f derivatives at the cut (dv/dlnf = v/3).
        vc = (math.pi * PN_CUT) ** (1.0 / 3.0)
        t0, t1 = self._series(vc)
        a = ((0, 1.0), (2, p2), (3, p3), (4, p4), (7, p7))
        t2 = sum((k - 5) * (k - 6) * c * vc ** (k - 7) for k, c in a) - 3 * p5 / vc**2 + p6l / vc
        self.value_cut = self.pref * t0
        self.d1 = self.pref * t1 * vc / 3.0
        self.d2 = self.pref * (t2 * vc * vc + t1 * vc) / 9.0

    def _series(self, v: float) -> Tuple[float, float]:
        """The bracket of the series over v^5 and its v derivative, at one v."""
        p2, p3, p4, p5, p6, p6l, p7 = self.c
        a = ((0, 1.0), (2, p2), (3, p3), (4, p4), (7, p7))
        lv = math.log(v)
        t0 = sum(c * v ** (k - 5) for k, c in a) + p5 * (1 + 3 * lv) + (p6 + p6l * (lv + math.log(4.0))) * v
        t1 = sum((k - 5) * c * v ** (k - 6) for k, c in a) + 3 * p5 / v + p6 + p6l * (lv + math.log(4.0) + 1)
        return t0, t1

    def phase(self, mf: np.ndarray, lnf: Optional[np.ndarray] = None) -> np.ndarray:
        """At increasing frequencies M f (``lnf`` their logarithms, if at hand)."""
        p2, p3, p4, p5, p6, p6l, p7 = self.c
        if lnf is None:
            lnf = np.log(mf)
        # ln v = ln(pi M f) / 3 below the cut.
        lv = (np.minimum(lnf, _LN_CUT) + math.log(math.pi)) * (1.0 / 3.0)
        v = np.exp(lv)
        v2 = v * v
        v5 = v2 * v2 * v
        out = (self.pref / v5) * (
            1
            + v2 * (p2 + v * (p3 + v * p4))
            + v5 * (p5 * (1 + 3 * lv) + v * (p6 + p6l * (lv + math.log(4.0)) + p7 * v))
        )
        if mf[-1] > PN_CUT:  # increasing frequencies: the tail is a slice
            i = int(np.searchsorted(mf, PN_CUT, side="right"))
            x = lnf[i:] - _LN_CUT
            out[i:] = self.value_cut + x * (self.d1 + 0.5 * self.d2 * x)
        return out

    def value(self, mf: float) -> float:
        """``phase`` at one frequency (plain floats: no array overhead)."""
        if mf > PN_CUT:
            x = math.log(mf / PN_CUT)
            return self.value_cut + x * (self.d1 + 0.5 * self.d2 * x)
        v = (math.pi * mf) ** (1.0 / 3.0)
        return self.pref * self._series(v)[0]

    def slope(self, mf: float) -> float:
        """dPhase/d ln(M f) at one frequency."""
        if mf > PN_CUT:
            return self.d1 + self.d2 * math.log(mf / PN_CUT)
        v = (math.pi * mf) ** (1.0 / 3.0)
        return self.pref * self._series(v)[1] * v / 3.0


def pn_reference(mf: np.ndarray, nu: float, delta: float, chi1: float, chi2: float) -> np.ndarray:
    """``PostNewtonian(...).phase`` at increasing frequencies M f."""
    return PostNewtonian(nu, delta, chi1, chi2).phase(np.asarray(mf, dtype=float))


def amplitude_scale(mf: np.ndarray, nu: float) -> np.ndarray:
    """The leading-order stationary-phase amplitude's shape nu^(-1/2) (M f)^(-7/6) that the data divide out."""
    return mf ** (-7.0 / 6.0) / math.sqrt(nu)


# ---- Tensor-product cubic B-splines ----------------------------------------------------


def _cubic_basis(knots: Tuple[float, ...], x: float) -> Tuple[int, list]:
    """(first coefficient index, the four nonzero cubic B-spline values at x); x clamped to the knots' span."""
    n = len(knots) - 4  # coefficients
    lo, hi = knots[3], knots[n]
    x = min(max(x, lo), hi)
    i = min(max(bisect.bisect_right(knots, x) - 1, 3), n - 1)  # knots[i] <= x < knots[i+1]
    left = [0.0] * 4
    right = [0.0] * 4
    N = [1.0, 0.0, 0.0, 0.0]
    for j in range(1, 4):
        left[j] = x - knots[i + 1 - j]
        right[j] = knots[i + j] - x
        saved = 0.0
        for r in range(j):
            temp = N[r] / (right[r + 1] + left[j - r])
            N[r] = saved + right[r + 1] * temp
            saved = left[j - r] * temp
        N[j] = saved
    return i - 3, np.array(N)


class RomData:
    """The built data: domain, nodes, the residuals' bases and coefficients, provenance.

    A residual is sum_k w_k(q, chi1, chi2) B_k(ln f): ``*_poly`` holds each basis vector B_k as its
    cubic spline over the nodes (K, nodes - 1, 4: a + b dx + c dx^2 + d dx^3), ``*_coef`` the
    tensor-product B-spline coefficients of the w_k over the parameter grid (nx, ny, nz, K).
    """

    def __init__(self, arrays: Dict[str, np.ndarray], path: str = "<memory>"):
        self.path = path
        if int(arrays["format"]) != FORMAT:
            raise ValueError(f"{path} holds reduced-order model data of format {int(arrays['format'])}, not {FORMAT}")
        self.q_max, self.chi_max, self.mf_min = (float(x) for x in arrays["domain"])
        self.lnf = np.ascontiguousarray(arrays["lnf"], dtype=float)
        self.mf_top = float(math.exp(self.lnf[-1]))
        self.knots = tuple(tuple(float(v) for v in arrays[f"knots{a}"]) for a in "xyz")
        self.amp_poly = np.ascontiguousarray(arrays["amp_poly"])
        self.phase_poly = np.ascontiguousarray(arrays["phase_poly"])
        self.ka = self.amp_poly.shape[0]
        self.amp_poly_flat = self.amp_poly.reshape(self.ka, -1)
        self.phase_poly_flat = self.phase_poly.reshape(self.phase_poly.shape[0], -1)
        # Both residuals' coefficients side by side: one contraction per binary.
        self.coef = np.ascontiguousarray(np.concatenate([arrays["amp_coef"], arrays["phase_coef"]], axis=3))
        self.provenance = json.loads(str(arrays["provenance"]))
        # The evaluation in C++: it keeps the coefficients' array and its own copy of the bases,
        # laid out by node interval.
        self.tables = _RomTables(
            self.lnf, self.amp_poly, self.phase_poly, self.coef, *(np.array(k) for k in self.knots)
        )

    @classmethod
    def read(cls, path: str) -> "RomData":
        with np.load(path, allow_pickle=False) as z:
            return cls({k: z[k] for k in z.files}, path)

    def weights(self, q: float, chi1: float, chi2: float) -> Tuple[np.ndarray, np.ndarray]:
        """The basis weights (amplitude, phase) at the binary (q, chi1, chi2)."""
        (i, bx), (j, by), (k, bz) = (_cubic_basis(t, x) for t, x in zip(self.knots, (math.log(q), chi1, chi2)))
        block = self.coef[i : i + 4, j : j + 4, k : k + 4].reshape(64, -1)
        w = np.multiply.outer(np.multiply.outer(bx, by), bz).reshape(64) @ block
        return w[: self.ka], w[self.ka :]


_cache: Dict[Tuple[str, float], RomData] = {}
_cache_lock = threading.Lock()


# The data a call found, by its `data` argument and the environment: looked up again (a file
# rebuilt in place is read anew) at most once a second, so that a call costs no system call.
_recent: Dict[Any, Tuple[float, RomData]] = {}
_LOOK_AGAIN_S = 1.0


def load(data: Union[str, os.PathLike, None] = None) -> RomData:
    """The data (read once per file and modification time); FileNotFoundError saying how to build them."""
    if data is None:
        env = os.environ
        key: Any = (None, env.get(DATA_ENV), env.get("XDG_CACHE_HOME"), env.get("HOME"))
    else:
        key = os.fspath(data) if isinstance(data, (str, os.PathLike)) else None
    hit = _recent.get(key) if key is not None else None
    now = time.monotonic()
    if hit is not None and now - hit[0] < _LOOK_AGAIN_S:
        return hit[1]
    d = _look_up(data)
    if key is not None and (key in _recent or len(_recent) < 64):  # the few places a process reads from
        _recent[key] = (now, d)
    return d


def _look_up(data: Union[str, os.PathLike, None]) -> RomData:
    path = data_path(data)
    try:
        stamp = os.stat(path).st_mtime
    except FileNotFoundError:
        raise FileNotFoundError(missing_message(path)) from None
    key = (path, stamp)
    with _cache_lock:
        d = _cache.get(key)
        if d is None:
            d = RomData.read(path)
            # A file rebuilt in place replaces its older data: each is tens of megabytes.
            for old in [k for k in _cache if k[0] == path]:
                del _cache[old]
            _cache[key] = d
    return d


def info(data: Union[str, os.PathLike, None] = None) -> Dict[str, Any]:
    """Domain and provenance of the data (package version, commit, model settings, parameter design)."""
    d = load(data)
    return dict(path=d.path, q_max=d.q_max, chi_max=d.chi_max, mf_min=d.mf_min, nodes=len(d.lnf), **d.provenance)


# ---- Evaluation ------------------------------------------------------------------------


class _Spectrum:
    """The (2,2) stationary-phase spectrum of one binary in units of M: amplitude and phase at any M f."""

    def __init__(self, d: RomData, b: Binary):
        self.d = d
        self.nu = b.nu
        self.pn = PostNewtonian(b.nu, (b.mass1 - b.mass2) / b.total_mass, b.spin1z, b.spin2z)
        self.wa, self.wp = d.weights(b.mass1 / b.mass2, b.spin1z, b.spin2z)
        # The continuation above the last node starts from its values there.
        last = len(d.lnf) - 2
        h = d.lnf[-1] - d.lnf[-2]
        a, _ = self._row(self.wa, d.amp_poly, last, h)
        p, dp = self._row(self.wp, d.phase_poly, last, h)
        self.amp_top = a
        self.phase_top = p + self.pn.value(d.mf_top)
        self.phase_top_slope = (dp + self.pn.slope(d.mf_top)) / d.mf_top

    @staticmethod
    def _row(w: np.ndarray, poly: np.ndarray, i: int, dx: float) -> Tuple[float, float]:
        """Value and ln f derivative of a residual in node interval i at offset dx."""
        a, b, c, e = w @ poly[:, i, :]
        return float(a + dx * (b + dx * (c + dx * e))), float(b + dx * (2 * c + 3 * e * dx))

    def phase_and_slope(self, mf: float) -> Tuple[float, float]:
        """Psi and dPsi/d(M f) = 2 pi t(f) (t in M from the merger) at one frequency."""
        d = self.d
        if mf >= d.mf_top:
            return self.phase_top + self.phase_top_slope * (mf - d.mf_top), self.phase_top_slope
        x = math.log(mf)
        i = min(max(int(np.searchsorted(d.lnf, x, side="right")) - 1, 0), len(d.lnf) - 2)
        p, dp = self._row(self.wp, d.phase_poly, i, x - d.lnf[i])
        return p + self.pn.value(mf), (dp + self.pn.slope(mf)) / mf

    def evaluate(self, mf: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """(amplitude, Psi) at increasing frequencies M f (at least the first node)."""
        d = self.d
        lnf = np.log(mf)
        n_in = int(np.searchsorted(mf, d.mf_top, side="right"))
        amp = np.empty(len(mf))
        phase = np.empty(len(mf))
        if n_in:
            x = lnf[:n_in]
            # Increasing frequencies: each node interval's count of them, so that its
            # coefficients repeat instead of being gathered point by point.
            first = int(np.searchsorted(d.lnf, x[0], side="right")) - 1
            first = min(max(first, 0), len(d.lnf) - 2)
            last = min(int(np.searchsorted(d.lnf, x[-1], side="right")), len(d.lnf) - 1)
            edges = np.empty(last - first + 1, dtype=np.intp)
            edges[0], edges[-1] = 0, n_in
            edges[1:-1] = np.searchsorted(x, d.lnf[first + 1 : last], side="right")
            counts = edges[1:] - edges[:-1]
            nk = 4 * (last - first)
            c = np.empty((last - first, 8))
            c[:, :4] = (self.wa @ d.amp_poly_flat[:, 4 * first : 4 * first + nk]).reshape(-1, 4)
            c[:, 4:] = (self.wp @ d.phase_poly_flat[:, 4 * first : 4 * first + nk]).reshape(-1, 4)
            c = np.repeat(c, counts, axis=0)
            dx = x - np.repeat(d.lnf[first:last], counts)
            amp[:n_in] = c[:, 0] + dx * (c[:, 1] + dx * (c[:, 2] + dx * c[:, 3]))
            phase[:n_in] = c[:, 4] + dx * (c[:, 5] + dx * (c[:, 6] + dx * c[:, 7]))
            phase[:n_in] += self.pn.phase(mf[:n_in], x)
        if n_in < len(mf):
            amp[n_in:] = self.amp_top * np.exp((7.0 / 6.0 - _TAIL_POWER) * (lnf[n_in:] - d.lnf[-1]))
            phase[n_in:] = self.phase_top + self.phase_top_slope * (mf[n_in:] - d.mf_top)
        amp *= np.exp(-7.0 / 6.0 * lnf) / math.sqrt(self.nu)
        return amp, phase


class _Reading:
    """What the front's orientation asks of a run, answered from the reduced model (times in s from the merger)."""

    def __init__(self, s: _Spectrum, total_mass_s: float):
        self.s = s
        self.m = total_mass_s
        self._phase_at: Dict[float, float] = {}

    def time_at(self, f: float, name: str = "f_lower") -> float:
        mf = f * self.m
        psi, slope = self.s.phase_and_slope(mf)
        t = slope / TWO_PI
        # The (2,2) phase of h_22 = A exp(-i phi) there, from Psi = 2 pi f t - phi - pi/4.
        self._phase_at[t * self.m] = TWO_PI * mf * t - psi - 0.25 * math.pi
        return t * self.m

    def orbital_phase(self, t: float) -> float:
        # As the front reads a run: h_22 = -|h_22| exp(-2 i phi_orb).
        return 0.5 * (self._phase_at[t] + math.pi)

    def orbital_phase_at(self, f: float, name: str = "f_ref") -> float:
        return self.orbital_phase(self.time_at(f, name))


def _check_domain(d: RomData, mass1: float, mass2: float, spin1z: float, spin2z: float, f_lower: float) -> None:
    """ValueError naming the argument if the binary (body 1 the heavier) is outside the data's domain."""
    q = mass1 / mass2
    if q > d.q_max * (1 + 1e-12):
        raise ValueError(
            f"mass1 / mass2 = {q:.6g} is out of the reduced-order model's domain: allowed mass ratios 1 to {d.q_max:g}"
        )
    for name, chi in (("spin1z", spin1z), ("spin2z", spin2z)):
        if abs(chi) > d.chi_max:
            raise ValueError(
                f"{name} = {chi!r} is out of the reduced-order model's domain: allowed {-d.chi_max:g} to {d.chi_max:g}"
            )
    total = mass1 + mass2
    mf = f_lower * total * MSUN_S
    if mf < d.mf_min * (1 - 1e-12):
        f_min = d.mf_min / (total * MSUN_S)
        raise ValueError(
            f"f_lower = {f_lower!r} Hz is out of the reduced-order model's domain: the model starts at "
            f"M f = {d.mf_min:g}, allowed f_lower >= {f_min:.6g} Hz for a total mass of {total:.6g} solar masses"
        )


@_opt.strict_keywords()
def generate(
    mass1: float,
    mass2: float,
    *,
    spin1z: float = 0.0,
    spin2z: float = 0.0,
    distance: float = 1.0,
    inclination: float = 0.0,
    coa_phase: float = 0.0,
    f_lower: float,
    f_ref: Optional[float] = None,
    frequencies: Iterable[float],
    data: Union[str, os.PathLike, None] = None,
) -> Waveform:
    """h~+, h~x and the (2,2) multipole at ``frequencies`` (Hz, increasing), from the reduced-order model.

    Keywords and conventions are ``generate_fd``'s: solar masses (either
    order), aligned spins, Mpc, radians; h~(f) = integral h(t) exp(-2 pi i f t) dt
    with the merger at t = 0; ``coa_phase`` the orbital phase at ``f_ref``
    (default ``f_lower``); zero below ``f_lower``. Domain: mass ratio 1 to 20,
    |spin| <= 0.99, the (2,2) starting at M f >= 2e-4 (f_lower >= 8.1 Hz for
    5 solar masses; the data record their own domain); a point outside is a
    ValueError naming the argument and the domain.

    Returns a frequency-domain ``Waveform`` with ``f`` the frequencies given,
    ``hp``, ``hc`` and ``modes`` = {(2, -2): h~_2,-2(f)}, the multipole that
    carries the positive frequencies (h_2,-2 = conj(h_22)), in the front's
    frame: h~+ - i h~x = h~_2,-2 -2Y_2,-2(inclination, pi/2 - coa_phase) at f > 0.
    """
    d = load(data)
    # The front's checks (generate.binary's, for these keywords only: a fifth of its cost).
    real = _opt.real
    m1 = real("mass1", mass1, 0.0, low_open=True, unit="solar masses")
    m2 = real("mass2", mass2, 0.0, low_open=True, unit="solar masses")
    s1 = real("spin1z", spin1z, -1.0, 1.0)
    s2 = real("spin2z", spin2z, -1.0, 1.0)
    if (m2, s2) > (m1, s1):  # body 1 the heavier, as the front orders them
        m1, s1, m2, s2 = m2, s2, m1, s1
    fl = real("f_lower", f_lower, 0.0, low_open=True, unit="Hz")
    fr = fl if f_ref is None else real("f_ref", f_ref, fl, unit="Hz (f_lower upwards)")
    dist = real("distance", distance, 0.0, low_open=True, unit="Mpc")
    incl = real("inclination", inclination)
    phase = real("coa_phase", coa_phase)
    total = m1 + m2
    _check_domain(d, m1, m2, s1, s2, fl)
    f = _opt.frequency_array("frequencies", frequencies)
    m_s = total * MSUN_S
    nu = m1 * m2 / total**2
    coefficients = pn_phase_coefficients(nu, (m1 - m2) / total, 0.5 * (s1 + s2), 0.5 * (s1 - s2))
    # The strain of the model's amplitudes (generate._prefactor), times M, the time unit.
    scale = nu * total * MSUN_M / (dist * MPC_M) * m_s
    hp, hc, h22 = d.tables.evaluate(m1 / m2, s1, s2, nu, coefficients, m_s, fl, fr, incl, phase, scale, f)
    params = dict(
        mass1=m1,
        mass2=m2,
        spin1z=s1,
        spin2z=s2,
        lambda1=0.0,
        lambda2=0.0,
        distance=dist,
        inclination=incl,
        coa_phase=phase,
        f_lower=fl,
        f_ref=fr,
        eccentricity=0.0,
        mean_anomaly=math.pi,
        mode_array=[(2, 2)],
    )
    return Waveform("FD", f=f, hp=hp, hc=hc, modes={(2, -2): h22}, params=params, eob_params={})


def _reference(d: RomData, b: Binary, f: np.ndarray) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(h+, hx, h_2,-2) as ``generate`` makes them, step by step in numpy: the C++ evaluation's reference."""
    m_s = b.total_mass * MSUN_S
    s = _Spectrum(d, b)
    reading = _Reading(s, m_s)
    t_lower = reading.time_at(b.f_lower)
    orientation = _orientation(b, reading, t_lower)
    k = int(np.searchsorted(f, b.f_lower))  # zero below f_lower
    amp, psi = s.evaluate(f[k:] * m_s)
    # G(f) = FT of conj(h_22) at f > 0, in strain: nu M / distance times M (the time unit).
    amp *= _strain_prefactor(b) * m_s
    g = np.zeros(len(f), complex)
    psi -= TWO_PI * np.rint(psi * (1.0 / TWO_PI))  # small arguments: the fast path of cos and sin
    g.real[k:] = amp * np.cos(psi)
    g.imag[k:] = -amp * np.sin(psi)
    return _sum_22(g, b.inclination, orientation)


def _sum_22(g: np.ndarray, inclination: float, orientation: Tuple[float, float]):
    """h~+, h~x and h~_2,-2 from G = FT of conj(h_22), summed as the front sums (its orientation).

    The front's sum is real-linear in each multipole: h+ = Re(h_22 c+), hx = Re(h_22 cx) with
    h_22 = A exp(-i phase); the samples h_22 = 1 and -i read c+ and cx. At f > 0 only conj(h_22)
    contributes, so h~+ = conj(c+) G / 2 and h~x = conj(cx) G / 2.
    """
    alpha, azimuth = orientation
    unit = [(1, np.ones(2), np.array([0.0, 0.5 * math.pi]))]
    cp, cc, modes = _polarizations(unit, inclination, alpha, 1.0, True, azimuth=azimuth)
    c_plus = complex(cp[0], cp[1])
    c_cross = complex(cc[0], cc[1])
    # The front's h_2,-2 (in the frame of orbital phase zero at f_ref) for h_22 = 1.
    r = complex(modes[(2, -2)][0])
    return 0.5 * c_plus.conjugate() * g, 0.5 * c_cross.conjugate() * g, r * g

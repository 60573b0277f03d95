"""The analyst's front: physical units and the field's conventions.

This module is the one place where the model's own units and conventions
(``EOBRunPy``: geometric or mixed units, body 1 the heavier, multipoles as
amplitude and phase without the factor nu M / distance, time from the start
of the run, the stationary-phase output conjugate to the usual Fourier sign
with its origin at the end of the run) become the field's:

- masses in solar masses (either order), distance in Mpc, angles in
  radians, frequencies in Hz, times in seconds;
- t = 0 at the merger, the peak of the (2,2) amplitude; the series starts
  where the (2,2) frequency reaches ``f_lower``;
- h~(f) = integral h(t) exp(-2 pi i f t) dt (numpy's FFT sign times delta_t);
- multipoles keyed by (l, m) as complex strain, in the frame of the binary
  whose orbital phase is zero at ``f_ref``: there h_22 = -|h_22| (the orbital
  phase phi of the leading-order h_22 = -|h_22| exp(-2 i phi), continued from
  the model's orbital phase so that the odd-m multipoles are fixed too);
- the observer at inclination iota and azimuth pi/2 - ``coa_phase``, as LAL
  (and so bilby's ``phase``, pycbc's ``coa_phase``) places it:

      h+ - i hx = sum_lm h_lm -2Y_lm(iota, pi/2 - coa_phase),

  so that ``coa_phase`` is the observer's orbital phase at ``f_ref``: at
  leading order h+ = A (1 + cos^2 iota) cos 2(phi + coa_phase) and
  hx = 2 A cos iota sin 2(phi + coa_phase), phi the orbital phase from 0 at
  ``f_ref``. ``_orientation`` is the one place that sets this.

All physics is computed by the model; this module converts and conditions.
The building blocks are reusable: ``binary`` validates the physical keywords
into a ``Binary``, ``eob_dictionary`` turns it into the dictionary of one
``EOBRunPy`` run, ``Run`` reads that run's output (merger time, (2,2)
frequency, reference phase) and ``Run.series`` resamples it onto the
field's uniform grid.
"""

from __future__ import annotations

import bisect
import math
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import numpy as np
from EOBRun_module import (
    EOBRunPy,
    QuorvelinSError,
    QuorvelinSWarning,
    _fft_interpolated,
    _fft_spectrum,
    _multipole_reading,
    _multipole_readings,
    _polarizations,
    _run_multipoles,
    _run_telling,
    _stationary_phase,
    _uniform_series,
)

from . import options as _opt
from ._spline import NaturalCubicSpline
from .result import Waveform

__all__ = [
    "MSUN_S",
    "MSUN_M",
    "MPC_M",
    "Binary",
    "binary",
    "eob_dictionary",
    "Run",
    "run_model",
    "polarizations",
    "generate_td",
    "generate_fd",
    "generate_hyperbolic_td",
    "duration",
]

#: G M_sun / c^3 in seconds, G M_sun / c^2 in metres, 1 Mpc in metres: the
#: model's own unit constants.
MSUN_S = 4.925491025543576e-6
MSUN_M = 1476.6250614046494
MPC_M = 3.085677581491367e22

# The model is started this much below the frequency a series must reach:
# its first sample's (2,2) frequency is within a fraction of a percent of the
# requested initial frequency, so one run nearly always suffices.
_START_MARGIN = 0.98
# The reference phase is read from the polynomial through this many samples
# of the (2,2) phase where its frequency crosses f_ref within the first
# _SPLINE_SETTLED knots of a run; from there on the natural spline's start
# error has decayed to about 1e-6 rad.
_START_POINTS = 6
_SPLINE_SETTLED = 12
# Cycles of the (2,2) multipole below f_lower that the FFT method generates
# and tapers, so that the spectrum above f_lower is not that of a sudden start.
_TAPER_CYCLES = 3.0
# The FFT method at any frequencies transforms on a grid of this many times
# the inspiral's length: the phase then turns by 2 pi / 5 at most from one of
# its frequencies to the next, and amplitude and phase interpolate to 1e-4.
_PAD = 5.0
# The stationary-phase method continues each multipole past the peak of its
# frequency rate by a power law, which stands in for the merger only: that
# peak must come after the (2,2) frequency reaches this fraction of its value at merger.
_SPA_PEAK_FRACTION = 0.8

# The model's bound on its uniform grids (samples), which the front's own
# grids keep too: checked before anything is allocated.
_MAX_SAMPLES = 1 << 25
# The widest orbit (G M / c^2) the model starts a binary from.
_WIDEST_ORBIT = 1e4
# Below this the eccentric initial data lose the eccentricity to rounding
# (their angular momentum is a difference of the turning points' potentials).
_SMALLEST_ECCENTRICITY = 1e-10

# Dictionary keys an analyst may try, with the keyword of this front.
_HINTS = {
    "M": "the masses are mass1 and mass2, in solar masses",
    "q": "the masses are mass1 and mass2, in solar masses",
    "chi1": "use spin1z",
    "chi2": "use spin2z",
    "Lambda1": "use lambda1",
    "Lambda2": "use lambda2",
    "initial_frequency": "use f_lower, in Hz",
    "srate_interp": "use delta_t, in seconds",
    "srate": "use delta_t, in seconds",
    "coalescence_angle": "use coa_phase",
    "use_mode_lm": "use mode_array, a list of (l, m) pairs",
    "df": "use delta_f",
    "use_geometric_units": "this front is always in physical units",
    "ecc": "use eccentricity",
    "r_hyp": "a hyperbolic encounter is generate_hyperbolic_td's separation, in G M / c^2",
    "H_hyp": "a hyperbolic encounter is generate_hyperbolic_td's energy, in M c^2",
    "j_hyp": "a hyperbolic encounter is generate_hyperbolic_td's angular_momentum, in G mu M / c",
    "mean_per_ano": "use mean_anomaly",
}

_BINARY_KEYWORDS = (
    "spin1z",
    "spin2z",
    "lambda1",
    "lambda2",
    "distance",
    "inclination",
    "coa_phase",
    "f_lower",
    "f_ref",
    "mode_array",
    "eccentricity",
    "mean_anomaly",
)


# ---- Parameters --------------------------------------------------------------


@dataclass(frozen=True)
class Binary:
    """Validated physical parameters, body 1 the heavier (the model's labelling).

    ``modes`` holds the model's multipole indices of the requested (l, m),
    ``options`` the model options as dictionary values.
    """

    mass1: float
    mass2: float
    spin1z: float
    spin2z: float
    lambda1: float
    lambda2: float
    distance: float
    inclination: float
    coa_phase: float
    f_lower: float
    f_ref: float
    modes: Tuple[int, ...]
    options: Mapping[str, Any]
    eccentricity: float = 0.0
    mean_anomaly: float = math.pi

    @property
    def total_mass(self) -> float:
        return self.mass1 + self.mass2

    @property
    def nu(self) -> float:
        return self.mass1 * self.mass2 / self.total_mass**2

    def params(self) -> Dict[str, Any]:
        """The physical parameters as keywords of ``generate_td``."""
        out = {k: getattr(self, k) for k in ("mass1", "mass2") + _BINARY_KEYWORDS if k != "mode_array"}
        out["mode_array"] = [_opt.mode_lm(k) for k in self.modes]
        return out


def check_mean_anomaly(value: Any, eccentricity: float, name: str = "mean_anomaly") -> float:
    """The mean anomaly of an orbit of the given eccentricity, checked (ValueError naming ``name``)."""
    x = _opt.real(name, value)
    # The model starts every eccentric orbit at its apastron: no other anomaly
    # can be given, and none is put in its place.
    if eccentricity > 0 and abs(math.remainder(x - math.pi, 2 * math.pi)) > 1e-9:
        raise ValueError(
            f"{name} = {value!r} is out of range: the model starts an eccentric orbit at its apastron, "
            f"allowed pi (mod 2 pi)"
        )
    return math.pi if eccentricity > 0 else x


def _lambda(name: str, value: Any) -> float:
    x = _opt.real(name, value, 0.0)
    if 0.0 < x < 1.0:
        raise ValueError(f"{name} = {value!r} is out of range: allowed 0 (black hole) or >= 1")
    return x


def binary(
    mass1: float,
    mass2: float,
    *,
    spin1z: float = 0.0,
    spin2z: float = 0.0,
    lambda1: float = 0.0,
    lambda2: float = 0.0,
    distance: float = 1.0,
    inclination: float = 0.0,
    coa_phase: float = 0.0,
    f_lower: float,
    f_ref: Optional[float] = None,
    mode_array: Optional[Iterable[Tuple[int, int]]] = None,
    eccentricity: float = 0.0,
    mean_anomaly: float = math.pi,
    _func: str = "binary",
    **model_options: Any,
) -> Binary:
    """Check the physical keywords and order the bodies (heavier first).

    Masses may come in either order: the bodies are ordered by mass, then by
    spin and polarizability when the masses are equal, so that relabelling
    the bodies gives the same binary and the same waveform.
    """
    _opt.check_keywords(_func, model_options, _opt.MODEL_OPTIONS, _HINTS)
    m1 = _opt.real("mass1", mass1, 0.0, low_open=True, unit="solar masses")
    m2 = _opt.real("mass2", mass2, 0.0, low_open=True, unit="solar masses")
    s1 = _opt.real("spin1z", spin1z, -1.0, 1.0)
    s2 = _opt.real("spin2z", spin2z, -1.0, 1.0)
    l1, l2 = _lambda("lambda1", lambda1), _lambda("lambda2", lambda2)
    (m1, s1, l1), (m2, s2, l2) = sorted([(m1, s1, l1), (m2, s2, l2)], reverse=True)
    fl = _opt.real("f_lower", f_lower, 0.0, low_open=True, unit="Hz")
    fr = fl if f_ref is None else _opt.real("f_ref", f_ref, fl, unit="Hz (f_lower upwards)")
    ecc = _opt.real("eccentricity", eccentricity, 0.0, 1.0, high_open=True)
    if ecc > 0 and fr != fl:
        raise ValueError(
            f"f_ref = {f_ref!r} Hz is out of range for an eccentric orbit: the model starts the orbit of the "
            f"given eccentricity at f_lower and cannot run it backwards, allowed f_ref = f_lower = {fl!r} Hz"
        )
    modes = (1,) if mode_array is None else tuple(_opt.mode_list("mode_array", mode_array))
    return Binary(
        mass1=m1,
        mass2=m2,
        spin1z=s1,
        spin2z=s2,
        lambda1=l1,
        lambda2=l2,
        distance=_opt.real("distance", distance, 0.0, low_open=True, unit="Mpc"),
        inclination=_opt.real("inclination", inclination),
        coa_phase=_opt.real("coa_phase", coa_phase),
        f_lower=fl,
        f_ref=fr,
        modes=modes,
        options=_opt.model_options(model_options),
        eccentricity=ecc,
        mean_anomaly=check_mean_anomaly(mean_anomaly, ecc),
    )


def eob_dictionary(b: Binary, initial_frequency: float) -> Dict[str, Any]:
    """The ``EOBRunPy`` dictionary of the time-domain run the front reads.

    Physical units, the model's own (non-uniform) time grid, the multipoles
    and dynamics returned (``arg_out`` = 1), no file written. The (2,2)
    multipole is always computed: it defines the merger and the frequency.
    """
    d: Dict[str, Any] = {
        "M": b.total_mass,
        "q": b.mass1 / b.mass2,
        "chi1": b.spin1z,
        "chi2": b.spin2z,
        "use_geometric_units": 0,
        "initial_frequency": float(initial_frequency),
        "distance": b.distance,
        "inclination": b.inclination,
        "use_mode_lm": sorted(set(b.modes) | {1}),
        "interp_uniform_grid": 0,
        "output_hpc": 0,
        "arg_out": 1,
    }
    if b.eccentricity > 0:
        d["ecc"] = b.eccentricity
    if b.lambda1 or b.lambda2:
        d["Lambda1"], d["Lambda2"] = b.lambda1, b.lambda2
        # The model picks its neutron-star settings by itself only when both
        # bodies have tides: a black hole with a neutron star gets them here,
        # the black hole keeping Lambda = 0 and the black-hole multipole constants.
        d.update(NS_SETTINGS)
    d.update(b.options)
    return d


#: The model's neutron-star settings (its default set for two neutron stars),
#: given explicitly to every binary with a tidal polarizability on either body.
NS_SETTINGS: Dict[str, int] = {
    "use_tidal": _opt.OPTIONS["use_tidal"]["QUORVELIN3"],
    "use_tidal_gravitomagnetic": _opt.OPTIONS["use_tidal_gravitomagnetic"]["PN"],
    "use_lambda234_fits": _opt.OPTIONS["use_lambda234_fits"]["YAGI13"],
    "centrifugal_radius": _opt.OPTIONS["centrifugal_radius"]["NNLO"],
    "use_flm": _opt.OPTIONS["use_flm"]["SSNLO"],
    "nqc": _opt.OPTIONS["nqc"]["no"],
    "nqc_coefs_flx": _opt.OPTIONS["nqc_coefs_flx"]["none"],
    "nqc_coefs_hlm": _opt.OPTIONS["nqc_coefs_hlm"]["none"],
}


# ---- Reading a run -------------------------------------------------------------


class StartedTooLate(Exception):
    """A run began above the frequency its series must start from."""

    def __init__(self, f_first: float):
        super().__init__(f"the run starts at a (2,2) frequency of {f_first:g} Hz")
        self.f_first = f_first


def _parabola_vertex(x: np.ndarray, y: np.ndarray) -> float:
    """Abscissa of the vertex of the parabola through three points."""
    (x0, x1, x2), (y0, y1, y2) = x.tolist(), y.tolist()
    d01, d12 = (y1 - y0) / (x1 - x0), (y2 - y1) / (x2 - x1)
    c = (d12 - d01) / (x2 - x0)
    if c >= 0:
        return float(x1)
    return float(0.5 * (x0 + x1) - d01 / (2 * c))


class Run:
    """One ``EOBRunPy`` time-domain run (``arg_out`` = 1, physical units), read in the model's clock.

    Holds the multipoles as the model returned them ({k: (amplitude,
    phase)}), the merger time ``t_peak`` (vertex of the (2,2) amplitude), the
    (2,2) frequency ``f_first`` at the first sample, and the natural cubic
    spline of the (2,2) phase (the model's own interpolation) for the few
    questions asked once per run. ``series`` resamples onto the front's grid
    (in C++, without the interpreter lock).
    """

    def __init__(self, output: Sequence[Any], reading: Optional[Tuple[Any, ...]] = None):
        t, _, _, modes, _ = output
        self.t = np.asarray(t)
        if len(self.t) < 4:  # the spline checks that the times increase
            raise QuorvelinSError("the model returned no usable time series")
        self.multipoles = {int(k): v for k, v in modes.items()}
        self._readings: Dict[int, Tuple[NaturalCubicSpline, int, float]] = {}
        if reading is not None:  # the (2,2) read with the run (_run_reading)
            b, c, d, peak, top = reading
            self._readings[1] = (NaturalCubicSpline(self.t, self.multipoles[1][1], b, c, d), peak, top)
        self._spline22, i, _ = self._reading(1)
        self.f_first = float(self._spline22.b[0]) / (2 * np.pi)
        self.i_peak = i
        a22 = self.multipoles[1][0]
        self.t_peak = (
            _parabola_vertex(self.t[i - 1 : i + 2], np.abs(a22[i - 1 : i + 2]))
            if 0 < i < len(a22) - 1
            else float(self.t[i])
        )
        self.f_peak = self.frequency22(self.t_peak)
        self.abrupt_end = bool(abs(a22[-1]) > 1e-3 * abs(a22[i]))

    def _reading(self, k: int) -> Tuple[NaturalCubicSpline, int, float]:
        """Multipole k's phase spline, its peak sample and its highest angular frequency (read once, in C++)."""
        r = self._readings.get(k)
        if r is None:
            amplitude, phase = self.multipoles[k]
            b, c, d, peak, top = _multipole_reading(self.t, amplitude, phase)
            r = self._readings[k] = (NaturalCubicSpline(self.t, phase, b, c, d), peak, top)
        return r

    def frequency22(self, t: float) -> float:
        """(2,2) frequency (Hz) at model time t."""
        return self._spline22.derivative(t) / (2 * np.pi)

    def time_at(self, f: float, name: str = "f_lower") -> float:
        """Model time at which the (2,2) frequency first reaches f.

        ``StartedTooLate`` if the run starts above f; ValueError naming
        ``name`` if f is not reached before the merger.
        """
        if self.f_first > f:
            raise StartedTooLate(self.f_first)
        spline = self._spline22
        j = None if f >= self.f_peak else spline.first_knot_reaching(2 * np.pi * f, self.i_peak)
        if j is None:
            raise ValueError(
                f"{name} = {f!r} Hz is out of range: this binary's (2,2) frequency at merger is "
                f"{self.f_peak:.6g} Hz, allowed 0 < {name} < {self.f_peak:.6g} Hz"
            )
        if j == 0:
            return float(self.t[0])
        return spline.solve_derivative(2 * np.pi * f, j - 1)

    def orbital_phase(self, t: float) -> float:
        """Orbital phase at model time t, defined through the (2,2) phase: h_22 = -|h_22| exp(-2 i phi)."""
        # The model's phase of h_22 = A exp(-i phase) is continuous from 2 phi - pi at its start.
        return 0.5 * (self._spline22(t) + np.pi)

    def orbital_phase_at(self, f: float, name: str = "f_ref") -> float:
        """Orbital phase where the (2,2) frequency first reaches f (errors as ``time_at``).

        The natural spline's zero curvature at the first sample puts its
        frequency there off by about two parts in a thousand, an error that
        falls only by about 3.7 per knot: over the first knots the crossing
        of f would move by a sizeable fraction of a step (0.03 rad of orbital
        phase three knots in, for a typical run). There the phase is read
        from the polynomial through the nearest samples instead.
        """
        t = self.time_at(f, name)
        j = self._spline22.first_knot_reaching(2 * np.pi * f, self.i_peak)
        if j is None or j >= _SPLINE_SETTLED or len(self.t) < _START_POINTS:
            return self.orbital_phase(t)
        lo = min(max(j - _START_POINTS // 2, 0), len(self.t) - _START_POINTS)
        x = self.t[lo : lo + _START_POINTS]
        c, x0, h = _interpolating_polynomial(x, self.multipoles[1][1][lo : lo + _START_POINTS])
        dc = [k * a for k, a in enumerate(c)][1:]
        s = _first_crossing(dc, ((x - x0) / h).tolist(), 2 * np.pi * f * h)
        return 0.5 * (_horner(c, s) + np.pi)

    def max_frequency(self, ks: Iterable[int]) -> float:
        """Highest instantaneous frequency (Hz) of the multipoles ks where they carry amplitude."""
        ks = list(ks)
        # Those not read yet, read in one call: one release of the lock, not one each.
        unread = [k for k in dict.fromkeys(ks) if k not in self._readings]
        if len(unread) > 1:
            read = _multipole_readings(self.t, [(k, *self.multipoles[k]) for k in unread])
            for k, (b, c, d, peak, top) in zip(unread, read):
                self._readings[k] = (NaturalCubicSpline(self.t, self.multipoles[k][1], b, c, d), peak, top)
        return max((self._reading(k)[2] for k in ks), default=0.0) / (2 * np.pi)

    def grid(self, delta_t: float, t_first: float) -> Tuple[int, int]:
        """(k0, count) of the grid t = k delta_t (merger at 0) from model time t_first to the end of the run."""
        k0 = math.ceil((t_first - self.t_peak) / delta_t - 1e-9)
        k1 = math.floor((self.t[-1] - self.t_peak) / delta_t + 1e-9)
        return k0, max(k1 - k0 + 1, 0)

    def series(
        self,
        b: Binary,
        delta_t: float,
        t_first: float,
        orientation: Tuple[float, float],
        modes: bool = False,
        scale: float = 1.0,
        **conditioning: Any,
    ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, Dict[Tuple[int, int], np.ndarray]]:
        """Polarizations (and multipoles) on the grid t = k delta_t around the merger.

        Samples from the first grid time at or after the model time
        ``t_first`` to the end of the run; ``orientation`` = (alpha,
        azimuth) of ``_orientation``: alpha rotates the orbital phase
        (h_lm -> h_lm exp(i m alpha)), the observer sits at the azimuth.
        Returns t (s, merger at 0), h+, hx and, if ``modes``, the dict of
        complex h_lm for m = +-1..+-l, all times ``scale``. ``conditioning``:
        the FFT method's ``rise``, ``fall`` and ``period`` of
        ``EOBRun_module._uniform_series`` (h+ and hx only).
        """
        alpha, azimuth = orientation
        k0, count = self.grid(delta_t, t_first)
        return _uniform_series(
            self.t,
            [(k, *self.multipoles[k]) for k in b.modes],
            self.t_peak,
            k0,
            count,
            delta_t,
            b.inclination,
            alpha,
            _prefactor(b) * scale,
            modes,
            azimuth=azimuth,
            **conditioning,
        )


def _interpolating_polynomial(x: np.ndarray, y: np.ndarray) -> Tuple[List[float], float, float]:
    """Coefficients c (lowest first) of the polynomial through (x_i, y_i) in s = (x - x0) / h, with x0, h."""
    x0, h = float(x[0]), float(x[-1] - x[0])
    s = (x - x0) / h
    return np.linalg.solve(np.vander(s, increasing=True), y).tolist(), x0, h


def _horner(c: Sequence[float], x: float) -> float:
    r = 0.0
    for a in reversed(c):
        r = r * x + a
    return r


def _first_crossing(dc: Sequence[float], s: Sequence[float], value: float) -> float:
    """The first s in [s_0, s_-1] where the polynomial dc reaches value (bisection and Newton), s_0 if above there."""
    i = next((i for i, x in enumerate(s) if _horner(dc, x) >= value), None)
    if i is None:
        return s[-1]
    if i == 0:
        return s[0]
    a, b = s[i - 1], s[i]
    ddc = [k * c for k, c in enumerate(dc)][1:]
    x = 0.5 * (a + b)
    for _ in range(60):
        r = _horner(dc, x) - value
        a, b = (x, b) if r < 0 else (a, x)
        slope = _horner(ddc, x)
        x_new = x - r / slope if slope > 0 else 0.5 * (a + b)
        if not a <= x_new <= b:
            x_new = 0.5 * (a + b)
        if abs(x_new - x) <= 1e-13 or b - a <= 1e-13:
            return x_new
        x = x_new
    return x


def _prefactor(b: Binary) -> float:
    """The strain of the model's multipole amplitudes: nu M / distance, in metres over metres."""
    return b.nu * b.total_mass * MSUN_M / (b.distance * MPC_M)


def polarizations(
    amp_phase: Mapping[int, Tuple[np.ndarray, np.ndarray]],
    inclination: float,
    azimuth: float,
    prefactor: float = 1.0,
    modes: bool = False,
) -> Tuple[np.ndarray, np.ndarray, Dict[Tuple[int, int], np.ndarray]]:
    """h+, hx of the model's multipoles {k: (amplitude, phase)} seen at (inclination, azimuth).

    The model's multipoles are h_lm = prefactor * amplitude * exp(-i phase)
    for m > 0, with h_{l,-m} = (-1)^l conj(h_lm); h+ - i hx = sum h_lm -2Y_lm(inclination, azimuth).
    With ``modes`` also returns {(l, +-m): h_lm exp(i m azimuth)}, the
    multipoles that sum with -2Y_lm(inclination, 0) to the same h+ - i hx.
    The sum is the one ``Run.series`` makes on the front's grid (in C++).
    """
    return _polarizations([(k, a, p) for k, (a, p) in amp_phase.items()], inclination, azimuth, prefactor, modes)


def _no_closer_than_14M(b: Binary, f: float) -> float:
    """f, or the frequency of the 14 M orbit if f lies above it (quasi-circular runs).

    A quasi-circular run starts no closer than the 14 M orbit: the model raises
    a request above its frequency to it, with a warning meant for callers who
    expect their own start. This front trims to its band anyway, so it asks for
    that orbit at most (a hair wider, so that rounding never crosses it).
    """
    if b.eccentricity > 0:
        return f
    return min(f, (1.0 - 1e-9) * 14.0**-1.5 / (math.pi * b.total_mass * MSUN_S))


def _start(b: Binary, f_start: float) -> Tuple[Dict[str, Any], Run, float]:
    """The run whose series starts at or below the (2,2) frequency f_start, and the model time of f_lower.

    An eccentric orbit is the model's from f_lower on: its run starts there,
    at the orbit's apastron, and so does its series.
    """
    if b.eccentricity > 0:
        d = eob_dictionary(b, b.f_lower)
        try:
            run = Run(*_run_eob(b, d))
        except QuorvelinSError as e:
            if "eccentric initial data" not in str(e):
                raise
            if b.eccentricity < _SMALLEST_ECCENTRICITY:
                raise ValueError(
                    f"eccentricity = {b.eccentricity!r} is out of range: the model's eccentric initial data do not "
                    f"resolve so small an eccentricity, allowed 0 (the quasi-circular orbit, which it joins "
                    f"continuously) or >= {_SMALLEST_ECCENTRICITY:g} (the model: {e})"
                ) from e
            raise ValueError(
                f"f_lower = {b.f_lower!r} Hz is out of range for eccentricity = {b.eccentricity!r}: the model finds "
                f"no such orbit there, allowed a lower f_lower or eccentricity, or another ecc_freq (the model: {e})"
            ) from e
        return d, run, float(run.t[0])
    d, run = run_model(b, f_start)
    return d, run, run.time_at(b.f_lower)


def _largest_tidal_scale(b: Binary) -> float:
    """The largest factor s for which the model has a tidal light ring at (s lambda1, s lambda2) (bisection)."""
    from EOBRun_module import model

    def fits(s: float) -> bool:
        d = eob_dictionary(b, b.f_lower)
        d["Lambda1"], d["Lambda2"] = s * b.lambda1, s * b.lambda2
        try:
            model.Parameters(d)
        except QuorvelinSError:
            return False
        return True

    lo, hi = 0.0, 1.0
    for _ in range(40):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if fits(mid) else (lo, mid)
        if hi - lo < 1e-4 * hi:
            break
    return lo


def _run_eob(b: Binary, d: Dict[str, Any]):
    """(EOBRunPy(d), the reading of its (2,2)) from one call (``_run_multipoles``), with the model's
    refusal of the tidal polarizabilities in this front's names. Of the output only the times and the
    multipoles, which ``Run`` reads, are made: the polarizations and dynamics are None."""
    try:
        (t, modes), reading = _run_multipoles(d)
        return (t, None, None, modes, None), reading
    except QuorvelinSError as e:
        if "no tidal light ring" not in str(e):
            raise
        s = _largest_tidal_scale(b)
        raise ValueError(
            f"lambda1 = {b.lambda1!r}, lambda2 = {b.lambda2!r} are out of range for masses {b.mass1:g} and "
            f"{b.mass2:g} solar masses: the model's tidal potential has no light ring there; allowed smaller "
            f"polarizabilities, e.g. both scaled by {s:.4g} (lambda1 = {s * b.lambda1:.6g}, lambda2 = "
            f"{s * b.lambda2:.6g}) or less"
        ) from e


def run_model(b: Binary, f_start: float, **extra: Any) -> Tuple[Dict[str, Any], Run]:
    """Run the model so that its series starts at or below the (2,2) frequency f_start.

    The model is asked for a slightly lower initial frequency; should its
    first sample still lie above f_start, it is run again from lower down.
    Returns the dictionary of the run used and the ``Run``.
    """
    f_ask = _no_closer_than_14M(b, _START_MARGIN * f_start)
    # The run starts f_ask / f_lower below f_lower: f_lower bounds it.
    f_widest = _WIDEST_ORBIT**-1.5 / (math.pi * b.total_mass * MSUN_S)
    if f_ask < f_widest:
        raise ValueError(
            f"f_lower = {b.f_lower!r} Hz is out of range for a total mass of {b.total_mass:g} solar masses: the model "
            f"starts no orbit wider than {_WIDEST_ORBIT:g} G M / c^2, allowed f_lower >= "
            f"{f_widest * b.f_lower / f_ask * (1 + 1e-6):.6g} Hz"
        )
    for _ in range(4):
        d = eob_dictionary(b, f_ask)
        d.update(extra)
        run = Run(*_run_eob(b, d))
        if run.f_first <= f_start:
            return d, run
        f_ask *= _START_MARGIN * f_start / run.f_first
    raise QuorvelinSError(f"the model does not start below {f_start:g} Hz (its first sample: {run.f_first:g} Hz)")


def _orientation(b: Binary, run: Run, t_lower: float) -> Tuple[float, float]:
    """(alpha, azimuth): the field's phase convention, for every waveform of this front.

    alpha = the model's orbital phase at f_ref: the multipoles turned by it,
    h_lm exp(i m alpha), have orbital phase zero there; the observer sits at
    azimuth = pi/2 - coa_phase, h+ - i hx = sum h_lm -2Y_lm(iota, azimuth).
    """
    if b.eccentricity > 0:
        # f_ref = f_lower: the orbit as given starts there, at the run's first sample.
        return run.orbital_phase(t_lower), 0.5 * np.pi - b.coa_phase
    return run.orbital_phase_at(b.f_ref, "f_ref"), 0.5 * np.pi - b.coa_phase


def _binary_of(func: str, args: Mapping[str, Any]) -> Binary:
    """The ``Binary`` of a generate_* call, from its arguments."""
    physical = {k: args[k] for k in _BINARY_KEYWORDS}
    return binary(args["mass1"], args["mass2"], _func=func, **physical, **args["model_options"])


# ---- Time domain -------------------------------------------------------------

# The arguments generate_td and generate_fd share, written once: each
# docstring's "{binary}" becomes this text.
_BINARY_PARAMETERS = """mass1, mass2 : float
        Component masses in solar masses, in either order: the heavier
        becomes body 1 (equal masses are ordered by spin, then by lambda).
    spin1z, spin2z : float, default 0
        Dimensionless spins along the orbital angular momentum, in [-1, 1].
    lambda1, lambda2 : float, default 0
        Dimensionless quadrupolar tidal polarizabilities: 0 for a black
        hole, else >= 1. A binary with either nonzero gets the model's
        neutron-star settings.
    distance : float, default 1
        Luminosity distance in Mpc.
    inclination : float, default 0
        Angle between the orbital angular momentum and the line of sight,
        in radians.
    coa_phase : float, default 0
        Orbital phase at ``f_ref``, in radians: the observer sits at the
        azimuth pi/2 - coa_phase (LAL's convention).
    f_lower : float
        The (2,2) frequency in Hz at which the waveform starts (required).
    f_ref : float, optional
        The (2,2) frequency in Hz at which the orbital phase is
        ``coa_phase``; default ``f_lower``, and not below it."""

_MODE_PARAMETERS = """mode_array : list of (l, m) pairs, optional
        The multipoles to compute and sum, 2 <= l <= 8, 1 <= abs(m) <= l,
        e.g. [(2, 2), (2, 1), (3, 3)]; (l, -m) names the same pair as
        (l, m). Default: (2,2) only."""

_OPTION_PARAMETERS = """**model_options
        Model options by name, e.g. ``use_flm="SSNLO"``, ``nqc="manual"``,
        ``ode_timestep="uniform"``, ``postadiabatic_dynamics=False``: the
        list is ``quorvelins.MODEL_OPTIONS``, their meanings, values,
        defaults and ranges are in the manual's options page."""

_ORBIT_PARAMETERS = """eccentricity : float, default 0
        Eccentricity in [0, 1) at ``f_lower`` (0: the quasi-circular model;
        small eccentricities join it continuously). ``f_lower`` is then the
        orbit's frequency as the model option ``ecc_freq`` says: twice the
        orbital frequency (Hz) at periastron ("periastron"), at apastron
        ("apastron") or their mean ("average", the default); ``f_ref`` must
        be ``f_lower``: the model starts the orbit there and cannot run it
        backwards.
    mean_anomaly : float, default pi
        Mean anomaly at ``f_ref``, in radians. The model starts every
        eccentric orbit at its apastron, so it can only be pi (mod 2 pi;
        anything else is a ValueError); on a circular orbit it has no
        meaning and any value is taken. The series starts with the orbit, at
        that apastron, where the (2,2) frequency is below ``f_lower`` for
        "average" and "periastron"; t = 0 stays at the merger."""

_RAISES = """Raises
    ------
    TypeError
        An unknown keyword (naming the closest valid one) or a value of the
        wrong type.
    ValueError
        A value out of range, naming the argument and the allowed range.
    QuorvelinSError
        The model cannot compute this binary (a ``RuntimeError``)."""


def _documented(f):
    """Fills the shared argument text into f's docstring."""
    for mark, text in (
        ("{binary}", _BINARY_PARAMETERS),
        ("{modes}", _MODE_PARAMETERS),
        ("{orbit}", _ORBIT_PARAMETERS),
        ("{options}", _OPTION_PARAMETERS),
        ("{raises}", _RAISES),
    ):
        f.__doc__ = f.__doc__.replace(mark, text)
    return f


@_opt.strict_keywords(extra=_opt.MODEL_OPTIONS, hints=_HINTS)
@_documented
def generate_td(
    mass1: float,
    mass2: float,
    *,
    spin1z: float = 0.0,
    spin2z: float = 0.0,
    lambda1: float = 0.0,
    lambda2: float = 0.0,
    distance: float = 1.0,
    inclination: float = 0.0,
    coa_phase: float = 0.0,
    f_lower: float,
    f_ref: Optional[float] = None,
    delta_t: float,
    mode_array: Optional[Iterable[Tuple[int, int]]] = None,
    eccentricity: float = 0.0,
    mean_anomaly: float = math.pi,
    **model_options: Any,
) -> Waveform:
    """Time-domain waveform in the field's units and conventions.

    Parameters
    ----------
    {binary}
    delta_t : float
        Sample spacing in seconds, below 1/(2 f_lower).
    {modes}
    {orbit}
    {options}

    Returns
    -------
    Waveform
        ``t`` uniform in seconds with t = 0 at the merger (peak of the (2,2)
        amplitude), starting where the (2,2) frequency reaches ``f_lower``;
        ``hp``, ``hc`` strain at ``distance``; ``modes`` {(l, m): complex
        h_lm(t)} for m = +-1..+-l, orbital phase zero at ``f_ref``, with
        h+ - i hx = sum h_lm -2Y_lm(inclination, pi/2 - coa_phase).

    {raises}
    """
    b = _binary_of("generate_td", locals())
    nyquist_dt = 0.5 / b.f_lower
    dt = _opt.real("delta_t", delta_t, 0.0, nyquist_dt, low_open=True, high_open=True, unit="s (below 1/(2 f_lower))")
    d, run, t_lower = _start(b, b.f_lower)
    _check_grid(run, dt, t_lower)
    t, hp, hc, hlm = run.series(b, dt, t_lower, _orientation(b, run, t_lower), modes=True)
    return Waveform("TD", t=t, hp=hp, hc=hc, modes=hlm, merger_time=run.t_peak, params=b.params(), eob_params=d)


def _check_grid(run: Run, dt: float, t_first: float) -> None:
    """ValueError naming delta_t when the series on the grid would exceed the front's bound."""
    _, count = run.grid(dt, t_first)
    if count > _MAX_SAMPLES:
        length = run.t[-1] - t_first
        raise ValueError(
            f"delta_t = {dt!r} s is out of range for this signal of {length:.6g} s: it would take {count:.4g} "
            f"samples, more than the limit of {_MAX_SAMPLES}; allowed delta_t >= {length / (_MAX_SAMPLES - 1):.6g} s"
        )


# ---- Hyperbolic encounters -----------------------------------------------------


def _newtonian_time_to_periastron(nu: float, energy: float, j: float, r0: float) -> float:
    """Time (units of M) a Newtonian orbit of the encounter's energy and angular momentum takes from r0 in.

    Only the length of a scattering run rests on it: the model's own orbit
    differs near the closest approach.
    """
    eps = (energy * energy - 1.0) / (2.0 * nu)  # effective binding energy per reduced mass
    e2 = 1.0 + 2.0 * eps * j * j
    if eps > 0 and e2 > 1:  # hyperbola r = a (e cosh F - 1), t = a^1.5 (e sinh F - F)
        a, e = 0.5 / eps, math.sqrt(e2)
        F = math.acosh(max(1.0, (r0 / a + 1.0) / e))
        return a**1.5 * (e * math.sinh(F) - F)
    if eps < 0 and 0 <= e2 < 1:  # ellipse r = a (1 - e cos E), t = a^1.5 (E - e sin E)
        a, e = -0.5 / eps, math.sqrt(e2)
        E = math.acos(min(1.0, max(-1.0, (1.0 - r0 / a) / max(e, 1e-300))))
        return a**1.5 * (E - e * math.sin(E))
    # parabola r = p (1 + D^2) / 2, t = p^1.5 (D + D^3 / 3) / 2
    p = j * j
    D = math.sqrt(max(0.0, 2.0 * r0 / p - 1.0))
    return 0.5 * p**1.5 * (D + D**3 / 3)


def _merger_of_capture(t: np.ndarray, a22: np.ndarray) -> float:
    """The last peak of the (2,2) amplitude: the merger, after the passages whose bursts may be as loud."""
    a = np.abs(a22)
    rising = np.flatnonzero((a[1:-1] >= a[:-2]) & (a[1:-1] >= a[2:])) + 1
    i = int(rising[-1]) if len(rising) else int(np.argmax(a))
    if 0 < i < len(a) - 1:
        return _parabola_vertex(t[i - 1 : i + 2], a[i - 1 : i + 2])
    return float(t[i])


def _closest_approach(t: np.ndarray, r: np.ndarray) -> float:
    """Time of the smallest separation, between the samples (vertex of the parabola through three)."""
    i = int(np.argmin(r))
    if 0 < i < len(r) - 1:
        return _parabola_vertex(t[i - 1 : i + 2], -r[i - 1 : i + 2])
    return float(t[i])


# How the model's warning of a run stopped by ode_tmax reads.
_REACHED_ODE_TMAX = ": it reached ode_tmax = "


@_opt.strict_keywords(extra=_opt.MODEL_OPTIONS, hints=_HINTS)
def generate_hyperbolic_td(
    mass1: float,
    mass2: float,
    *,
    energy: float,
    angular_momentum: float,
    separation: float,
    spin1z: float = 0.0,
    spin2z: float = 0.0,
    distance: float = 1.0,
    inclination: float = 0.0,
    coa_phase: float = 0.0,
    delta_t: float,
    max_duration: Optional[float] = None,
    mode_array: Optional[Iterable[Tuple[int, int]]] = None,
    **model_options: Any,
) -> Waveform:
    """A hyperbolic encounter of two black holes: a capture that merges, or a scatter.

    The encounter starts at ``separation`` (in units of G M / c^2, M the
    total mass) coming in, with ``energy`` E / (M c^2) (the total energy;
    above 1 for an unbound pair) and orbital ``angular_momentum``
    J c / (G mu M) (mu = m1 m2 / M): the model's ``r_hyp``, ``H_hyp`` and
    ``j_hyp``. A negative ``angular_momentum`` is a retrograde encounter: the
    orbit turns clockwise about the z axis along which ``spin1z`` and
    ``spin2z`` point and from which ``inclination`` is measured (the
    mirror image of the prograde encounter with both spins reversed: without
    spins, its h+ and -hx are those of +J at coa_phase -> pi - coa_phase,
    and its h_lm the complex conjugates of +J's). Masses in solar masses, aligned spins, ``distance`` in Mpc,
    ``inclination`` and ``coa_phase`` in radians (the observer at azimuth
    pi/2 - coa_phase; the orbital phase is zero at the start), ``delta_t``
    in seconds; ``mode_array`` and the model options as for ``generate_td``.

    Returns a ``Waveform`` with ``encounter`` "capture" or "scatter": t = 0
    at the merger (the last peak of the (2,2) amplitude: a close passage
    before it may burst as loud) of a capture, at the
    closest approach of a scatter; ``merger_time`` that instant in the
    model's clock. The series runs from the start of the encounter to the
    end of the ringdown, or, for a scatter, until ``max_duration`` seconds
    after the start (default: four times the Newtonian time from the
    separation to the closest approach, plus 1000 G M / c^3), an end that
    is not warned of (the model's other warnings are). An encounter that has neither
    merged nor escaped by then (a capture on a bound orbit of more passages)
    is a ValueError asking for a longer ``max_duration``; one with no real
    incoming momentum at the separation (energy below the potential there)
    is a ValueError naming the three.
    """
    m1 = _opt.real("mass1", mass1, 0.0, low_open=True, unit="solar masses")
    m2 = _opt.real("mass2", mass2, 0.0, low_open=True, unit="solar masses")
    E = _opt.real("energy", energy, 0.0, low_open=True, unit="(E / M c^2)")
    J = _opt.real("angular_momentum", angular_momentum)
    if J == 0.0:
        raise ValueError(
            f"angular_momentum = {angular_momentum!r} is out of range: a head-on encounter has no orbital motion for "
            "the multipoles; allowed any nonzero J c / (G mu M) (negative: retrograde)"
        )
    R = _opt.real("separation", separation, 0.0, _WIDEST_ORBIT, low_open=True, unit="(G M / c^2)")
    M_s = (m1 + m2) * MSUN_S
    # The model's start is the separation; its initial frequency is that of
    # a circular orbit there, which it does not use.
    f_start = R**-1.5 / (math.pi * M_s)
    b = binary(
        m1,
        m2,
        spin1z=spin1z,
        spin2z=spin2z,
        distance=distance,
        inclination=inclination,
        coa_phase=coa_phase,
        f_lower=f_start,
        mode_array=mode_array,
        _func="generate_hyperbolic_td",
        **model_options,
    )
    dt = _opt.real("delta_t", delta_t, 0.0, low_open=True, unit="s")
    if max_duration is None:
        # In, out again and as far again; a capture's plunge and ringdown fit in the 1000 M.
        t_max = (4.0 * _newtonian_time_to_periastron(b.nu, E, J, R) + 1000.0) * M_s
    else:
        # The model's steps are of order 1 G M / c^3 far out: a shorter span holds no series.
        t_max = _opt.real("max_duration", max_duration, 10.0 * M_s, unit="s (10 G M / c^3 upwards)")
    d = eob_dictionary(b, f_start)
    d.update(r_hyp=R, H_hyp=E, j_hyp=J, ode_tmax=t_max / M_s)
    try:
        # The model's warnings come back as text, for this call alone: they
        # give the reason of an early end, and a scatter's end at ode_tmax
        # is this front's own bound, not news.
        output, told = _run_telling(d)
    except QuorvelinSError as e:
        text = str(e)
        # The model's refusals of the encounter, in this front's names.
        if "lies inside the light ring" in text or "starts inside its plunge" in text:
            raise ValueError(
                f"separation = {separation!r} is out of range with energy = {energy!r} and angular_momentum = "
                f"{angular_momentum!r}: the encounter would start inside its plunge, allowed a larger separation "
                f"(the model: {text})"
            ) from e
        if "is below sqrt(1 - 2 nu)" in text:
            H_min = math.sqrt(1.0 - 2.0 * b.nu)
            raise ValueError(
                f"energy = {energy!r} is out of range: no state of the binary has that energy, allowed energy > "
                f"{H_min:.6g} (sqrt(1 - 2 nu); above 1 for an unbound encounter)"
            ) from e
        if "no real radial momentum" not in text:
            raise
        raise ValueError(
            f"energy = {energy!r} is out of range at separation = {separation!r} with angular_momentum = "
            f"{angular_momentum!r}: the encounter has no real incoming momentum there (the energy does not exceed "
            "the effective potential); allowed a larger energy or separation, or a smaller angular momentum"
        ) from e
    run = Run(output)
    dyn = output[4]
    if dyn["r"][-1] < 3.0:
        encounter = "capture"
        run.t_peak = _merger_of_capture(run.t, run.multipoles[1][0])
    elif dyn["Prstar"][-1] > 0 and dyn["E"][-1] >= 1.0:
        encounter = "scatter"
        run.t_peak = _closest_approach(run.t, dyn["r"])
    elif run.t[-1] - run.t[0] < (1.0 - 1e-6) * t_max:
        # Neither merged nor escaped, and stopped before max_duration: the
        # model's evolution left its range (its warning says how).
        why = "; ".join(told)
        raise ValueError(
            f"energy = {energy!r}, angular_momentum = {angular_momentum!r}, separation = {separation!r}: the "
            f"model's evolution of this encounter stopped at r = {dyn['r'][-1]:.6g} G M / c^2 before it merged or "
            f"escaped, outside the range the model covers; allowed an encounter the model can evolve (typically "
            f"a lower energy) (the model: {why or 'no reason given'})"
        )
    else:
        raise ValueError(
            f"max_duration = {t_max:.6g} s is too short for this encounter: by then it has neither merged nor "
            f"escaped (a bound orbit at r = {dyn['r'][-1]:.6g} G M / c^2); allowed a longer max_duration"
        )
    for message in told:  # the encounter is a waveform: the model's warnings go with it
        if encounter == "scatter" and _REACHED_ODE_TMAX in message:
            continue
        warnings.warn(message, QuorvelinSWarning, stacklevel=3)
    t_first = float(run.t[0])
    orientation = (float(dyn["phi"][0]), 0.5 * np.pi - b.coa_phase)
    _check_grid(run, dt, t_first)
    t, hp, hc, hlm = run.series(b, dt, t_first, orientation, modes=True)
    params = dict(
        mass1=b.mass1,
        mass2=b.mass2,
        spin1z=b.spin1z,
        spin2z=b.spin2z,
        distance=b.distance,
        inclination=b.inclination,
        coa_phase=b.coa_phase,
        energy=E,
        angular_momentum=J,
        separation=R,
        max_duration=t_max,
        mode_array=[_opt.mode_lm(k) for k in b.modes],
    )
    return Waveform(
        "TD", t=t, hp=hp, hc=hc, modes=hlm, merger_time=run.t_peak, params=params, eob_params=d, encounter=encounter
    )


# ---- Frequency domain --------------------------------------------------------


def _taper_start_frequency(b: Binary) -> float:
    """(2,2) frequency about _TAPER_CYCLES cycles (of f_lower) before f_lower."""
    try:
        tau = _duration(b.mass1, b.mass2, b.spin1z, b.spin2z, b.f_lower)
    except ValueError:
        return 0.5 * b.f_lower  # above the estimated merger: the run decides
    extra = _TAPER_CYCLES / b.f_lower
    return b.f_lower * (tau / (tau + extra)) ** 0.375


def _next_pow2(x: float) -> int:
    return 1 << max(0, math.ceil(math.log2(x)))


@_opt.strict_keywords(extra=_opt.MODEL_OPTIONS, hints=_HINTS)
@_documented
def generate_fd(
    mass1: float,
    mass2: float,
    *,
    spin1z: float = 0.0,
    spin2z: float = 0.0,
    lambda1: float = 0.0,
    lambda2: float = 0.0,
    distance: float = 1.0,
    inclination: float = 0.0,
    coa_phase: float = 0.0,
    f_lower: float,
    f_ref: Optional[float] = None,
    delta_f: Optional[float] = None,
    f_max: Optional[float] = None,
    method: str = "fft",
    mode_array: Optional[Iterable[Tuple[int, int]]] = None,
    frequencies: Optional[Sequence[float]] = None,
    eccentricity: float = 0.0,
    mean_anomaly: float = math.pi,
    modes: bool = True,
    **model_options: Any,
) -> Waveform:
    """Frequency-domain waveform h~(f) = integral h(t) exp(-2 pi i f t) dt, merger at t = 0.

    Parameters
    ----------
    {binary}
    delta_f : float
        Frequency spacing in Hz; 1/delta_f must cover the series (a coarser
        one is a ValueError naming the largest allowed value). Needed unless
        ``frequencies`` are given.
    f_max : float, optional
        Highest frequency in Hz, above ``f_lower``. Default: the power of
        two above the highest frequency of the computed multipoles.
    method : {"fft", "spa", "rom"}, default "fft"
        ``"fft"`` conditions the time-domain waveform as the field does: the
        model starts about three (2,2) cycles below ``f_lower``, those extra
        cycles are tapered (sin^2), the series is zero-padded to 1/delta_f
        on the grid t = k delta_t that holds the merger at t = 0 (negative
        times wrapped to the end), Fourier transformed (times delta_t) and
        zeroed below ``f_lower``. Its inverse FFT (divided by delta_t) is
        ``generate_td`` at delta_t = 1/(2 f_max), for a power-of-two
        f_max/delta_f and an f_max above the signal's frequencies, apart
        from the first cycles and a ripple of a few percent that the removed
        band below ``f_lower`` leaves in time. An eccentric orbit starts at
        ``f_lower`` (see ``eccentricity``): its first (2,2) cycle is tapered
        instead, and its spectrum is zeroed below ``f_lower`` all the same,
        although near apastron it reaches lower. ``"spa"`` applies the
        model's own stationary-phase construction to the multipoles of one
        run, in the same convention and time origin; where a multipole's
        frequency does not grow at an increasing rate from ``f_lower`` to
        near the merger (heavy binaries with large negative spins from low
        frequencies) the approximation does not hold and it raises a
        ValueError pointing to ``method="fft"``. Its ``modes`` are the
        stationary-phase multipoles: h~_l,-m of each (l, m > 0), and h~_lm
        zero (at f > 0 it has no stationary point).
        ``"rom"`` evaluates the reduced-order model of the stationary-phase
        (2,2) instead (``quorvelins.rom``: black holes, quasi-circular, the
        model's default settings, data built by ``quorvelins-rom build``),
        in a fraction of a millisecond; on the grid its default ``f_max`` is
        the power of two above M f = 0.3, past the ringdown.
    {modes}
    {orbit}
    modes : bool, default True
        Also return the multipoles in the frequency domain; False skips
        them (with the FFT method their transforms, some 10 % of the call).
    frequencies : array of float, optional
        In place of the grid: the waveform at any strictly increasing
        frequencies (Hz, uniform or not) and only there, from one model run,
        zero below ``f_lower`` and above ``f_max``; ``f`` is then those
        frequencies, and ``modes`` the multipoles there. The stationary-phase method evaluates the model's
        stationary-phase multipoles there. The FFT method with ``delta_f``
        too (frequencies on the grid k delta_f, as bilby's are) gives exactly
        the values of the grid at those frequencies. Without ``delta_f`` it
        transforms each multipole on a grid fine enough to follow its phase
        (the series padded to 5 times its length before the merger or more)
        and interpolates amplitude and phase of each multipole at the
        frequencies (natural cubic splines): within 5e-5 of max |h~| (near
        f_lower, where the phase turns fastest) and a median 3e-6 of |h~|
        against the transform itself (36 + 29 solar masses from 20 Hz, with
        and without the (2,1), (3,3) and (4,4) multipoles).
    {options}

    Returns
    -------
    Waveform
        ``f`` = 0, delta_f, ..., f_max in Hz and complex ``hp``, ``hc`` in
        strain/Hz, zero below ``f_lower``, and ``modes``
        {(l, m): h~_lm(f)} for m = +-1..+-l on the same grid (FFT method:
        the transforms of generate_td's h_lm(t) conditioned alike; "spa":
        their stationary-phase approximation), with
        h~+ - i h~x = sum h~_lm -2Y_lm(inclination, pi/2 - coa_phase); the
        m > 0 multipoles, at negative frequencies in this convention, are
        small here (zero with "spa").

    {raises}
    """
    b = _binary_of("generate_fd", locals())
    if not isinstance(modes, (bool, np.bool_)):
        raise TypeError(f"modes takes True or False, got {type(modes).__name__} {modes!r}")
    if method not in ("fft", "spa", "rom"):
        raise ValueError(f"method = {method!r} is not one of ['fft', 'spa', 'rom']")
    fmax = None if f_max is None else _opt.real("f_max", f_max, b.f_lower, low_open=True, unit="Hz (above f_lower)")
    df = None if delta_f is None else _opt.real("delta_f", delta_f, 0.0, low_open=True, unit="Hz")
    if method == "rom":
        return _fd_rom(b, df, fmax, frequencies)
    return _fd_method(b, method, df, fmax, frequencies, bool(modes))


def _fd_method(
    b: Binary,
    method: str,
    df: Optional[float],
    fmax: Optional[float],
    frequencies: Any,
    with_modes: bool,
    checked: bool = False,
) -> Waveform:
    """generate_fd by the FFT or the stationary-phase method, past the checks of its scalars.

    ``checked``: ``frequencies`` are already what ``_frequencies`` returns (a
    source model that checks its arrays once, not on every call).
    """
    if fmax is not None and df is not None:
        _check_frequency_grid(df, fmax, method == "fft", b.f_lower, True)
    if method == "spa" and b.eccentricity > 0:
        raise ValueError(
            f"eccentricity = {b.eccentricity!r} needs method='fft': the stationary-phase method is for "
            "quasi-circular orbits"
        )
    if frequencies is None:
        if df is None:
            raise TypeError("generate_fd needs delta_f (Hz) or frequencies (an increasing array, Hz)")
        if method == "spa":
            return _fd_spa(b, df, fmax, None, with_modes)
        return _fd_fft(b, df, fmax, None, with_modes)
    f = frequencies if checked else _frequencies(frequencies, df)
    if method == "spa":
        return _fd_spa(b, df, fmax, f, with_modes)
    if df is not None:
        return _fd_fft(b, df, fmax, f, with_modes)
    return _fd_fft_interpolated(b, fmax, f, with_modes)


def _fd_rom(b: Binary, df: Optional[float], fmax: Optional[float], frequencies: Any) -> Waveform:
    """generate_fd by the reduced-order model (quorvelins.rom), on the grid or at the frequencies."""
    from . import rom

    if b.eccentricity > 0 or b.lambda1 or b.lambda2 or b.modes != (1,) or b.options:
        raise ValueError(
            "method='rom' is the reduced-order model of the (2,2) of quasi-circular binary black holes in the "
            "model's default settings: eccentricity, lambda1, lambda2, mode_array and model options are not its"
        )
    if frequencies is None:
        if df is None:
            raise TypeError("generate_fd needs delta_f (Hz) or frequencies (an increasing array, Hz)")
        top = fmax if fmax is not None else float(_next_pow2(rom.PAST_RINGDOWN / (b.total_mass * MSUN_S)))
        _check_frequency_grid(df, top, False, b.f_lower, fmax is not None)
        f = np.arange(int(math.floor(top / df + 1e-9)) + 1) * df
    else:
        f = _frequencies(frequencies, df)
    params = {k: getattr(b, k) for k in ("spin1z", "spin2z", "distance", "inclination", "coa_phase", "f_lower", "f_ref")}
    w = rom.generate(b.mass1, b.mass2, **params, frequencies=f)
    if fmax is not None:
        above = f > fmax
        w.hp[above] = w.hc[above] = 0.0
        for h in w.modes.values():
            h[above] = 0.0
    return w


def _frequencies(x: Any, df: Optional[float]) -> np.ndarray:
    # A copy: the result's frequency array must not be the caller's.
    f = np.array(_opt.frequency_array("frequencies", x), copy=True)
    if df is not None and not np.allclose(f / df, np.round(f / df), rtol=0, atol=1e-6):
        raise ValueError(f"frequencies must lie on the grid k delta_f (delta_f = {df!r} Hz) when both are given")
    return f


def _check_frequency_grid(
    df: float, fmax: float, fft: bool, f_lower: float, fmax_given: bool, f_signal: float = 0.0
) -> None:
    """ValueError naming delta_f (and f_max, if given) when the grid would exceed the front's bound.

    The FFT method samples up to max(f_max, the signal's highest frequency) on
    a power-of-two grid of 2 f / delta_f samples; the stationary-phase method
    has f_max / delta_f frequencies.
    """
    top = max(fmax, f_signal) if fft else fmax
    n = _next_pow2(2 * top / df) if fft else math.floor(fmax / df + 1e-9) + 1
    if n <= _MAX_SAMPLES:
        return
    what = f"an FFT of {n} samples" if fft else f"{n:.4g} frequencies"
    fits_df = (2 * top if fft else fmax) / _MAX_SAMPLES
    fits_fmax = (_MAX_SAMPLES * df / 2) if fft else (_MAX_SAMPLES - 1) * df
    hint = ""
    if fmax_given and fmax >= f_signal and fits_fmax > f_lower:
        hint = f", or f_max <= {fits_fmax:.6g} Hz"
    given = f"f_max = {fmax!r} Hz" if fmax_given else f"the default f_max = {fmax:g} Hz"
    raise ValueError(
        f"delta_f = {df!r} Hz with {given} is out of range: the grid needs {what}, more than the limit of "
        f"{_MAX_SAMPLES}; allowed delta_f >= {fits_df:.6g} Hz{hint}"
    )


def _too_coarse(df: float, length: float) -> ValueError:
    return ValueError(
        f"delta_f = {df!r} Hz is too coarse for this signal of {length:.6g} s: "
        f"allowed delta_f <= {1.0 / length:.6g} Hz (1/delta_f must cover the series)"
    )


def _default_fmax(b: Binary, run: Run) -> float:
    return float(_next_pow2(max(run.max_frequency(b.modes), 2 * b.f_lower)))


def _fd_waveform(b, f, hp, hc, modes, run, d) -> Waveform:
    return Waveform("FD", f=f, hp=hp, hc=hc, modes=modes, merger_time=run.t_peak, params=b.params(), eob_params=d)


# The FFT method.


def _fft_run(b: Binary) -> Tuple[Dict[str, Any], Run, float, float, float]:
    """The FFT method's run: (d, run, t_start, t_lower, t_rise), the series
    from t_start, tapered up to t_rise.

    Started about _TAPER_CYCLES below f_lower, which those cycles reach; an
    eccentric orbit has no cycles before its start at f_lower: its first
    (2,2) cycle is tapered instead.
    """
    if b.eccentricity > 0:
        d, run, t_lower = _start(b, b.f_lower)
        return d, run, t_lower, t_lower, t_lower + 1.0 / b.f_lower
    f_start = _taper_start_frequency(b)
    d, run = run_model(b, f_start)
    t_start = run.time_at(f_start, "f_lower") if run.f_first < f_start else float(run.t[0])
    t_lower = run.time_at(b.f_lower)
    return d, run, t_start, t_lower, t_lower


def _fft_conditioning(run: Run, b: Binary, t_rise: float, k0: int, dt: float) -> Tuple[float, float]:
    """(rise, fall) of the series on the grid from k0: tapered up to t_rise,
    and an abrupt end (no ringdown) over one (2,2) cycle at the merger
    frequency (past the merger the frequency of such runs falls, even below zero)."""
    fall = 1.0 / max(run.f_peak, b.f_lower) if run.abrupt_end else 0.0
    return t_rise - run.t_peak - k0 * dt, fall


def _periodic_series(
    b: Binary,
    run: Run,
    t_start: float,
    t_rise: float,
    orientation: Tuple[float, float],
    dt: float,
    n: int,
    scale: float = 1.0,
) -> Tuple[np.ndarray, np.ndarray, float, float]:
    """(h+, hx, rise, fall): the FFT method's series on n samples t = k dt, sample k at k mod n
    (the merger at 0, the inspiral wrapped to the end), tapered from t_start up to t_rise."""
    k0, _ = run.grid(dt, t_start)
    rise, fall = _fft_conditioning(run, b, t_rise, k0, dt)
    _, hp, hc, _ = run.series(b, dt, t_start, orientation, scale=scale, rise=rise, fall=fall, period=n)
    return hp, hc, rise, fall


def conditioned_td(b: Binary, delta_t: float, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """h+, hx of the binary as the FFT method conditions them, on n samples of delta_t.

    The series starts about three (2,2) cycles below ``f_lower``, tapered over
    them (sin^2), an abrupt end over one cycle; t = k delta_t with the merger
    at k = 0 and sample k stored at k mod n (the inspiral wrapped to the
    end), as a periodic segment holds it: its FFT times delta_t is
    ``generate_fd`` at delta_f = 1/(n delta_t). ValueError if the series is
    longer than the segment.
    """
    d, run, t_start, t_lower, t_rise = _fft_run(b)
    k0, count = run.grid(delta_t, t_start)
    if count > n:
        raise ValueError(
            f"the signal of {count * delta_t:.6g} s (from about three cycles below f_lower) does not fit "
            f"the segment of {n * delta_t:.6g} s"
        )
    hp, hc, _, _ = _periodic_series(b, run, t_start, t_rise, _orientation(b, run, t_lower), delta_t, n)
    return hp, hc


def _fd_fft(
    b: Binary, df: float, fmax: Optional[float], at: Optional[np.ndarray] = None, with_modes: bool = True
) -> Waveform:
    d, run, t_start, t_lower, t_rise = _fft_run(b)
    alpha, azimuth = _orientation(b, run, t_lower)
    f_signal = run.max_frequency(b.modes)
    given = fmax is not None
    if fmax is None:
        fmax = _default_fmax(b, run)
    _check_frequency_grid(df, fmax, True, b.f_lower, given, f_signal)
    # Sampled fast enough for everything the multipoles carry, so that nothing
    # above f_max folds back into the band; the spectrum is cut at f_max after.
    n = _next_pow2(2 * max(fmax, f_signal) / df)
    dt = 1.0 / (n * df)
    k0, count = run.grid(dt, t_start)
    if count > n:
        raise _too_coarse(df, count * dt)
    rise, fall = _fft_conditioning(run, b, t_rise, k0, dt)
    # Series, transforms, band and modes in one call without the interpreter
    # lock: the arrays are not touched here, so that a thread batch does not
    # hand the lock around for each of them. h(t) delta_t, so that the
    # transform is h~ itself.
    f, hpf, hcf, hlm = _fft_spectrum(
        run.t,
        [(k, *run.multipoles[k]) for k in b.modes],
        run.t_peak,
        k0,
        count,
        dt,
        b.inclination,
        alpha,
        _prefactor(b) * dt,
        rise=rise,
        fall=fall,
        period=n,
        azimuth=azimuth,
        frequencies=at,
        delta_f=df,
        count_f=int(math.floor(fmax / df + 1e-9)) + 1,
        f_lower=b.f_lower,
        # On the grid, its last frequency may pass f_max by the rounding of f_max / delta_f.
        f_max=math.inf if at is None else fmax,
        modes=with_modes,
    )
    return _fd_waveform(b, f, hpf, hcf, hlm, run, d)


def _fd_fft_interpolated(b: Binary, fmax: Optional[float], f: np.ndarray, with_modes: bool) -> Waveform:
    d, run, t_start, t_lower, t_rise = _fft_run(b)
    alpha, azimuth = _orientation(b, run, t_lower)
    # f increases: the band is one stretch of it (bisect: numpy's
    # searchsorted lets go of the interpreter lock).
    lo = bisect.bisect_left(f, b.f_lower)
    hi = len(f) if fmax is None else bisect.bisect_right(f, fmax)
    if hi <= lo:
        z = np.zeros(len(f), complex)
        return _fd_waveform(b, f, z, z.copy(), {}, run, d)
    f_first, f_last = float(f[lo]), float(f[hi - 1])
    dt = 0.5 / _next_pow2(max(run.max_frequency(b.modes), f_last, 2 * b.f_lower))
    k0, count = run.grid(dt, t_start)
    # The transform's phase turns by 2 pi |t| / (n dt) from one frequency of
    # the grid to the next, t the time of the stationary point: in the band
    # at most 2 pi / _PAD, so that the phase unwraps and interpolates.
    n = _next_pow2(max(count, _PAD * (run.t_peak - t_lower) / dt))
    if n > _MAX_SAMPLES:
        # Bounded before the series is made, as the grids are; n scales with the top frequency.
        top = max(run.max_frequency(b.modes), f_last, 2 * b.f_lower)
        fits = top * _MAX_SAMPLES / n
        hint = (
            f"allowed frequencies up to about {fits:.6g} Hz (or an f_max below that, above which the waveform is zero)"
            if fits > max(run.max_frequency(b.modes), 2 * b.f_lower)
            else "give delta_f too (frequencies on its grid k delta_f need no finer transform)"
        )
        raise ValueError(
            f"frequencies up to {f_last:g} Hz are out of range for this signal: the transform that follows its phase "
            f"there needs {n} samples, more than the limit of {_MAX_SAMPLES}; {hint}"
        )
    rise, fall = _fft_conditioning(run, b, t_rise, k0, dt)
    step = 1.0 / (n * dt)
    # Each multipole transformed, its amplitude and phase splined from the
    # grid's frequencies that bracket the band (two more on either side) to
    # f, and summed: one C++ call, the lock released once.
    hp, hc, hlm = _fft_interpolated(
        run.t,
        [(k, *run.multipoles[k]) for k in b.modes],
        run.t_peak,
        k0,
        count,
        dt,
        b.inclination,
        alpha,
        _prefactor(b) * dt,
        rise=rise,
        fall=fall,
        period=n,
        azimuth=azimuth,
        j0=max(int(f_first / step) - 2, 0),
        j1=min(int(math.ceil(f_last / step)) + 3, n // 2 + 1),
        frequencies=f,
        lo=lo,
        hi=hi,
        modes=with_modes,
    )
    return _fd_waveform(b, f, hp, hc, hlm, run, d)


# The stationary-phase method.


def _fd_spa(
    b: Binary, df: Optional[float], fmax: Optional[float], at: Optional[np.ndarray] = None, with_modes: bool = True
) -> Waveform:
    # One run from below f_lower; the stationary-phase step is the model's
    # own, made here in seconds with the merger as the time origin.
    d, run = run_model(b, b.f_lower)
    t_lower = run.time_at(b.f_lower)
    length = run.t[-1] - t_lower
    if df is not None and length > 1.0 / df:
        raise _too_coarse(df, length)
    alpha, azimuth = _orientation(b, run, t_lower)
    given = fmax is not None
    top = _default_fmax(b, run) if fmax is None else fmax
    if df is not None:
        _check_frequency_grid(df, top, False, b.f_lower, given)
    # f increases: the band is one stretch of it, computed in place. The grid
    # j delta_f is filled in by the C++ call, and its band found here from
    # the same products: numpy's arange, product and searchsorted each let go
    # of the interpreter lock, a hand-off to another thread.
    grid = 0.0
    if at is None:
        fmax = top
        f = np.empty(int(math.floor(fmax / df + 1e-9)) + 1)
        grid = df
        lo, hi = _grid_index(len(f), df, b.f_lower, False), _grid_index(len(f), df, fmax, True)
    else:
        f = at
        lo = bisect.bisect_left(f, b.f_lower)
        hi = len(f) if fmax is None else bisect.bisect_right(f, fmax)
    # The model continues each multipole past the peak of its frequency's rate
    # up to the top of its grid, half its sampling rate: f_max and half a step.
    last = 0.0 if hi <= lo else (hi - 1) * grid if grid else float(f[hi - 1])
    half = max(top + (0.5 * df if df is not None else 0.0), last)
    if hi <= lo:
        if grid:
            f = np.arange(len(f)) * df
        hpf, hcf = np.zeros(len(f), complex), np.zeros(len(f), complex)
        return _fd_waveform(b, f, hpf, hcf, _spa_modes(b, len(f), []) if with_modes else {}, run, d)
    hpf, hcf, runs, negative = _stationary_phase(
        run.t,
        [(k, *run.multipoles[k]) for k in b.modes],
        run.t_peak,
        f,
        half,
        b.total_mass * MSUN_S,
        b.inclination,
        alpha + azimuth,  # the whole turn of each h_lm (see Run.series)
        _prefactor(b),
        modes=with_modes,
        azimuth=azimuth,
        start=lo,
        stop=hi,
        grid=grid,
    )
    # The approximation holds where each multipole's frequency rate grows;
    # the power-law continuation past the rate's peak stands only for the
    # merger. A rate that does not grow from f_lower on to near the merger
    # has no stationary-phase inspiral: say so rather than return the continuation.
    for k, (t_from, t_to) in zip(b.modes, runs):
        late = run.frequency22(t_to) < _SPA_PEAK_FRACTION * run.f_peak
        if t_from > t_lower or late:
            l_, m_ = _opt.mode_lm(k)
            where = (
                f"only from a (2,2) frequency of {run.frequency22(t_from):.4g} Hz on"
                if t_from > t_lower
                else f"only up to a (2,2) frequency of {run.frequency22(t_to):.4g} Hz"
            )
            raise ValueError(
                f'method="spa" cannot give this binary from f_lower = {b.f_lower!r} Hz: the frequency of the '
                f"({l_},{m_}) multipole grows at an increasing rate {where} (merger at {run.f_peak:.4g} Hz), "
                f'so the stationary-phase approximation does not hold there; use method="fft"'
            )
    return _fd_waveform(b, f, hpf, hcf, _spa_modes(b, len(f), negative) if with_modes else {}, run, d)


def _grid_index(n: int, df: float, x: float, right: bool) -> int:
    """bisect_left (or bisect_right) of x in the grid j * df, j < n, without making the grid."""
    j = min(max(int(x / df), 0), n)
    while j > 0 and ((j - 1) * df > x if right else (j - 1) * df >= x):
        j -= 1
    while j < n and (j * df <= x if right else j * df < x):
        j += 1
    return j


def _spa_modes(b: Binary, nf: int, negative: Sequence[np.ndarray]) -> Dict[Tuple[int, int], np.ndarray]:
    """{(l, +-m): h~_lm(f)} of the stationary-phase method on nf frequencies (negative: each
    multipole's h~_l,-m, zero outside the band; empty: all zero).

    At f > 0 only h~_l,-m has a stationary point (h_l,-m turns as exp(+i m phi));
    h~_lm of m > 0 is zero there in this approximation.
    """
    modes: Dict[Tuple[int, int], np.ndarray] = {}
    for i, k in enumerate(b.modes):
        l, m = _opt.mode_lm(k)
        modes[(l, m)] = np.zeros(nf, complex)
        modes[(l, -m)] = negative[i] if len(negative) else np.zeros(nf, complex)
    return modes


# ---- Duration ----------------------------------------------------------------

_EULER_GAMMA = 0.5772156649015329


def pn_phase_coefficients(nu: float, delta: float, chis: float, chia: float) -> Tuple[float, ...]:
    """(psi_2, psi_3, psi_4, psi_5, psi_6, psi_6l, psi_7) of the 3.5PN stationary-phase series, aligned spins.

    Psi(v) = 3/(128 nu v^5) [1 + psi_2 v^2 + psi_3 v^3 + psi_4 v^4 + psi_5 (1 + 3 ln v) v^5
    + (psi_6 + psi_6l ln 4v) v^6 + psi_7 v^7], v the orbital velocity.
    """
    pi = math.pi
    p2 = 3715 / 756 + 55 * nu / 9
    p3 = -16 * pi + 113 / 3 * delta * chia + (113 / 3 - 76 * nu / 3) * chis
    p4 = (
        15293365 / 508032
        + 27145 * nu / 504
        + 3085 * nu**2 / 72
        + (-405 / 8 + 200 * nu) * chia**2
        - 405 / 4 * delta * chia * chis
        + (-405 / 8 + 5 * nu / 2) * chis**2
    )
    p5 = (
        pi * (38645 / 756 - 65 * nu / 9)
        - (732985 / 2268 - 24260 * nu / 81 - 340 * nu**2 / 9) * chis
        - (732985 / 2268 + 140 * nu / 9) * delta * chia
    )
    p6 = (
        11583231236531 / 4694215680
        - 640 * pi**2 / 3
        - 6848 * _EULER_GAMMA / 21
        + (-15737765635 / 3048192 + 2255 * pi**2 / 12) * nu
        + 76055 * nu**2 / 1728
        - 127825 * nu**3 / 1296
        + pi * (2270 / 3 * delta * chia + (2270 / 3 - 520 * nu) * chis)
    )
    p6l = -6848 / 21
    p7 = (
        pi * (77096675 / 254016 + 378515 * nu / 1512 - 74045 * nu**2 / 756)
        + (-25150083775 / 3048192 + 10566655595 * nu / 762048 - 1042165 * nu**2 / 3024 + 5345 * nu**3 / 36) * chis
        + (-25150083775 / 3048192 + 26804935 * nu / 6048 - 1985 * nu**2 / 48) * delta * chia
    )
    return p2, p3, p4, p5, p6, p6l, p7


def _pn_time(v: float, nu: float, delta: float, chis: float, chia: float) -> float:
    """3.5PN time to coalescence (units of M) at orbital velocity v, aligned spins.

    t_c - t = -(1/(256 nu v^2)) d/dv [sum_k psi_k v^(k-5)], the derivative of
    the stationary-phase series (psi_5 and psi_6 carry logarithms of v).
    """
    p2, p3, p4, p5, p6, p6l, p7 = pn_phase_coefficients(nu, delta, chis, chia)
    # psi_5 (1 + 3 ln v) v^0 and (psi_6 + psi_6l ln 4v) v^1, differentiated in v.
    dS = (
        -5 * v**-6
        - 3 * p2 * v**-4
        - 2 * p3 * v**-3
        - p4 * v**-2
        + 3 * p5 / v
        + p6
        + p6l * (math.log(4 * v) + 1)
        + 2 * p7 * v
    )
    return -dS / (256 * nu * v**2)


def _table_weights(nodes: Sequence[float], x: float) -> Tuple[int, float]:
    """Lower node index and linear weight of x between nodes (clamped to the grid)."""
    x = min(max(x, nodes[0]), nodes[-1])
    i = min(max(bisect.bisect_left(nodes, x) - 1, 0), len(nodes) - 2)
    return i, (x - nodes[i]) / (nodes[i + 1] - nodes[i])


def _interp(x: float, xp: Sequence[float], fp: Callable[[int], float]) -> float:
    """numpy.interp(x, xp, [fp(0), fp(1), ...]) at one x, reading only the two values it needs, to the bit.

    Plain Python: numpy's interp and searchsorted let go of the interpreter
    lock even for one value, and on threads each such release is a hand-off.
    """
    if x != x:
        return x
    n = len(xp)
    j = bisect.bisect_right(xp, x) - 1
    if j < 0:
        return fp(0)
    if j >= n - 1:
        return fp(n - 1)
    if xp[j] == x:
        return fp(j)
    yj, yk = fp(j), fp(j + 1)
    slope = (yk - yj) / (xp[j + 1] - xp[j])
    y = slope * (x - xp[j]) + yj
    if y != y:  # as numpy: from the other end, then the common value
        y = slope * (x - xp[j + 1]) + yk
        if y != y and yj == yk:
            y = yj
    return y


class _LateTable:
    """The model's time to merger of the late inspiral, tabulated by scripts/duration_table.py.

    Bilinear in (log q, spin) over nodes of equal spins, linear in x = v / v_peak.
    Held as Python lists: a lookup reads a few entries.
    """

    def __init__(self):
        from . import _duration_table as t

        self.logq = np.log(t.Q).tolist()
        self.chi = np.asarray(t.CHI, dtype=float).tolist()
        self.x = np.asarray(t.X, dtype=float).tolist()
        self.vpeak = np.asarray(t.VPEAK, dtype=float).tolist()
        self.r = np.asarray(t.R, dtype=float).tolist()

    def corners(self, q: float, chi: float):
        i, u = _table_weights(self.logq, math.log(q))
        j, w = _table_weights(self.chi, chi)
        return [(i, j, (1 - u) * (1 - w)), (i + 1, j, u * (1 - w)), (i, j + 1, (1 - u) * w), (i + 1, j + 1, u * w)]

    def lookup(self, q: float, chi: float) -> Tuple[float, Callable[[int], float]]:
        """v_peak and the blended table r as a function of the node index (each entry summed as the table's rows)."""
        c = self.corners(q, chi)
        r = self.r
        return sum(wt * self.vpeak[i][j] for i, j, wt in c), lambda k: sum(wt * r[i][j][k] for i, j, wt in c)


_late_table: Optional[_LateTable] = None


def _duration(m1: float, m2: float, s1: float, s2: float, f_lower: float) -> float:
    global _late_table
    if _late_table is None:
        _late_table = _LateTable()
    M = m1 + m2
    nu = m1 * m2 / M**2
    q = m1 / m2
    T = M * MSUN_S
    v = (math.pi * T * f_lower) ** (1 / 3)
    # The late inspiral follows mostly the mass-weighted spin and the spin of
    # the quadrupole-weighted combination: the table is read at their mean.
    chi = 0.5 * ((m1 * s1 + m2 * s2) / M + (m1 * m1 * s1 + m2 * m2 * s2) / (m1 * m1 + m2 * m2))
    v_peak, r = _late_table.lookup(q, chi)
    if v >= v_peak:
        f_peak = v_peak**3 / (math.pi * T)
        raise ValueError(
            f"f_lower = {f_lower!r} Hz is out of range: this binary merges at about {f_peak:.6g} Hz "
            f"((2,2) frequency), allowed 0 < f_lower < {f_peak:.6g} Hz"
        )

    def late(v_: float) -> float:
        return _interp(v_ / v_peak, _late_table.x, r) * 5 / (256 * nu * v_**8)

    v_match = _late_table.x[0] * v_peak
    if v >= v_match:
        return late(v) * T
    delta, chis, chia = (m1 - m2) / M, 0.5 * (s1 + s2), 0.5 * (s1 - s2)
    early = _pn_time(v, nu, delta, chis, chia) - _pn_time(v_match, nu, delta, chis, chia)
    return (early + late(v_match)) * T


@_opt.strict_keywords()
def duration(mass1: float, mass2: float, *, spin1z: float = 0.0, spin2z: float = 0.0, f_lower: float) -> float:
    """Seconds from the (2,2) frequency ``f_lower`` (Hz) to the merger, without computing a waveform.

    ``mass1``, ``mass2`` in solar masses (either order), ``spin1z``,
    ``spin2z`` the aligned spins in [-1, 1], ``f_lower`` in Hz.

    The 3.5PN time to coalescence for the early inspiral, joined to a table
    of the model's own time to merger for the late inspiral and plunge
    (scripts/duration_table.py; mass ratios 1 to 1000, spins in [-0.99, 0.99];
    a larger mass ratio is a ValueError).
    Against the model's waveforms: within 0.1 % for long inspirals, 2 % while
    more than about 30 M of signal is left, 5 % down to about 10 M (total
    masses of a few hundred solar masses from 20 Hz). Tidal effects, which
    shorten only the last milliseconds of a neutron-star binary, are not
    included. ValueError when f_lower is above the merger frequency.
    """
    m1 = _opt.real("mass1", mass1, 0.0, low_open=True, unit="solar masses")
    m2 = _opt.real("mass2", mass2, 0.0, low_open=True, unit="solar masses")
    s1 = _opt.real("spin1z", spin1z, -1.0, 1.0)
    s2 = _opt.real("spin2z", spin2z, -1.0, 1.0)
    fl = _opt.real("f_lower", f_lower, 0.0, low_open=True, unit="Hz")
    (m1, s1), (m2, s2) = sorted([(m1, s1), (m2, s2)], reverse=True)
    from ._duration_table import Q

    # Beyond its last mass ratio the table would be read at that ratio, and
    # the model's late inspiral still changes there.
    if m1 / m2 > Q[-1]:
        raise ValueError(
            f"mass ratio mass1/mass2 = {m1 / m2:.6g} is out of range for duration: its table of the model's late "
            f"inspiral covers mass ratios 1 to {Q[-1]:g}, allowed the lighter mass >= {m1 / Q[-1]:.6g} solar masses "
            "(generate_td gives the duration of any binary the model takes)"
        )
    return _duration(m1, m2, s1, s2, fl)

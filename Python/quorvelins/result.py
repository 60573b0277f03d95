"""The result type of every waveform call."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Dict, Optional

import numpy as np

__all__ = ["Waveform"]


@dataclass
class Waveform:
    """One waveform, in the time domain (``t``, real ``hp``, ``hc``) or the
    frequency domain (``f``, complex ``hp``, ``hc``).

    From ``generate_td``/``generate_fd``: ``t`` in seconds with t = 0 at the
    merger (the peak of the (2,2) amplitude), ``f`` in Hz from 0 in steps of
    ``delta_f`` (or the frequencies asked for), strain at the requested
    distance, ``modes`` a dict keyed by (l, m) of the complex strain h_lm(t),
    orbital phase zero at ``f_ref``, with h+ - i hx = sum h_lm
    -2Y_lm(inclination, pi/2 - coa_phase) (in the frequency domain their
    transforms h~_lm(f), summing alike), ``merger_time`` the merger in the
    model's own clock (seconds from the start of its run), ``params`` the physical parameters
    used (body 1 the heavier) and ``eob_params`` the ``EOBRunPy`` dictionary
    of the run.

    From ``generate_hyperbolic_td``: ``encounter`` "capture" (t = 0 at the
    merger) or "scatter" (t = 0 at the closest approach).

    From ``waveform`` (the dictionary front): the model's own conventions and
    units; ``modes`` keyed by the model's index as text, ``dynamics`` on request.
    """

    domain: str
    t: Optional[np.ndarray] = None
    f: Optional[np.ndarray] = None
    hp: Optional[np.ndarray] = None
    hc: Optional[np.ndarray] = None
    modes: Dict[Any, Any] = field(default_factory=dict)
    dynamics: Dict[str, np.ndarray] = field(default_factory=dict)
    merger_time: Optional[float] = None
    params: Dict[str, Any] = field(default_factory=dict)
    eob_params: Dict[str, Any] = field(default_factory=dict)
    encounter: Optional[str] = None

    @property
    def delta_t(self) -> float:
        """Sample spacing of a uniform time-domain waveform (s)."""
        return float(self.t[1] - self.t[0])

    @property
    def delta_f(self) -> float:
        """Frequency spacing of a frequency-domain waveform (Hz)."""
        return float(self.f[1] - self.f[0])

    def plot(self, ax=None, asd=None):
        """Draw the waveform (needs matplotlib): h+ and hx against time with the merger
        marked, or in the frequency domain |h~(f)| (beside a detector's ``asd``,
        see ``quorvelins.plot.spectrum``), on the matplotlib axes ``ax`` (default:
        a new figure). Returns the axes."""
        from . import plot

        if self.domain == "TD":
            if asd is not None:
                raise ValueError("asd goes with a frequency-domain waveform (generate_fd)")
            return plot.polarizations(self, ax=ax)
        return plot.spectrum(self, asd=asd, ax=ax)

    def plot_modes(self, axes=None):
        """Draw the amplitude and frequency of each (l, m) multipole against time
        (needs matplotlib; ``axes`` a pair). Returns the axes."""
        from . import plot

        return plot.modes(self, axes=axes)

    def to_gwpy(self, epoch: Optional[float] = None):
        """(h+, hx) as gwpy series (needs gwpy): ``TimeSeries`` in strain with
        t0 = epoch + t[0] and dt, or ``FrequencySeries`` in strain/Hz with f0,
        df and the epoch. ``epoch``: the GPS time (s) of t = 0, the merger for
        ``generate_td``/``generate_fd`` (default 0). Needs a uniform grid and
        physical units."""
        if not self.params and self.eob_params.get("use_geometric_units", 1):
            raise ValueError("this waveform is in geometric units: gwpy series need use_geometric_units=0")
        from . import options as _opt

        gps = 0.0 if epoch is None else _opt.real("epoch", epoch, unit="s (GPS)")
        if self.domain == "TD":
            from gwpy.timeseries import TimeSeries

            x, step, cls, unit, start = self.t, self.delta_t, TimeSeries, "strain", {"t0": gps + float(self.t[0])}
        else:
            from gwpy.frequencyseries import FrequencySeries

            x, step, cls, unit, start = self.f, self.delta_f, FrequencySeries, "strain / Hz", {"f0": float(self.f[0])}
        if len(x) < 2 or not np.allclose(np.diff(x), step, rtol=1e-9, atol=0):
            raise ValueError("to_gwpy needs a uniform grid (interp_uniform_grid for the model's own time series)")
        if self.domain == "TD":
            kw = dict(start, dt=step)
        else:
            kw = dict(start, df=step, epoch=gps)
        return tuple(cls(h, unit=unit, name=name, **kw) for h, name in ((self.hp, "h_plus"), (self.hc, "h_cross")))

    def plot_whitened(self, asd, ax=None):
        """Draw h+ and hx whitened by a detector's noise ``asd`` (a pair (frequencies,
        values), a gwpy FrequencySeries or a function of f; 1/sqrt(Hz)), in units of
        the noise's standard deviation, with each one's optimal signal-to-noise ratio
        (needs matplotlib; ``quorvelins.plot.whitened``), into the axes ``ax`` (default:
        a new figure). Returns the axes."""
        from . import plot

        return plot.whitened(self, asd, ax=ax)

    def plot_qtransform(self, asd=None, qrange=(4.0, 64.0), frange=None, ax=None):
        """Draw gwpy's Q-transform of h+, whitened by ``asd`` if given, over the Q values
        ``qrange`` and the frequencies ``frange`` (Hz; default from ``f_lower`` to the
        Nyquist frequency), into the axes ``ax`` (default: a new figure); needs gwpy and
        matplotlib (``quorvelins.plot.qtransform``). Returns the axes."""
        from . import plot

        return plot.qtransform(self, asd=asd, qrange=qrange, frange=frange, ax=ax)

    def plot_detector(self, ifo, ra, dec, psi, gps, ax=None):
        """Draw the strain F+ h+ + Fx hx that detector ``ifo`` ("H1", a bilby
        Interferometer, or a list) sees from sky position ``ra``, ``dec`` (rad) with
        polarization angle ``psi`` (rad), the merger at the Earth's centre at GPS time
        ``gps``, into the axes ``ax`` (default: a new figure); needs bilby and matplotlib
        (``quorvelins.plot.detector``). Returns the axes."""
        from . import plot

        return plot.detector(self, ifo, ra, dec, psi, gps, ax=ax)

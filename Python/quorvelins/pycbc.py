"""pycbc's waveform-plugin interface: QuorvelinS as the pycbc approximant "QuorvelinS".

The package registers ``td_waveform``, ``fd_waveform`` and ``length_in_time``
under pycbc's entry-point groups ``pycbc.waveform.td``, ``pycbc.waveform.fd``
and ``pycbc.waveform.length`` (pyproject.toml), so that with both packages
installed::

    from pycbc.waveform import get_td_waveform
    hp, hc = get_td_waveform(approximant="QuorvelinS", mass1=36.0, mass2=29.0, spin1z=0.3,
                             delta_t=1 / 4096, f_lower=20.0)

pycbc's keywords are the analyst front's (``mass1``, ``mass2`` in solar
masses, ``spin1z``, ``spin2z``, ``lambda1``, ``lambda2``, ``distance`` in Mpc,
``inclination``, ``coa_phase``, ``delta_t``, ``delta_f``, ``f_lower``,
``f_ref``, ``mode_array``, ``eccentricity``) and so are its conventions: h~(f) =
integral h(t) exp(-2 pi i f t) dt, t = 0 at the merger (the epoch of the time
series is the time of its first sample). pycbc hands a plugin every parameter
it knows, mostly at neutral values: None counts as absent, ``f_ref`` = 0 as
``f_lower`` and ``f_final`` = 0 as the front's default top frequency; in-plane
spins must be 0 (the model's spins are aligned); ``taper`` ("start", "end"
or "startend", also as LAL's "TAPER_START", ...) tapers the time-domain
series as pycbc's ``taper_timeseries`` does: a Planck-taper window from the
first sample to the second extremum of each polarization, and from the
second-to-last extremum to the last sample; pycbc's other settings
(approximant, orders, ...) do not apply to this model and are ignored.
Model options go by name (``use_flm="SSNLO"``, ``ecc_freq="periastron"``).

An eccentric orbit (``eccentricity`` > 0) starts at ``f_lower`` at its
apastron (``generate_td``): pycbc's ``mean_per_ano`` must then be pi, which
pycbc's default 0 (a start at periastron) is not: pass ``mean_per_ano=numpy.pi``.

The series are pycbc's ``TimeSeries`` / ``FrequencySeries`` when pycbc can be
imported, and numpy arrays otherwise; ``td_strain`` and ``fd_strain`` are the
numpy core and return the front's ``Waveform``.
"""

from __future__ import annotations

import math
from typing import Any, Dict, Tuple

import numpy as np

from . import options as _opt
from .generate import _BINARY_KEYWORDS, check_mean_anomaly, duration, generate_fd, generate_td
from .result import Waveform

__all__ = [
    "APPROXIMANT",
    "ROM_APPROXIMANT",
    "td_waveform",
    "fd_waveform",
    "length_in_time",
    "td_strain",
    "fd_strain",
    "rom_fd_waveform",
    "rom_fd_sequence",
    "rom_fd_strain",
]

#: The approximant name under which the entry points are registered.
APPROXIMANT = "QuorvelinS"
#: The reduced-order model's approximant (``quorvelins.rom``), frequency domain only.
ROM_APPROXIMANT = "QuorvelinS_ROM"

# The front's physical keywords, which pycbc names alike (f_ref apart: pycbc's 0 means the default).
_PHYSICAL = ("mass1", "mass2") + tuple(k for k in _BINARY_KEYWORDS if k not in ("f_ref", "mean_anomaly"))
# pycbc parameters this model has no room for: accepted only at zero.
_MUST_BE_ZERO = ("spin1x", "spin1y", "spin2x", "spin2y")


def _front(params: Dict[str, Any]) -> Dict[str, Any]:
    """The front's keywords from pycbc's parameters."""
    p = {k: v for k, v in params.items() if v is not None}
    for k in _MUST_BE_ZERO:
        if p.get(k, 0) != 0:
            raise ValueError(
                f"{k} = {p[k]!r} is out of range: {APPROXIMANT} has aligned spins and quasi-circular orbits, allowed 0"
            )
    for k in ("mass1", "mass2", "f_lower"):
        if k not in p:
            raise TypeError(f"{APPROXIMANT} needs the parameter {k!r}")
    out = {k: p[k] for k in _PHYSICAL if k in p}
    if p.get("f_ref", 0) != 0:
        out["f_ref"] = p["f_ref"]
    if "mean_per_ano" in p:
        # Checked under pycbc's name; it has a meaning only on an eccentric orbit.
        ecc = _opt.real("eccentricity", p.get("eccentricity", 0.0) or 0.0, 0.0, 1.0, high_open=True)
        check_mean_anomaly(p["mean_per_ano"], ecc, "mean_per_ano")
        if p.get("eccentricity", 0):
            out["mean_anomaly"] = p["mean_per_ano"]
    out.update({k: v for k, v in p.items() if k in _opt.MODEL_OPTIONS})
    return out


_TAPERS = {"start": (True, False), "end": (False, True), "startend": (True, True)}


def _taper_ends(params: Dict[str, Any]) -> Tuple[bool, bool]:
    """(start, end) of pycbc's ``taper``: "start", "end", "startend" (or LAL's TAPER_... names), None for none."""
    taper = params.get("taper")
    if taper is None or str(taper).upper() == "TAPER_NONE":
        return False, False
    name = str(taper).lower().replace("taper_", "")
    if name not in _TAPERS:
        raise ValueError(f"taper = {taper!r} is not one of {list(_TAPERS)} (or None)")
    return _TAPERS[name]


def planck_taper(x: np.ndarray, start: bool, end: bool) -> np.ndarray:
    """x tapered at its start and/or end by the Planck-taper window, as pycbc's ``taper_timeseries``.

    From the first non-zero sample to the second extremum the window rises as
    1 / (exp(z) + 1), z = (t2 - t1) / (t - t1) + (t2 - t1) / (t - t2), from 0
    to 1 (a half at the middle); at the end it falls likewise from the
    second-to-last extremum to the last non-zero sample. A series with fewer
    than two extrema is left as it is.
    """
    y = np.array(x, dtype=float, copy=True)
    nonzero = np.flatnonzero(y)
    if len(nonzero) < 3:
        return y
    first, last = int(nonzero[0]), int(nonzero[-1])
    d = np.diff(y[first : last + 1])
    extrema = first + 1 + np.flatnonzero(d[:-1] * d[1:] < 0)
    if len(extrema) < 2:
        return y

    def rise(i1: int, i2: int) -> np.ndarray:
        k = np.arange(i1 + 1, i2, dtype=float)
        width = float(i2 - i1)
        z = width / (k - i1) + width / (k - i2)
        return 1.0 / (np.exp(np.clip(z, -700.0, 700.0)) + 1.0)

    if start:
        t2 = int(extrema[1])
        y[first] = 0.0
        y[first + 1 : t2] *= rise(first, t2)
    if end:
        t1 = int(extrema[-2])
        y[last] = 0.0
        y[t1 + 1 : last] *= 1.0 - rise(t1, last)
    return y


def td_strain(**params: Any) -> Waveform:
    """The time-domain ``Waveform`` of pycbc's parameters (needs ``delta_t``), tapered as ``taper`` asks."""
    if params.get("delta_t") is None:
        raise TypeError(f"{APPROXIMANT} needs the parameter 'delta_t' in the time domain")
    start, end = _taper_ends(params)
    w = generate_td(**_front(params), delta_t=params["delta_t"])
    if start or end:
        w.hp, w.hc = planck_taper(w.hp, start, end), planck_taper(w.hc, start, end)
    return w


def fd_strain(**params: Any) -> Waveform:
    """The frequency-domain ``Waveform`` of pycbc's parameters (needs ``delta_f``; ``f_final`` the top)."""
    if params.get("delta_f") is None:
        raise TypeError(f"{APPROXIMANT} needs the parameter 'delta_f' in the frequency domain")
    f_final = params.get("f_final") or None
    return generate_fd(**_front(params), delta_f=params["delta_f"], f_max=f_final)


def td_waveform(**params: Any) -> Tuple[Any, Any]:
    """(h+, hx) for pycbc's ``get_td_waveform``: ``TimeSeries`` with the epoch of the first sample (merger at 0)."""
    w = td_strain(**params)
    try:
        from pycbc.types import TimeSeries
    except ImportError:
        return w.hp, w.hc
    t0 = float(w.t[0])
    return TimeSeries(w.hp, delta_t=w.delta_t, epoch=t0), TimeSeries(w.hc, delta_t=w.delta_t, epoch=t0)


def fd_waveform(**params: Any) -> Tuple[Any, Any]:
    """(h~+, h~x) for pycbc's ``get_fd_waveform``: ``FrequencySeries`` from f = 0 (merger at t = 0)."""
    w = fd_strain(**params)
    try:
        from pycbc.types import FrequencySeries
    except ImportError:
        return w.hp, w.hc
    return FrequencySeries(w.hp, delta_f=w.delta_f), FrequencySeries(w.hc, delta_f=w.delta_f)


def length_in_time(**params: Any) -> float:
    """Seconds from ``f_lower`` to the merger (``quorvelins.duration``), for pycbc's filter lengths.

    The ringdown after the merger, some tens of the remnant's light-crossing
    times, is not included.
    """
    p = _front(params)
    return duration(
        p["mass1"], p["mass2"], spin1z=p.get("spin1z", 0.0), spin2z=p.get("spin2z", 0.0), f_lower=p["f_lower"]
    )


# ---- The reduced-order model ------------------------------------------------------------

_ROM_KEYWORDS = ("mass1", "mass2", "spin1z", "spin2z", "distance", "inclination", "coa_phase", "f_lower", "f_ref")


def _rom_front(params: Dict[str, Any]) -> Dict[str, Any]:
    p = _front(params)
    for k in ("lambda1", "lambda2"):
        if p.pop(k, 0) != 0:
            raise ValueError(f"{k} = {params[k]!r} is out of range: {ROM_APPROXIMANT} has black holes only, allowed 0")
    extra = sorted(k for k in p if k not in _ROM_KEYWORDS and k != "mode_array")
    if extra:
        raise TypeError(f"{ROM_APPROXIMANT} takes no model options (its data hold the model's defaults): {extra}")
    if p.pop("mode_array", None) not in (None, [(2, 2)], [(2, -2)]):
        raise ValueError(f"{ROM_APPROXIMANT} has the (2,2) multipole only: mode_array must be [(2, 2)]")
    return p


def rom_fd_strain(frequencies: Any, **params: Any):
    """The reduced model's ``Waveform`` at ``frequencies`` for pycbc's parameters."""
    from . import rom

    return rom.generate(**_rom_front(params), frequencies=frequencies, data=params.get("rom_data"))


def rom_fd_sequence(**params: Any) -> Tuple[Any, Any]:
    """(h~+, h~x) at pycbc's ``sample_points`` (``get_fd_waveform_sequence``, as relative-binning models call it)."""
    if params.get("sample_points") is None:
        raise TypeError(f"{ROM_APPROXIMANT} needs the parameter 'sample_points' for a frequency sequence")
    w = rom_fd_strain(params["sample_points"], **params)
    return w.hp, w.hc


def rom_fd_waveform(**params: Any) -> Tuple[Any, Any]:
    """(h~+, h~x) for pycbc's ``get_fd_waveform``: ``FrequencySeries`` from f = 0 in steps of ``delta_f``
    up to ``f_final`` (default 2048 Hz), merger at t = 0."""
    if params.get("delta_f") is None:
        raise TypeError(f"{ROM_APPROXIMANT} needs the parameter 'delta_f' in the frequency domain")
    df = float(params["delta_f"])
    f_final = float(params.get("f_final") or 2048.0)
    f = np.arange(int(math.floor(f_final / df + 1e-9)) + 1) * df
    w = rom_fd_strain(f, **params)
    try:
        from pycbc.types import FrequencySeries
    except ImportError:
        return w.hp, w.hc
    return FrequencySeries(w.hp, delta_f=df), FrequencySeries(w.hc, delta_f=df)

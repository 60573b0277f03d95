"""``waveform``: the dictionary interface's keys as keywords, in the model's own conventions."""

from __future__ import annotations

from typing import Any

from EOBRun_module import EOBRunPy

from . import options as _opt
from .result import Waveform

__all__ = ["waveform"]

_KEYS = [k for k in _opt.DICT_KEYS if k not in ("M", "q", "chi1", "chi2")]


@_opt.strict_keywords(extra=_KEYS, hints={"arg_out": "use modes=True"})
def waveform(
    M: float, q: float, chi1: float = 0.0, chi2: float = 0.0, *, modes: bool = False, **params: Any
) -> Waveform:
    """Compute one waveform; keywords are the keys of ``EOBRunPy``'s dictionary.

    ``M`` (the total mass: solar masses with ``use_geometric_units=0``),
    ``q`` = m1/m2 >= 1, ``chi1``, ``chi2`` (aligned spins in [-1, 1]) and
    every other key as a keyword, with the meanings, units, defaults and
    ranges of the manual's options page.

    The model's own units and conventions hold (geometric units unless
    ``use_geometric_units=0``, time from the start of the run, multipoles
    keyed by the model's index). Option values may be given by name
    (``use_flm="SSNLO"``) and ``use_mode_lm`` as (l, m) pairs. Nothing is
    written to disk unless asked (``output_hpc`` defaults to 0 here);
    ``modes=True`` also returns the multipoles (and, in the time domain, the
    dynamics). An unknown keyword is a TypeError naming the closest key.
    """
    d = {"M": M, "q": q, "chi1": chi1, "chi2": chi2, "output_hpc": 0}
    d.update(_opt.dictionary_values(params))
    d["arg_out"] = 1 if modes else 0
    out = EOBRunPy(d)
    if d.get("domain", 0) == 0:
        w = Waveform("TD", t=out[0], hp=out[1], hc=out[2], eob_params=d)
        if modes:
            w.modes, w.dynamics = out[3], out[4]
    else:
        w = Waveform("FD", f=out[0], hp=out[1] + 1j * out[2], hc=out[3] + 1j * out[4], eob_params=d)
        if modes:
            w.modes = out[5]
    return w

"""QuorvelinS: effective-one-body gravitational waveforms of compact binaries.

``EOBRunPy`` keeps the established dictionary interface; ``waveform`` and
``batch`` are the keyword front on top of it, and ``model`` exposes the
model's building blocks for inspection.
"""

from __future__ import annotations

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional

import numpy as np
from EOBRun_module import (  # noqa: F401  (re-exported)
    EOBRunPy,
    QuorvelinSError,
    eob_c3_fit_HM_py,
    eob_ham_s_py,
    eob_j0_circ,
    eob_metric_A5PNlog_py,
    eob_metricAB_py,
    pph_lso_orbital_py,
    pph_lso_spin_py,
)

from . import model  # noqa: F401,E402

__all__ = ["EOBRunPy", "QuorvelinSError", "Waveform", "waveform", "batch", "model", "OPTIONS"]

# Option strings of the parameter files, accepted wherever the dictionary
# interface wants the integer value.
OPTIONS: Dict[str, Dict[str, int]] = {
    "use_tidal": {"no": 0, "NNLO": 1, "QUORVELIN": 2, "QUORVELIN3": 3, "QUORVELIN_BHNS": 4},
    "use_tidal_gravitomagnetic": {"no": 0, "PN": 1, "GSF": 2},
    "centrifugal_radius": {"LO": 0, "NLO": 1, "NNLO": 2, "NNLOS4": 3, "NOSPIN": 4, "NOTIDES": 5},
    "ecc_freq": {"periastron": 0, "average": 1, "apastron": 2},
    "ecc_ics": {"0PA": 0, "1PA": 1},
    "ode_timestep": {"uniform": 0, "adaptive": 1, "adaptive+uniform_after_LSO": 2},
    "use_flm": {"SSLO": 0, "SSNLO": 1, "SSNNLO": 2, "HM": 3},
    "nqc": {"no": 0, "auto": 1, "manual": 2},
    "nqc_coefs_flx": {"none": 0, "nrfit_nospin201602": 1, "nrfit_spin202002": 2, "fromfile": 3},
    "nqc_coefs_hlm": {"none": 0, "nrfit_nospin201602": 1, "nrfit_spin202002": 2, "fromfile": 3, "compute": 4},
    "domain": {"TD": 0, "FD": 1, "FD_22": 1, "FD_HM": 2},
}


def _translate(params: Dict[str, Any]) -> Dict[str, Any]:
    out = dict(params)
    for key, vocab in OPTIONS.items():
        value = out.get(key)
        if isinstance(value, str):
            if value not in vocab:
                raise ValueError(f"{key} = {value!r} is not one of {sorted(vocab)}")
            out[key] = vocab[value]
    return out


@dataclass
class Waveform:
    """One waveform: time-domain ``t, hp, hc`` or frequency-domain ``f, hp, hc`` (complex)."""

    domain: str
    t: Optional[np.ndarray] = None
    f: Optional[np.ndarray] = None
    hp: Optional[np.ndarray] = None
    hc: Optional[np.ndarray] = None
    modes: Dict[str, Any] = field(default_factory=dict)
    dynamics: Dict[str, np.ndarray] = field(default_factory=dict)

    def plot(self, ax=None):
        """Plot h+ and hx (needs matplotlib)."""
        import matplotlib.pyplot as plt

        ax = ax or plt.gca()
        x = self.t if self.domain == "TD" else self.f
        if self.domain == "TD":
            ax.plot(x, self.hp, label=r"$h_+$")
            ax.plot(x, self.hc, label=r"$h_\times$")
        else:
            ax.loglog(x, np.abs(self.hp), label=r"$|\tilde h_+|$")
        ax.legend()
        return ax


def waveform(M: float, q: float, chi1: float = 0.0, chi2: float = 0.0, *, modes: bool = False, **params) -> Waveform:
    """Compute one waveform; keywords are the keys of ``EOBRunPy``'s dictionary.

    Option values may be given as their strings (``use_flm="HM"``). By default
    nothing is written to disk (``output_hpc=0``); ``modes=True`` also returns
    the multipoles (and, in the time domain, the dynamics).
    """
    d = {"M": float(M), "q": float(q), "chi1": float(chi1), "chi2": float(chi2), "output_hpc": 0}
    d.update(_translate(params))
    d["arg_out"] = 1 if modes else 0
    out = EOBRunPy(d)
    if d.get("domain", 0) == 0:
        w = Waveform("TD", t=out[0], hp=out[1], hc=out[2])
        if modes:
            w.modes, w.dynamics = out[3], out[4]
    else:
        w = Waveform("FD", f=out[0], hp=out[1] + 1j * out[2], hc=out[3] + 1j * out[4])
        if modes:
            w.modes = out[5]
    return w


def batch(params: Iterable[Dict[str, Any]], threads: Optional[int] = None, progress: bool = False) -> List[Waveform]:
    """Compute many waveforms in parallel threads; results in the order given.

    Each entry is a dictionary of ``waveform``'s keywords. Runs release the
    interpreter lock, so threads give a real speed-up.
    """
    items = list(params)
    threads = threads or os.cpu_count() or 1
    results: List[Optional[Waveform]] = [None] * len(items)

    def one(i: int) -> None:
        results[i] = waveform(**items[i])

    with ThreadPoolExecutor(max_workers=threads) as pool:
        for done, _ in enumerate(pool.map(one, range(len(items))), 1):
            if progress:
                sys.stderr.write(f"\r{done}/{len(items)} waveforms")
                sys.stderr.flush()
    if progress and items:
        sys.stderr.write("\n")
    return results  # type: ignore[return-value]

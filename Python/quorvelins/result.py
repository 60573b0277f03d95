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
    ``delta_f``, strain at the requested distance, ``modes`` a dict keyed by
    (l, m) of the complex strain h_lm(t) with h+ - i hx = sum h_lm -2Y_lm(inclination, 0)
    (time domain), ``merger_time`` the merger in the model's own clock
    (seconds from the start of its run), ``params`` the physical parameters
    used (body 1 the heavier) and ``eob_params`` the ``EOBRunPy`` dictionary
    of the run.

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

    @property
    def delta_t(self) -> float:
        """Sample spacing of a uniform time-domain waveform (s)."""
        return float(self.t[1] - self.t[0])

    @property
    def delta_f(self) -> float:
        """Frequency spacing of a frequency-domain waveform (Hz)."""
        return float(self.f[1] - self.f[0])

    def plot(self, ax=None):
        """Plot h+ and hx, or |h+~| in the frequency domain (needs matplotlib)."""
        import matplotlib.pyplot as plt

        ax = ax or plt.gca()
        if self.domain == "TD":
            ax.plot(self.t, self.hp, label=r"$h_+$")
            ax.plot(self.t, self.hc, label=r"$h_\times$")
        else:
            ax.loglog(self.f, np.abs(self.hp), label=r"$|\tilde h_+|$")
        ax.legend()
        return ax

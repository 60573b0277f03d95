"""QuorvelinS: effective-one-body gravitational waveforms of compact binaries.

The analyst's front speaks the field's units and conventions:
``generate_td``, ``generate_fd``, ``duration``, ``match``, ``batch`` (threads)
and ``bank`` (Dask's distributed scheduler, the ``cluster`` extra).
``EOBRunPy`` keeps the established dictionary interface, ``waveform`` takes
its keys as keywords, and ``model`` exposes the model's building blocks.
"""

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

from . import model  # noqa: F401
from .bank import bank, iter_bank, load_bank
from .batch import BatchError, batch
from .dictionary import waveform
from .generate import duration, generate_fd, generate_hyperbolic_td, generate_td
from .match import match
from .options import MODEL_OPTIONS, OPTIONS
from .plot import compare as plot_compare
from .result import Waveform

__all__ = [
    "EOBRunPy",
    "QuorvelinSError",
    "Waveform",
    "generate_td",
    "generate_fd",
    "generate_hyperbolic_td",
    "duration",
    "match",
    "plot_compare",
    "batch",
    "BatchError",
    "bank",
    "load_bank",
    "iter_bank",
    "waveform",
    "model",
    "OPTIONS",
    "MODEL_OPTIONS",
]


def _version() -> str:
    try:
        from importlib.metadata import version

        return version("quorvelins")
    except Exception:  # not installed as a distribution
        return "unknown"


__version__ = _version()

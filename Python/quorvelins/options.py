"""Option names, vocabularies and keyword validation for the whole package.

One source of truth: the option strings come from the C++ tables the
parameter files use (``EOBRun_module._option_strings``); this module adds the
few vocabularies the parameter files write as integers, the keys of
``EOBRunPy``'s dictionary, the model options the analyst's front accepts, and
the checks every public function applies to its keywords and values:

- an unknown keyword is a ``TypeError`` naming it and suggesting the closest
  valid name;
- a value out of range is a ``ValueError`` naming the argument, the value and
  the allowed range.
"""

from __future__ import annotations

import difflib
import functools
import inspect
import math
import numbers
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import numpy as np
from EOBRun_module import _option_strings

__all__ = [
    "OPTIONS",
    "DICT_KEYS",
    "MODEL_OPTIONS",
    "check_keywords",
    "strict_keywords",
    "real",
    "option_value",
    "mode_index",
    "mode_lm",
    "mode_list",
]

# ---- Vocabularies ------------------------------------------------------------

#: Option strings of the parameter files by dictionary key, mapped to the
#: integer values ``EOBRunPy`` takes. From the C++ tables, plus the two
#: vocabularies the parameter files write as integers.
OPTIONS: Dict[str, Dict[str, int]] = {
    key: {s: i for i, s in enumerate(names)} for key, names in _option_strings().items()
}
OPTIONS["use_lambda234_fits"] = {"no": 0, "YAGI13": 1, "GODZIEBA20": 2}
OPTIONS["domain"] = {"TD": 0, "FD": 1, "FD_22": 1, "FD_HM": 2}

# ---- Multipole index ---------------------------------------------------------

LMAX = 8


def mode_index(l: int, m: int) -> int:
    """The model's multipole index k = l(l-1)/2 + m - 2 of (l, m), m > 0."""
    return l * (l - 1) // 2 + m - 2


def mode_lm(k: int) -> Tuple[int, int]:
    """(l, m) of the model's multipole index k."""
    l = 2
    while mode_index(l, l) < k:
        l += 1
    return l, k - (l * (l - 1) // 2 - 2)


def _is_int(x: Any) -> bool:
    return isinstance(x, numbers.Integral) and not isinstance(x, bool)


def mode_list(name: str, value: Any) -> List[int]:
    """Model indices k of a list of (l, m) pairs, in index order.

    Both (l, m) and (l, -m) name the same pair of multipoles: the model
    computes m > 0 and adds the reflection h_{l,-m} = (-1)^l conj(h_lm).
    """
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(f"{name} must be a list of (l, m) pairs, got {type(value).__name__}")
    ks = set()
    for pair in value:
        if isinstance(pair, (str, bytes)) or not isinstance(pair, Sequence) or len(pair) != 2:
            raise TypeError(f"{name} must be a list of (l, m) pairs, got the entry {pair!r}")
        l, m = pair
        if not (_is_int(l) and _is_int(m)):
            raise TypeError(f"{name} must hold integer pairs (l, m), got {pair!r}")
        if not (2 <= l <= LMAX and 1 <= abs(m) <= l):
            raise ValueError(
                f"{name} entry {tuple(pair)!r} is not a multipole of the model: need 2 <= l <= {LMAX}, 1 <= |m| <= l"
            )
        ks.add(mode_index(int(l), abs(int(m))))
    if not ks:
        raise ValueError(f"{name} must name at least one (l, m) pair")
    return sorted(ks)


# ---- Keywords ----------------------------------------------------------------


def check_keywords(
    func: str, given: Iterable[str], valid: Iterable[str], hints: Optional[Mapping[str, str]] = None
) -> None:
    """TypeError for the first keyword of ``given`` not in ``valid``, with the closest valid name."""
    valid = list(valid)
    allowed = set(valid)
    for key in given:
        if key in allowed:
            continue
        msg = f"{func}() got an unexpected keyword argument {key!r}"
        if hints and key in hints:
            msg += f" ({hints[key]})"
        else:
            close = difflib.get_close_matches(key, valid, n=1, cutoff=0.6)
            if not close:
                close = [v for v in valid if v.lower() == key.lower().replace("-", "_")]
            msg += f"; did you mean {close[0]!r}?" if close else f"; valid keywords: {', '.join(sorted(valid))}"
        raise TypeError(msg)


def strict_keywords(extra: Iterable[str] = (), hints: Optional[Mapping[str, str]] = None):
    """Decorator: unknown keywords raise ``check_keywords``'s TypeError before the call.

    The valid names are the function's own parameters plus ``extra`` (the
    names a ``**kwargs`` parameter accepts).
    """

    def decorate(f):
        params = inspect.signature(f).parameters
        names = [n for n, p in params.items() if p.kind not in (p.VAR_KEYWORD, p.VAR_POSITIONAL)] + list(extra)

        @functools.wraps(f)
        def wrapper(*args, **kwargs):
            check_keywords(f.__name__, kwargs, names, hints)
            return f(*args, **kwargs)

        wrapper.valid_keywords = tuple(names)
        return wrapper

    return decorate


# ---- Values ------------------------------------------------------------------


def _range_text(low, high, low_open, high_open, unit) -> str:
    u = f" {unit}" if unit else ""
    if low is not None and high is not None:
        return f"{'(' if low_open else '['}{low:g}, {high:g}{')' if high_open else ']'}{u}"
    if low is not None:
        return f"{'>' if low_open else '>='} {low:g}{u}"
    if high is not None:
        return f"{'<' if high_open else '<='} {high:g}{u}"
    return f"finite{u}"


def frequency_array(name: str, value: Any, increasing: bool = True) -> np.ndarray:
    """``value`` as a one-dimensional float array of finite frequencies >= 0 Hz, strictly
    increasing unless ``increasing`` is false; TypeError or ValueError naming ``name`` otherwise.
    """
    # Text, objects or complex numbers are no frequencies (a cast would drop or misread
    # them); a float array, the usual case, is not looked at twice.
    if not (isinstance(value, np.ndarray) and value.dtype.kind == "f"):
        kind = np.asarray(value).dtype
        if kind.kind not in "iuf":
            raise TypeError(f"{name} must be an array of real numbers (Hz), got an array of {kind}")
    f = np.asarray(value, dtype=float)
    if f.ndim != 1 or len(f) == 0:
        raise ValueError(f"{name} must be a non-empty one-dimensional array of frequencies (Hz)")
    if increasing:
        # Increasing steps and a finite last entry: every entry is finite (NaN fails the comparison).
        if f[0] >= 0 and math.isfinite(f[-1]) and (len(f) == 1 or (f[1:] > f[:-1]).all()):
            return f
        if not np.all(np.isfinite(f)) or f[0] < 0:
            raise ValueError(f"{name} must hold finite frequencies >= 0 (Hz)")
        raise ValueError(f"{name} must be strictly increasing")
    if not np.all(np.isfinite(f)) or f.min() < 0:
        raise ValueError(f"{name} must hold finite frequencies >= 0 (Hz)")
    return f


def real(
    name: str,
    value: Any,
    low: Optional[float] = None,
    high: Optional[float] = None,
    *,
    low_open: bool = False,
    high_open: bool = False,
    unit: str = "",
) -> float:
    """A finite real number within the given bounds, as a float.

    TypeError for what is not a real number, ValueError (naming the argument,
    the value and the allowed range) for NaN, infinities and values outside
    the bounds.
    """
    # float and int first: the abstract class check costs more than the rest.
    if type(value) not in (float, int) and (isinstance(value, (bool, str, bytes)) or not isinstance(value, numbers.Real)):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__} {value!r}")
    x = float(value)
    ok = math.isfinite(x)
    if ok and low is not None:
        ok = x > low if low_open else x >= low
    if ok and high is not None:
        ok = x < high if high_open else x <= high
    if not ok:
        raise ValueError(
            f"{name} = {value!r} is out of range: allowed {_range_text(low, high, low_open, high_open, unit)}"
        )
    return x


def option_value(name: str, value: Any, vocabulary: Mapping[str, int]) -> int:
    """The integer of an option given by its name; TypeError for integers, ValueError for unknown names."""
    if not isinstance(value, str):
        raise TypeError(
            f"{name} takes an option name, one of {sorted(vocabulary)}, got {type(value).__name__} {value!r}"
        )
    if value not in vocabulary:
        close = difflib.get_close_matches(value, list(vocabulary), n=1, cutoff=0.5)
        hint = f"; did you mean {close[0]!r}?" if close else ""
        raise ValueError(f"{name} = {value!r} is not one of {sorted(vocabulary)}{hint}")
    return vocabulary[value]


def _flag(name: str, value: Any) -> int:
    if not isinstance(value, bool) and type(value).__name__ != "bool_":
        raise TypeError(f"{name} takes True or False, got {type(value).__name__} {value!r}")
    return int(bool(value))


def _count(name: str, value: Any, low: int = 1) -> int:
    if not _is_int(value):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__} {value!r}")
    if value < low:
        raise ValueError(f"{name} = {value!r} is out of range: allowed >= {low}")
    return int(value)


def _vocab(key: str, drop: Sequence[str] = ()) -> Dict[str, int]:
    return {s: i for s, i in OPTIONS[key].items() if s not in drop and s != "undefined"}


# The model options the analyst's front takes by name, each with its
# conversion to the dictionary's value. "SSNNLO" is a parameter-file string
# the model refuses, and "fromfile" needs a file name the dictionary cannot
# carry: neither is offered here.
_V = {
    "use_flm": _vocab("use_flm", ("SSNNLO",)),
    "nqc": _vocab("nqc"),
    "nqc_coefs_flx": _vocab("nqc_coefs_flx", ("fromfile",)),
    "nqc_coefs_hlm": _vocab("nqc_coefs_hlm", ("fromfile",)),
    "centrifugal_radius": _vocab("centrifugal_radius"),
    "use_tidal": _vocab("use_tidal"),
    "use_tidal_gravitomagnetic": _vocab("use_tidal_gravitomagnetic"),
    "use_lambda234_fits": _vocab("use_lambda234_fits"),
    "ode_timestep": _vocab("ode_timestep"),
    "ode_integrator": _vocab("ode_integrator"),
    "ecc_freq": _vocab("ecc_freq"),
    "ecc_ics": _vocab("ecc_ics"),
}


def _model_option(name: str, value: Any) -> Any:
    if name in _V:
        return option_value(name, value, _V[name])
    kind = _MODEL_KINDS[name]
    if kind == "flag":
        return _flag(name, value)
    if kind == "count":
        return _count(name, value)
    return real(name, value, 0.0, low_open=True)


_MODEL_KINDS = {
    **{k: "option" for k in _V},
    "use_spins": "flag",
    "use_speedytail": "flag",
    "postadiabatic_dynamics": "flag",
    "compute_ringdown": "flag",
    "postadiabatic_dynamics_N": "count",
    "postadiabatic_dynamics_rmin": "positive",
    "ode_abstol": "positive",
    "ode_reltol": "positive",
    "pGSF_tidal": "positive",
}

#: Model options the analyst's front (generate_td, generate_fd) accepts.
MODEL_OPTIONS: Tuple[str, ...] = tuple(_MODEL_KINDS)


def model_options(options: Mapping[str, Any]) -> Dict[str, Any]:
    """Dictionary values of the front's model options (names checked by the caller)."""
    return {name: _model_option(name, value) for name, value in options.items()}


# ---- The dictionary interface ------------------------------------------------

#: The keys of EOBRunPy's dictionary and how each is read ("float", "int",
#: "list"); options also take their names. "arg_out" is left out: the
#: keyword front chooses it.
DICT_KEYS: Dict[str, str] = {
    "M": "float",
    "q": "float",
    "chi1": "float",
    "chi2": "float",
    "Lambda1": "float",
    "Lambda2": "float",
    **{k: "float" for k in ("r0", "initial_frequency", "ecc", "r_hyp", "H_hyp", "j_hyp")},
    **{k: "int" for k in ("ecc_freq", "ecc_ics")},
    **{
        k: "int"
        for k in (
            "use_geometric_units",
            "use_spins",
            "use_tidal",
            "use_tidal_gravitomagnetic",
            "use_lambda234_fits",
            "use_speedytail",
            "interp_uniform_grid",
        )
    },
    **{k: "float" for k in ("pGSF_tidal", "dt_merger_interp", "dt_interp", "dt", "srate_interp", "srate")},
    **{k: "int" for k in ("size", "ringdown_extend_array", "compute_ringdown")},
    **{
        k: "float" for k in ("alpha_sigmoid_Newt", "delta_t0_sigmoid_Newt", "alpha_sigmoid_NQC", "delta_t0_sigmoid_NQC")
    },
    **{k: "float" for k in ("distance", "inclination", "polarization", "coalescence_angle")},
    "use_mode_lm": "list",
    "output_lm": "list",
    **{
        k: "int"
        for k in (
            "postadiabatic_dynamics",
            "postadiabatic_dynamics_N",
            "postadiabatic_dynamics_size",
            "postadiabatic_dynamics_stop",
        )
    },
    "postadiabatic_dynamics_rmin": "float",
    **{k: "int" for k in ("centrifugal_radius", "use_flm", "nqc", "nqc_coefs_flx", "nqc_coefs_hlm", "compute_LR")},
    "compute_LR_guess": "float",
    "compute_LSO": "int",
    "compute_LSO_guess": "float",
    **{
        k: "int"
        for k in (
            "output_hpc",
            "output_multipoles",
            "output_dynamics",
            "output_nqc",
            "output_nqc_coefs",
            "output_ringdown",
            "ode_timestep",
            "ode_integrator",
        )
    },
    **{k: "float" for k in ("ode_abstol", "ode_reltol", "ode_tmax", "ode_stop_radius")},
    **{k: "int" for k in ("ode_stop_afterNdt", "domain")},
    "df": "float",
    **{k: "float" for k in ("C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2")},
}


def dictionary_values(params: Mapping[str, Any]) -> Dict[str, Any]:
    """Option names to their integers and (l, m) pairs to indices, for EOBRunPy."""
    out = dict(params)
    for key, value in params.items():
        if key in OPTIONS and isinstance(value, str):
            out[key] = option_value(key, value, OPTIONS[key])
        elif key in ("use_mode_lm", "output_lm") and isinstance(value, Iterable) and not isinstance(value, str):
            value = list(value)
            if value and all(isinstance(v, Sequence) and not isinstance(v, str) for v in value):
                out[key] = mode_list(key, value)
    return out

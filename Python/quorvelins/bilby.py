"""bilby's source-model interface: QuorvelinS inside a ``bilby.gw.WaveformGenerator``.

One source model per kind of binary, as bilby has (bilby hands a source model
every argument it names, so a black-hole model takes no tidal arguments):

- ``binary_black_hole`` / ``binary_black_hole_time_domain``: with bilby's
  default conversion and ``BBHPriorDict(aligned_spin=True)``;
- ``binary_neutron_star`` / ``binary_neutron_star_time_domain`` (``lambda_1``,
  ``lambda_2``; a black hole with a neutron star has its lambda 0): with
  ``convert_to_lal_binary_neutron_star_parameters`` and ``BNSPriorDict``;
- ``eccentric_binary_black_hole`` / ``eccentric_binary_black_hole_time_domain``
  (``eccentricity``; the anomaly ``mean_per_ano`` a waveform argument, pi):
  with bilby's default conversion and ``BBHPriorDict(aligned_spin=True)``
  plus a prior on ``eccentricity``.

::

    import bilby
    import quorvelins.bilby as qvb

    generator = bilby.gw.WaveformGenerator(
        duration=4.0,
        sampling_frequency=2048.0,
        frequency_domain_source_model=qvb.binary_black_hole,
        waveform_arguments=dict(minimum_frequency=20.0, reference_frequency=20.0),
    )

The earlier names ``frequency_domain_source_model`` and
``time_domain_source_model`` stay: they take the lambdas (0 when called
directly without them), so bilby needs the neutron-star conversion with them.

The source models take bilby's grid (``frequency_array`` in Hz, or
``time_array`` in s) and its parameter names (``mass_1``, ``mass_2`` in
solar masses, the aligned spins ``chi_1``, ``chi_2``, ``luminosity_distance``
in Mpc, ``theta_jn``, ``phase``, ``lambda_1``, ``lambda_2``) and hand them to
``generate_fd`` / ``generate_td`` unchanged: the conventions are those of the
analyst's front, which are bilby's. h~(f) = integral h(t) exp(-2 pi i f t) dt
is the sign of bilby's ``nfft`` and of the phase ramp bilby's detectors apply,
and the merger (the peak of the (2,2) amplitude) sits at bilby's time origin:
t = 0 of the frequency-domain model, the first sample of the time array in the
time domain. bilby then moves it to ``geocent_time`` plus each detector's delay.
For aligned spins J is along L, so ``theta_jn`` is the inclination, and
``phase`` is LAL's reference phase at ``reference_frequency`` (the front's
``coa_phase``): h+ - i hx = sum h_lm -2Y_lm(theta_jn, pi/2 - phase), the
multipoles with orbital phase zero at ``reference_frequency``.

``waveform_arguments``: ``minimum_frequency`` (Hz, default 20; the series starts
there, zero below), ``maximum_frequency`` (Hz, default the top of bilby's grid;
zero above), ``reference_frequency`` (Hz, at least ``minimum_frequency``;
default bilby's 50, or ``minimum_frequency`` where that is higher),
``mode_array`` (a list of (l, m) pairs; default (2,2)), the model options by
name (``use_flm="SSNLO"``, ``quorvelins.MODEL_OPTIONS``), ``method`` ("fft",
"spa" or "rom", the reduced-order model; frequency domain only) and
``catch_waveform_errors`` (default True).
bilby_pipe's defaults are accepted too: ``waveform_approximant`` must name
this model ("QuorvelinS"; another name is a ValueError), the PN orders
(``pn_spin_order``, ``pn_tidal_order``, ``pn_phase_order``,
``pn_amplitude_order``) have no meaning here and are ignored with one note
on bilby's logger, ``numerical_relativity_file`` must be None.

bilby's accelerated likelihoods set their own waveform arguments, and the
frequency-domain models evaluate only where these ask:
``RelativeBinningGravitationalWaveTransient`` (``fiducial`` = 1: the whole
grid; else its ``frequency_bin_edges``), ``MBGravitationalWaveTransient``
(``frequencies``) and ``ROQGravitationalWaveTransient`` (``frequency_nodes``
with ``linear_indices`` and ``quadratic_indices``, or
``frequency_nodes_linear`` and ``frequency_nodes_quadratic``: the result is
then {"linear": {...}, "quadratic": {...}}). Frequencies on bilby's grid get
exactly the values of the whole grid (``generate_fd(frequencies=...,
delta_f=...)``); nodes off it the FFT method's interpolation.

A point the model cannot compute (parameters out of the model's range,
``minimum_frequency`` above the merger, a signal longer than the segment, a
failed run) gives ``None``, which bilby's likelihoods turn into a rejected
point, and a warning on bilby's logger; with ``catch_waveform_errors=False`` it
raises instead. A mistake in the waveform arguments themselves always raises.
"""

from __future__ import annotations

import logging
import weakref
from typing import Any, Dict, Mapping, Optional, Tuple

import numpy as np
from EOBRun_module import QuorvelinSError

from . import options as _opt
from .generate import _fd_method, binary, check_mean_anomaly, conditioned_td, generate_fd

__all__ = [
    "binary_black_hole",
    "binary_neutron_star",
    "binary_black_hole_time_domain",
    "binary_neutron_star_time_domain",
    "eccentric_binary_black_hole",
    "eccentric_binary_black_hole_time_domain",
    "frequency_domain_source_model",
    "time_domain_source_model",
    "rom_binary_black_hole",
    "rom_binary_black_hole_relative_binning",
]

_logger = logging.getLogger("bilby")

# What bilby_pipe passes every source model besides bilby's own: settings of
# LAL's models with no meaning here, accepted and ignored with one note.
_FOREIGN = ("waveform_approximant", "pn_spin_order", "pn_tidal_order", "pn_phase_order", "pn_amplitude_order")
_COMMON = (
    ("minimum_frequency", "maximum_frequency", "reference_frequency", "mode_array", "catch_waveform_errors")
    + _FOREIGN
    + ("numerical_relativity_file",)
)
# Where bilby's accelerated likelihoods ask for the waveform: relative binning
# (``fiducial``, ``frequency_bin_edges``), multibanding (``frequencies``) and
# reduced-order quadrature (the nodes, with or without their indices).
_POINTS = (
    "fiducial",
    "frequency_bin_edges",
    "frequencies",
    "frequency_nodes",
    "linear_indices",
    "quadratic_indices",
    "frequency_nodes_linear",
    "frequency_nodes_quadratic",
)
_FD_ARGUMENTS = _COMMON + ("method",) + _POINTS + _opt.MODEL_OPTIONS
_TD_ARGUMENTS = _COMMON + _opt.MODEL_OPTIONS
#: The model's name, the one ``waveform_approximant`` may give.
APPROXIMANT = "QuorvelinS"
_noted = set()
# An eccentric orbit's anomaly is a setting: bilby passes a source model only the parameters it names.
_ECCENTRIC = ("mean_per_ano",)

# bilby's own defaults for its compact-binary source models.
_DEFAULT_MINIMUM_FREQUENCY = 20.0
_DEFAULT_REFERENCE_FREQUENCY = 50.0


def _uniform_step(name: str, x: Any) -> Tuple[np.ndarray, float, int]:
    """The array, its step and the index of its first entry on the grid k * step from 0."""
    x = np.asarray(x, dtype=float)
    if x.ndim != 1 or len(x) < 2:
        raise ValueError(f"{name} must be a one-dimensional array of at least two samples")
    step = (x[-1] - x[0]) / (len(x) - 1)
    k0 = x[0] / step if step > 0 else 0.0
    grid = (round(k0) + np.arange(len(x))) * step
    if not step > 0 or not np.allclose(x, grid, rtol=0, atol=1e-6 * step):
        raise ValueError(f"{name} must be uniformly spaced from 0 or a multiple of its step (as bilby's grids are)")
    return x, float(step), int(round(k0))


class _PerArray:
    """What a source model works out from an array, kept for the calls that hand it the same array.

    bilby hands every call the same grid and the same requested frequencies;
    checking them anew would cost a fifth of a multibanded call. An entry
    answers only for the very array it was made from (held by a weak
    reference, so that a new array at a freed one's address is not taken
    for it), and only while it holds what it held then: arrays of up to
    65,536 entries (the requested frequencies, nodes and bin edges, short
    grids) are compared in full, longer ones (the grids of long signals,
    which bilby replaces rather than changes) by their buffer, shape, last
    two entries and 64 entries spread over them. A few arrays are kept, so
    that likelihoods and generators used side by side do not evict each other's.
    """

    _KEPT = 16
    _COMPARED_IN_FULL = 1 << 16

    def __init__(self) -> None:
        self._entries: Dict[Tuple[Any, ...], Tuple[Any, ...]] = {}

    @classmethod
    def _content(cls, x: np.ndarray) -> Any:
        if x.size <= cls._COMPARED_IN_FULL:
            return x.tobytes()
        step = max(1, len(x) // 64)
        return (x.__array_interface__["data"][0], x.strides, x[::step].tobytes(), x[-2:].tobytes())

    def get(self, arrays: Tuple[Any, ...], extra: Any, compute):
        """compute() once for these arrays (and the hashable ``extra``); anything but float or
        integer numpy arrays of one dimension is not kept."""
        if not all(isinstance(x, np.ndarray) and x.ndim == 1 and x.dtype.kind in "fiu" for x in arrays):
            return compute()
        ident = tuple(id(x) for x in arrays) + (extra,)
        content = tuple((x.dtype.str, x.shape, self._content(x)) for x in arrays)
        entry = self._entries.get(ident)
        if entry is not None and all(r() is x for r, x in zip(entry[0], arrays)) and entry[1] == content:
            return entry[2]
        result = compute()
        self._entries.pop(ident, None)
        if len(self._entries) >= self._KEPT:
            try:  # the oldest; another thread may be at it too
                self._entries.pop(next(iter(self._entries)), None)
            except (StopIteration, RuntimeError):
                pass
        self._entries[ident] = (tuple(weakref.ref(x) for x in arrays), content, result)
        return result


_checked = _PerArray()


def _grid(name: str, x: Any) -> Tuple[int, float, int, float, float]:
    """(length, step, index of the first entry, first and last entries) of bilby's grid, checked once per array."""

    def check():
        f, step, k0 = _uniform_step(name, x)
        return len(f), step, k0, float(f[0]), float(f[-1])

    return _checked.get((x,), name, check)


def _settings(
    func: str, kwargs: Mapping[str, Any], valid: Tuple[str, ...], top: float, eccentric: bool = False
) -> Dict[str, Any]:
    """Check the waveform arguments (they raise: they are the user's set-up, not the sampler's point)."""
    _opt.check_keywords(func, kwargs, valid + (_ECCENTRIC if eccentric else ()))
    _foreign_settings(kwargs)
    options = {k: v for k, v in kwargs.items() if k in _opt.MODEL_OPTIONS}
    _opt.model_options(options)
    fmin = _opt.real(
        "minimum_frequency", kwargs.get("minimum_frequency", _DEFAULT_MINIMUM_FREQUENCY), 0.0, low_open=True, unit="Hz"
    )
    # An eccentric orbit is given where the model starts it, at minimum_frequency.
    default_ref = fmin if eccentric else max(_DEFAULT_REFERENCE_FREQUENCY, fmin)
    fref = _opt.real(
        "reference_frequency",
        kwargs.get("reference_frequency", default_ref),
        fmin,
        unit="Hz (minimum_frequency upwards)",
    )
    if eccentric:
        if fref != fmin:
            raise ValueError(
                f"reference_frequency = {fref!r} Hz is out of range for an eccentric orbit: the model starts the "
                f"orbit of the given eccentricity at minimum_frequency, allowed {fmin!r} Hz"
            )
        options["mean_anomaly"] = check_mean_anomaly(kwargs.get("mean_per_ano", np.pi), 1.0, "mean_per_ano")
    fmax = kwargs.get("maximum_frequency")
    fmax = (
        top
        if fmax is None
        else _opt.real("maximum_frequency", fmax, fmin, low_open=True, unit="Hz (above minimum_frequency)")
    )
    modes = kwargs.get("mode_array")
    if modes is not None:
        _opt.mode_list("mode_array", modes)
    method = kwargs.get("method", "fft")
    if method not in ("fft", "spa", "rom"):
        raise ValueError(f"method = {method!r} is not one of ['fft', 'spa', 'rom']")
    catch = kwargs.get("catch_waveform_errors", True)
    if not isinstance(catch, (bool, np.bool_)):
        raise TypeError(f"catch_waveform_errors takes True or False, got {type(catch).__name__} {catch!r}")
    return dict(
        fmin=fmin, fref=fref, fmax=min(fmax, top), modes=modes, method=method, catch=bool(catch), options=options
    )


def _foreign_settings(kwargs: Mapping[str, Any]) -> None:
    """bilby_pipe's settings of LAL's models: the approximant must be this model, the rest is ignored (noted once)."""
    approximant = kwargs.get("waveform_approximant")
    if approximant is not None and str(approximant).lower() != APPROXIMANT.lower():
        raise ValueError(
            f"waveform_approximant = {approximant!r} names another waveform model: these source models compute "
            f"{APPROXIMANT}; set waveform_approximant = {APPROXIMANT!r} (in a bilby_pipe ini, "
            f"waveform-approximant = {APPROXIMANT}) or leave it out"
        )
    if kwargs.get("numerical_relativity_file") is not None:
        raise ValueError(
            f"numerical_relativity_file = {kwargs['numerical_relativity_file']!r} is out of range: "
            f"{APPROXIMANT} computes its own waveform, allowed None"
        )
    given = tuple(k for k in _FOREIGN if k in kwargs)
    if given and given not in _noted:
        _noted.add(given)
        _logger.info(
            "QuorvelinS: %s %s no meaning for this model and %s ignored",
            ", ".join(given),
            "has" if len(given) == 1 else "have",
            "is" if len(given) == 1 else "are",
        )


def _points(
    kwargs: Mapping[str, Any], df: float
) -> Tuple[Optional[np.ndarray], bool, Optional[Tuple[np.ndarray, np.ndarray]]]:
    """The frequencies an accelerated likelihood asks for (None: bilby's whole grid), whether
    they lie on the grid k df, and for reduced-order quadrature the indices of its linear and
    quadratic nodes among them. Checked once per array."""

    # These are the likelihood's set-up, not the sampler's point: a bad one
    # raises here rather than reject every point.
    def array(name, increasing=True):
        if kwargs.get(name) is None:
            raise ValueError(
                f"{name} is missing: the likelihood's nodes come as frequency_nodes_linear and "
                "frequency_nodes_quadratic together"
            )
        return _opt.frequency_array(name, kwargs[name], increasing)

    def indices(name, n):
        given = np.asarray(kwargs.get(name, []))
        if given.size and given.dtype.kind not in "iu":
            raise TypeError(f"{name} must be integer indices into frequency_nodes, got an array of {given.dtype}")
        i = given.astype(np.int64).ravel()
        if i.size and (i.min() < 0 or i.max() >= n):
            raise ValueError(f"{name} must index frequency_nodes (0 to {n - 1}), got {int(i.min())} to {int(i.max())}")
        return i

    def on_grid(at):
        return bool(np.allclose(at / df, np.round(at / df), rtol=0, atol=1e-6))

    def once(names, compute):
        return _checked.get(tuple(kwargs.get(n) for n in names), (names, df), compute)

    if kwargs.get("frequency_bin_edges") is not None and kwargs.get("fiducial", 0) != 1:
        return once(("frequency_bin_edges",), lambda: _on(array("frequency_bin_edges"), on_grid, None))
    if kwargs.get("frequencies") is not None:
        return once(("frequencies",), lambda: _on(array("frequencies"), on_grid, None))
    if kwargs.get("frequency_nodes") is not None:
        names = ("frequency_nodes", "linear_indices", "quadratic_indices")

        def nodes():
            at = array("frequency_nodes")
            return _on(at, on_grid, (indices("linear_indices", len(at)), indices("quadratic_indices", len(at))))

        return once(names, nodes)
    if kwargs.get("frequency_nodes_linear") is not None or kwargs.get("frequency_nodes_quadratic") is not None:

        def by_kind():
            lin, quad = array("frequency_nodes_linear", False), array("frequency_nodes_quadratic", False)
            at, where = np.unique(np.concatenate([lin, quad]), return_inverse=True)
            return _on(at, on_grid, (where[: len(lin)], where[len(lin) :]))

        return once(("frequency_nodes_linear", "frequency_nodes_quadratic"), by_kind)
    return None, False, None


def _on(at: np.ndarray, on_grid, nodes) -> Tuple[np.ndarray, bool, Any]:
    return at, on_grid(at), nodes


def _physical(
    mass_1, mass_2, chi_1, chi_2, luminosity_distance, theta_jn, phase, lambda_1, lambda_2, s, eccentricity=0.0
):
    """The front's keywords of bilby's parameters and the checked waveform arguments."""
    return dict(
        eccentricity=eccentricity,
        mass1=mass_1,
        mass2=mass_2,
        spin1z=chi_1,
        spin2z=chi_2,
        lambda1=lambda_1,
        lambda2=lambda_2,
        distance=luminosity_distance,
        inclination=theta_jn,
        coa_phase=phase,
        f_lower=s["fmin"],
        f_ref=s["fref"],
        mode_array=s["modes"],
        **s["options"],
    )


def _rejected(s: Dict[str, Any], p: Dict[str, Any], e: Exception) -> None:
    """None for bilby (a rejected point), with the reason on bilby's logger; or raise, if asked to."""
    if not s["catch"]:
        raise e
    point = {k: p[k] for k in ("mass1", "mass2", "spin1z", "spin2z", "lambda1", "lambda2", "eccentricity", "distance")}
    _logger.warning("QuorvelinS: no waveform at %s (%s); the point is rejected", point, e)
    return None


def _frequency_domain(func: str, frequency_array: np.ndarray, physical: Dict[str, Any], kwargs: Mapping[str, Any]):
    n, df, k0, f0, top = _grid("frequency_array", frequency_array)
    if k0 < 0:
        raise ValueError(
            f"frequency_array starts at {f0:g} Hz: it must hold frequencies from 0 up (as bilby's grids do), "
            "not negative ones"
        )
    s = _settings(func, kwargs, _FD_ARGUMENTS, top, "eccentricity" in physical)
    p = _physical(**physical, s=s)
    at, on_grid, nodes = _points(kwargs, df)
    try:
        if s["method"] == "rom":
            w = generate_fd(**p, frequencies=at, delta_f=df if at is None or on_grid else None, f_max=s["fmax"],
                            method="rom", modes=False)
        else:
            # generate_fd without its second look at what is checked here already.
            b = binary(**p, _func=func)
            fmax = _opt.real("f_max", s["fmax"], b.f_lower, low_open=True, unit="Hz (above f_lower)")
            # Only where the likelihood asks: on bilby's grid the values of the
            # whole grid there, elsewhere (reduced-order quadrature's nodes) anywhere.
            w = _fd_method(b, s["method"], df if at is None or on_grid else None, fmax, at, False, checked=True)
    except (ValueError, QuorvelinSError) as e:
        return _rejected(s, p, e)
    if at is not None:
        if nodes is None:
            return {"plus": w.hp, "cross": w.hc}
        return {kind: {"plus": w.hp[i], "cross": w.hc[i]} for kind, i in zip(("linear", "quadratic"), nodes)}
    # The front's grid is k delta_f from 0 up to maximum_frequency: bilby's from k0.
    if k0 == 0 and len(w.hp) == n:
        return {"plus": w.hp, "cross": w.hc}
    plus, cross = np.zeros(n, complex), np.zeros(n, complex)
    m = max(0, min(n, len(w.hp) - k0))
    plus[:m], cross[:m] = w.hp[k0 : k0 + m], w.hc[k0 : k0 + m]
    return {"plus": plus, "cross": cross}


def _time_domain(func: str, time_array: np.ndarray, physical: Dict[str, Any], kwargs: Mapping[str, Any]):
    t = np.asarray(time_array, dtype=float)
    t, dt, _ = _uniform_step("time_array", t - t[0] if t.ndim == 1 and len(t) else t)
    s = _settings(func, kwargs, _TD_ARGUMENTS, 0.5 / dt, "eccentricity" in physical)
    p = _physical(**physical, s=s)
    try:
        # The merger on the first sample, the inspiral before it wrapped to the
        # end, started below minimum_frequency and tapered there as the FFT
        # method does: an abrupt start would spread power over the band.
        plus, cross = conditioned_td(binary(**p, _func=func), dt, len(t))
    except (ValueError, QuorvelinSError) as e:
        return _rejected(s, p, e)
    return {"plus": plus, "cross": cross}


def _black_holes(**physical: Any) -> Dict[str, Any]:
    return dict(physical, lambda_1=0.0, lambda_2=0.0)


# bilby passes a source model every argument it names, so each kind of binary
# has its own model naming exactly its parameters: a black-hole model with
# tidal arguments would fail under bilby's binary-black-hole conversion.


def binary_black_hole(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """Two black holes: {"plus": h~+, "cross": h~x} on bilby's frequency array, or None.

    Works with bilby's default conversion and ``BBHPriorDict(aligned_spin=True)``.
    ``frequency_array`` is bilby's grid: uniform, from 0 (or a multiple of its
    step) with delta_f = 1/duration. The waveform is ``generate_fd`` with that
    delta_f, zero outside [minimum_frequency, maximum_frequency].
    """
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
    )
    return _frequency_domain("binary_black_hole", frequency_array, physical, waveform_kwargs)


def binary_neutron_star(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    lambda_1: float,
    lambda_2: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """Neutron stars, or a neutron star and a black hole (its lambda 0): as ``binary_black_hole`` with tides.

    Works with bilby's ``convert_to_lal_binary_neutron_star_parameters`` and
    ``BNSPriorDict``. A lambda > 0 gives that body the model's neutron-star
    tidal settings; the model has no stars below lambda = 1, so a point with
    0 < lambda < 1 is rejected.
    """
    physical = dict(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        lambda_1=lambda_1,
        lambda_2=lambda_2,
    )
    return _frequency_domain("binary_neutron_star", frequency_array, physical, waveform_kwargs)


def binary_black_hole_time_domain(
    time_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """Two black holes: {"plus": h+, "cross": hx} on bilby's time array, or None.

    The series at the array's spacing, with the merger on the first sample
    and the inspiral before it wrapped to the end of the segment: the place
    bilby's ``nfft`` and detector time shifts give t = 0. It starts about
    three (2,2) cycles below ``minimum_frequency``, tapered over them, as the
    FFT method of ``binary_black_hole`` conditions it, so that both describe
    the same signal (``quorvelins.generate.conditioned_td``; an abrupt start
    would spread power over the band). ``maximum_frequency`` has no effect
    in the time domain.
    """
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
    )
    return _time_domain("binary_black_hole_time_domain", time_array, physical, waveform_kwargs)


def binary_neutron_star_time_domain(
    time_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    lambda_1: float,
    lambda_2: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """``binary_neutron_star`` in the time domain, placed as ``binary_black_hole_time_domain``."""
    physical = dict(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        lambda_1=lambda_1,
        lambda_2=lambda_2,
    )
    return _time_domain("binary_neutron_star_time_domain", time_array, physical, waveform_kwargs)


def eccentric_binary_black_hole(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    eccentricity: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """Two black holes on an eccentric orbit: ``binary_black_hole`` with ``eccentricity``.

    The eccentricity is that of the orbit at ``minimum_frequency``, where the
    model starts it, at its apastron (``generate_td``): ``reference_frequency``
    is ``minimum_frequency`` (its default here), the waveform argument
    ``mean_per_ano`` is pi (its default; another anomaly is a ValueError),
    and the model option ``ecc_freq`` says which orbital frequency
    ``minimum_frequency`` is twice of ("average" by default). An eccentricity
    of 0 is the quasi-circular model.
    """
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        eccentricity=eccentricity,
    )
    return _frequency_domain("eccentric_binary_black_hole", frequency_array, physical, waveform_kwargs)


def eccentric_binary_black_hole_time_domain(
    time_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    eccentricity: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """``eccentric_binary_black_hole`` in the time domain, placed as ``binary_black_hole_time_domain``."""
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        eccentricity=eccentricity,
    )
    return _time_domain("eccentric_binary_black_hole_time_domain", time_array, physical, waveform_kwargs)


def frequency_domain_source_model(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    lambda_1: float = 0.0,
    lambda_2: float = 0.0,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """The earlier name of ``binary_neutron_star`` (lambdas 0 when called directly without them)."""
    physical = dict(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        lambda_1=lambda_1,
        lambda_2=lambda_2,
    )
    return _frequency_domain("frequency_domain_source_model", frequency_array, physical, waveform_kwargs)


def time_domain_source_model(
    time_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    lambda_1: float = 0.0,
    lambda_2: float = 0.0,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """The earlier name of ``binary_neutron_star_time_domain`` (lambdas 0 when called directly without them)."""
    physical = dict(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
        lambda_1=lambda_1,
        lambda_2=lambda_2,
    )
    return _time_domain("time_domain_source_model", time_array, physical, waveform_kwargs)


# ---- The reduced-order model ------------------------------------------------------------

_ROM_ARGUMENTS = (
    "minimum_frequency",
    "maximum_frequency",
    "reference_frequency",
    "catch_waveform_errors",
    "frequencies",
    "frequency_bin_edges",
    "fiducial",
    "rom_data",
)


def _rom_frequency_domain(func: str, frequency_array: Any, physical: Dict[str, Any], kwargs: Mapping[str, Any]):
    """The reduced model at bilby's frequencies: the grid, ``frequencies`` (multibanding) or, unless
    ``fiducial`` = 1, ``frequency_bin_edges`` (relative binning)."""
    from . import rom

    f = np.asarray(frequency_array, dtype=float)
    if kwargs.get("frequencies") is not None:
        f = np.asarray(kwargs["frequencies"], dtype=float)
    elif kwargs.get("frequency_bin_edges") is not None and kwargs.get("fiducial", 0) != 1:
        f = np.asarray(kwargs["frequency_bin_edges"], dtype=float)
    if f.ndim != 1 or len(f) < 1:
        raise ValueError(f"{func}: the frequencies must be a one-dimensional array")
    s = _settings(func, {k: v for k, v in kwargs.items() if k not in _ROM_ARGUMENTS[4:]}, _ROM_ARGUMENTS, float(f[-1]))
    p = _physical(**physical, s=s)
    if len(f) > 1 and not (f[1:] > f[:-1]).all():
        band = (f >= s["fmin"]) & (f <= s["fmax"])
    else:  # increasing, as bilby's are: the band is a slice (no masks to build and apply)
        band = slice(int(np.searchsorted(f, s["fmin"], "left")), int(np.searchsorted(f, s["fmax"], "right")))
    plus, cross = np.zeros(len(f), complex), np.zeros(len(f), complex)
    try:
        w = rom.generate(
            mass1=p["mass1"],
            mass2=p["mass2"],
            spin1z=p["spin1z"],
            spin2z=p["spin2z"],
            distance=p["distance"],
            inclination=p["inclination"],
            coa_phase=p["coa_phase"],
            f_lower=p["f_lower"],
            f_ref=p["f_ref"],
            frequencies=f[band],
            data=kwargs.get("rom_data"),
        )
    except ValueError as e:
        return _rejected(s, p, e)
    plus[band], cross[band] = w.hp, w.hc
    return {"plus": plus, "cross": cross}


def rom_binary_black_hole(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """Two black holes from the reduced-order model (``quorvelins.rom``): {"plus", "cross"}, or None.

    At any increasing ``frequency_array``, or at ``waveform_arguments["frequencies"]``
    (the multibanding likelihood ``MBGravitationalWaveTransient`` sets them),
    zero outside [minimum_frequency, maximum_frequency]. Arguments as
    ``binary_black_hole`` (no model options: the data hold the model's
    defaults), plus ``rom_data``, the data file (default: as ``quorvelins.rom``
    finds it). A point outside the reduced model's domain gives None (or
    raises with ``catch_waveform_errors=False``); missing data always raise.
    """
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
    )
    return _rom_frequency_domain("rom_binary_black_hole", frequency_array, physical, waveform_kwargs)


def rom_binary_black_hole_relative_binning(
    frequency_array: np.ndarray,
    mass_1: float,
    mass_2: float,
    chi_1: float,
    chi_2: float,
    luminosity_distance: float,
    theta_jn: float,
    phase: float,
    **waveform_kwargs: Any,
) -> Optional[Dict[str, np.ndarray]]:
    """``rom_binary_black_hole`` for ``RelativeBinningGravitationalWaveTransient``: on the full grid
    while bilby sets ``fiducial`` = 1, else at its ``frequency_bin_edges``."""
    physical = _black_holes(
        mass_1=mass_1,
        mass_2=mass_2,
        chi_1=chi_1,
        chi_2=chi_2,
        luminosity_distance=luminosity_distance,
        theta_jn=theta_jn,
        phase=phase,
    )
    return _rom_frequency_domain("rom_binary_black_hole_relative_binning", frequency_array, physical, waveform_kwargs)

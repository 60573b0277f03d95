"""Pictures of waveforms (matplotlib, the ``plot`` extra) and the command ``quorvelins-plot``.

``polarizations``: h+ and hx against time with the merger marked;
``modes``: the amplitude and frequency of each (l, m) multipole;
``spectrum``: |h~(f)|, or 2 sqrt(f) |h~(f)| beside a detector's amplitude
spectral density; ``whitened``: h+ and hx whitened by a detector's noise;
``qtransform``: gwpy's Q-transform, the time-frequency picture;
``detector``: the strain a detector sees (bilby's antenna patterns);
``compare``: two waveforms with their match. ``Waveform.plot()``,
``plot_modes()``, ``plot_whitened()``, ``plot_qtransform()``,
``plot_detector()`` and ``quorvelins.plot_compare`` call them. Each draws
into the axes given, or into a new figure, and returns the axes.
"""

from __future__ import annotations

import argparse
import ast
import math
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from typing import Any, List, Optional, Sequence

import numpy as np

__all__ = ["polarizations", "modes", "spectrum", "whitened", "qtransform", "detector", "compare", "main"]

# The mode plot: amplitudes over four decades below the loudest multipole; a
# multipole's frequency only where its amplitude is above 1 % of its own peak
# (below, in the ringdown's tail or through a zero of the amplitude, its
# phase says nothing).
_AMPLITUDE_RANGE = 1e-4
_FREQUENCY_FLOOR = 1e-2


def _axes(ax, rows: int = 1):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    # constrained layout makes room for legends and colour bars beside the axes
    _, ax = plt.subplots(rows, 1, sharex=True, squeeze=True, figsize=(8, 3 + 2.5 * rows), layout="constrained")
    return ax


def _analyst(w) -> bool:
    """From generate_td/generate_fd: the field's units, the merger at t = 0."""
    return bool(w.params)


def _physical(w) -> bool:
    """Seconds and strain: the analyst's front, or the model's run with use_geometric_units = 0."""
    return _analyst(w) or not w.eob_params.get("use_geometric_units", 1)


def _time_unit(w) -> str:
    return "s" if _physical(w) else "M"


def _strain_label(w) -> str:
    # In geometric units the model's h+ and hx lack the factor nu M / D_L of strain.
    return "strain" if _physical(w) else r"$h\,D_L/(\nu M)$ (geometric units)"


def _time_label(w) -> str:
    return f"t [{_time_unit(w)}]" + (" (merger at 0)" if _analyst(w) else "")


def _needs_physical(w, what: str) -> None:
    if w.domain != "TD":
        raise ValueError(f"{what} needs a time-domain waveform (generate_td)")
    if not _physical(w):
        raise ValueError(
            f"{what} needs seconds and strain: this waveform is in geometric units "
            "(use generate_td, or use_geometric_units=0)"
        )
    t = np.asarray(w.t)
    if len(t) < 2 or not np.allclose(np.diff(t), t[1] - t[0], rtol=1e-9, atol=0):
        raise ValueError(f"{what} needs a uniform time grid (interp_uniform_grid for the model's own time series)")


def _title(w) -> Optional[str]:
    if not _analyst(w):
        return None
    p = w.params
    text = rf"$m_1$ = {p['mass1']:g}, $m_2$ = {p['mass2']:g} $M_\odot$"
    text += rf", $\chi_1$ = {p['spin1z']:g}, $\chi_2$ = {p['spin2z']:g}"
    if p.get("lambda1") or p.get("lambda2"):
        text += rf", $\Lambda$ = {p['lambda1']:g}, {p['lambda2']:g}"
    return text


def polarizations(w, ax=None):
    """h+ and hx of a time-domain waveform against time, the merger marked.

    For ``generate_td`` the merger is t = 0 (the peak of the (2,2)
    amplitude); for the model's own conventions (``waveform``, parameter
    files), whose clock starts with the run, the peak of |h+ - i hx| is marked.
    """
    if w.domain != "TD":
        raise ValueError("polarizations needs a time-domain waveform; use spectrum for the frequency domain")
    ax = _axes(ax)
    ax.plot(w.t, w.hp, lw=0.8, label=r"$h_+$")
    ax.plot(w.t, w.hc, lw=0.8, label=r"$h_\times$")
    if _analyst(w):
        ax.axvline(0.0, color="k", ls="--", lw=0.8, label="merger")
    else:
        t_peak = w.t[int(np.argmax(np.hypot(w.hp, w.hc)))]
        ax.axvline(t_peak, color="k", ls="--", lw=0.8, label=r"peak of $|h|$")
    ax.set_xlabel(_time_label(w))
    ax.set_ylabel(_strain_label(w))
    if _title(w):
        ax.set_title(_title(w))
    ax.legend(loc="upper left")
    return ax


def _mode_series(w):
    """{(l, m): (amplitude, frequency)} for m > 0, from either kind of multipole dictionary.

    The frequency is NaN where it means nothing: where the multipole's
    amplitude is below ``_FREQUENCY_FLOOR`` of its peak, where it is not
    positive, or above 1.5 times the ringdown's (a phase jump where the
    amplitude passes through zero, as the (2,1) one may near the merger).
    """
    from .options import mode_lm

    out = {}
    for key, h in sorted(w.modes.items(), key=lambda kv: str(kv[0])):
        if isinstance(key, tuple):
            if key[1] <= 0:
                continue  # the reflection of (l, -m): same amplitude and frequency
            amp = np.abs(h)
            phase = -np.unwrap(np.angle(h))
        else:
            amp, phase = np.asarray(h[0]), np.asarray(h[1])  # the model's h_lm = A exp(-i phase)
            key = mode_lm(int(key))
        freq = np.gradient(phase, w.t) / (2 * math.pi)
        loud = amp >= _FREQUENCY_FLOOR * amp.max()
        freq[~loud | ~(freq > 0)] = np.nan
        last = np.flatnonzero(loud & np.isfinite(freq))[-5:]
        if len(last):
            freq[freq > 1.5 * np.median(freq[last])] = np.nan
        out[key] = (amp, freq)
    return dict(sorted(out.items()))


def modes(w, axes=None):
    """Amplitude |h_lm| (top) and frequency (bottom) of each (l, m) multipole, m > 0, against time.

    The amplitudes span four decades below the loudest, the time axis ends
    where every multipole has fallen below them, each frequency is drawn
    where its multipole is loud enough for it to mean something, and the
    legend sits beside the curves.
    """
    if w.domain != "TD" or not w.modes:
        raise ValueError(
            "modes needs a time-domain waveform with its multipoles (generate_td, or waveform(..., modes=True))"
        )
    if axes is None:
        axes = _axes(None, rows=2)
    top, bottom = axes
    unit = _time_unit(w)
    series = _mode_series(w)
    t = np.asarray(w.t)
    peak = max(float(np.max(a)) for a, _ in series.values())
    floor = _AMPLITUDE_RANGE * peak
    for (l, m), (amp, freq) in series.items():
        (line,) = top.semilogy(t, amp, lw=0.8, label=f"({l},{m})")
        bottom.plot(t, freq, lw=0.8, color=line.get_color())
    for ax in axes:
        if _analyst(w):
            ax.axvline(0.0, color="k", ls="--", lw=0.8)
    audible = np.flatnonzero(np.any([a >= floor for a, _ in series.values()], axis=0))
    end = t[audible[-1]] if len(audible) else t[-1]
    top.set_xlim(t[0], min(t[-1], end + 0.02 * (end - t[0])))
    top.set_ylim(floor, 2 * peak)
    highest = np.nanmax([np.nanmax(f) if np.any(np.isfinite(f)) else 0.0 for _, f in series.values()])
    bottom.set_ylim(0.0, 1.1 * highest if highest > 0 else 1.0)
    amplitude = r"$|h_{\ell m}|$"
    if not _analyst(w):  # the model's own multipoles lack nu M / D_L in any units
        amplitude = r"$|h_{\ell m}|\,D_L/(\nu M)$"
    top.set_ylabel(amplitude)
    bottom.set_ylabel(f"frequency [{'Hz' if unit == 's' else '1/M'}]")
    bottom.set_xlabel(_time_label(w))
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize="small", title="(l, m)")
    if _title(w):
        top.set_title(_title(w))
    return axes


def _asd_curve(w, asd):
    if isinstance(asd, tuple) and len(asd) == 2:
        f, a = np.asarray(asd[0], dtype=float), np.asarray(asd[1], dtype=float)
        if f.shape != a.shape or f.ndim != 1:
            raise ValueError("asd = (frequencies, values) needs two one-dimensional arrays of the same length")
    else:
        f, a = w.f, np.asarray(asd, dtype=float)
        if a.shape != w.f.shape:
            raise ValueError(
                f"asd must hold one value per frequency of the waveform ({len(w.f)}), "
                "or be a pair (frequencies, values)"
            )
    keep = (f > 0) & np.isfinite(a) & (a > 0)
    return f[keep], a[keep]


def spectrum(w, asd=None, ax=None):
    """|h~+(f)| and |h~x(f)| of a frequency-domain waveform, on logarithmic axes.

    With ``asd`` (a detector's amplitude spectral density in 1/sqrt(Hz), one
    value per frequency of the waveform, or a pair (frequencies, values)) it
    draws 2 sqrt(f) |h~(f)| beside it instead: on those axes the signal-to-noise
    ratio grows with the height of the signal above the noise.
    """
    if w.domain != "FD":
        raise ValueError("spectrum needs a frequency-domain waveform (generate_fd)")
    ax = _axes(ax)
    f = np.asarray(w.f)
    for h, name in ((w.hp, "+"), (w.hc, r"\times")):
        a = np.abs(np.asarray(h))
        keep = (f > 0) & (a > 0)
        if asd is None:
            ax.loglog(f[keep], a[keep], lw=0.8, label=rf"$|\tilde h_{name}|$")
        else:
            ax.loglog(f[keep], 2 * np.sqrt(f[keep]) * a[keep], lw=0.8, label=rf"$2\sqrt{{f}}\,|\tilde h_{name}|$")
    if asd is None:
        ax.set_ylabel(r"$|\tilde h(f)|$ [1/Hz]" if _physical(w) else r"$|\tilde h(f)|$ (geometric units)")
    else:
        fa, a = _asd_curve(w, asd)
        ax.loglog(fa, a, color="0.4", lw=1.0, label="ASD")
        ax.set_ylabel(r"[1/$\sqrt{\mathrm{Hz}}$]")
    ax.set_xlabel("f [Hz]" if _physical(w) else "f [1/M]")
    if _title(w):
        ax.set_title(_title(w))
    ax.legend(loc="lower left")
    return ax


def _asd_function(asd: Any):
    """f -> the amplitude spectral density (1/sqrt(Hz)) from a pair (frequencies, values), a
    gwpy FrequencySeries or a function of f; infinite (no weight) outside the curve."""
    if callable(asd) and not hasattr(asd, "frequencies"):
        return lambda f: np.asarray(asd(f), dtype=float) * np.ones(len(f))
    if hasattr(asd, "frequencies") and hasattr(asd, "value"):
        fa, a = np.asarray(asd.frequencies.value, dtype=float), np.asarray(asd.value, dtype=float)
    elif isinstance(asd, tuple) and len(asd) == 2:
        fa, a = np.asarray(asd[0], dtype=float), np.asarray(asd[1], dtype=float)
    else:
        raise ValueError(
            "asd must be a pair (frequencies in Hz, values in 1/sqrt(Hz)), a gwpy FrequencySeries or a function of f"
        )
    if fa.ndim != 1 or fa.shape != a.shape:
        raise ValueError("asd = (frequencies, values) needs two one-dimensional arrays of the same length")
    keep = np.isfinite(fa) & np.isfinite(a) & (a > 0)
    fa, a = fa[keep], a[keep]
    if len(fa) < 2 or np.any(np.diff(fa) <= 0):
        raise ValueError("asd needs at least two finite values > 0 at increasing frequencies")

    def at(f):
        out = np.full(len(f), np.inf)
        inside = (f >= fa[0]) & (f <= fa[-1])
        out[inside] = np.interp(f[inside], fa, a)
        return out

    return at


def _whiten(w, x: np.ndarray, asd) -> np.ndarray:
    """x (a polarization of w) whitened by asd: in units of the standard deviation of the
    noise, white after whitening; zero-padded to twice its length, the padding kept."""
    dt = float(w.t[1] - w.t[0])
    n = len(x)
    N = 1 << max(1, math.ceil(math.log2(2 * n)))
    f_lower = w.params.get("f_lower") if _analyst(w) else None
    # The series starts abruptly (at f_lower): its first two cycles rise smoothly.
    rise = min(n // 4, int(round(2.0 / (f_lower * dt)))) if f_lower else n // 20
    window = np.ones(n)
    if rise > 1:
        window[:rise] = np.sin(0.5 * np.pi * np.arange(rise) / rise) ** 2
    padded = np.zeros(N)
    padded[:n] = x * window
    f = np.fft.rfftfreq(N, dt)
    a = asd(f)
    a[0] = np.inf
    if f_lower:
        a[f < f_lower] = np.inf
    weight = np.zeros(len(f))
    finite = np.isfinite(a)
    weight[finite] = math.sqrt(2.0 * dt) / a[finite]
    if not np.any(weight > 0):
        raise ValueError("the noise curve asd covers none of the waveform's frequencies")
    # White noise of one-sided density S has E|rfft|^2 = N S / (2 dt): this scaling gives unit variance.
    return np.fft.irfft(np.fft.rfft(padded) * weight, N)


def whitened(w, asd, ax=None):
    """h+ and hx of a time-domain waveform whitened by a detector's noise, as the detector's
    whitened data would show them: in units of the noise's standard deviation, the
    legend giving each polarization's optimal signal-to-noise ratio.

    ``asd``: the amplitude spectral density (1/sqrt(Hz)) as a pair
    (frequencies, values), a gwpy FrequencySeries or a function of f; the
    band below ``f_lower`` and outside the curve weighs nothing.
    """
    _needs_physical(w, "whitened")
    at = _asd_function(asd)
    ax = _axes(ax)
    t = np.asarray(w.t)
    n = len(t)
    visible = []
    for h, name in ((w.hp, "+"), (w.hc, r"\times")):
        y = _whiten(w, np.asarray(h, dtype=float), at)
        snr = math.sqrt(float(np.sum(y**2)))
        ax.plot(t, y[:n], lw=0.8, label=rf"$h_{name}$ (SNR {snr:.3g})")
        visible.append(np.abs(y[:n]))
    if _analyst(w):
        ax.axvline(0.0, color="k", ls="--", lw=0.8, label="merger")
    loudest = np.max(visible, axis=0)
    seen = np.flatnonzero(loudest >= 0.05 * loudest.max())
    if len(seen):  # from where the signal rises above a twentieth of its peak
        start = t[seen[0]]
        ax.set_xlim(max(t[0], start - 0.05 * (t[-1] - start)), t[-1])
    ax.set_xlabel(_time_label(w))
    ax.set_ylabel(r"whitened strain [$\sigma$ of the noise]")
    if _title(w):
        ax.set_title(_title(w))
    ax.legend(loc="upper left")
    return ax


def qtransform(w, asd=None, qrange=(4.0, 64.0), frange=None, ax=None):
    """gwpy's Q-transform of h+ (needs gwpy): energy over time and frequency, relative to its peak.

    With ``asd`` (as for ``whitened``) h+ is whitened by that noise first,
    so that the picture weighs frequencies as a detector does; without it
    the energy is the strain's own, which favours the long low-frequency
    tiles of the inspiral over the merger. ``qrange``
    and ``frange`` (Hz; default from ``f_lower``) go to gwpy's ``q_transform``.
    """
    _needs_physical(w, "qtransform")
    import warnings

    import matplotlib

    with matplotlib.rc_context():  # gwpy's import restyles matplotlib: keep the caller's style
        from gwpy.timeseries import TimeSeries

    t = np.asarray(w.t)
    dt = float(t[1] - t[0])
    x = np.asarray(w.hp, dtype=float)
    if asd is not None:
        x = _whiten(w, x, _asd_function(asd))[: len(t)]
    # Half a second of silence on each side: the transform's windows reach beyond the signal.
    pad = int(math.ceil(0.5 / dt))
    series = TimeSeries(np.concatenate([np.zeros(pad), x, np.zeros(pad)]), dt=dt, t0=float(t[0]) - pad * dt)
    f_lower = w.params.get("f_lower", 10.0) if _analyst(w) else 10.0
    if frange is None:
        frange = (f_lower, 0.5 / dt)
    with warnings.catch_warnings():  # gwpy lowers the top of the default band to what the Q range allows
        warnings.filterwarnings("ignore", message="upper frequency of .* is too high for the given Q range")
        q = series.q_transform(
            qrange=tuple(qrange), frange=tuple(frange), whiten=False, norm=False, outseg=(t[0], t[-1])
        )
    energy = np.asarray(q.value)
    peak = float(energy.max())
    ax = _axes(ax)
    mesh = ax.pcolormesh(
        np.asarray(q.times.value),
        np.asarray(q.frequencies.value),
        (energy / peak if peak > 0 else energy).T,
        shading="auto",
        vmin=0.0,
        vmax=1.0,
        cmap="viridis",
        rasterized=True,
    )
    ax.set_yscale("log")
    ax.figure.colorbar(mesh, ax=ax, label="energy / its peak" + (" (whitened)" if asd is not None else ""))
    ax.set_xlabel(_time_label(w))
    ax.set_ylabel("frequency [Hz]")
    if _title(w):
        ax.set_title(_title(w))
    return ax


def detector(w, ifo, ra, dec, psi, gps, ax=None):
    """The strain a detector sees, F+ h+ + Fx hx, at its arrival time (needs bilby).

    ``ifo``: a detector's name ("H1", "L1", "V1", "K1", ...), a bilby
    ``Interferometer`` or a list of them; ``ra``, ``dec`` (rad) the source's
    sky position, ``psi`` (rad) the polarization angle and ``gps`` (s) the
    time of the merger at the Earth's centre. The antenna patterns and the
    delay from the Earth's centre are bilby's, taken at ``gps`` (the Earth's
    turn over the signal is neglected). Times are drawn from ``gps``.
    """
    from . import options as _opt

    _needs_physical(w, "detector")
    ra = _opt.real("ra", ra, 0.0, 2 * math.pi, unit="rad")
    dec = _opt.real("dec", dec, -0.5 * math.pi, 0.5 * math.pi, unit="rad")
    psi = _opt.real("psi", psi, unit="rad")
    gps = _opt.real("gps", gps, 0.0, unit="s")
    from bilby.gw.detector import get_empty_interferometer

    ifos = [ifo] if isinstance(ifo, str) or not isinstance(ifo, (list, tuple)) else list(ifo)
    if not ifos:
        raise ValueError("ifo must name at least one detector")
    ax = _axes(ax)
    for d in ifos:
        if isinstance(d, str):
            try:
                d = get_empty_interferometer(d)
            except ValueError:
                raise ValueError(
                    f"ifo = {d!r} is not a detector bilby knows (such as 'H1', 'L1', 'V1', 'K1')"
                ) from None
        fp = float(d.antenna_response(ra, dec, gps, psi, "plus"))
        fc = float(d.antenna_response(ra, dec, gps, psi, "cross"))
        delay = float(d.time_delay_from_geocenter(ra, dec, gps))
        h = fp * np.asarray(w.hp) + fc * np.asarray(w.hc)
        label = rf"{d.name}: $F_+$ = {fp:+.2f}, $F_\times$ = {fc:+.2f}, {1e3 * delay:+.1f} ms"
        ax.plot(np.asarray(w.t) + delay, h, lw=0.8, label=label)
    ax.axvline(0.0, color="k", ls="--", lw=0.8, label="merger at the Earth's centre")
    ax.set_xlabel(f"t - {gps:.3f} [s] (GPS)")
    ax.set_ylabel("strain in the detector")
    if _title(w):
        ax.set_title(_title(w), fontsize="medium")
    ax.legend(loc="upper left", fontsize="small")
    return ax


def _spectra(w1, w2):
    """(h~1, h~2, f, delta_f) of h+ on one frequency grid, for the match."""
    if w1.domain != w2.domain:
        raise ValueError("compare needs two waveforms of the same domain (both generate_td or both generate_fd)")
    if w1.domain == "FD":
        if not math.isclose(w1.delta_f, w2.delta_f, rel_tol=1e-9):
            raise ValueError(f"compare needs one delta_f: {w1.delta_f:g} Hz and {w2.delta_f:g} Hz")
        n = min(len(w1.f), len(w2.f))
        return np.asarray(w1.hp)[:n], np.asarray(w2.hp)[:n], np.asarray(w1.f)[:n], w1.delta_f
    dt = w1.delta_t
    if not math.isclose(dt, w2.delta_t, rel_tol=1e-9):
        raise ValueError(f"compare needs one delta_t: {w1.delta_t:g} s and {w2.delta_t:g} s")
    N = 1 << math.ceil(math.log2(2 * max(len(w1.t), len(w2.t))))
    spectra = [dt * np.fft.rfft(np.asarray(w.hp, dtype=float), N) for w in (w1, w2)]
    return spectra[0], spectra[1], np.fft.rfftfreq(N, dt), 1.0 / (N * dt)


def compare(w1, w2, asd=None, f_lower=None, labels=("1", "2"), ax=None):
    """Two waveforms drawn over each other, their match (of h+, maximised over time and phase) in the title.

    Both time-domain (h+ against time, merger at 0; one delta_t) or both
    frequency-domain (|h~+| on one delta_f). ``asd`` (as for ``whitened``)
    weighs the match by a detector's noise; ``f_lower`` (Hz) the band's
    start, by default the higher of the two waveforms' ``f_lower``;
    ``labels`` name ``w1`` and ``w2`` in the legend; ``ax`` the axes to draw
    into (default: a new figure).
    """
    from .match import match

    for name, w in (("w1", w1), ("w2", w2)):
        if getattr(w, "domain", None) not in ("TD", "FD"):
            raise ValueError(f"{name} must be a Waveform")
        if not _physical(w):
            raise ValueError(f"{name} is in geometric units: compare needs seconds and strain")
    h1, h2, f, df = _spectra(w1, w2)
    if f_lower is None:
        lows = [w.params.get("f_lower") for w in (w1, w2) if w.params.get("f_lower")]
        f_lower = max(lows) if lows else None
    psd = None if asd is None else _asd_function(asd)(f) ** 2
    m = match(h1, h2, df, psd=psd, f_lower=f_lower)
    ax = _axes(ax)
    for w, label, style in ((w1, labels[0], "-"), (w2, labels[1], "--")):
        if w.domain == "TD":
            ax.plot(w.t, w.hp, style, lw=0.8, label=rf"$h_+$ {label}")
        else:
            a = np.abs(np.asarray(w.hp))
            keep = (np.asarray(w.f) > 0) & (a > 0)
            ax.loglog(np.asarray(w.f)[keep], a[keep], style, lw=0.8, label=rf"$|\tilde h_+|$ {label}")
    if w1.domain == "TD":
        ax.set_xlabel(_time_label(w1))
        ax.set_ylabel("strain")
    else:
        ax.set_xlabel("f [Hz]")
        ax.set_ylabel(r"$|\tilde h(f)|$ [1/Hz]")
    weighed = "noise-weighted" if asd is not None else "flat noise"
    band = f" from {f_lower:g} Hz" if f_lower else ""
    ax.set_title(f"match {m:.5f} ($h_+$, over time and phase, {weighed}{band})")
    ax.legend(loc="upper left")
    return ax


# ---- The command ---------------------------------------------------------------

_USAGE = (
    "quorvelins-plot [file.par | key=value ...] -o out.png "
    "[--modes | --fd [--asd FILE] | --whitened --asd FILE | --qtransform [--asd FILE]]"
)
_DESCRIPTION = """\
Draw a waveform into a picture file (its format from the extension: png, pdf, svg, ...).

With a parameter file (or nothing: the program's binary-black-hole defaults) the
program QuorvelinS computes the run the file describes, in the model's own
conventions, and h+ and hx are drawn against the run's clock; none of its
output files is kept. With key=value options the analyst's front computes it
(generate_td, or generate_fd with --fd): mass1=36 mass2=29 spin1z=0.3
f_lower=20, values as Python literals or plain names (use_flm=HM,
"mode_array=[(2,2),(3,3)]"); delta_t defaults to 1/4096 s, delta_f to the
inverse of a power of two seconds that holds the signal.
"""


def _value(text: str) -> Any:
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return text


def _keywords(items: Sequence[str]) -> dict:
    out = {}
    for item in items:
        key, eq, text = item.partition("=")
        if not eq or not key:
            raise ValueError(f"{item!r} is not of the form key=value")
        out[key.strip()] = _value(text.strip())
    return out


def _program() -> str:
    path = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    prog = shutil.which("QuorvelinS", path=path)
    if prog is None:
        raise FileNotFoundError("the program QuorvelinS is not installed beside this package")
    return prog


def _without(text: str, key: str) -> str:
    """The libconfig text without its top-level setting ``key`` (a string or a single value)."""
    value = r'(?:(?:"(?:[^"\\]|\\.)*"\s*)+|[^;,\s"]+)'
    return re.sub(rf"(?<![\w.]){key}\s*[=:]\s*{value}\s*[;,]?", "", text)


def _libconfig_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class _ProgramError(Exception):
    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code


def run_parfile(path: Optional[str]):
    """The time-domain ``Waveform`` the program QuorvelinS computes for a parameter file.

    The file is run as ``QuorvelinS file.par`` runs it (relative paths in it
    seen from the current directory), with the output directory moved into a
    temporary directory and the polarization file switched on; nothing it
    writes is kept. The waveform is in the model's own conventions (clock from
    the start of the run; seconds and strain only with use_geometric_units = 0).
    """
    from .result import Waveform

    text = ""
    if path is not None:
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
    with tempfile.TemporaryDirectory(prefix="quorvelins-plot-") as tmp:
        par = os.path.join(tmp, "run.par")
        body = _without(_without(text, "output_dir"), "output_hpc")
        with open(par, "w", encoding="utf-8") as fh:
            fh.write(f"{body}\noutput_dir = {_libconfig_string(tmp)};\noutput_hpc = 1;\n")
        r = subprocess.run([_program(), par], capture_output=True, text=True)
        if r.returncode != 0:
            message = (r.stderr + r.stdout).strip().replace(par, path or "the default parameters")
            raise _ProgramError(r.returncode, message)
        data = np.loadtxt(os.path.join(tmp, "waveform.txt"), ndmin=2)
        with open(os.path.join(tmp, "params.txt"), encoding="utf-8") as fh:
            m = re.search(r"^\s*use_geometric_units\s*[=:]\s*(\d+)", fh.read(), re.M)
    geometric = int(m.group(1)) if m else 1
    return Waveform("TD", t=data[:, 0], hp=data[:, 1], hc=data[:, 2], eob_params={"use_geometric_units": geometric})


def _front_waveform(kw: dict, fd: bool):
    from .generate import duration, generate_fd, generate_td

    if not fd:
        kw.setdefault("delta_t", 1 / 4096)
        return generate_td(**kw)
    if "delta_f" not in kw:
        spins = {k: kw[k] for k in ("spin1z", "spin2z") if k in kw}
        tau = duration(kw.get("mass1"), kw.get("mass2"), f_lower=kw.get("f_lower"), **spins)
        kw["delta_f"] = 2.0 ** -math.ceil(math.log2(1.25 * tau + 0.5))
    return generate_fd(**kw)


def main(argv: Optional[List[str]] = None) -> int:
    """The command ``quorvelins-plot``."""
    parser = argparse.ArgumentParser(
        prog="quorvelins-plot",
        usage=_USAGE,
        description=_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("parameters", nargs="*", help="a parameter file, or key=value options of generate_td")
    parser.add_argument("-o", "--output", required=True, help="the picture file to write")
    parser.add_argument("--modes", action="store_true", help="draw each (l, m) multipole's amplitude and frequency")
    parser.add_argument("--fd", action="store_true", help="draw the frequency domain, |h~(f)| (generate_fd)")
    parser.add_argument("--whitened", action="store_true", help="draw h+ and hx whitened by the noise of --asd")
    parser.add_argument("--qtransform", action="store_true", help="draw gwpy's Q-transform of h+ (whitened by --asd)")
    parser.add_argument(
        "--asd",
        metavar="FILE",
        help="a noise curve, two columns: f [Hz], ASD [1/sqrt(Hz)] (--fd, --whitened, --qtransform)",
    )
    args = parser.parse_args(argv)
    kinds = [k for k in ("modes", "fd", "whitened", "qtransform") if getattr(args, k)]
    keyword = [p for p in args.parameters if "=" in p]
    files = [p for p in args.parameters if "=" not in p]
    if files and keyword or len(files) > 1:
        parser.error("give one parameter file or key=value options, not both")
    if args.modes and args.fd:
        parser.error("--modes draws the time domain: leave out --fd")
    if len(kinds) > 1:
        parser.error(f"give one kind of picture: {' or '.join('--' + k for k in kinds)}")
    if args.asd and not (args.fd or args.whitened or args.qtransform):
        parser.error("--asd goes with --fd, --whitened or --qtransform")
    if args.whitened and not args.asd:
        parser.error("--whitened needs the noise curve: --asd FILE")
    if files and kinds:
        parser.error(
            f"--{kinds[0]} needs key=value options: the program's files hold the polarizations in time, "
            "in the model's own units"
        )
    out = args.output
    if os.path.isdir(out) or out.endswith(("/", os.sep)) or os.path.basename(out) in ("", ".", ".."):
        parser.error(f"-o {args.output} is a directory: give the picture's file name, e.g. -o waveform.png")

    from EOBRun_module import QuorvelinSError
    from matplotlib.figure import Figure

    try:
        if keyword:
            w = _front_waveform(_keywords(keyword), args.fd)
        else:
            w = run_parfile(files[0] if files else None)
        asd = tuple(np.loadtxt(args.asd, usecols=(0, 1), unpack=True)) if args.asd else None
    except (TypeError, ValueError, OSError) as e:
        parser.error(str(e))
    except _ProgramError as e:
        print(e, file=sys.stderr)
        return e.code
    except QuorvelinSError as e:
        print(f"quorvelins-plot: {e}", file=sys.stderr)
        return 1
    fig = Figure(figsize=(8, 8) if args.modes else (8, 4.5), layout="constrained")
    if args.modes:
        modes(w, axes=fig.subplots(2, 1, sharex=True))
    elif args.fd:
        spectrum(w, asd=asd, ax=fig.add_subplot())
    elif args.whitened or args.qtransform:
        try:
            (whitened if args.whitened else qtransform)(w, asd, ax=fig.add_subplot())
        except ValueError as e:
            parser.error(str(e))
    else:
        ax = polarizations(w, ax=fig.add_subplot())
        if files:
            ax.set_title(os.path.basename(files[0]))
    try:
        fig.savefig(args.output, dpi=120)
    except (OSError, ValueError) as e:
        parser.error(f"cannot write {args.output}: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Pictures of waveforms (matplotlib, the ``plot`` extra) and the command ``quorvelins-plot``.

``polarizations``: h+ and hx against time with the merger marked;
``modes``: the amplitude and frequency of each (l, m) multipole;
``spectrum``: |h~(f)|, or 2 sqrt(f) |h~(f)| beside a detector's amplitude
spectral density. ``Waveform.plot()`` and ``Waveform.plot_modes()`` call them.
Each draws into the axes given, or into a new figure, and returns the axes.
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

__all__ = ["polarizations", "modes", "spectrum", "main"]


def _axes(ax, rows: int = 1):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    _, ax = plt.subplots(rows, 1, sharex=True, squeeze=True, figsize=(8, 3 + 2.5 * rows))
    return ax


def _analyst(w) -> bool:
    """From generate_td/generate_fd: the field's units, the merger at t = 0."""
    return bool(w.params)


def _time_unit(w) -> str:
    if _analyst(w) or not w.eob_params.get("use_geometric_units", 1):
        return "s"
    return "M"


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
    unit = _time_unit(w)
    ax.plot(w.t, w.hp, lw=0.8, label=r"$h_+$")
    ax.plot(w.t, w.hc, lw=0.8, label=r"$h_\times$")
    if _analyst(w):
        ax.axvline(0.0, color="k", ls="--", lw=0.8, label="merger")
    else:
        t_peak = w.t[int(np.argmax(np.hypot(w.hp, w.hc)))]
        ax.axvline(t_peak, color="k", ls="--", lw=0.8, label=r"peak of $|h|$")
    ax.set_xlabel(f"t [{unit}]" + (" (merger at 0)" if _analyst(w) else ""))
    ax.set_ylabel("strain")
    if _title(w):
        ax.set_title(_title(w))
    ax.legend(loc="upper left")
    return ax


def _mode_series(w):
    """{(l, m): (amplitude, frequency)} for m > 0, from either kind of multipole dictionary."""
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
        freq[amp < 1e-3 * amp.max()] = np.nan  # where a multipole has died away its phase is noise
        out[key] = (amp, freq)
    return dict(sorted(out.items()))


def modes(w, axes=None):
    """Amplitude |h_lm| (top) and frequency (bottom) of each (l, m) multipole, m > 0, against time."""
    if w.domain != "TD" or not w.modes:
        raise ValueError(
            "modes needs a time-domain waveform with its multipoles (generate_td, or waveform(..., modes=True))"
        )
    if axes is None:
        axes = _axes(None, rows=2)
    top, bottom = axes
    unit = _time_unit(w)
    for (l, m), (amp, freq) in _mode_series(w).items():
        (line,) = top.semilogy(w.t, amp, lw=0.8, label=f"({l},{m})")
        bottom.plot(w.t, freq, lw=0.8, color=line.get_color())
    for ax in axes:
        if _analyst(w):
            ax.axvline(0.0, color="k", ls="--", lw=0.8)
    top.set_ylabel(r"$|h_{\ell m}|$")
    bottom.set_ylabel(f"frequency [{'Hz' if unit == 's' else '1/M'}]")
    bottom.set_xlabel(f"t [{unit}]" + (" (merger at 0)" if _analyst(w) else ""))
    top.legend(loc="upper left", ncol=4, fontsize="small")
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
        ax.set_ylabel(r"$|\tilde h(f)|$ [1/Hz]")
    else:
        fa, a = _asd_curve(w, asd)
        ax.loglog(fa, a, color="0.4", lw=1.0, label="ASD")
        ax.set_ylabel(r"[1/$\sqrt{\mathrm{Hz}}$]")
    ax.set_xlabel("f [Hz]")
    if _title(w):
        ax.set_title(_title(w))
    ax.legend(loc="lower left")
    return ax


# ---- The command ---------------------------------------------------------------

_USAGE = "quorvelins-plot [file.par | key=value ...] -o out.png [--modes | --fd [--asd FILE]]"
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
    parser.add_argument("--asd", metavar="FILE", help="with --fd: a noise curve, two columns: f [Hz], ASD [1/sqrt(Hz)]")
    args = parser.parse_args(argv)
    keyword = [p for p in args.parameters if "=" in p]
    files = [p for p in args.parameters if "=" not in p]
    if files and keyword or len(files) > 1:
        parser.error("give one parameter file or key=value options, not both")
    if args.asd and not args.fd:
        parser.error("--asd goes with --fd")
    if args.modes and args.fd:
        parser.error("--modes draws the time domain: leave out --fd")
    if files and (args.modes or args.fd):
        parser.error("--modes and --fd need key=value options: the program's files hold the polarizations in time")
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

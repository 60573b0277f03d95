"""Building and validating the reduced-order model (``quorvelins-rom build`` / ``validate``).

The training set is the model itself: one run per node of a grid over
(ln q, chi1, chi2), in units of the total mass, computed with the package's
own parallel machinery (``quorvelins.batch`` threads by default, a Dask
cluster through ``quorvelins.bank`` with ``--client``). Each run's (2,2)
multipole is transformed exactly as the model's frequency domain does
(stationary phase, the continuation past the peak of df/dt, natural cubic
splines in the multipole's own frequency), but at the reduced model's nodes
instead of a uniform grid; ``quorvelins.rom`` describes the representation.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import rom as _rom

__all__ = ["Design", "build", "validate", "main"]

# The training runs start this far below the first node, so that the
# one-sided derivatives of the run's first samples stay off the nodes.
_START_BELOW = 0.8


class Design:
    """The parameter grid and node set of a build."""

    def __init__(
        self,
        q_max: float = 20.0,
        chi_max: float = 0.99,
        mf_min: float = 2e-4,
        mf_top: float = 0.3,
        n_q: int = 44,
        n_chi: int = 32,
        nodes: int = 360,
        tol_amp: float = 5e-5,
        tol_phase: float = 1e-4,
    ):
        if not (q_max >= 1.0 and 0.0 < chi_max < 1.0 and 0.0 < mf_min < mf_top):
            raise ValueError("the design needs q_max >= 1, 0 < chi_max < 1 and 0 < mf_min < mf_top")
        if n_q < 4 or n_chi < 4 or nodes < 8:
            raise ValueError("the design needs at least 4 points per parameter and 8 nodes (cubic splines)")
        self.q_max, self.chi_max, self.mf_min, self.mf_top = float(q_max), float(chi_max), float(mf_min), float(mf_top)
        self.n_q, self.n_chi, self.nodes = int(n_q), int(n_chi), int(nodes)
        self.tol_amp, self.tol_phase = float(tol_amp), float(tol_phase)

    def as_dict(self) -> Dict[str, Any]:
        return dict(vars(self))

    def axes(self) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """(ln q, chi1, chi2) grid points: uniform in ln q; Chebyshev-Lobatto in the spins, denser toward
        |chi| = chi_max where the late inspiral changes fastest."""
        x = np.linspace(0.0, math.log(self.q_max), self.n_q) if self.q_max > 1 else np.linspace(0.0, 1e-3, self.n_q)
        chi = -self.chi_max * np.cos(np.pi * np.arange(self.n_chi) / (self.n_chi - 1))
        chi[np.abs(chi) < 1e-15] = 0.0
        return x, chi, chi.copy()

    def lnf(self) -> np.ndarray:
        """Node ln(M f): uniform below M f = 0.01 and twice as dense above, where the merger's features are."""
        lo, hi = math.log(self.mf_min), math.log(self.mf_top)
        mid = min(max(math.log(0.01), lo + 0.25 * (hi - lo)), hi - 0.25 * (hi - lo))
        n_hi = max(4, round(self.nodes * 2 * (hi - mid) / (2 * (hi - mid) + (mid - lo))))
        return np.concatenate([np.linspace(lo, mid, self.nodes - n_hi + 1)[:-1], np.linspace(mid, hi, n_hi)])

    def points(self) -> List[Tuple[float, float, float]]:
        """(q, chi1, chi2) of every training run, C order over the axes."""
        x, y, z = self.axes()
        return [(math.exp(a), b, c) for a in x for b in y for c in z]

    def entry(self, q: float, chi1: float, chi2: float) -> Dict[str, Any]:
        """The dictionary front's keywords of one training run (units of M, the model's own time grid)."""
        return dict(
            M=1.0,
            q=q,
            chi1=chi1,
            chi2=chi2,
            use_geometric_units=1,
            initial_frequency=_START_BELOW * self.mf_min,
            use_mode_lm=[1],
            interp_uniform_grid=0,
            ode_tmax=1e12,
            modes=True,
        )


def _module(name: str):
    # The package re-exports functions under these modules' names.
    import importlib

    return importlib.import_module(f"quorvelins.{name}")


# ---- One training run -----------------------------------------------------------------

_pars = None


def _toolkit_pars():
    global _pars
    if _pars is None:
        from . import model

        _pars = model.Parameters({"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0})
    return _pars


def stationary_phase_at(t: np.ndarray, amplitude: np.ndarray, phase: np.ndarray, mf: np.ndarray, top: float = 1.0):
    """The model's stationary-phase transform of one multipole at the frequencies mf (amplitude, Psi).

    The model's own steps, at any frequencies: F and dF/dt by its five-point
    derivatives, Psi = 2 pi F t - phase - pi/4 and A = amplitude / sqrt|dF/dt|
    up to the peak of dF/dt, its continuation beyond (A falling as F^(-10/3),
    Psi linear in F, up to ``top``), and natural cubic splines in F.
    """
    from . import model

    p = _toolkit_pars()
    w = model.D0_x_4(p, phase, t)
    F = w / _rom.TWO_PI
    Fdot = model.D0_x_4(p, w, t) / _rom.TWO_PI
    psi = _rom.TWO_PI * F * t - phase - 0.25 * math.pi
    with np.errstate(divide="ignore"):  # where dF/dt vanishes, past its peak: replaced below
        A = amplitude / np.sqrt(np.abs(Fdot))
    n = len(t)
    if n < 2 or Fdot[1] <= Fdot[0]:
        ipk = 0
    else:
        falls = np.nonzero(np.diff(Fdot) <= 0)[0]
        ipk = int(falls[0]) if len(falls) else n - 1
    if ipk + 1 < n - 1:
        fpk, apk, ppk, tpk = F[ipk], A[ipk], psi[ipk], t[ipk]
        j = np.arange(ipk + 1, n)
        step = (top - fpk) / (n - 1 - (ipk + 1))
        F[j] = fpk + (j - ipk) * step
        A[j] = apk * (fpk / F[j]) ** 3.3333333333333335
        psi[j] = ppk + _rom.TWO_PI * tpk * (F[j] - fpk)
    return model.interp_spline_checklim(p, F, A, mf), model.interp_spline_checklim(p, F, psi, mf)


def residuals(w: Any, q: float, chi1: float, chi2: float, lnf: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The (amplitude, phase) residuals at the nodes of one training run (a dictionary-front Waveform)."""
    from .generate import Run

    amplitude, phase = w.modes["1"]
    run = Run((w.t, w.hp, w.hc, w.modes, w.dynamics))
    mf = np.exp(lnf)
    a, psi = stationary_phase_at(np.asarray(w.t), np.asarray(amplitude), np.asarray(phase), mf)
    # The amplitude may change sign (the model's own (2,2) does so before the merger at some large
    # aligned spins): the residuals are linear in it, so only a gap in the spectrum is refused.
    if not (np.all(np.isfinite(a)) and np.all(np.isfinite(psi)) and np.all(a != 0)):
        raise ValueError(
            f"the model's (2,2) spectrum at q = {q}, chi1 = {chi1}, chi2 = {chi2} does not cover the nodes"
        )
    nu = q / (1 + q) ** 2
    delta = (q - 1) / (q + 1)
    res_phase = psi - _rom.TWO_PI * mf * run.t_peak - _rom.pn_reference(mf, nu, delta, chi1, chi2)
    return a / _rom.amplitude_scale(mf, nu), res_phase - res_phase[0]


# ---- Training set ----------------------------------------------------------------------


def _compute(design: Design, client: Any, threads: Optional[int], progress: bool) -> Tuple[np.ndarray, np.ndarray]:
    _batch = _module("batch")

    points = design.points()
    lnf = design.lnf()
    amp = np.empty((len(points), len(lnf)))
    phase = np.empty((len(points), len(lnf)))
    bar = _batch.progress_bar(progress, len(points), "run")
    chunk = 256 if client is not None else 64
    own = None
    if client is not None:
        _bank = _module("bank")
        if isinstance(client, str):
            from dask.distributed import Client

            client = own = Client(client)
    try:
        for first in range(0, len(points), chunk):
            part = points[first : first + chunk]
            entries = [design.entry(*p) for p in part]
            if client is None:
                ws = _batch.batch(entries, kind="waveform", threads=threads)
            else:
                ws = _bank.bank(entries, client, kind="waveform")
            for i, (w, p) in enumerate(zip(ws, part)):
                amp[first + i], phase[first + i] = residuals(w, *p, lnf)
            if bar is not None:
                bar.update(len(part))
    finally:
        if bar is not None:
            bar.close()
        if own is not None:
            own.close()
    return amp, phase


# ---- Reduction and fit -------------------------------------------------------------------


def reduce(r: np.ndarray, tol: float) -> Tuple[np.ndarray, np.ndarray, float]:
    """(coefficients (N, K), basis (K, nodes), largest error): the fewest SVD vectors within tol of every row."""
    u, s, vt = np.linalg.svd(r, full_matrices=False)
    lo, hi = 1, len(s)
    err_of = {}

    def err(k):
        if k not in err_of:
            err_of[k] = float(np.max(np.abs(r - (u[:, :k] * s[:k]) @ vt[:k])))
        return err_of[k]

    while lo < hi:  # the error falls with k: bisect
        mid = (lo + hi) // 2
        if err(mid) <= tol:
            hi = mid
        else:
            lo = mid + 1
    return u[:, :lo] * s[:lo], vt[:lo], err(lo)


def _tensor_spline(axes: Sequence[np.ndarray], values: np.ndarray) -> Tuple[List[np.ndarray], np.ndarray]:
    """Knots per axis and coefficients of the not-a-knot tensor-product cubic spline through values (n1, n2, n3, K)."""
    from scipy.interpolate import make_interp_spline

    knots = []
    c = values
    for a, x in enumerate(axes):
        spl = make_interp_spline(x, c, k=3, axis=a)
        knots.append(spl.t)
        c = np.moveaxis(spl.c, 0, a)  # BSpline keeps its interpolation axis first
    return knots, c


def _basis_polynomials(lnf: np.ndarray, basis: np.ndarray) -> np.ndarray:
    """(K, nodes - 1, 4): each basis vector's not-a-knot cubic spline in ln f as a + b dx + c dx^2 + d dx^3."""
    from scipy.interpolate import CubicSpline

    c = CubicSpline(lnf, basis.T, axis=0).c  # (4, nodes - 1, K), highest power first
    return np.ascontiguousarray(np.transpose(c[::-1], (2, 1, 0)))


def fit(design: Design, amp: np.ndarray, phase: np.ndarray, provenance: Dict[str, Any]) -> Dict[str, np.ndarray]:
    """The data file's arrays from the training residuals."""
    axes = design.axes()
    shape = tuple(len(a) for a in axes)
    out: Dict[str, np.ndarray] = {}
    report = {}
    for name, r, tol in (("amp", amp, design.tol_amp), ("phase", phase, design.tol_phase)):
        coef, basis, err = reduce(r, tol)
        knots, c = _tensor_spline(axes, coef.reshape(shape + (coef.shape[1],)))
        out[f"{name}_poly"] = _basis_polynomials(design.lnf(), basis)
        out[f"{name}_coef"] = c
        report[name] = dict(basis=int(basis.shape[0]), largest_error=err)
    for a, t in zip("xyz", knots):
        out[f"knots{a}"] = t
    out["format"] = np.array(_rom.FORMAT)
    out["domain"] = np.array([design.q_max, design.chi_max, design.mf_min])
    out["lnf"] = design.lnf()
    provenance = dict(provenance, reduced_basis=report)
    out["provenance"] = np.array(json.dumps(provenance))
    return out


def _git_commit() -> Optional[str]:
    """The commit of the package's own source tree, if it runs from one (or from an environment inside one)."""
    here = os.path.dirname(os.path.abspath(__file__))

    def git(*args):
        try:
            r = subprocess.run(["git", "-C", here, *args], capture_output=True, text=True, timeout=10, check=False)
        except (OSError, subprocess.SubprocessError):
            return None
        return r.stdout.strip() or None if r.returncode == 0 else None

    top = git("rev-parse", "--show-toplevel")
    # Some other project's repository around an environment is not this package's source.
    if top is None or not os.path.exists(os.path.join(top, "Python", "quorvelins", "rom_build.py")):
        return None
    commit = git("rev-parse", "HEAD")
    if commit and git("status", "--porcelain", "--untracked-files=no"):
        commit += " (with uncommitted changes)"
    return commit


def build(
    design: Optional[Design] = None,
    output: Optional[str] = None,
    client: Any = None,
    threads: Optional[int] = None,
    progress: bool = False,
) -> str:
    """Build the data from the model and write them (atomically) to ``output`` (a file or directory;
    default the user cache). Returns the file written."""
    import quorvelins

    from .options import MODEL_OPTIONS  # noqa: F401  (the settings recorded are the model's defaults)

    design = design or Design()
    path = _rom.data_path(output)
    os.makedirs(os.path.dirname(os.path.abspath(path)) or ".", exist_ok=True)
    start = time.time()
    amp, phase = _compute(design, client, threads, progress)
    seconds = time.time() - start
    settings = {k: v for k, v in design.entry(1.0, 0.0, 0.0).items() if k not in ("q", "chi1", "chi2", "modes")}
    provenance = dict(
        package_version=quorvelins.__version__,
        git_commit=_git_commit(),
        model_settings=dict(settings, model_options="the model's binary-black-hole defaults"),
        design=design.as_dict(),
        training_runs=len(amp),
        training_seconds=round(seconds, 1),
        cluster=None if client is None else str(client),
        built=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    )
    arrays = fit(design, amp, phase, provenance)
    tmp = f"{path}.{os.getpid()}.tmp.npz"
    try:
        np.savez(tmp, **arrays)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    return path


# ---- Validation ------------------------------------------------------------------------


# The model's stationary-phase transform replaces everything after the first sample by its
# continuation when df/dt falls at the start of the run, as it does when a run starts from
# initial data closer than the 14 M orbit: the fresh runs start no higher than this M f, where the
# post-adiabatic inspiral leads in smoothly.
_VALIDATION_START = 0.003


def _validation_point(args) -> Dict[str, Any]:
    """Mismatch of the reduced model against a fresh model run at one binary."""
    from . import psd as _psd
    from .generate import duration, generate_fd
    from .match import match

    (m1, m2, s1, s2, f_lower, f_upper, data) = args
    f_start = min(f_lower, _VALIDATION_START / ((m1 + m2) * _rom.MSUN_S))
    length = duration(m1, m2, spin1z=s1, spin2z=s2, f_lower=f_start)
    df = 1.0 / 2 ** math.ceil(math.log2(1.1 * length + 0.5))
    p = dict(mass1=m1, mass2=m2, spin1z=s1, spin2z=s2)
    for _ in range(4):
        try:
            truth = generate_fd(**p, f_lower=f_start, delta_f=df, method="spa", modes=False)
            break
        except ValueError as e:
            if "too coarse" not in str(e):
                raise
            df *= 0.5
    f = truth.f
    band = (f >= f_lower) & (f <= f_upper)
    rom = _rom.generate(**p, f_lower=f_lower, frequencies=f[band], data=data)
    approx = np.zeros(len(f), complex)
    approx[band] = rom.hp
    psd = _psd.aligo_design(f)
    mm = 1.0 - match(truth.hp, approx, df, psd=psd, f_lower=f_lower, f_upper=f_upper)
    return dict(mass1=m1, mass2=m2, spin1z=s1, spin2z=s2, f_lower=f_lower, mismatch=max(mm, 0.0))


def validation_points(count: int, seed: int, d: "_rom.RomData", masses=(10.0, 200.0), f_lower: float = 20.0):
    """Random binaries of the data's domain: mass ratio and spins uniform, total mass uniform in ``masses``,
    f_lower raised where the domain asks for it."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        q = rng.uniform(1.0, d.q_max)
        s1, s2 = rng.uniform(-d.chi_max, d.chi_max, 2)
        m = rng.uniform(*masses)
        fl = max(f_lower, 1.0001 * d.mf_min / (m * _rom.MSUN_S))
        out.append((m * q / (1 + q), m / (1 + q), float(s1), float(s2), fl))
    return out


def validate(
    data: Optional[str] = None,
    points: int = 1000,
    seed: int = 1,
    processes: Optional[int] = None,
    f_upper: float = 2000.0,
    masses=(10.0, 200.0),
    progress: bool = False,
) -> List[Dict[str, Any]]:
    """Mismatches (aLIGO design noise, f_lower to f_upper) of the (2,2) against fresh model runs at random points."""
    from concurrent.futures import ProcessPoolExecutor

    _batch = _module("batch")

    path = os.path.abspath(_rom.data_path(data))
    d = _rom.load(path)
    # Continuous random points: none falls on the training grid.
    todo = [p + (f_upper, path) for p in validation_points(points, seed, d, masses)]
    bar = _batch.progress_bar(progress, len(todo), "point")
    results = []
    with ProcessPoolExecutor(max_workers=processes or _batch.available_cores()) as pool:
        for r in pool.map(_validation_point, todo, chunksize=4):
            results.append(r)
            if bar is not None:
                bar.update(1)
    if bar is not None:
        bar.close()
    return results


def table(results: Sequence[Dict[str, Any]]) -> str:
    """The mismatch table: median, 90 %, 99 % and largest, overall and by total mass."""
    mm = np.array([r["mismatch"] for r in results])
    mass = np.array([r["mass1"] + r["mass2"] for r in results])
    rows = [("all", mm)]
    for lo, hi in ((10, 50), (50, 100), (100, 200.0001)):
        sel = (mass >= lo) & (mass < hi)
        if np.any(sel):
            rows.append((f"M {lo:g}-{min(hi, 200):g}", mm[sel]))
    lines = ["| (2,2) | points | median | 90 % | 99 % | largest |", "|---|---|---|---|---|---|"]
    for name, x in rows:
        q = np.percentile(x, [50, 90, 99])
        lines.append(f"| {name} | {len(x)} | {q[0]:.2e} | {q[1]:.2e} | {q[2]:.2e} | {x.max():.2e} |")
    worst = results[int(np.argmax(mm))]
    lines.append(
        "largest at mass1 = {mass1:.4g}, mass2 = {mass2:.4g}, spin1z = {spin1z:.4g}, spin2z = {spin2z:.4g}".format(
            **worst
        )
    )
    return "\n".join(lines)


# ---- Command line ------------------------------------------------------------------------


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="quorvelins-rom", description="Build, validate or describe the reduced-order model's data."
    )
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="compute the training set from the model and write the data file")
    b.add_argument("--client", help="a Dask scheduler address (tcp://HOST:8786); default: threads on this machine")
    b.add_argument("--output", help=f"file or directory to write (default: the user cache, or ${_rom.DATA_ENV})")
    b.add_argument("--threads", type=int, help="threads without --client (default: the cores available)")
    helps = dict(
        q_max="largest mass ratio",
        chi_max="largest |spin|",
        mf_min="lowest M f of the (2,2)",
        mf_top="M f of the last node",
        n_q="grid points in ln q",
        n_chi="grid points per spin",
        nodes="frequency nodes",
        tol_amp="reduced basis tolerance, amplitude",
        tol_phase="reduced basis tolerance, phase (rad)",
    )
    for name, default in Design().as_dict().items():
        b.add_argument(
            "--" + name.replace("_", "-"),
            type=type(default),
            default=default,
            help=f"{helps[name]} (default {default:g})",
        )
    v = sub.add_parser("validate", help="mismatches against fresh model runs at random points")
    v.add_argument("--data", help="the data file (default: as quorvelins.rom finds it)")
    v.add_argument("--points", type=int, default=1000)
    v.add_argument("--seed", type=int, default=12345)
    v.add_argument("--processes", type=int, help="worker processes (default: the cores available)")
    v.add_argument("--json", help="also write every point's mismatch to this file")
    i = sub.add_parser("info", help="the data's domain and provenance")
    i.add_argument("--data")
    a = parser.parse_args(argv)
    try:
        if a.command == "build":
            names = Design().as_dict()
            design = Design(**{k: getattr(a, k) for k in names})
            start = time.time()
            path = build(design, a.output, a.client, a.threads, progress="always")
            size = os.path.getsize(path)
            print(f"wrote {path} ({size / 1e6:.1f} MB) in {time.time() - start:.0f} s")
            print(json.dumps(_rom.info(path)["reduced_basis"]))
        elif a.command == "validate":
            start = time.time()
            results = validate(a.data, a.points, a.seed, a.processes, progress="always")
            print(table(results))
            print(f"{len(results)} points in {time.time() - start:.0f} s")
            if a.json:
                with open(a.json, "w") as f:
                    json.dump(results, f, indent=1)
        else:
            print(json.dumps(_rom.info(a.data), indent=1))
    except (FileNotFoundError, ValueError) as e:
        print(f"quorvelins-rom: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

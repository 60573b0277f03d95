"""Smoothness of the waveform in the binary's parameters, and the change between two builds.

    python scripts/smoothness.py run OUT.npz        # with the EOBRun_module of this interpreter
    python scripts/smoothness.py compare OLD.npz NEW.npz
    python scripts/smoothness.py scan q 1.0 1.0006 --chi1 0.4 --chi2 -0.4 [--points 201]

`run` records, with the default model in geometric units:
  - a scan in q from 1.00 to 1.02 at chi1 = chi2 = 0.1 (201 points) and one in
    chi1 = chi2 from 0.20 to 0.22 at q = 1.5 (101 points): (2,2) peak time and
    amplitude, phase at the peak ("merger phase") and 20 M after it, and the
    (2,2) NQC coefficients a1, a2, b1, b2 (read from "nqc_coefs.txt", which
    holds seven significant digits: below ~1e-6 their jumps are rounding);
  - the scans of every mode in MODE_SCANS (201 points each): each of the ten
    NR-informed modes at the (2,2) peak and 10 M and 20 M after it, as
    amplitude, phase and complex value h = A exp(-i phase);
  - the q = 1 nonspinning run and the same with initial_frequency changed by
    1e-12 (relative);
  - three binaries with the ten NR-informed modes, and the (2,2) of the 20
    binaries of GRID20.
`compare` prints, for each file, the jumps of each scan (the largest second
difference, and its ratio to the median one) and the 1e-12 sensitivity of the
(2,2) phase (sample by sample, and at equal times, which is what matters: the
integrator's step choices may move samples along the same waveform). Then the
largest change of each binary's modes from the first file to the second, phase
in rad and amplitude relative to the mode's peak, on the time grid of the first
file (the second run's modes are interpolated there with a cubic spline; times
are those of the model, t = 0 at the start, nothing aligned), and the same for
the (2,2) of GRID20 with its flat-noise mismatch.
`scan` runs one scan of every mode over one parameter (q, chi1, chi2 or chi,
which sets both spins) and prints its jumps.
"""

import os
import sys
import tempfile

import numpy as np

NR_MODES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 13]
LM = {0: (2, 1), 1: (2, 2), 2: (3, 1), 3: (3, 2), 4: (3, 3), 5: (4, 1), 6: (4, 2), 7: (4, 3), 8: (4, 4), 13: (5, 5)}
GENERIC = {"q1": (1.0, 0.0, 0.0), "q2": (2.0, 0.5, -0.3), "q4": (4.0, 0.8, -0.5)}
QUANTITIES = ["t_pk", "A_pk", "phi_pk", "phi_rd", "a1", "a2", "b1", "b2"]
# Scans of every mode: name, parameter, range, the other parameters.
MODE_SCANS = {
    "q1": ("q", 1.0, 1.0006, {"chi1": 0.4, "chi2": -0.4}),
    "q1wide": ("q", 1.0, 1.02, {"chi1": 0.4, "chi2": -0.4}),
    "q17": ("q", 1.683, 1.717, {"chi1": 0.7, "chi2": 0.7}),
    "q2": ("q", 2.0, 2.02, {"chi1": 0.5, "chi2": -0.3}),
    "q3": ("q", 3.0, 3.02, {"chi1": 0.0, "chi2": 0.0}),
    "chi13": ("chi", 0.60, 0.62, {"q": 1.3}),
    # Narrow scans across points where a matching sample of the earlier builds changed.
    "q3n": ("q", 3.0066, 3.0070, {"chi1": 0.0, "chi2": 0.0}),
    "chi13n": ("chi", 0.6083, 0.6087, {"q": 1.3}),
    "q1018n": ("q", 1.0180, 1.0182, {"chi1": 0.4, "chi2": -0.4}),
}
TIMES = (0.0, 10.0, 20.0)  # after the (2,2) peak
# 20 binaries spread over mass ratio and spins.
GRID20 = [(q, c1, c2) for q in (1.0, 1.6, 2.7, 4.4, 7.0) for c1, c2 in ((0.0, 0.0), (0.6, 0.2), (-0.5, 0.3), (0.85, -0.6))]


def natural_spline(x, y):
    """Second derivatives of the natural cubic spline through (x, y) (tridiagonal solve)."""
    n = len(x)
    h = np.diff(x)
    M = np.zeros(n)
    if n < 3:
        return M
    diag = 2 * (h[:-1] + h[1:])
    rhs = 6 * (np.diff(y[1:]) / h[1:] - np.diff(y[:-1]) / h[:-1])
    for i in range(1, n - 2):
        w = h[i] / diag[i - 1]
        diag[i] -= w * h[i]
        rhs[i] -= w * rhs[i - 1]
    M[n - 2] = rhs[-1] / diag[-1]
    for i in range(n - 4, -1, -1):
        M[i + 1] = (rhs[i] - h[i + 1] * M[i + 2]) / diag[i]
    return M


def spline_eval(x, y, M, xi):
    j = np.clip(np.searchsorted(x, xi) - 1, 0, len(x) - 2)
    h = x[j + 1] - x[j]
    A = (x[j + 1] - xi) / h
    B = 1 - A
    return A * y[j] + B * y[j + 1] + ((A**3 - A) * M[j] + (B**3 - B) * M[j + 1]) * h * h / 6


def spline_max(x, y, i, half=16):
    """Abscissa and value of the maximum of the natural spline through the samples i - half .. i + half."""
    lo, hi = max(0, i - half), min(len(x) - 1, i + half)
    xs, ys = x[lo : hi + 1], y[lo : hi + 1]
    M = natural_spline(xs, ys)
    best = (xs[np.argmax(ys)], ys.max())
    for j in range(len(xs) - 1):
        h = xs[j + 1] - xs[j]
        # S'(x_j + s h) = a s^2 + b s + c
        a, b = h * (M[j + 1] - M[j]) / 2, h * M[j]
        c = (ys[j + 1] - ys[j]) / h - h * (2 * M[j] + M[j + 1]) / 6
        for s in np.roots([a, b, c]) if a else ([-c / b] if b else []):
            if np.isreal(s) and 0 <= s.real <= 1:
                xm = xs[j] + s.real * h
                v = spline_eval(xs, ys, M, np.array([xm]))[0]
                if v > best[1]:
                    best = (xm, v)
    return best


def spline_at(x, y, xi):
    """Natural cubic spline of (x, y) at the points xi (inside the samples)."""
    return spline_eval(x, y, natural_spline(x, y), np.asarray(xi, dtype=float))


def run(pars, modes=(1,), nqc=False):
    """Time, modes and (with nqc) the (2,2) NQC coefficients of one run of the default model."""
    import EOBRun_module as eob

    d = {"M": 1.0, "output_hpc": 0, "arg_out": 1, "use_mode_lm": list(modes)}
    d.update(pars)
    coefs = [np.nan] * 4
    with tempfile.TemporaryDirectory() as tmp:
        if nqc:  # written into ./data, which the run does not create for this file alone
            d["output_nqc_coefs"] = 1
            os.mkdir(tmp + "/data")
        cwd = os.getcwd()
        os.chdir(tmp)
        try:
            t, _, _, hlm, _ = eob.EOBRunPy(d)
        finally:
            os.chdir(cwd)
        if nqc:
            for line in open(tmp + "/data/nqc_coefs.txt"):
                if not line.startswith("#") and line.split()[0] == "1":
                    coefs = [float(v) for v in line.split()[3:7]]
    return t, hlm, coefs


def peak_quantities(pars):
    t, hlm, coefs = run(pars, nqc=True)
    A, phi = hlm["1"]
    t_pk, A_pk = spline_max(t, A, int(np.argmax(A)))
    phi_pk, phi_rd = spline_at(t, phi, [t_pk, t_pk + 20.0])
    return [t_pk, A_pk, phi_pk, phi_rd] + coefs


def mode_values(pars):
    """Each NR mode at the (2,2) peak and TIMES after it: [mode, time] amplitude, phase."""
    t, hlm, _ = run(pars, modes=NR_MODES)
    A22 = hlm["1"][0]
    ipk = int(np.argmax(A22))
    t_pk = spline_max(t, A22, ipk)[0]
    near = (t > t_pk - 40) & (t < t_pk + max(TIMES) + 40)
    ts = [t_pk + tau for tau in TIMES]
    A = np.array([spline_at(t[near], hlm[str(k)][0][near], ts) for k in NR_MODES])
    p = np.array([spline_at(t[near], hlm[str(k)][1][near], ts) for k in NR_MODES])
    return A, p


def mode_scan(par, lo, hi, others, points=201):
    xs = np.linspace(lo, hi, points)
    A, p = [], []
    for x in xs:
        pars = dict(others)
        if par == "chi":
            pars["chi1"] = pars["chi2"] = x
        else:
            pars[par] = x
        a, ph = mode_values(pars)
        A.append(a)
        p.append(ph)
    return xs, np.array(A), np.array(p)


def record(out):
    qs = np.linspace(1.0, 1.02, 201)
    q_scan = np.array([peak_quantities({"q": q, "chi1": 0.1, "chi2": 0.1}) for q in qs])
    chis = np.linspace(0.20, 0.22, 101)
    chi_scan = np.array([peak_quantities({"q": 1.5, "chi1": c, "chi2": c}) for c in chis])

    sens = {}
    for name, f in (("f0", 0.004), ("f1", 0.004 * (1 + 1e-12))):
        t, hlm, _ = run({"q": 1.0, "chi1": 0.0, "chi2": 0.0, "initial_frequency": f})
        sens[name + "_t"], sens[name + "_phi"] = t, hlm["1"][1]

    generic = {}
    for name, (q, c1, c2) in GENERIC.items():
        t, hlm, _ = run({"q": q, "chi1": c1, "chi2": c2}, modes=NR_MODES)
        generic[name + "_t"] = t
        for k in NR_MODES:
            generic[f"{name}_A{k}"], generic[f"{name}_p{k}"] = hlm[str(k)]
    scans = {}
    for name, (par, lo, hi, others) in MODE_SCANS.items():
        xs, A, p = mode_scan(par, lo, hi, others)
        scans[f"scan_{name}_x"], scans[f"scan_{name}_A"], scans[f"scan_{name}_p"] = xs, A, p
    grid = {}
    for i, (q, c1, c2) in enumerate(GRID20):
        t, hlm, _ = run({"q": q, "chi1": c1, "chi2": c2})
        grid[f"g{i}_t"], grid[f"g{i}_A"], grid[f"g{i}_p"] = t, hlm["1"][0], hlm["1"][1]
    np.savez(out, qs=qs, q_scan=q_scan, chis=chis, chi_scan=chi_scan, **sens, **generic, **scans, **grid)


def jumps(name, v):
    # A step of size J in a smooth sequence gives second differences of about +J and -J.
    print(f"{name}: jump = largest |second difference| (amplitude relative), and its ratio to the median")
    for j, qn in enumerate(QUANTITIES):
        d2 = np.abs(np.diff(v[:, j], 2))
        if qn == "A_pk":
            d2 = d2 / np.abs(v[:, j]).max()
        med = np.median(d2)
        print(f"  {qn:7s} jump {d2.max():9.3g}   max/median {d2.max() / med if med else np.inf:9.3g}")


def sensitivity(z):
    t0, p0, t1, p1 = z["f0_t"], z["f0_phi"], z["f1_t"], z["f1_phi"]
    same = len(t0) == len(t1)
    sample = np.abs(p1 - p0).max() if same else np.nan
    inside = (t0 >= t1[0]) & (t0 <= t1[-1])
    at_t = np.abs(spline_at(t1, p1, t0[inside]) - p0[inside]).max()
    print(
        f"initial_frequency * (1 + 1e-12), q = 1 nonspinning: samples {len(t0)} -> {len(t1)}, "
        f"max |dphi22| sample-wise {sample:.3g} rad, at equal times {at_t:.3g} rad"
    )


def d2_ratio(v):
    """Largest second difference along axis 0, its index and its ratio to the median one."""
    d2 = np.abs(v[2:] - 2 * v[1:-1] + v[:-2])
    med = np.median(d2)
    i = int(np.argmax(d2))
    return d2[i], i + 1, d2[i] / med if med else np.inf


def mode_jumps(name, xs, A, p):
    """Per mode, the worst jump of amplitude (relative to the largest), phase and complex value."""
    print(f"{name}: per mode, largest second difference (max/median) of A/max|A|, phase and h, over {TIMES} M")
    h = A * np.exp(-1j * p)
    for m, k in enumerate(NR_MODES):
        scale = np.abs(A[:, m, :]).max() or 1.0
        rows = []
        for label, v in (("A", A[:, m, :] / scale), ("phi", p[:, m, :]), ("h", h[:, m, :] / scale)):
            worst = max((d2_ratio(v[:, j]) + (j,) for j in range(v.shape[1])), key=lambda r: r[2])
            rows.append(f"{label} {worst[0]:8.2g} ({worst[2]:7.3g}x at {xs[worst[1]]:.6g}, +{TIMES[worst[3]]:g} M)")
        print(f"  {str(LM[k]):7s} " + "  ".join(rows))


def mismatch(t, h1, h2):
    """Flat-noise mismatch of two complex series on the same grid, maximised over a time and phase shift."""
    dt = t[1] - t[0]
    n = 1 << int(np.ceil(np.log2(2 * len(t))))
    f1, f2 = np.fft.fft(h1, n), np.fft.fft(h2, n)
    c = np.abs(np.fft.ifft(f1 * np.conj(f2))).max()
    return 1 - c / np.sqrt(np.sum(np.abs(h1) ** 2) * np.sum(np.abs(h2) ** 2)) if dt else np.nan


def scan_main(argv):
    import argparse

    ap = argparse.ArgumentParser(prog="smoothness.py scan")
    ap.add_argument("par", choices=["q", "chi1", "chi2", "chi"])
    ap.add_argument("lo", type=float)
    ap.add_argument("hi", type=float)
    ap.add_argument("--q", type=float, default=1.0)
    ap.add_argument("--chi1", type=float, default=0.0)
    ap.add_argument("--chi2", type=float, default=0.0)
    ap.add_argument("--points", type=int, default=201)
    ap.add_argument("--tight", action="store_true", help="integrator tolerances 1e-13, 1e-15 (noise far below)")
    ap.add_argument("--f0", type=float, help="initial_frequency (shorter runs from higher values)")
    a = ap.parse_args(argv)
    others = {"q": a.q, "chi1": a.chi1, "chi2": a.chi2}
    if a.tight:
        others.update(ode_reltol=1e-13, ode_abstol=1e-15)
    if a.f0:
        others["initial_frequency"] = a.f0
    xs, A, p = mode_scan(a.par, a.lo, a.hi, others, a.points)
    mode_jumps(f"{a.par} {a.lo}-{a.hi} at {others}", xs, A, p)


def compare(a, b):
    za, zb = np.load(a), np.load(b)
    for z, label in ((za, a), (zb, b)):
        print(f"== {label}")
        jumps("q scan 1.00-1.02, chi1 = chi2 = 0.1", z["q_scan"])
        jumps("chi1 = chi2 scan 0.20-0.22, q = 1.5", z["chi_scan"])
        sensitivity(z)
        for name, (par, lo, hi, others) in MODE_SCANS.items():
            if f"scan_{name}_x" in z:
                mode_jumps(f"{par} {lo}-{hi} at {others}", z[f"scan_{name}_x"], z[f"scan_{name}_A"], z[f"scan_{name}_p"])
    print(f"== change from {a} to {b} (on the time grid of the first; phase rad, amplitude / mode peak)")
    for name in GENERIC:
        ta, tb = za[name + "_t"], zb[name + "_t"]
        A22 = np.abs(za[f"{name}_A1"]).max()
        worst = []
        for k in NR_MODES:
            Aa, pa, Ab, pb = za[f"{name}_A{k}"], za[f"{name}_p{k}"], zb[f"{name}_A{k}"], zb[f"{name}_p{k}"]
            peak = np.abs(Aa).max()
            if peak < 1e-3 * A22:  # modes the binary does not radiate
                continue
            inside = (ta >= tb[0]) & (ta <= tb[-1])
            dA = np.abs(spline_at(tb, Ab, ta[inside]) - Aa[inside]).max() / peak
            dp = np.abs(spline_at(tb, pb, ta[inside]) - pa[inside]).max()
            worst.append((LM[k], dp, dA))
        print(f"  {name} {GENERIC[name]}: " + ", ".join(f"{lm}: {dp:.2g} rad {dA:.2g}" for lm, dp, dA in worst))


    if "g0_t" in za and "g0_t" in zb:
        print("  (2,2) of GRID20: largest phase change (rad), amplitude change / peak, flat-noise mismatch")
        for i, pars in enumerate(GRID20):
            ta, tb = za[f"g{i}_t"], zb[f"g{i}_t"]
            Aa, pa, Ab, pb = za[f"g{i}_A"], za[f"g{i}_p"], zb[f"g{i}_A"], zb[f"g{i}_p"]
            # Both on a uniform grid over the last 1000 M, where the merger is.
            tu = np.arange(max(ta[0], tb[0], ta[-1] - 1000), min(ta[-1], tb[-1]), 0.25)
            sel_a, sel_b = ta > tu[0] - 50, tb > tu[0] - 50
            ha = spline_at(ta[sel_a], Aa[sel_a], tu) * np.exp(-1j * spline_at(ta[sel_a], pa[sel_a], tu))
            hb = spline_at(tb[sel_b], Ab[sel_b], tu) * np.exp(-1j * spline_at(tb[sel_b], pb[sel_b], tu))
            dp = np.abs(np.unwrap(np.angle(hb / ha))).max()
            dA = np.abs(np.abs(hb) - np.abs(ha)).max() / np.abs(ha).max()
            print(f"    {pars}: {dp:.2g} rad, {dA:.2g}, mismatch {mismatch(tu, ha, hb):.2g}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "run":
        record(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "scan":
        scan_main(sys.argv[2:])
    else:
        sys.exit(__doc__)

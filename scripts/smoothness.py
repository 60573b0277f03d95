"""Smoothness of the waveform in the binary's parameters, and the change between two builds.

    python scripts/smoothness.py run OUT.npz        # with the EOBRun_module of this interpreter
    python scripts/smoothness.py compare OLD.npz NEW.npz

`run` records, with the default model in geometric units:
  - a scan in q from 1.00 to 1.02 at chi1 = chi2 = 0.1 (201 points) and one in
    chi1 = chi2 from 0.20 to 0.22 at q = 1.5 (101 points): (2,2) peak time and
    amplitude, phase at the peak ("merger phase") and 20 M after it, and the
    (2,2) NQC coefficients a1, a2, b1, b2 (read from "nqc_coefs.txt", which
    holds seven significant digits: below ~1e-6 their jumps are rounding);
  - the q = 1 nonspinning run and the same with initial_frequency changed by
    1e-12 (relative);
  - three binaries with the ten NR-informed modes.
`compare` prints, for each file, the jumps of each scan (the largest second
difference, and its ratio to the median one) and the 1e-12 sensitivity of the
(2,2) phase (sample by sample, and at equal times, which is what matters: the
integrator's step choices may move samples along the same waveform). Then the
largest change of each binary's modes from the first file to the second, phase
in rad and amplitude relative to the mode's peak, on the time grid of the first
file (the second run's modes are interpolated there with a cubic spline; times
are those of the model, t = 0 at the start, nothing aligned).
"""

import os
import sys
import tempfile

import numpy as np

NR_MODES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 13]
LM = {0: (2, 1), 1: (2, 2), 2: (3, 1), 3: (3, 2), 4: (3, 3), 5: (4, 1), 6: (4, 2), 7: (4, 3), 8: (4, 4), 13: (5, 5)}
GENERIC = {"q1": (1.0, 0.0, 0.0), "q2": (2.0, 0.5, -0.3), "q4": (4.0, 0.8, -0.5)}
QUANTITIES = ["t_pk", "A_pk", "phi_pk", "phi_rd", "a1", "a2", "b1", "b2"]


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
    np.savez(out, qs=qs, q_scan=q_scan, chis=chis, chi_scan=chi_scan, **sens, **generic)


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


def compare(a, b):
    za, zb = np.load(a), np.load(b)
    for z, label in ((za, a), (zb, b)):
        print(f"== {label}")
        jumps("q scan 1.00-1.02, chi1 = chi2 = 0.1", z["q_scan"])
        jumps("chi1 = chi2 scan 0.20-0.22, q = 1.5", z["chi_scan"])
        sensitivity(z)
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


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "run":
        record(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)

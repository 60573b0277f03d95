"""Accuracy of the integrators, judged by the output: every requested multipole
on the uniform 4096 Hz grid of the model's own clock (the same start for all
runs), against a reference run with rkf45 at ode_abstol = ode_reltol = 1e-13.

For each binary and integrator (at the model's default tolerances) it prints
the largest phase error (rad) and relative amplitude error (where the
amplitude is at least 1 % of its peak) over every output time and mode, the
number of right-hand sides and the time per run. A pair is as accurate as the
default where both of its errors are at most rkf45's.

With --front it judges the analyst's front instead: every requested multipole of
generate_td (1/4096 s, merger at t = 0, the orbital phase zero at f_lower) from
f_lower to the end, against the same call with rkf45 at 1e-13/1e-13; the front's
own reading of the run (the (2,2) frequency from the spline of its phase, the
merger's vertex, the resampling) is part of what is judged.

Run: .venv/bin/python bench/integrator_accuracy.py [--front] [--binaries G1,G2,...] [--pairs rkf45,rk8pd]
"""

import argparse
import time

import numpy as np
from EOBRun_module import EOBRunPy

TEN = [0, 1, 2, 3, 4, 5, 6, 7, 8, 13]
PAIRS = {"rkf45": 0, "rk8pd": 1}
COMMON = dict(chi1=0.0, chi2=0.0, use_geometric_units=0, distance=100.0, srate_interp=4096.0, srate=4096.0, interp_uniform_grid=1,
              output_hpc=0, arg_out=1)

BINARIES = {
    "G1": dict(M=2.7, q=1.0, Lambda1=400.0, Lambda2=400.0, initial_frequency=10.0, use_mode_lm=[1]),
    "G2": dict(M=50.0, q=1.0, initial_frequency=20.0, use_mode_lm=TEN),
    "X_spin_hm": dict(M=30.0, q=3.0, chi1=0.5, chi2=-0.3, initial_frequency=20.0, use_mode_lm=TEN),
    "X_ssnlo": dict(M=20.0, q=2.0, chi1=0.4, chi2=-0.2, initial_frequency=15.0, use_mode_lm=[1], use_flm=1,
                    nqc=2, nqc_coefs_flx=2, nqc_coefs_hlm=2),
    "X_ecc": dict(M=20.0, q=2.0, chi1=0.3, ecc=0.2, initial_frequency=20.0, use_mode_lm=[0, 1, 4, 8]),
    "GW150914": dict(M=65.0, q=36.0 / 29.0, chi1=0.3, chi2=-0.1, initial_frequency=19.6, use_mode_lm=[1]),
    "heavy": dict(M=120.0, q=1.1, chi1=-0.8, chi2=-0.8, initial_frequency=14.7, use_mode_lm=[1]),
    "q8": dict(M=90.0, q=8.0, chi1=0.8, chi2=0.0, initial_frequency=20.0, use_mode_lm=TEN),
}


def pair_options(pair):
    """ "rk8pd" or "rk8pd@1e-12" (ode_reltol; ode_abstol stays 1e-13 unless the value is below it)."""
    name, _, tol = pair.partition("@")
    opts = dict(ode_integrator=PAIRS[name])
    if tol:
        opts["ode_reltol"] = float(tol)
        opts["ode_abstol"] = min(1e-13, float(tol))
    return opts


def run(params, **extra):
    d = dict(COMMON, **params, **extra)
    t0 = time.perf_counter()
    t, _, _, modes, _ = EOBRunPy(d)
    dt = time.perf_counter() - t0
    return np.asarray(t), {int(k): (np.asarray(a), np.asarray(p)) for k, (a, p) in modes.items()}, dt


def errors(ref, other):
    (_, mr, _), (_, mo, _) = ref, other
    dphi = damp = 0.0
    for k, (ar, pr) in mr.items():
        ao, po = mo[k]
        n = min(len(ar), len(ao))
        ar, pr, ao, po = ar[:n], pr[:n], ao[:n], po[:n]
        peak = np.nanmax(ar)
        if not peak > 0:  # a multipole the symmetry of the binary leaves out (odd m at q = 1)
            continue
        strong = ar >= 0.01 * peak
        dphi = max(dphi, float(np.max(np.abs(po - pr)[strong])))
        damp = max(damp, float(np.max((np.abs(ao - ar) / ar)[strong])))
    return dphi, damp


FRONT_TEN = [(2, 1), (2, 2), (3, 1), (3, 2), (3, 3), (4, 1), (4, 2), (4, 3), (4, 4), (5, 5)]
# The binaries above in the front's terms (solar masses, body 1 the heavier).
FRONT = {
    "G1": dict(mass1=1.35, mass2=1.35, lambda1=400.0, lambda2=400.0, f_lower=10.0),
    "G2": dict(mass1=25.0, mass2=25.0, f_lower=20.0, mode_array=FRONT_TEN),
    "X_spin_hm": dict(mass1=22.5, mass2=7.5, spin1z=0.5, spin2z=-0.3, f_lower=20.0, mode_array=FRONT_TEN),
    "X_ssnlo": dict(mass1=40 / 3, mass2=20 / 3, spin1z=0.4, spin2z=-0.2, f_lower=15.0, use_flm="SSNLO",
                    nqc="manual", nqc_coefs_flx="nrfit_spin202002", nqc_coefs_hlm="nrfit_spin202002"),
    "X_ecc": dict(mass1=40 / 3, mass2=20 / 3, spin1z=0.3, eccentricity=0.2, f_lower=20.0,
                  mode_array=[(2, 1), (2, 2), (3, 3), (4, 4)]),
    "GW150914": dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, f_lower=20.0),
    "heavy": dict(mass1=120 * 1.1 / 2.1, mass2=120 / 2.1, spin1z=-0.8, spin2z=-0.8, f_lower=15.0),
    "q8": dict(mass1=80.0, mass2=10.0, spin1z=0.8, f_lower=20.0, mode_array=FRONT_TEN),
}


def front_run(b, **opts):
    import quorvelins as qv

    t0 = time.perf_counter()
    w = qv.generate_td(**b, delta_t=1 / 4096, **opts)
    return w, time.perf_counter() - t0


def front_errors(ref, w):
    """Largest phase and relative amplitude errors of w's multipoles (m > 0) against ref's, on
    their common samples, where ref's amplitude is at least 1 % of its peak."""
    k0r, k0 = round(ref.t[0] * 4096), round(w.t[0] * 4096)
    dphi = damp = 0.0
    for lm, hr in ref.modes.items():
        if lm[1] <= 0:
            continue
        h = w.modes[lm]
        a, b_ = max(k0r, k0), min(k0r + len(hr), k0 + len(h))
        x, y = hr[a - k0r : b_ - k0r], h[a - k0 : b_ - k0]
        ar = np.abs(x)
        if not ar.max() > 0:
            continue
        s = ar >= 0.01 * ar.max()
        dphi = max(dphi, float(np.max(np.abs(np.angle(y[s] / x[s])))))
        damp = max(damp, float(np.max(np.abs(np.abs(y[s]) - ar[s]) / ar[s])))
    return dphi, damp


def front_main(a):
    print(f"{'binary':<10} {'pair':<12} {'max |dphase| rad':>17} {'max |dA|/A':>11} {'ms/call':>8}")
    for name in a.binaries.split(","):
        b = FRONT[name]
        ref, _ = front_run(b, ode_abstol=1e-13, ode_reltol=1e-13)
        for pair in a.pairs.split(","):
            opts = pair_options(pair)
            opts["ode_integrator"] = pair.partition("@")[0]
            w, _ = front_run(b, **opts)
            times = [front_run(b, **opts)[1] for _ in range(5)]
            dphi, damp = front_errors(ref, w)
            print(f"{name:<10} {pair:<12} {dphi:17.3e} {damp:11.3e} {1e3 * np.median(times):8.2f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binaries", default=",".join(BINARIES))
    ap.add_argument("--pairs", default="rkf45,rk8pd")
    ap.add_argument("--front", action="store_true", help="judge generate_td's output instead of the model's grid")
    a = ap.parse_args()
    if a.front:
        return front_main(a)
    print(f"{'binary':<10} {'pair':<12} {'max |dphase| rad':>17} {'max |dA|/A':>11} {'ms/run':>8}")
    for name in a.binaries.split(","):
        p = BINARIES[name]
        ref = run(p, ode_integrator=0, ode_abstol=1e-13, ode_reltol=1e-13)
        for pair in a.pairs.split(","):
            opts = pair_options(pair)
            r = run(p, **opts)
            times = [run(p, **opts)[2] for _ in range(5)]
            dphi, damp = errors(ref, r)
            print(f"{name:<10} {pair:<12} {dphi:17.3e} {damp:11.3e} {1e3 * np.median(times):8.2f}", flush=True)


if __name__ == "__main__":
    main()

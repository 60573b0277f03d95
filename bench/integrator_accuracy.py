"""Accuracy of the integrators, judged by the output: every requested multipole
on the uniform 4096 Hz grid of the model's own clock (the same start for all
runs), against a reference run with rkf45 at ode_abstol = ode_reltol = 1e-13.

For each binary and integrator (at the model's default tolerances) it prints
the largest phase error (rad) and relative amplitude error (where the
amplitude is at least 1 % of its peak) over every output time and mode, the
number of right-hand sides and the time per run. A pair is as accurate as the
default where both of its errors are at most rkf45's.

Run: .venv/bin/python bench/integrator_accuracy.py [--binaries G1,G2,...] [--pairs rkf45,rk8pd]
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binaries", default=",".join(BINARIES))
    ap.add_argument("--pairs", default="rkf45,rk8pd")
    a = ap.parse_args()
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

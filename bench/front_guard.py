"""Bitwise guard of the analyst's front: the arrays of generate_td and generate_fd (FFT and
stationary-phase methods, with their multipoles) for a few binaries, dumped by one build and
compared with another's, for changes meant to leave the front's output unchanged.

Run with each build's module first on the path:
  PYTHONPATH=A python bench/front_guard.py dump a.npz
  PYTHONPATH=B python bench/front_guard.py dump b.npz
  python bench/front_guard.py compare a.npz b.npz      (exit status 0 when every array is equal)
"""

import sys

import numpy as np

TEN = [(2, 1), (2, 2), (3, 1), (3, 2), (3, 3), (4, 1), (4, 2), (4, 3), (4, 4), (5, 5)]
BINARIES = {
    "GW150914": dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=20.0),
    "q3_ten": dict(mass1=30.0, mass2=10.0, spin1z=0.5, spin2z=-0.3, inclination=0.7, f_lower=20.0, mode_array=TEN),
    "heavy": dict(mass1=62.9, mass2=57.1, spin1z=-0.8, spin2z=-0.8, f_lower=15.0, coa_phase=0.4, f_ref=30.0),
    "eccentric": dict(mass1=13.3, mass2=6.7, spin1z=0.3, eccentricity=0.2, f_lower=20.0,
                      mode_array=[(2, 1), (2, 2), (3, 3)]),
    "bns": dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=600.0, f_lower=30.0),
}
# 1 / delta_f covers each signal.
DELTA_F = {"eccentric": 1 / 8, "bns": 1 / 64}


def arrays():
    import quorvelins as qv

    out = {}
    for name, b in BINARIES.items():
        calls = {
            "td": lambda: qv.generate_td(**b, delta_t=1 / 4096),
            "fft": lambda: qv.generate_fd(**b, delta_f=DELTA_F.get(name, 0.25), f_max=1024.0),
            "spa": lambda: qv.generate_fd(**b, delta_f=DELTA_F.get(name, 0.25), f_max=1024.0, method="spa"),
        }
        for kind, call in calls.items():
            try:
                w = call()
            except ValueError as e:  # a method that refuses the binary refuses it in both builds
                out[f"{name}/{kind}/refused"] = np.array(str(e))
                continue
            grid = w.t if kind == "td" else w.f
            out[f"{name}/{kind}/grid"] = grid
            out[f"{name}/{kind}/hp"], out[f"{name}/{kind}/hc"] = w.hp, w.hc
            for lm, h in w.modes.items():
                out[f"{name}/{kind}/h{lm[0]}{lm[1]}"] = h
    return out


def main():
    if sys.argv[1] == "dump":
        np.savez(sys.argv[2], **arrays())
        return 0
    a, b = np.load(sys.argv[2]), np.load(sys.argv[3])
    bad = sorted(set(a.files) ^ set(b.files))
    bad += [k for k in sorted(set(a.files) & set(b.files)) if a[k].tobytes() != b[k].tobytes()]
    for k in bad:
        print("DIFFERENT:", k)
    print(f"{len(a.files)} arrays, {'all bitwise equal' if not bad else f'{len(bad)} different'}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

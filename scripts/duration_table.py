"""Writes Python/quorvelins/_duration_table.py: the model's own time to merger in the late inspiral.

For every node (q, chi) of the grid the model is run in geometric units with
equal spins chi1 = chi2 = chi; the table holds the (2,2) velocity at merger
v_peak = (pi M f_22)^(1/3) and, on x = v / v_peak, the time from the (2,2)
frequency of v to the merger in units of the Newtonian time 5 M / (256 nu v^8).
quorvelins.duration joins it to the post-Newtonian time of the early inspiral.

Run it from the repository root with the package installed (make python):
    .venv/bin/python scripts/duration_table.py
and commit the file when the model's late inspiral or merger changes.
"""

import pathlib

import numpy as np
from EOBRun_module import EOBRunPy
from quorvelins.generate import Run

Q = [1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0, 20.0, 30.0, 50.0, 100.0, 200.0, 500.0, 1000.0]
CHI = [-0.99, -0.8, -0.6, -0.4, -0.2, 0.0, 0.2, 0.4, 0.6, 0.8, 0.9, 0.99]
X = [round(0.2 + 0.02 * i, 2) for i in range(41)]


def run(q, chi, v0):
    return Run(
        EOBRunPy(
            {
                "M": 1.0,
                "q": q,
                "chi1": chi,
                "chi2": chi,
                "initial_frequency": v0**3 / np.pi,
                "output_hpc": 0,
                "arg_out": 1,
                # extreme mass ratios inspiral for longer than the default allows
                "ode_tmax": 1e13,
            }
        )
    )


def node(q, chi):
    v_peak = (np.pi * run(q, chi, 0.3).f_peak) ** (1 / 3)
    r = run(q, chi, 0.97 * X[0] * v_peak)
    v_peak = (np.pi * r.f_peak) ** (1 / 3)
    nu = q / (1 + q) ** 2
    R = []
    for x in X[:-1]:
        v = x * v_peak
        R.append((r.t_peak - r.time_at(v**3 / np.pi)) * 256 * nu * v**8 / 5)
    return v_peak, R + [0.0]


def main():
    rows_v, rows_r = [], []
    for q in Q:
        vs, rs = [], []
        for chi in CHI:
            v, R = node(q, chi)
            vs.append(v)
            rs.append(R)
        rows_v.append(vs)
        rows_r.append(rs)
    out = pathlib.Path(__file__).resolve().parents[1] / "Python" / "quorvelins" / "_duration_table.py"
    lines = [
        '"""The model\'s time to merger in the late inspiral; written by scripts/duration_table.py."""',
        "",
        "# ruff: noqa: E501",
        "# fmt: off",
        f"Q = {Q}",
        f"CHI = {CHI}",
        f"X = {X}",
        "# VPEAK[i][j]: (2,2) velocity (pi M f)^(1/3) at the merger of node (Q[i], CHI[j]).",
        "VPEAK = [",
    ]
    lines += ["    [" + ", ".join(f"{v:.5f}" for v in row) + "]," for row in rows_v]
    lines += ["]", "# R[i][j][k]: time from x = X[k] (v = x VPEAK[i][j]) to merger over 5 M / (256 nu v^8).", "R = ["]
    for rs in rows_r:
        lines.append("    [")
        lines += ["        [" + ", ".join(f"{r:.4g}" for r in R) + "]," for R in rs]
        lines.append("    ],")
    lines += ["]", "# fmt: on", ""]
    out.write_text("\n".join(lines))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()

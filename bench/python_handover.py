"""Time of EOBRunPy for the reference runs G3 (4.41 M samples on the uniform
grid) and G2, medians of 5, with the cost of handing the arrays to numpy
included: python bench/python_handover.py"""

import statistics
import time

import EOBRun_module as eob

BNS = {
    "M": 2.7,
    "q": 1.0,
    "chi1": 0.0,
    "chi2": 0.0,
    "LambdaAl2": 400.0,
    "LambdaBl2": 400.0,
    "use_geometric_units": 0,
    "initial_frequency": 10.0,
    "srate": 4096.0,
    "srate_interp": 4096.0,
    "distance": 100.0,
    "use_mode_lm": [1],
    "output_hpc": 0,
}
RUNS = {
    "G3 (h+, hx)": dict(BNS, interp_uniform_grid=1),
    "G3 (with modes and dynamics)": dict(BNS, interp_uniform_grid=1, arg_out=1),
    "G2 (h+, hx)": {
        "M": 50.0,
        "q": 1.0,
        "chi1": 0.0,
        "chi2": 0.0,
        "use_geometric_units": 0,
        "initial_frequency": 20.0,
        "srate": 4096.0,
        "distance": 100.0,
        "use_mode_lm": [0, 1, 2, 3, 4, 5, 6, 7, 8, 13],
        "output_hpc": 0,
    },
}

for name, pars in RUNS.items():
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        out = eob.EOBRunPy(dict(pars))
        times.append(time.perf_counter() - t0)
        del out
    print(f"{name:32s} {1e3 * statistics.median(times):9.1f} ms")

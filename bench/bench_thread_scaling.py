"""How far the analyst's waveforms scale on threads of one process, and what one call costs.

For generate_fd (FFT method and method="spa") and generate_td of a 36 + 29 Msun
binary (spins 0.3 / -0.1, from 20 Hz; delta_f = 0.25 Hz to 1024 Hz without
the multipoles, delta_t = 1/2048 s; "fdany": the FFT method at 200
frequencies from 20 to 1000 Hz off any grid) it reports one thread's time per call and
the throughput of quorvelins.batch on 2, 4, 8 and 15 threads as a multiple of
N times one thread (targets: 0.85 N on 8 threads, 0.7 N on 15), then the
pieces of a call: the model run alone (EOBRunPy, the lock released) and the
Python that holds the lock, measured by timing the C++ calls inside a call.

--before adds, on one pinned core and interleaved with today's call, the FFT
method as the front composed it before its array work moved into one C++
call: the conditioned series from _uniform_series, scipy's real FFT of h+
and hx, and numpy's band cut (modes=False).

The machine's load average is printed before and after: the cores are
shared, so read the figures with it.

Run: .venv/bin/python bench/bench_thread_scaling.py [--threads 2,4,8,15] [--per-thread 24] [--kinds fd,td,spa,fdany]
    [--before]
"""

import argparse
import math
import os
import statistics
import time

import numpy as np
import quorvelins as qv
import quorvelins.generate as g

BINARY = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, f_lower=20.0, distance=410.0)
KINDS = {
    "fd": ("fd", dict(delta_f=0.25, f_max=1024.0, modes=False)),
    "spa": ("fd", dict(delta_f=0.25, f_max=1024.0, modes=False, method="spa")),
    "td": ("td", dict(delta_t=1 / 2048)),
    # The FFT method at 200 frequencies off any grid (no delta_f), as a likelihood's nodes may be.
    "fdany": ("fd", dict(frequencies=np.geomspace(20.0, 1000.0, 200), f_max=1024.0, modes=False)),
}


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def items(kind, n):
    extra = KINDS[kind][1]
    return [dict(BINARY, mass2=25.0 + 8.0 * i / max(n - 1, 1), **extra) for i in range(n)]


def rate(kind, threads, n, repeats=3):
    entries = items(kind, n)
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        qv.batch(entries, kind=KINDS[kind][0], threads=threads)
        best = min(best, time.perf_counter() - t0)
    return n / best


def fd_before(**kw):
    """generate_fd's FFT method on the grid as composed in Python before (modes=False)."""
    from scipy.fft import rfft

    b = g.binary(**{k: v for k, v in kw.items() if k not in ("delta_f", "f_max", "modes")})
    df, fmax = kw["delta_f"], kw["f_max"]
    d, run, t_start, t_lower, t_rise = g._fft_run(b)
    orientation = g._orientation(b, run, t_lower)
    f_signal = run.max_frequency(b.modes)
    g._check_frequency_grid(df, fmax, True, b.f_lower, True, f_signal)
    n = g._next_pow2(2 * max(fmax, f_signal) / df)
    dt = 1.0 / (n * df)
    hpt, hct, _, _ = g._periodic_series(b, run, t_start, t_rise, orientation, dt, n, scale=dt)
    nf = int(math.floor(fmax / df + 1e-9)) + 1
    f = np.arange(nf) * df
    band = f >= b.f_lower
    j = np.arange(nf)
    hpf = np.where(band, rfft(hpt)[j], 0.0)
    hcf = np.where(band, rfft(hct)[j], 0.0)
    return g._fd_waveform(b, f, hpf, hcf, {}, run, d)


def pieces(kind):
    """(total, model run, other C++ calls) in microseconds per call, one thread."""
    spent = {}
    # The model's run: EOBRunPy, or the front's entry points that also read its (2,2).
    names = ("_run_multipoles", "_run_reading", "EOBRunPy", "_multipole_reading", "_multipole_readings", "_fft_spectrum",
             "_fft_interpolated", "_uniform_series",
             "_stationary_phase")
    saved = {name: getattr(g, name) for name in names if hasattr(g, name)}

    def timed(name, f):
        def call(*a, **k):
            t0 = time.perf_counter_ns()
            try:
                return f(*a, **k)
            finally:
                spent[name] = spent.get(name, 0) + time.perf_counter_ns() - t0

        return call

    entry = items(kind, 1)[0]
    func = qv.generate_fd if KINDS[kind][0] == "fd" else qv.generate_td
    for name, f in saved.items():
        setattr(g, name, timed(name, f))
    try:
        for _ in range(10):
            func(**entry)
        spent.clear()
        n = 100
        t0 = time.perf_counter_ns()
        for _ in range(n):
            func(**entry)
        total = (time.perf_counter_ns() - t0) / n / 1e3
    finally:
        for name, f in saved.items():
            setattr(g, name, f)
    run = sum(spent.pop(k, 0) for k in ("_run_multipoles", "_run_reading", "EOBRunPy")) / n / 1e3
    return total, run, sum(spent.values()) / n / 1e3


def interleaved(a, b, rounds=15, calls=7):
    """Medians of ``calls`` calls of a and of b, alternating, ``rounds`` times: (ratios b/a, times a, times b)."""
    ra, rb = [], []
    for _ in range(rounds):
        for f, out in ((a, ra), (b, rb)):
            ts = []
            for _ in range(calls):
                t0 = time.perf_counter()
                f()
                ts.append(time.perf_counter() - t0)
            out.append(statistics.median(ts))
    return [y / x for x, y in zip(ra, rb)], ra, rb


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", default="2,4,8,15")
    ap.add_argument("--per-thread", type=int, default=24)
    ap.add_argument("--kinds", default="fd,td,spa")
    ap.add_argument("--before", action="store_true")
    a = ap.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    threads = [k for k in map(int, a.threads.split(",")) if k <= len(allowed)]
    print(f"{len(allowed)} cores, {load()}")
    for kind in a.kinds.split(","):
        total, run, cpp = pieces(kind)
        print(f"{kind:4s} one call {total:7.1f} us: model run {run:7.1f}, other C++ {cpp:6.1f}, "
              f"Python {total - run - cpp:5.1f} us")
    for kind in a.kinds.split(","):
        n1 = a.per_thread * 4
        one = rate(kind, 1, n1)
        row = [f"{k}: {rate(kind, k, a.per_thread * k) / (k * one):.2f}" for k in threads]
        print(f"{kind:4s} batch, one thread {one:6.0f} wf/s; x N of one thread:", "  ".join(row), flush=True)
    if a.before:
        os.sched_setaffinity(0, {allowed[-1]})
        kw = dict(BINARY, **KINDS["fd"][1])
        r, t_before, t_now = interleaved(lambda: fd_before(**kw), lambda: qv.generate_fd(**kw))
        print(f"fd, one pinned core (CPU {allowed[-1]}): before {statistics.median(t_before) * 1e3:.3f} ms, "
              f"now {statistics.median(t_now) * 1e3:.3f} ms; now / before min {min(r):.3f} median "
              f"{statistics.median(r):.3f} max {max(r):.3f}")
        os.sched_setaffinity(0, set(allowed))
    print(load())


if __name__ == "__main__":
    main()

"""Throughput of quorvelins.batch on 1, 2, 4, 8 and all cores, and of quorvelins.bank on a LocalCluster.

For each front (``waveform``: the dictionary front, the model's default binary
black hole from 20 Hz in physical units; ``td``: generate_td of a
GW150914-like binary from 20 Hz at 4096 Hz; ``fd``: generate_fd by FFT of
the same, delta_f = 0.5 Hz to 2048 Hz) it reports waveforms per second
of a thread batch on N threads and the ratio to N times one thread (target:
at least 0.85 N), then the bank on a LocalCluster of the same cores (the
shape the bank starts by itself, and others) against the thread batch on
as many threads (target: at least 0.8), in memory and streamed to HDF5 files
with ``output=`` (a temporary directory; the bank's own choice there is one
process per core). Each figure is the best of repeated batches of
``per_thread`` waveforms per thread (banks of four times as many, so that
the bank's fixed start of some 25 ms fades). The machine's load average is
printed before and after: the cores are shared, so read the figures with it.

Run: .venv/bin/python bench/bench_batch.py [--per-thread 48] [--repeats 5] [--kinds waveform,td,fd]
    [--bank-cores N] [--no-bank]
"""

import argparse
import os
import tempfile
import time

import quorvelins as qv
from quorvelins.bank import local_cluster_shape
from quorvelins.batch import available_cores

FRONTS = {
    "waveform": lambda x: dict(M=50.0 + 10.0 * x, q=1.5, chi1=0.1, use_geometric_units=0, initial_frequency=20.0),
    "td": lambda x: dict(
        mass1=36.0, mass2=25.0 + 8.0 * x, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=20.0, delta_t=1 / 4096
    ),
    "fd": lambda x: dict(
        mass1=36.0, mass2=25.0 + 8.0 * x, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=20.0, delta_f=0.5,
        f_max=2048.0,
    ),
}


def entries(kind, n):
    return [FRONTS[kind](i / max(n - 1, 1)) for i in range(n)]


def rate(run, n, repeats):
    """Waveforms per second of ``run()`` computing n waveforms: the best of ``repeats``, the one least
    disturbed by the other work of a shared machine."""
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    return n / min(times)


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-thread", type=int, default=48)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--bank-cores", type=int, default=0, help="cores of the bank's clusters (default: all)")
    ap.add_argument("--kinds", default="waveform,td")
    ap.add_argument("--no-bank", action="store_true")
    a = ap.parse_args()
    cores = available_cores()
    bank_cores = min(a.bank_cores or cores, cores)
    counts = sorted({n for n in (1, 2, 4, 8) if n <= cores} | {cores, bank_cores})
    print(f"{cores} cores, {load()}")
    kinds = a.kinds.split(",")
    batch_rate = {}
    for kind in kinds:
        qv.batch(entries(kind, 2), kind=kind, threads=1)  # first-call caches and imports
        one = None
        print(f"\nbatch, kind={kind!r}: {a.per_thread} waveforms per thread")
        print(f"{'threads':>8} {'waveforms/s':>12} {'ratio to N x 1':>15}")
        for n in counts:
            items = entries(kind, a.per_thread * n)
            r = rate(lambda: qv.batch(items, kind=kind, threads=n), len(items), a.repeats)
            one = one or r
            batch_rate[kind, n] = r
            print(f"{n:>8} {r:>12.1f} {r / one:>8.2f} N={n:<4} ({r / (n * one):.2f} N; target >= 0.85 N)", flush=True)
    print(f"\n{load()}")
    if a.no_bank:
        return

    from dask.distributed import Client, LocalCluster

    c = bank_cores
    default = local_cluster_shape(c)
    shapes = list(dict.fromkeys([default, (c, 1), (max(1, c // 2), 2), (max(1, c // 4), 4), (1, c)]))
    for kind in kinds:
        print(f"\nbank on a LocalCluster of {c} cores, kind={kind!r}, against the thread batch on {c} threads")
        print(
            f"{'processes x threads':>20} {'waveforms/s':>12} {'bank / batch':>13} {'output= wf/s':>15} {'/ batch':>9}"
        )
        for p, t in shapes:
            with LocalCluster(n_workers=p, threads_per_worker=t, dashboard_address=":0") as cluster:
                with Client(cluster) as client:
                    qv.bank(entries(kind, 2 * p * t), client, kind=kind, chunk_size=1)  # warm the workers
                    items = entries(kind, 4 * a.per_thread * c)  # long enough for the start to fade
                    r = rate(lambda: qv.bank(items, client, kind=kind), len(items), a.repeats)
                    with tempfile.TemporaryDirectory() as tmp:
                        out = lambda: qv.bank(items, client, kind=kind, output=tmp, overwrite=True)  # noqa: E731
                        r_disk = rate(out, len(items), a.repeats)
            ref = batch_rate[kind, c]
            mark = " (the bank's own choice in memory)" if (p, t) == default else ""
            mark += " (the bank's own choice for output=)" if (p, t) == local_cluster_shape(c, True) else ""
            print(f"{p:>10} x {t:<7} {r:>12.1f} {r / ref:>9.2f} {r_disk:>15.1f} {r_disk / ref:>9.2f}{mark}", flush=True)
    print(f"\n{load()}")


if __name__ == "__main__":
    main()

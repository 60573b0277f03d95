"""Bytes per waveform of a bank's chunk files, and the time to write them, for each storage choice.

A chunk of generate_td waveforms (40 and 25 solar masses from 20 Hz at
2048 Hz, the (2,2) multipole only or (2,2), (2,1), (3,3)) written as the
bank's workers write it, without Dask. "memory" is the bytes of the
waveform's arrays as they are held in memory: the time array and every
+-m multipole, which is what a file held before grids became start and
step and the -m multipoles reflections. Writes are timed as the best of
``--repeats``.

Run: .venv/bin/python bench/bench_bank_storage.py [--waveforms 50] [--repeats 3]
"""

import argparse
import importlib
import os
import tempfile
import time

import quorvelins as qv

bank = importlib.import_module("quorvelins.bank")

BINARY = dict(mass1=40.0, mass2=25.0, f_lower=20.0, delta_t=1 / 2048)
LAYOUTS = [("(2,2)", {}), ("(2,2),(2,1),(3,3)", dict(mode_array=[(2, 2), (2, 1), (3, 3)]))]
CHOICES = [
    ("modes, no compression", True, None),
    ("modes, lzf", True, "lzf"),
    ("modes, gzip", True, "gzip"),
    ("modes=False", False, None),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--waveforms", type=int, default=50)
    p.add_argument("--repeats", type=int, default=3)
    args = p.parse_args()
    n = args.waveforms
    print(f"{'multipoles':20s} {'storage':24s} {'kB/waveform':>12s} {'write ms/waveform':>18s}")
    for label, extra in LAYOUTS:
        entries = [dict(BINARY, mass2=20.0 + 0.01 * i, **extra) for i in range(n)]
        t = time.perf_counter()
        results = qv.batch(entries, kind="td", threads=1)
        compute = (time.perf_counter() - t) / n
        print(
            f"{label:20s} {'memory':24s} {bank._nbytes(results) / n / 1e3:12.1f} {'':>18s}"
            f"   (compute {1e3 * compute:.2f} ms/waveform)"
        )
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, bank.chunk_file(0))
            for name, modes, compression in CHOICES:
                ws = results if modes else [qv.Waveform(**{**w.__dict__, "modes": {}}) for w in results]
                best = float("inf")
                for _ in range(args.repeats):
                    t = time.perf_counter()
                    bank.write_chunk(path, "td", 0, 0, entries, ws, compression=compression)
                    best = min(best, time.perf_counter() - t)
                print(f"{label:20s} {name:24s} {os.path.getsize(path) / n / 1e3:12.1f} {1e3 * best / n:18.2f}")


if __name__ == "__main__":
    main()

"""The model run behind generate_fd's FFT method (36 + 29 Msun, spins 0.3 / -0.1, 20 Hz), timed alone.

Prints the median of N calls of the run the front makes (``generate._fft_run``) and of the
whole ``generate_fd`` (delta_f = 0.25, f_max = 1024, modes=False), in ms. For a before/after
ratio on a shared machine run two builds alternately on one pinned core, e.g.
  for i in 1 2 3 4 5; do for m in A B; do PYTHONPATH=$m taskset -c 5 python bench/front_run.py; done; done
Run: .venv/bin/python bench/front_run.py [N]
"""

import statistics
import sys
import time

import quorvelins as qv
from quorvelins import generate

BINARY = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=20.0)


def median_ms(call, n):
    call()
    ts = []
    for _ in range(n):
        t0 = time.perf_counter()
        call()
        ts.append(time.perf_counter() - t0)
    return 1e3 * statistics.median(ts)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    fd_call = lambda: qv.generate_fd(**BINARY, delta_f=0.25, f_max=1024.0, modes=False)  # noqa: E731
    # The front's binary, as generate_fd makes it.
    seen = []
    fft_run = generate._fft_run
    generate._fft_run = lambda b: seen.append(b) or fft_run(b)
    fd_call()
    generate._fft_run = fft_run
    run = median_ms(lambda: fft_run(seen[0]), n)
    fd = median_ms(fd_call, n)
    print(f"run {run:.4f} ms  generate_fd {fd:.4f} ms")


if __name__ == "__main__":
    main()

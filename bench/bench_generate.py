"""generate_fd(method="fft") against generate_td for a GW150914-like binary from 20 Hz at 4096 Hz.

The frequency domain by FFT runs the model from a few cycles lower, tapers,
pads to 1/delta_f and transforms: its cost over the time domain's is the
ratio reported (target: at most 1.3). Medians of repeated calls.
Run: .venv/bin/python bench/bench_generate.py [repeats]
"""

import statistics
import sys
import time

import quorvelins as qv

BINARY = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=20.0)


def median_times(calls, repeats):
    """Median time of each call, the calls interleaved so that a changing machine load hits all alike."""
    for call in calls:
        call()  # imports and first-call caches out of the measurement
    times = [[] for _ in calls]
    for _ in range(repeats):
        for call, ts in zip(calls, times):
            t0 = time.perf_counter()
            call()
            ts.append(time.perf_counter() - t0)
    return [statistics.median(ts) for ts in times]


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 41
    td, fd, fd_bare, spa, spa_bare = median_times(
        [
            lambda: qv.generate_td(**BINARY, delta_t=1 / 4096),
            lambda: qv.generate_fd(**BINARY, delta_f=0.5, f_max=2048.0),
            lambda: qv.generate_fd(**BINARY, delta_f=0.5, f_max=2048.0, modes=False),
            lambda: qv.generate_fd(**BINARY, delta_f=0.5, f_max=2048.0, method="spa"),
            lambda: qv.generate_fd(**BINARY, delta_f=0.5, f_max=2048.0, method="spa", modes=False),
        ],
        repeats,
    )
    (dur,) = median_times([lambda: qv.duration(36.0, 29.0, spin1z=0.3, spin2z=-0.1, f_lower=20.0)], 20 * repeats)
    print(f"generate_td  (delta_t = 1/4096 s)            {td * 1e3:8.2f} ms")
    print(f"generate_fd  (fft, delta_f = 0.5, 2048 Hz)  {fd * 1e3:8.2f} ms")
    print(f"generate_fd  (fft, modes=False)             {fd_bare * 1e3:8.2f} ms")
    print(f"generate_fd  (spa, delta_f = 0.5, 2048 Hz)  {spa * 1e3:8.2f} ms")
    print(f"generate_fd  (spa, modes=False)             {spa_bare * 1e3:8.2f} ms")
    print(f"duration                                    {dur * 1e6:8.1f} us")
    print(f"ratio generate_fd(fft) / generate_td        {fd / td:8.3f}  (target <= 1.3)")


if __name__ == "__main__":
    main()

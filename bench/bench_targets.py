"""The speed targets of the analyst's front against IMRPhenomXAS (ripplegw, jitted, float64).

Side by side in one process on one core (the process pinned to one CPU),
interleaved: each round times the median of a few calls of each side in turn,
and the table gives the ratio QuorvelinS / XAS per round as min / median /
max over the rounds, next to its target. The binary: 36 + 29 M☉, spins
0.3 / -0.1, from 20 Hz, 4 s at 2048 Hz (delta_f = 0.25 Hz to 1024 Hz), XAS
on the same frequency array. The batch row runs on all cores: a thread batch
of 1000 frequency-domain waveforms (``quorvelins.batch``) against ``jax.vmap``
of XAS over the same 1000 parameter sets, as throughput ratios.

The machine's load average is printed before and after: its cores are shared,
so read the figures with it. The reference runs' targets (no run slower than
before) are bench_reference's table.

Needs ripplegw and jax in the environment (``make bench`` installs them into
the project's virtual environment; they are no dependency of the package),
and bilby for the likelihood row (skipped without it).
Run: .venv/bin/python bench/bench_targets.py [--rounds 15] [--core N] [--batch 1000]
"""

import argparse
import math
import os
import statistics
import time

import numpy as np

DF, FMAX, F_LOWER = 0.25, 1024.0, 20.0
BINARY = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, f_lower=F_LOWER)


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def median_time(call, n):
    ts = []
    for _ in range(n):
        t0 = time.perf_counter()
        call()
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts)


def interleaved_ratios(ours, theirs, rounds, calls):
    """Per round: median of `calls` calls of ours over that of theirs, measured in turn."""
    ours(), theirs()  # compilation, imports and first-call caches out of the measurement
    ratios, a, b = [], [], []
    for _ in range(rounds):
        ta, tb = median_time(ours, calls), median_time(theirs, calls)
        a.append(ta)
        b.append(tb)
        ratios.append(ta / tb)
    return ratios, statistics.median(a), statistics.median(b)


def xas_factory():
    import jax

    jax.config.update("jax_enable_x64", True)
    import jax.numpy as jnp
    from ripplegw.waveforms.cbc.IMRPhenomX.IMRPhenomXAS import gen_IMRPhenomXAS_hphc

    def theta(m1, m2, s1, s2, distance=410.0):
        mc = (m1 * m2) ** 0.6 / (m1 + m2) ** 0.2
        eta = m1 * m2 / (m1 + m2) ** 2
        return jnp.array([mc, eta, s1, s2, distance, 0.0, 0.0, 0.0])

    one = jax.jit(lambda f, p: gen_IMRPhenomXAS_hphc(f, p, F_LOWER))
    many = jax.jit(jax.vmap(lambda f, p: gen_IMRPhenomXAS_hphc(f, p, F_LOWER), in_axes=(None, 0)))
    return jax, jnp, theta, one, many


def row(name, ratios, target, ta, tb, unit="ms", scale=1e3):
    lo, med, hi = min(ratios), statistics.median(ratios), max(ratios)
    ok = "-" if target == float("inf") else ("yes" if med <= target else "no")
    print(
        f"{name:<44} {ta * scale:8.2f} {tb * scale:8.2f} {unit:<4} {lo:6.2f} {med:6.2f} {hi:6.2f}   "
        f"{'-' if target == float('inf') else '<= ' + str(target):<7} {ok}",
        flush=True,
    )


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--calls", type=int, default=7)
    ap.add_argument("--core", type=int, default=-1, help="the CPU to pin to (default: the last one allowed)")
    ap.add_argument("--batch", type=int, default=1000)
    ap.add_argument("--threads", type=int, default=15)
    a = ap.parse_args()

    allowed = sorted(os.sched_getaffinity(0))
    core = a.core if a.core >= 0 else allowed[-1]
    print(f"{len(allowed)} cores, {load()}; single-core rows pinned to CPU {core}")
    os.sched_setaffinity(0, {core})  # before jax starts its threads
    import quorvelins as qv

    jax, jnp, theta, xas_one, xas_many = xas_factory()
    nf = int(FMAX / DF) + 1
    f_all = np.arange(nf) * DF
    f_band = jnp.asarray(f_all[f_all >= F_LOWER])
    p36 = theta(36.0, 29.0, 0.3, -0.1)
    p50 = theta(25.0, 25.0, 0.0, 0.0)

    def xas(p):
        return lambda: jax.block_until_ready(xas_one(f_band, p))

    print(f"\n{'':<44} {'QuorvelinS':>8} {'XAS':>8} {'':<4} {'ratio min / median / max':>20}   target  met")
    fd = dict(delta_f=DF, f_max=FMAX, modes=False)
    r, ta, tb = interleaved_ratios(lambda: qv.generate_fd(**BINARY, **fd), xas(p36), a.rounds, a.calls)
    row("generate_fd (FFT, modes=False), 36 + 29 Msun", r, 1.0, ta, tb)
    b50 = dict(BINARY, mass1=25.0, mass2=25.0, spin1z=0.0, spin2z=0.0)
    r, ta, tb = interleaved_ratios(lambda: qv.generate_fd(**b50, **fd), xas(p50), a.rounds, a.calls)
    row("generate_fd (FFT), 25 + 25 Msun (no target)", r, float("inf"), ta, tb)
    r, ta, tb = interleaved_ratios(lambda: qv.generate_fd(**BINARY, **fd, method="spa"), xas(p36), a.rounds, a.calls)
    row('generate_fd (method="spa"), 36 + 29 Msun', r, 1.3, ta, tb)

    try:
        likelihoods = bilby_likelihoods(qv, xas_one, jnp, theta)
    except ImportError as e:
        print(f"bilby likelihood: skipped ({e})")
    else:
        r, ta, tb = interleaved_ratios(*likelihoods, a.rounds, a.calls)
        row("bilby GravitationalWaveTransient, H1 + L1", r, 1.0, ta, tb)

    os.sched_setaffinity(0, set(allowed))
    batch_rows(qv, jax, jnp, theta, xas_many, f_band, a)
    print(f"\n{load()}")


def bilby_likelihoods(qv, xas_one, jnp, theta):
    """Two likelihood evaluations of the same data, each with its source; the parameters alternate between
    two nearby sets so that the waveform generator's cache never answers."""
    import bilby
    import quorvelins.bilby as qvb

    import warnings

    warnings.filterwarnings("ignore")
    bilby.core.utils.logger.setLevel("ERROR")
    f_band = None

    def xas_source(frequency_array, mass_1, mass_2, chi_1, chi_2, luminosity_distance, theta_jn, phase, **kw):
        nonlocal f_band
        if f_band is None:
            f_band = jnp.asarray(frequency_array[frequency_array >= F_LOWER])
        p = theta(mass_1, mass_2, chi_1, chi_2, luminosity_distance)
        p = p.at[6].set(phase).at[7].set(theta_jn)
        hp, hc = xas_one(f_band, p)
        plus, cross = np.zeros(len(frequency_array), complex), np.zeros(len(frequency_array), complex)
        k = len(frequency_array) - f_band.shape[0]
        plus[k:], cross[k:] = np.asarray(hp), np.asarray(hc)
        return {"plus": plus, "cross": cross}

    params = [
        dict(mass_1=36.0, mass_2=29.0, chi_1=0.3, chi_2=-0.1, luminosity_distance=410.0, theta_jn=0.4, phase=1.3,
             ra=1.375, dec=-1.2108, psi=2.659, geocent_time=1126259642.413),
    ]
    params.append(dict(params[0], mass_1=36.0001))
    kw = dict(duration=4.0, sampling_frequency=2048.0, start_time=params[0]["geocent_time"] - 3.0)
    wk = dict(minimum_frequency=F_LOWER, maximum_frequency=FMAX)

    def likelihood(source):
        ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
        for ifo in ifos:
            ifo.minimum_frequency, ifo.maximum_frequency = F_LOWER, FMAX
        ifos.set_strain_data_from_zero_noise(**{k: kw[k] for k in kw})
        wg = bilby.gw.WaveformGenerator(frequency_domain_source_model=source, waveform_arguments=wk, **kw)
        # Zero-noise data without an injection (bilby's inject_signal needs lalsimulation, which is not
        # installed): the evaluation costs the same.
        like = bilby.gw.likelihood.GravitationalWaveTransient(ifos, wg)
        state = {"i": 0}

        def evaluate():
            state["i"] ^= 1
            like.parameters.update(params[state["i"]])
            return like.log_likelihood_ratio()

        return evaluate

    return likelihood(qvb.binary_black_hole), likelihood(xas_source)


def batch_rows(qv, jax, jnp, theta, xas_many, f_band, a):
    n = a.batch
    x = np.linspace(0.0, 1.0, n)
    items = [dict(BINARY, mass2=25.0 + 8.0 * xi, delta_f=DF, f_max=FMAX, modes=False) for xi in x]
    thetas = jnp.stack([theta(36.0, 25.0 + 8.0 * xi, 0.3, -0.1) for xi in x])
    threads = min(a.threads, len(os.sched_getaffinity(0)))
    qv.batch(items[:threads], kind="fd", threads=threads)
    jax.block_until_ready(xas_many(f_band, thetas))
    ratios, ours, theirs = [], [], []
    for _ in range(3):
        t0 = time.perf_counter()
        qv.batch(items, kind="fd", threads=threads)
        t1 = time.perf_counter()
        jax.block_until_ready(xas_many(f_band, thetas))
        t2 = time.perf_counter()
        ours.append(n / (t1 - t0))
        theirs.append(n / (t2 - t1))
        ratios.append(theirs[-1] / ours[-1])
    # Throughput: the ratio shown is XAS's rate over ours (target: at most 1).
    print(
        f"{f'batch of {n} fd, {threads} threads vs vmap (wf/s)':<44} {max(ours):8.0f} {max(theirs):8.0f} {'wf/s':<4} "
        f"{min(ratios):6.2f} {statistics.median(ratios):6.2f} {max(ratios):6.2f}   <= 1.0   "
        f"{'yes' if statistics.median(ratios) <= 1.0 else 'no'}"
    )
    # Scaling of the thread batch itself: the FFT method, generate_td and the
    # stationary-phase method, each the best of three batches.
    kinds = [
        ("fd", "generate_fd (FFT)", {}),
        ("td", "generate_td", None),
        ("fd", 'generate_fd (method="spa")', {"method": "spa"}),
    ]
    n_small = 8 * 24
    for kind, name, extra in kinds:
        if extra is None:  # the same binaries in the time domain, at 1 / (2 f_max)
            sub = [{k: v for k, v in e.items() if k not in ("delta_f", "f_max", "modes")} for e in items[:n_small]]
            sub = [dict(e, delta_t=0.5 / FMAX) for e in sub]
        else:
            sub = [dict(e, **extra) for e in items[:n_small]]

        def rate(k):
            best = math.inf
            for _ in range(3):
                t0 = time.perf_counter()
                qv.batch(sub, kind=kind, threads=k)
                best = min(best, time.perf_counter() - t0)
            return n_small / best

        one = rate(1)
        for k in sorted({8, threads}):
            x = rate(k) / (k * one)
            target = 0.85 if k <= 8 else 0.7
            print(f"{f'batch scaling, {name}, {k} threads (x N)':<44} {x:8.2f} {'':8} {'':<4} "
                  f"{'':20}   >= {target:<4} {'yes' if x >= target else 'no'}")

if __name__ == "__main__":
    main()

"""bilby's accelerated likelihoods with the QuorvelinS source models, against the full likelihood.

- relative binning: a GW150914-like binary black hole in 4 s of H1/L1 zero
  noise at 2048 Hz (target: at least 1.4 times faster than the full one);
- multibanding: a binary neutron star from 20 Hz in 256 s at 4096 Hz
  (target: at least 10 times faster).

Both with each of the frequency-domain methods, the full likelihood with the
same method. The times are medians of interleaved likelihood calls at points
near the injection; the largest |lnL difference| from the full likelihood
over those points is printed beside them, and the model's own run per call
of each (the front's ``_run_eob``: the run and the reading of its (2,2)): no
evaluation at fewer frequencies can make a call cheaper than that run, so
full / run bounds the ratio. BLAS runs on one thread, as in a sampler's
worker (its threads only contend for such short vectors). The process runs pinned to one CPU (the last one allowed, or
``--core``); the machine's load average is printed before and after.
Run: .venv/bin/python bench/bench_likelihoods.py [--repeats 21] [--core N]
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import argparse  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402

import bilby  # noqa: E402
import numpy as np  # noqa: E402
import quorvelins.bilby as qvb  # noqa: E402
import quorvelins.generate as qvg  # noqa: E402

# The model's run as the front makes it: the one place it calls the model (whatever its entry point).
_run_time = [0.0]
_eob_run = qvg._run_eob


def _timed_run(*args):
    t0 = time.perf_counter()
    try:
        return _eob_run(*args)
    finally:
        _run_time[0] += time.perf_counter() - t0


qvg._run_eob = _timed_run

BBH = dict(
    chirp_mass=30.0,
    mass_ratio=0.8,
    chi_1=0.3,
    chi_2=-0.1,
    luminosity_distance=800.0,
    theta_jn=0.4,
    phase=1.3,
    ra=1.2,
    dec=-0.3,
    psi=0.5,
    geocent_time=1126259642.4,
)
BNS = dict(
    BBH,
    chirp_mass=1.2,
    mass_ratio=0.9,
    chi_1=0.02,
    chi_2=0.01,
    luminosity_distance=60.0,
    lambda_1=400.0,
    lambda_2=450.0,
    geocent_time=1187008882.4,
)


def setup(injection, duration, fs, model, conversion, method):
    def generator():
        return bilby.gw.WaveformGenerator(
            duration=duration,
            sampling_frequency=fs,
            frequency_domain_source_model=model,
            parameter_conversion=conversion,
            waveform_arguments=dict(minimum_frequency=20.0, reference_frequency=20.0, method=method),
        )

    ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
    ifos.set_strain_data_from_zero_noise(
        sampling_frequency=fs, duration=duration, start_time=injection["geocent_time"] - duration + 2
    )
    wfg = generator()
    for ifo in ifos:
        ifo.minimum_frequency = 20.0
        ifo.inject_signal_from_waveform_generator(parameters=dict(injection), waveform_generator=wfg)
    return ifos, generator


def points(injection, n, seed=2):
    rng = np.random.default_rng(seed)
    return [
        dict(
            injection,
            chirp_mass=injection["chirp_mass"] * (1 + 3e-5 * rng.normal()),
            mass_ratio=min(1.0, injection["mass_ratio"] * (1 + 0.005 * rng.normal())),
            phase=injection["phase"] + 0.02 * rng.normal(),
            geocent_time=injection["geocent_time"] + 5e-5 * rng.normal(),
        )
        for _ in range(n)
    ]


def compare(name, full, fast, injection, repeats, target):
    ps = points(injection, repeats)
    worst = max(abs(fast.log_likelihood_ratio(dict(p)) - full.log_likelihood_ratio(dict(p))) for p in ps)
    times, runs = [[], []], [[], []]
    for p in ps:
        for L, ts, rs in zip((full, fast), times, runs):
            _run_time[0] = 0.0
            t0 = time.perf_counter()
            L.log_likelihood_ratio(dict(p))
            ts.append(time.perf_counter() - t0)
            rs.append(_run_time[0])
    t_full, t_fast = (statistics.median(ts) for ts in times)
    r_full, r_fast = (statistics.median(rs) for rs in runs)
    ratio = t_full / t_fast
    verdict = "meets" if ratio >= target else "misses"
    print(
        f"{name:34s} full {1e3 * t_full:8.2f} ms  accelerated {1e3 * t_fast:7.2f} ms  "
        f"{ratio:5.2f} x ({verdict} {target:g} x)  max |dlnL| {worst:.4f}  "
        f"model run {1e3 * r_full:.2f} / {1e3 * r_fast:.2f} ms (bound full / run {t_full / r_fast:.2f} x)",
        flush=True,
    )


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=21)
    ap.add_argument("--core", type=int, default=-1, help="the CPU to pin to (default: the last one allowed)")
    a = ap.parse_args()
    repeats = a.repeats
    core = a.core if a.core >= 0 else sorted(os.sched_getaffinity(0))[-1]
    os.sched_setaffinity(0, {core})
    print(f"pinned to CPU {core}, {load()}", flush=True)
    bilby.core.utils.logger.setLevel("WARNING")
    P = bilby.core.prior
    for method in ("fft", "spa"):
        ifos, gen = setup(
            BBH,
            4.0,
            2048.0,
            qvb.binary_black_hole,
            bilby.gw.conversion.convert_to_lal_binary_black_hole_parameters,
            method,
        )
        full = bilby.gw.GravitationalWaveTransient(ifos, gen())
        rb = bilby.gw.likelihood.RelativeBinningGravitationalWaveTransient(ifos, gen(), fiducial_parameters=dict(BBH))
        compare(f"relative binning, 4 s BBH ({method})", full, rb, BBH, repeats, 1.4)
    for method in ("spa", "fft"):
        ifos, gen = setup(
            BNS,
            256.0,
            4096.0,
            qvb.binary_neutron_star,
            bilby.gw.conversion.convert_to_lal_binary_neutron_star_parameters,
            method,
        )
        full = bilby.gw.GravitationalWaveTransient(ifos, gen())
        t0 = BNS["geocent_time"]
        priors = bilby.gw.prior.CBCPriorDict(
            dict(
                chirp_mass=P.Uniform(1.18, 1.22),
                mass_ratio=P.Uniform(0.5, 1.0),
                geocent_time=P.Uniform(t0 - 0.1, t0 + 0.1),
            )
        )
        mb = bilby.gw.likelihood.MBGravitationalWaveTransient(ifos, gen(), priors=priors, reference_chirp_mass=1.18)
        compare(f"multibanding, 256 s BNS ({method})", full, mb, BNS, max(11, repeats // 2), 10.0)
    print(load())


if __name__ == "__main__":
    main()

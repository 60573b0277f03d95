"""The reduced-order model (quorvelins.rom) beside IMRPhenomXAS (ripple, jit-compiled jax) in one process.

Speed: one frequency-domain waveform on the 4017-frequency grid of a 4 s signal (20 Hz to 1024 Hz
in steps of 0.25 Hz; target: at most 0.1 x XAS) and at 100 relative-binning frequencies; a
bilby likelihood with relative binning on the reduced model (target: at most 0.3 ms); the model's
own run (generate_fd, stationary phase) for scale. Accuracy: `--accuracy N` runs the validation
(N random points, aLIGO design noise, 20 Hz to 2 kHz, total masses 10-200; targets median
mismatch <= 1e-5, largest <= 1e-4 for the (2,2)).

Needs the built data (quorvelins-rom build) and, for the peer, `pip install ripplegw jax` in the
environment (benchmarks only). Run: .venv/bin/python bench/bench_rom.py [--repeats N] [--accuracy N]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np
import quorvelins as qv
from quorvelins import rom

BINARY = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, inclination=0.4, coa_phase=1.3)
F_LOWER = 20.0
GRID = F_LOWER + 0.25 * np.arange(4017)  # 20 Hz to 1024 Hz, the grid of a 4 s signal


def numpy_generate(path):
    """The former evaluation (numpy, rom._reference) behind the same checks: the "before" of the C++ one."""
    from quorvelins import options as opt
    from quorvelins.generate import binary
    from quorvelins.result import Waveform

    def call(frequencies, **kw):
        d = rom.load(path)
        b = binary(**kw, _func="bench")
        rom._check_domain(d, b.mass1, b.mass2, b.spin1z, b.spin2z, b.f_lower)
        f = opt.frequency_array("frequencies", frequencies)
        hp, hc, h22 = rom._reference(d, b, f)
        return Waveform("FD", f=f, hp=hp, hc=hc, modes={(2, -2): h22}, params=b.params(), eob_params={})

    return call


def compare(path, points, seed=1):
    """Largest differences of the C++ evaluation from the numpy one over random binaries of the domain:
    amplitude (relative), phase (rad) inside the nodes and past them (where the phase is extrapolated
    along its slope), and the phase inside the nodes over the largest |Psi| of the waveform."""
    from quorvelins.generate import MSUN_S, binary

    d = rom.load(path)
    rng = np.random.default_rng(seed)
    worst = dict(amplitude=0.0, phase=0.0, phase_past_nodes=0.0, phase_over_psi=0.0)
    grids = (GRID, np.geomspace(10.0, 4096.0, 300))
    for _ in range(points):
        q = rng.uniform(1.0, d.q_max)
        m = rng.uniform(10.0, 200.0)
        kw = dict(
            mass1=m * q / (1 + q), mass2=m / (1 + q), spin1z=rng.uniform(-1, 1) * d.chi_max,
            spin2z=rng.uniform(-1, 1) * d.chi_max, distance=400.0, inclination=rng.uniform(0, np.pi),
            coa_phase=rng.uniform(0, 2 * np.pi),
        )
        f_lower = max(F_LOWER, d.mf_min / (m * MSUN_S) * 1.0001)
        for f in grids:
            w = rom.generate(**kw, f_lower=f_lower, f_ref=f_lower * 1.5, frequencies=f, data=path)
            b = binary(**kw, f_lower=f_lower, f_ref=f_lower * 1.5)
            ref = rom._reference(d, b, f)
            k = int(np.searchsorted(f, f_lower))
            mf = f[k:] * b.total_mass * MSUN_S
            psi = np.abs(rom._Spectrum(d, b).evaluate(mf)[1])
            inside = mf <= d.mf_top
            for got, want in zip((w.hp, w.hc, w.modes[(2, -2)]), ref):
                r = got[k:] / want[k:]
                dphi = np.abs(np.angle(r))
                worst["amplitude"] = max(worst["amplitude"], float(np.max(np.abs(np.abs(r) - 1))))
                worst["phase"] = max(worst["phase"], float(np.max(dphi[inside], initial=0)))
                worst["phase_past_nodes"] = max(worst["phase_past_nodes"], float(np.max(dphi[~inside], initial=0)))
                scale = max(float(np.max(psi[inside], initial=1.0)), 1.0)  # the phase's own size, rad
                worst["phase_over_psi"] = max(worst["phase_over_psi"], float(np.max(dphi[inside], initial=0)) / scale)
    return worst


def interleaved(calls, rounds, repeats):
    """{name: [median of `repeats` calls, per round]}, the calls taken in turn within each round."""
    out = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            out[name].append(median_time(call, repeats))
    return out


def median_time(call, repeats):
    call()
    ts = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        call()
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts)


def xas_calls():
    """ripple's IMRPhenomXAS at the grid and at 100 frequencies, jit-compiled, or None if not installed."""
    try:
        import jax

        jax.config.update("jax_enable_x64", True)
        import jax.numpy as jnp
        from ripplegw.waveforms.cbc.IMRPhenomX import IMRPhenomXAS
    except ImportError:
        return None
    m1, m2 = BINARY["mass1"], BINARY["mass2"]
    mc = (m1 * m2) ** 0.6 / (m1 + m2) ** 0.2
    eta = m1 * m2 / (m1 + m2) ** 2
    theta = jnp.array(
        [
            mc,
            eta,
            BINARY["spin1z"],
            BINARY["spin2z"],
            BINARY["distance"],
            0.0,
            BINARY["coa_phase"],
            BINARY["inclination"],
        ]
    )
    gen = jax.jit(lambda f: IMRPhenomXAS.gen_IMRPhenomXAS_hphc(f, theta, F_LOWER))
    grid = jnp.array(GRID)
    few = jnp.array(np.geomspace(F_LOWER, 1024.0, 100))
    return (lambda: jax.block_until_ready(gen(grid))), (lambda: jax.block_until_ready(gen(few)))


def relative_binning_likelihood(data):
    """Time of one log-likelihood ratio of bilby's relative binning on the reduced model, or None."""
    try:
        import bilby
    except ImportError:
        return None
    import logging

    import quorvelins.bilby as qvb

    bilby.core.utils.logger.setLevel(logging.WARNING)
    args = dict(minimum_frequency=F_LOWER, reference_frequency=F_LOWER, rom_data=data)
    injection = dict(
        mass_1=36.0,
        mass_2=29.0,
        chi_1=0.3,
        chi_2=-0.1,
        luminosity_distance=410.0,
        theta_jn=0.4,
        phase=1.3,
        ra=1.2,
        dec=-0.3,
        psi=0.5,
        geocent_time=1126259642.4,
    )
    common = dict(duration=4.0, sampling_frequency=2048.0, waveform_arguments=args)
    injector = bilby.gw.WaveformGenerator(frequency_domain_source_model=qvb.rom_binary_black_hole, **common)
    ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
    ifos.set_strain_data_from_zero_noise(
        sampling_frequency=2048.0, duration=4.0, start_time=injection["geocent_time"] - 3
    )
    for ifo in ifos:
        ifo.minimum_frequency = F_LOWER
        ifo.inject_signal_from_waveform_generator(parameters=injection, waveform_generator=injector)
    generator = bilby.gw.WaveformGenerator(
        frequency_domain_source_model=qvb.rom_binary_black_hole_relative_binning, **common
    )
    priors = bilby.gw.prior.BBHPriorDict(aligned_spin=True)
    likelihood = bilby.gw.likelihood.RelativeBinningGravitationalWaveTransient(
        ifos, generator, fiducial_parameters=injection, priors=priors
    )
    # Two points in turn: bilby's generator keeps the last waveform, which a repeated point would reuse.
    points = [dict(injection, mass_1=36.3, chi_1=0.28), dict(injection, mass_1=36.2, chi_1=0.29)]
    turn = [0]

    def call():
        turn[0] ^= 1
        return likelihood.log_likelihood_ratio(points[turn[0]])

    return call, likelihood.number_of_bins


# One-parameter scans (total mass 60, f_lower 20 Hz): the phase of h~_2,-2 at fixed frequencies.
SCAN_FREQUENCIES = np.array([30.0, 100.0, 300.0])
SCANS = [
    ("q", 1.0, 20.0, dict(spin1z=0.3, spin2z=-0.2)),
    ("q", 5.0, 20.0, dict(spin1z=0.3, spin2z=-0.2)),
    ("spin1z", -0.99, 0.99, dict(q=10.0, spin2z=0.0)),
    ("spin1z", -0.5, 0.5, dict(q=10.0, spin2z=0.0)),
    ("spin1z", -0.99, 0.99, dict(q=3.0, spin2z=0.1)),
    ("spin2z", -0.99, 0.99, dict(q=1.5, spin1z=-0.4)),
]


def scan(path, name, lo, hi, fixed, n=400):
    """Largest second difference of the phases along the scan over their median, per frequency, where it is,
    and the same against the median of its 20 neighbours (a jump stands out there; a curvature that
    changes along a long scan, as near q = 1, does not)."""
    values = np.linspace(lo, hi, n)
    phases = []
    for v in values:
        p = dict(fixed, **{name: v})
        q = p.pop("q")
        w = rom.generate(
            mass1=60 * q / (1 + q), mass2=60 / (1 + q), f_lower=F_LOWER, frequencies=SCAN_FREQUENCIES, data=path, **p
        )
        phases.append(np.angle(w.modes[(2, -2)]))
    d2 = np.abs(np.diff(np.unwrap(np.array(phases), axis=0), 2, axis=0))
    local = np.array([d2[i] / np.median(d2[max(0, i - 10) : i + 11], axis=0) for i in range(len(d2))])
    return d2.max(axis=0) / np.median(d2, axis=0), values[1 + d2.argmax(axis=0)], local.max(axis=0)


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--repeats", type=int, default=301, help="calls per measurement, split over the rounds")
    a.add_argument("--rounds", type=int, default=15)
    a.add_argument("--no-scans", action="store_true", help="skip the smoothness scans")
    a.add_argument("--compare", type=int, default=0, help="random binaries for the C++ / numpy differences")
    a.add_argument("--accuracy", type=int, default=0, help="validation points (0: skip)")
    a.add_argument("--data", default=None)
    args = a.parse_args()
    path = rom.data_path(args.data)
    if not os.path.exists(path):
        print(rom.missing_message(path))
        return 0
    print(f"data: {path} ({os.path.getsize(path) / 1e6:.1f} MB)")
    few = np.geomspace(F_LOWER, 1024.0, 100)
    if args.compare:
        w = compare(path, args.compare)
        print(f"C++ against numpy, {args.compare} random binaries x 2 grids: largest differences " +
              ", ".join(f"{k} {v:.3g}" for k, v in w.items()))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; pid {os.getpid()} on CPUs {sorted(os.sched_getaffinity(0))}")
    before = numpy_generate(path)
    calls = {
        "rom 4017": lambda: rom.generate(**BINARY, f_lower=F_LOWER, frequencies=GRID, data=path),
        "numpy 4017": lambda: before(GRID, **BINARY, f_lower=F_LOWER),
        "rom 100": lambda: rom.generate(**BINARY, f_lower=F_LOWER, frequencies=few, data=path),
        "numpy 100": lambda: before(few, **BINARY, f_lower=F_LOWER),
    }
    xas = xas_calls()
    if xas is not None:
        calls["XAS 4017"], calls["XAS 100"] = xas
    rounds, repeats = args.rounds, max(1, args.repeats // args.rounds)
    tt = t = interleaved(calls, rounds, repeats)
    med = {k: statistics.median(v) for k, v in t.items()}

    def spread(a, b):
        r = sorted(x / y for x, y in zip(tt[a], tt[b]))
        return f"{r[0]:.3f} / {statistics.median(r):.3f} / {r[-1]:.3f}"

    print(f"interleaved: {rounds} rounds of medians of {repeats} calls; ratios per round min / median / max")
    for n in ("4017", "100"):
        print(f"reduced model (C++), {n} frequencies       {med['rom ' + n] * 1e3:8.4f} ms")
        print(f"reduced model (numpy, before), {n}         {med['numpy ' + n] * 1e3:8.4f} ms   "
              f"(C++ / numpy {spread('rom ' + n, 'numpy ' + n)})")
        if xas is not None:
            print(f"IMRPhenomXAS (ripple), {n} frequencies    {med['XAS ' + n] * 1e3:8.4f} ms   "
                  f"(reduced model / XAS {spread('rom ' + n, 'XAS ' + n)}{'; target <= 0.1' if n == '4017' else ''})")
    if xas is None:
        print("IMRPhenomXAS: ripplegw and jax are not installed (pip install ripplegw jax)")
    t_model = median_time(
        lambda: qv.generate_fd(**BINARY, f_lower=F_LOWER, delta_f=0.25, f_max=1024.0, method="spa"), 21
    )
    print(f"the model (generate_fd, spa, 4 s grid)   {t_model * 1e3:8.3f} ms   (x{t_model / med['rom 4017']:.0f})")
    # The adapters call rom.generate: each measured with it and with the former numpy evaluation in its place.
    fronts = {
        "generate_fd(method='rom'), the 4017 frequencies": lambda: qv.generate_fd(
            **BINARY, f_lower=F_LOWER, frequencies=GRID, method="rom"
        ),
    }
    try:
        import quorvelins.bilby as qvb

        bilby_args = dict(minimum_frequency=F_LOWER, reference_frequency=F_LOWER, rom_data=path)
        bilby_point = dict(mass_1=36.0, mass_2=29.0, chi_1=0.3, chi_2=-0.1, luminosity_distance=410.0, theta_jn=0.4,
                           phase=1.3)
        fronts["bilby rom_binary_black_hole, the 4017 frequencies"] = lambda: qvb.rom_binary_black_hole(
            GRID, **bilby_point, **bilby_args
        )
    except ImportError:
        pass
    from quorvelins import pycbc as qvp

    pycbc_params = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=410.0, inclination=0.4,
                        coa_phase=1.3, f_lower=F_LOWER, f_ref=0, rom_data=path)
    fronts["pycbc rom_fd_sequence, 100 frequencies"] = lambda: qvp.rom_fd_sequence(**pycbc_params, sample_points=few)
    rb = relative_binning_likelihood(path)
    if rb is not None:
        fronts[f"bilby relative-binning likelihood ({rb[1]} bins, H1+L1; target <= 0.3 ms)"] = rb[0]
    fast = rom.generate

    def slow(mass1, mass2, *, frequencies, data=None, **kw):
        return before(frequencies, mass1=mass1, mass2=mass2, **kw)

    paired = {}
    for name, call in fronts.items():
        paired[name + " C++"] = call

        def with_numpy(call=call):
            rom.generate = slow
            try:
                return call()
            finally:
                rom.generate = fast

        paired[name + " numpy"] = with_numpy
    tt = t = interleaved(paired, rounds, repeats)
    for name in fronts:
        a, b = statistics.median(t[name + " C++"]), statistics.median(t[name + " numpy"])
        print(f"{name}: {a * 1e3:.4f} ms (numpy before: {b * 1e3:.4f} ms, C++ / numpy {spread(name + ' C++', name + ' numpy')})")
    if args.no_scans:
        return 0
    print("scans (400 points, phase at 30 / 100 / 300 Hz, M = 60): largest / median second difference (target <= 10)")
    for name, lo, hi, fixed in SCANS:
        ratio, where, local = scan(path, name, lo, hi, fixed)
        text = ", ".join(f"{r:.3g} at {w:.3g}" for r, w in zip(ratio, where))
        print(f"  {name} {lo:g} to {hi:g}, {fixed}: {text}; against the neighbours {np.round(local, 1)}")
    if args.accuracy:
        from quorvelins import rom_build

        start = time.time()
        results = rom_build.validate(path, points=args.accuracy)
        print(rom_build.table(results))
        print(f"{len(results)} points in {time.time() - start:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

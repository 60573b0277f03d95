"""The reduced-order model: built here on a small domain from the model, checked against fresh model runs."""

import json
import math

import numpy as np
import pytest
import quorvelins as qv
from EOBRun_module import EOBRunPy
from quorvelins import psd, rom, rom_build
from quorvelins.dictionary import waveform

# Small enough to build in a few seconds on two cores.
DESIGN = dict(q_max=2.0, chi_max=0.3, mf_min=5e-4, n_q=5, n_chi=5, nodes=160)
# Inside the domain and off the grid; f_ref away from f_lower, where the front reads its reference
# phase on the inner samples of its run.
POINT = dict(mass1=22.0, mass2=14.0, spin1z=0.17, spin2z=-0.11, distance=200.0, inclination=0.9, coa_phase=1.1)
F_LOWER, F_REF, DF = 20.0, 30.0, 1.0 / 16


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("rom") / "rom.npz")
    return rom_build.build(rom_build.Design(**DESIGN), output=path, threads=2)


@pytest.fixture(scope="module")
def truth():
    return qv.generate_fd(**POINT, f_lower=F_LOWER, f_ref=F_REF, delta_f=DF, method="spa")


def test_training_transform_is_the_models_frequency_domain():
    # The model's own frequency domain (EOBRunPy, domain 1) on its uniform grid; the build's
    # transform at those frequencies must be the same numbers.
    design = rom_build.Design(**DESIGN)
    entry = design.entry(1.6, 0.2, -0.1)
    w = waveform(**entry)
    d = {k: v for k, v in entry.items() if k != "modes"}
    fd = EOBRunPy(dict(d, domain=1, df=1e-5, srate_interp=1.0, arg_out=1, output_hpc=0))
    f, (amp, psi) = fd[0], fd[5]["1"]
    pick = np.searchsorted(f, np.geomspace(6e-4, 0.3, 50))
    a, p = rom_build.stationary_phase_at(np.asarray(w.t), *map(np.asarray, w.modes["1"]), f[pick], top=0.5)
    np.testing.assert_allclose(a, amp[pick], rtol=1e-12)
    np.testing.assert_allclose(p, psi[pick], rtol=1e-12)


def test_matches_the_model_in_the_fronts_conventions(data, truth):
    f = truth.f
    band = f >= F_LOWER
    w = rom.generate(**POINT, f_lower=F_LOWER, f_ref=F_REF, frequencies=f[band], data=data)
    weight = 1.0 / psd.aligo_design(f[band])

    def overlap(a, b):  # no maximisation: time origin, phase and polarisations must agree as they are
        return np.sum(a * np.conj(b) * weight).real / math.sqrt(
            np.sum(abs(a) ** 2 * weight) * np.sum(abs(b) ** 2 * weight)
        )

    assert overlap(truth.hp[band], w.hp) > 0.9999
    assert overlap(truth.hc[band], w.hc) > 0.9999
    full = np.zeros(len(f), complex)
    full[band] = w.hp
    assert 1 - qv.match(truth.hp, full, DF, psd=psd.aligo_design(f), f_lower=F_LOWER) < 1e-5
    # Face-on only -2Y_22 = sqrt(5/4pi) exp(2 i azimuth) is nonzero, azimuth = pi/2 - coa_phase:
    # h+ + i hx is h_2,-2 times its conjugate and h+ - i hx (the FT of h_22, at negative
    # frequencies) vanishes at f > 0.
    face_on = rom.generate(**dict(POINT, inclination=0.0), f_lower=F_LOWER, frequencies=f[band], data=data)
    h = face_on.modes[(2, -2)]
    y22 = math.sqrt(5 / (4 * math.pi)) * np.exp(2j * (0.5 * math.pi - POINT["coa_phase"]))
    np.testing.assert_allclose(face_on.hp + 1j * face_on.hc, np.conj(y22) * h, rtol=1e-12)
    np.testing.assert_allclose(face_on.hp - 1j * face_on.hc, 0.0, atol=1e-12 * np.max(abs(h)))


def test_zero_below_f_lower_and_any_increasing_frequencies(data):
    f = np.array([5.0, 19.99, 20.0, 33.3, 1000.0, 5000.0])
    w = rom.generate(**POINT, f_lower=F_LOWER, frequencies=f, data=data)
    assert np.all(w.hp[:2] == 0) and np.all(w.hp[2:] != 0) and np.all(np.isfinite(w.hp))
    # Above the last node the spectrum continues as the model's does past its merger: smoothly down.
    g = np.geomspace(100.0, 4000.0, 400)
    a = np.abs(rom.generate(**POINT, f_lower=F_LOWER, frequencies=g, data=data).hp)
    assert np.all(np.diff(np.log(a[g > 1500])) < 0)


@pytest.mark.parametrize(
    "change, name",
    [
        (dict(mass1=50.0, mass2=10.0), "mass1 / mass2"),
        (dict(spin1z=0.5), "spin1z"),
        (dict(spin2z=-0.31), "spin2z"),
        (dict(mass1=2.0, mass2=1.5), "f_lower"),
        (dict(lambda1=400.0), "lambda1"),
    ],
)
def test_outside_the_domain(data, change, name):
    with pytest.raises((ValueError, TypeError), match=name) as e:
        rom.generate(**dict(POINT, **change), f_lower=F_LOWER, frequencies=[30.0, 40.0], data=data)
    if e.type is ValueError:
        assert "domain" in str(e.value)


# Frequency arrays for the C++ evaluation against the numpy one: (frequencies, f_ref).
EVALUATIONS = {
    "uniform": (F_LOWER + DF * np.arange(8000), F_REF),
    "non-uniform, from below f_lower": (np.geomspace(5.0, 900.0, 300), F_REF),
    "f_ref at f_lower": (np.geomspace(20.0, 900.0, 40), F_LOWER),
    "past the last node": (np.geomspace(400.0, 1e6, 200), 500.0),
    "one frequency": (np.array([47.3]), F_REF),
    "one, below f_lower": (np.array([3.0]), F_REF),
    "every frequency below f_lower": (np.linspace(0.0, 19.0, 20), F_REF),
}


@pytest.mark.parametrize("case", EVALUATIONS)
def test_evaluation_equals_the_numpy_reference(data, case):
    f, f_ref = EVALUATIONS[case]
    p = dict(POINT, f_lower=F_LOWER, f_ref=f_ref)
    w = rom.generate(**p, frequencies=f, data=data)
    b = qv.generate.binary(**p)
    d = rom.load(data)
    # The phase is a sum of basis vectors weighted by up to 1e4: both evaluations round it at the
    # 1e-12 rad level, in different orders; past the last node the phase is the line of its slope
    # there, so that rounding grows with the distance.
    phase_tol = 1e-11 * np.maximum(1.0, f * b.total_mass * qv.generate.MSUN_S / d.mf_top)
    for got, want in zip((w.hp, w.hc, w.modes[(2, -2)]), rom._reference(d, b, f)):
        np.testing.assert_array_equal(got == 0, want == 0)
        nz = want != 0
        ratio = got[nz] / want[nz]
        assert np.all(abs(abs(ratio) - 1) <= 1e-12)
        assert np.all(abs(np.angle(ratio)) <= phase_tol[nz])


def test_parameters_are_the_fronts(data):
    # Bodies in either order (equal masses ordered by spin), f_ref by default: the parameters the
    # front's own checks give, and the same waveform for the same binary.
    swapped = dict(POINT, mass1=POINT["mass2"], mass2=POINT["mass1"], spin1z=POINT["spin2z"], spin2z=POINT["spin1z"])
    f = np.array([30.0, 200.0])
    for kw in (POINT, swapped, dict(POINT, mass1=18.0, mass2=18.0)):
        w = rom.generate(**kw, f_lower=F_LOWER, frequencies=f, data=data)
        assert w.params == qv.generate.binary(**kw, f_lower=F_LOWER).params()
    a, b = (rom.generate(**kw, f_lower=F_LOWER, frequencies=f, data=data) for kw in (POINT, swapped))
    np.testing.assert_array_equal(a.hp, b.hp)
    with pytest.raises(ValueError, match="f_ref"):
        rom.generate(**POINT, f_lower=F_LOWER, f_ref=10.0, frequencies=f, data=data)
    with pytest.raises(TypeError, match="distance"):
        rom.generate(**dict(POINT, distance="far"), f_lower=F_LOWER, frequencies=f, data=data)


def test_huge_frequencies_are_finite_and_as_numpy(data):
    f = np.array([30.0, 1e3, 1e30, 1e200, 1e300])
    w = rom.generate(**POINT, f_lower=F_LOWER, frequencies=f, data=data)
    hp, _, _ = rom._reference(rom.load(data), qv.generate.binary(**POINT, f_lower=F_LOWER), f)
    assert np.all(np.isfinite(w.hp)) and np.all(w.hp[3:] == 0)
    np.testing.assert_allclose(w.hp, hp, rtol=1e-12, atol=0)
    # M f beyond the largest float: no amplitude, and no NaN from the phase that far out.
    heavy = rom.generate(**dict(POINT, mass1=6e5, mass2=4e5), f_lower=1e-3, frequencies=[1e-3, 1.7e308], data=data)
    assert heavy.hp[0] != 0 and heavy.hp[1] == 0 and heavy.modes[(2, -2)][1] == 0


def test_elementary_kernels_against_libm():
    from EOBRun_module import _rom_elementary

    rng = np.random.default_rng(7)
    # sin and cos on the reduced phases (|r| <= pi and a little), quadrant edges included.
    r = np.concatenate([rng.uniform(-3.3, 3.3, 200000), np.pi / 4 * np.arange(-4, 5), [-0.0, 1e-300, 5e-324]])
    s, c = _rom_elementary("sincos", r)
    assert np.max(abs(s - np.array([math.sin(x) for x in r]))) <= 2.3e-16
    assert np.max(abs(c - np.array([math.cos(x) for x in r]))) <= 2.3e-16
    # exp over the kernel's range, log over positive normal numbers: within one unit in the last place.
    x = np.concatenate([rng.uniform(-700, 700, 100000), rng.uniform(-1, 1, 100000), [0.0, -0.0, 700.0, -700.0]])
    e, _ = _rom_elementary("exp", x)
    want = np.array([math.exp(v) for v in x])
    assert np.all(abs(e - want) <= np.spacing(want))
    y = np.concatenate([np.exp(rng.uniform(-700, 700, 100000)), rng.uniform(0.5, 2, 100000), [1.0, 2.3e-308, 1.7e308]])
    lg, _ = _rom_elementary("log", y)
    want = np.array([math.log(v) for v in y])
    assert np.all(abs(lg - want) <= np.spacing(abs(want)) + (want == 0))
    with pytest.raises(ValueError, match="name"):
        _rom_elementary("tan", r)


def test_the_module_holds_no_fused_multiply_add():
    # The evaluation's loops are built for AVX-512, AVX2 and the baseline; they give the same bits
    # only if no product is fused into a sum in any of them.
    import re
    import shutil
    import subprocess

    import EOBRun_module

    objdump = shutil.which("objdump")
    if objdump is None:
        pytest.skip("objdump is not installed")
    code = subprocess.run([objdump, "-d", "--no-show-raw-insn", EOBRun_module.__file__], capture_output=True,
                          text=True, check=True).stdout
    assert not re.findall(r"\bvfn?m(?:add|sub)\w*", code)


def test_threads_give_the_same_results(data):
    from concurrent.futures import ThreadPoolExecutor

    f = F_LOWER + DF * np.arange(3000)
    points = [dict(POINT, spin1z=s, mass1=m) for s in (-0.2, 0.0, 0.25) for m in (16.0, 22.0, 27.0)] * 4

    def one(p):
        w = rom.generate(**p, f_lower=F_LOWER, frequencies=f, data=data)
        return w.hp, w.hc, w.modes[(2, -2)]

    serial = [one(p) for p in points]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(one, points))
    for a, b in zip(serial, threaded):
        for x, y in zip(a, b):
            np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize(
    "frequencies", [[30.0, 30.0], [40.0, 30.0], [-1.0, 30.0], [[30.0]], [30.0, np.nan], ["30", "40"], [30 + 1j]]
)
def test_bad_frequencies(data, frequencies):
    with pytest.raises((ValueError, TypeError), match="frequencies"):
        rom.generate(**POINT, f_lower=F_LOWER, frequencies=frequencies, data=data)


def test_missing_data_says_how_to_build(tmp_path, monkeypatch):
    monkeypatch.setenv(rom.DATA_ENV, str(tmp_path / "nowhere"))
    with pytest.raises(FileNotFoundError, match="quorvelins-rom build"):
        rom.generate(**POINT, f_lower=F_LOWER, frequencies=[30.0])
    monkeypatch.delenv(rom.DATA_ENV)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    assert rom.data_path() == str(tmp_path / "quorvelins" / rom.DEFAULT_FILE)


def test_smooth_along_a_scan(data):
    # The phase at fixed frequencies along a spin scan: no jump (largest second difference
    # within ten times the median), also across grid points of the data.
    f = np.array([25.0, 60.0, 150.0, 300.0])
    scan = np.linspace(-0.29, 0.29, 41)
    phase = np.array(
        [
            np.angle(rom.generate(**dict(POINT, spin1z=s), f_lower=F_LOWER, frequencies=f, data=data).modes[(2, -2)])
            for s in scan
        ]
    )
    d2 = np.abs(np.diff(np.unwrap(phase, axis=0), 2, axis=0))
    assert np.all(d2.max(axis=0) <= 10 * np.median(d2, axis=0))


def test_provenance_and_command_line(data, tmp_path, capsys):
    i = rom.info(data)
    assert i["design"]["n_q"] == DESIGN["n_q"] and i["training_runs"] == 125
    assert {"package_version", "git_commit", "model_settings", "reduced_basis"} <= set(i)
    assert rom_build.main(["info", "--data", data]) == 0
    assert json.loads(capsys.readouterr().out)["q_max"] == DESIGN["q_max"]
    out = tmp_path / "v.json"
    assert rom_build.main(["validate", "--data", data, "--points", "3", "--processes", "1", "--json", str(out)]) == 0
    assert "| all | 3 |" in capsys.readouterr().out
    assert all(r["mismatch"] < 1e-3 for r in json.loads(out.read_text()))
    assert rom_build.main(["info", "--data", str(tmp_path / "none.npz")]) == 1
    assert "quorvelins-rom build" in capsys.readouterr().err
    flags = [f"--{k.replace('_', '-')}={v}" for k, v in dict(DESIGN, n_q=4, n_chi=4).items()]
    assert rom_build.main(["build", "--output", str(tmp_path), "--threads", "2", *flags]) == 0
    assert rom.info(str(tmp_path))["training_runs"] == 64
    assert rom_build.main(["build", "--output", str(tmp_path), "--n-q", "2"]) == 1
    assert "at least 4 points" in capsys.readouterr().err


def test_bilby_relative_binning_and_multibanding(data):
    qvb = pytest.importorskip("quorvelins.bilby")
    grid = np.arange(0, 1024.25, 0.25)
    args = dict(minimum_frequency=20.0, reference_frequency=30.0, rom_data=data)
    p = dict(mass_1=22.0, mass_2=14.0, chi_1=0.1, chi_2=0.0, luminosity_distance=400.0, theta_jn=0.3, phase=0.7)
    full = qvb.rom_binary_black_hole_relative_binning(grid, **p, **args, fiducial=1, frequency_bin_edges=grid[::97])
    edges = grid[100::97]
    binned = qvb.rom_binary_black_hole_relative_binning(grid, **p, **args, fiducial=0, frequency_bin_edges=edges)
    banded = qvb.rom_binary_black_hole(grid, **p, **args, frequencies=edges)
    assert len(full["plus"]) == len(grid) and np.all(full["plus"][grid < 20] == 0)
    for out in (binned, banded):
        np.testing.assert_allclose(out["plus"], full["plus"][100::97], rtol=1e-12)
        np.testing.assert_allclose(out["cross"], full["cross"][100::97], rtol=1e-12)
    assert qvb.rom_binary_black_hole(grid, **dict(p, chi_1=0.9), **args) is None
    with pytest.raises(ValueError, match="spin1z"):
        qvb.rom_binary_black_hole(grid, **dict(p, chi_1=0.9), **args, catch_waveform_errors=False)


def test_pycbc_plugins(data):
    from importlib.metadata import entry_points

    qvp = pytest.importorskip("quorvelins.pycbc")
    for group, func in (("fd", qvp.rom_fd_waveform), ("fd_sequence", qvp.rom_fd_sequence)):
        (ep,) = [e for e in entry_points(group=f"pycbc.waveform.{group}") if e.name == qvp.ROM_APPROXIMANT]
        assert ep.load() is func
    params = dict(mass1=14.0, mass2=22.0, spin1z=-0.11, spin2z=0.17, f_lower=20.0, f_ref=0, lambda1=None, rom_data=data)
    points = np.array([25.0, 50.0, 100.0])
    hp, hc = qvp.rom_fd_sequence(**params, sample_points=points)
    w = rom.generate(mass1=22.0, mass2=14.0, spin1z=0.17, spin2z=-0.11, f_lower=20.0, frequencies=points, data=data)
    np.testing.assert_array_equal(hp, w.hp)
    gp, _ = qvp.rom_fd_waveform(**params, delta_f=0.5, f_final=100.0)
    np.testing.assert_allclose(np.asarray(gp)[[50, 100, 200]], w.hp, rtol=1e-12)
    with pytest.raises(TypeError, match="sample_points"):
        qvp.rom_fd_sequence(**params)


def test_a_dask_cluster_builds_the_same_data(data, tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=":0") as c:
        path = rom_build.build(rom_build.Design(**DESIGN), output=str(tmp_path), client=c.scheduler_address)
    assert path == str(tmp_path / rom.DEFAULT_FILE)
    with np.load(path) as a, np.load(data) as b:
        assert all(np.array_equal(a[k], b[k]) for k in a.files if k != "provenance")


def test_generate_fd_by_the_reduced_model(data, monkeypatch):
    monkeypatch.setenv(rom.DATA_ENV, data)
    p = dict(POINT, f_lower=F_LOWER, f_ref=F_REF)
    grid = qv.generate_fd(**p, delta_f=0.5, method="rom")
    m_s = (POINT["mass1"] + POINT["mass2"]) * qv.generate.MSUN_S
    assert grid.f[-1] == 2.0 ** math.ceil(math.log2(rom.PAST_RINGDOWN / m_s)) and grid.delta_f == 0.5
    np.testing.assert_array_equal(grid.hp, rom.generate(**p, frequencies=grid.f).hp)
    some = qv.generate_fd(**p, frequencies=[25.0, 50.0, 400.0], f_max=100.0, method="rom")
    np.testing.assert_array_equal(some.hc[:2], grid.hc[[50, 100]])
    assert some.hc[2] == 0 and some.modes[(2, -2)][2] == 0
    for extra in (dict(mode_array=[(2, 2), (3, 3)]), dict(lambda2=300.0), dict(use_flm="SSNLO")):
        with pytest.raises(ValueError, match="method='rom'"):
            qv.generate_fd(**p, **extra, delta_f=0.5, method="rom")


def test_a_file_rebuilt_in_place_is_read_anew_and_replaces_the_old_data(data, tmp_path, monkeypatch):
    import os
    import shutil

    path = str(tmp_path / "rom.npz")
    shutil.copyfile(data, path)
    monkeypatch.setattr(rom, "_LOOK_AGAIN_S", 0.0)
    first = rom.load(path)
    for later in (1, 2):
        st = os.stat(path)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + later * 10**9))
        assert rom.load(path) is not first
    assert [k for k in rom._cache if k[0] == path] == [(path, os.stat(path).st_mtime)]

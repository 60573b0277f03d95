"""pycbc's waveform-plugin interface: its numpy core and the installed entry points (pycbc is not installed)."""

import sys
import types
from importlib.metadata import entry_points

import numpy as np
import pytest
import quorvelins as qv
import quorvelins.pycbc as qvp

# Parameters as pycbc hands them to a plugin: its own settings and neutral values besides the binary's.
PYCBC = dict(
    approximant="QuorvelinS",
    mass1=29.0,
    mass2=36.0,
    spin1x=0.0,
    spin1y=0.0,
    spin1z=-0.2,
    spin2x=0.0,
    spin2y=0.0,
    spin2z=0.4,
    eccentricity=0.0,
    lambda1=None,
    lambda2=None,
    distance=300.0,
    inclination=0.8,
    coa_phase=0.6,
    long_asc_nodes=0.0,
    f_lower=20.0,
    f_ref=0,
    phase_order=-1,
    spin_order=-1,
    amplitude_order=-1,
    mode_array=None,
    numrel_data="",
)
FRONT = dict(
    mass1=29.0, mass2=36.0, spin1z=-0.2, spin2z=0.4, distance=300.0, inclination=0.8, coa_phase=0.6, f_lower=20.0
)


@pytest.mark.parametrize(
    "group, func",
    [
        ("pycbc.waveform.td", "td_waveform"),
        ("pycbc.waveform.fd", "fd_waveform"),
        ("pycbc.waveform.length", "length_in_time"),
    ],
)
def test_the_plugins_are_registered_under_pycbcs_entry_point_groups(group, func):
    found = [ep for ep in entry_points(group=group) if ep.name == qvp.APPROXIMANT]
    assert len(found) == 1 and found[0].value == f"quorvelins.pycbc:{func}"
    assert found[0].load() is getattr(qvp, func)


def test_the_numpy_core_is_the_analyst_front_with_pycbcs_names_and_neutral_values():
    assert "pycbc" not in sys.modules
    hp, hc = qvp.td_waveform(**PYCBC, delta_t=1 / 2048)
    w = qv.generate_td(**FRONT, delta_t=1 / 2048)
    np.testing.assert_array_equal(hp, w.hp)
    np.testing.assert_array_equal(hc, w.hc)
    hp, hc = qvp.fd_waveform(**PYCBC, delta_f=0.25, f_final=0)
    w = qv.generate_fd(**FRONT, delta_f=0.25)
    np.testing.assert_array_equal(hp, w.hp)
    np.testing.assert_array_equal(hc, w.hc)
    w = qvp.fd_strain(
        **dict(PYCBC, f_ref=30.0, lambda1=0.0, mode_array=[(2, 2), (3, 3)], use_flm="HM"), delta_f=0.25, f_final=512.0
    )
    ref = qv.generate_fd(**FRONT, f_ref=30.0, mode_array=[(2, 2), (3, 3)], use_flm="HM", delta_f=0.25, f_max=512.0)
    assert w.f[-1] == 512.0
    np.testing.assert_array_equal(w.hp, ref.hp)
    assert qvp.length_in_time(**PYCBC) == qv.duration(29.0, 36.0, spin1z=-0.2, spin2z=0.4, f_lower=20.0)


def test_an_eccentric_orbit_is_the_fronts_with_pycbcs_anomaly():
    ecc = dict(PYCBC, eccentricity=0.1, mean_per_ano=np.pi)
    hp, _ = qvp.td_waveform(**ecc, delta_t=1 / 2048)
    np.testing.assert_array_equal(hp, qv.generate_td(**FRONT, eccentricity=0.1, delta_t=1 / 2048).hp)
    hp, _ = qvp.fd_waveform(**ecc, delta_f=0.25)
    np.testing.assert_array_equal(hp, qv.generate_fd(**FRONT, eccentricity=0.1, delta_f=0.25).hp)
    # pycbc's neutral anomaly 0 is no start at all on a circle.
    hp, _ = qvp.td_waveform(**dict(PYCBC, mean_per_ano=0.0), delta_t=1 / 2048)
    np.testing.assert_array_equal(hp, qv.generate_td(**FRONT, delta_t=1 / 2048).hp)


@pytest.mark.parametrize(
    "change, err, text",
    [
        (dict(spin1x=0.1), ValueError, "spin1x = 0.1 is out of range"),
        (dict(eccentricity=0.05, mean_per_ano=0.0), ValueError, r"mean_per_ano = 0.0 is out of range: .*apastron"),
        (dict(eccentricity=1.2, mean_per_ano=np.pi), ValueError, r"eccentricity = 1.2 is out of range"),
        (dict(eccentricity="0.1", mean_per_ano=np.pi), TypeError, r"eccentricity must be a real number, got str"),
        (dict(delta_t=None), TypeError, "delta_t"),
        (dict(mass2=None), TypeError, "mass2"),
        (dict(f_lower=-1.0), ValueError, "f_lower"),
        (dict(taper="both"), ValueError, r"taper = 'both' is not one of \['start', 'end', 'startend'\]"),
    ],
)
def test_what_the_model_cannot_do_is_refused_by_name(change, err, text):
    with pytest.raises(err, match=text):
        qvp.td_waveform(**dict(PYCBC, delta_t=1 / 2048, **change))


def extrema(x):
    d = np.diff(x)
    return 1 + np.flatnonzero(d[:-1] * d[1:] < 0)


@pytest.mark.parametrize("taper", ["start", "end", "startend", "TAPER_STARTEND"])
def test_taper_is_a_planck_window_up_to_the_second_extremum_as_pycbc_tapers(taper):
    plain = qvp.td_strain(**PYCBC, delta_t=1 / 2048)
    w = qvp.td_strain(**dict(PYCBC, taper=taper), delta_t=1 / 2048)
    np.testing.assert_array_equal(w.t, plain.t)
    start, end = "start" in taper.lower(), "end" in taper.lower()
    for x, ref in [(w.hp, plain.hp), (w.hc, plain.hc)]:
        e = extrema(ref)
        lo, hi = (e[1] if start else 0), (e[-2] if end else len(ref) - 1)
        np.testing.assert_array_equal(x[lo : hi + 1], ref[lo : hi + 1])  # untouched between the tapers
        if start:
            assert x[0] == 0 and np.all(np.abs(x[1 : e[1]]) <= np.abs(ref[1 : e[1]]))
            assert abs(x[1]) < 1e-6 * abs(ref[1])
            # 1 / (exp(z) + 1) with z = 0 halfway: the window is a half there
            mid = e[1] // 2 if e[1] % 2 == 0 else None
            if mid:
                assert x[mid] / ref[mid] == pytest.approx(0.5, abs=1e-12)
        if end:
            assert x[-1] == 0 and np.all(np.abs(x[e[-2] + 1 : -1]) <= np.abs(ref[e[-2] + 1 : -1]))
    # Tapering is the time domain's: the frequency domain is the front's FFT method, unchanged.
    np.testing.assert_array_equal(
        qvp.fd_strain(**dict(PYCBC, taper=taper), delta_f=0.25).hp, qvp.fd_strain(**PYCBC, delta_f=0.25).hp
    )


def test_pycbcs_own_series_when_pycbc_is_importable(monkeypatch):
    # A stand-in for pycbc.types with the constructors' keywords.
    class Series:
        def __init__(self, data, delta_t=None, delta_f=None, epoch=None):
            self.data, self.delta_t, self.delta_f, self.epoch = data, delta_t, delta_f, epoch

    fake = types.ModuleType("pycbc.types")
    fake.TimeSeries = fake.FrequencySeries = Series
    monkeypatch.setitem(sys.modules, "pycbc", types.ModuleType("pycbc"))
    monkeypatch.setitem(sys.modules, "pycbc.types", fake)
    hp, hc = qvp.td_waveform(**PYCBC, delta_t=1 / 2048)
    w = qv.generate_td(**FRONT, delta_t=1 / 2048)
    assert hp.delta_t == 1 / 2048 and hp.epoch == w.t[0] < 0 and hc.epoch == w.t[0]
    np.testing.assert_array_equal(hc.data, w.hc)
    hp, _ = qvp.fd_waveform(**PYCBC, delta_f=0.25)
    assert hp.delta_f == 0.25 and hp.epoch is None

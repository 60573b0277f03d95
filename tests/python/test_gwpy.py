"""Waveform.to_gwpy: gwpy series with strain units, the grid and the merger's GPS time."""

import numpy as np
import pytest
import quorvelins as qv

gwpy = pytest.importorskip("gwpy")
import astropy.units as u  # noqa: E402  (gwpy brings astropy)

GPS = 1126259462.4
BBH = dict(mass1=36.0, mass2=29.0, spin1z=0.3, f_lower=20.0, distance=400.0)


def test_time_series_start_at_the_first_sample_with_the_merger_at_the_epoch():
    w = qv.generate_td(**BBH, delta_t=1 / 4096)
    hp, hc = w.to_gwpy(epoch=GPS)
    assert hp.unit == u.Unit("strain") and hp.dt.value == 1 / 4096 and len(hp) == len(w.t)
    assert hp.t0.value == pytest.approx(GPS + w.t[0], abs=1e-7)
    merger = int(np.nonzero(w.t == 0.0)[0][0])
    assert hp.times[merger].value == pytest.approx(GPS, abs=1e-6)
    np.testing.assert_array_equal(hc.value, w.hc)
    assert w.to_gwpy()[0].t0.value == w.t[0]  # no epoch: seconds from the merger


def test_frequency_series_in_strain_per_hertz_from_zero():
    w = qv.generate_fd(**BBH, delta_f=0.5, f_max=512.0)
    hp, hc = w.to_gwpy(epoch=GPS)
    assert hp.unit == u.Unit("strain") / u.Hz and hp.f0.value == 0.0 and hp.df.value == 0.5
    assert hp.frequencies[-1].value == 512.0 and hp.epoch.gps == pytest.approx(GPS)
    np.testing.assert_array_equal(hp.value, w.hp)


def test_geometric_units_and_uneven_grids_are_refused(fast):
    with pytest.raises(ValueError, match="geometric units"):
        qv.waveform(1.0, 1.0, **fast).to_gwpy()
    physical = dict(fast, use_geometric_units=0, initial_frequency=20.0, interp_uniform_grid=0)
    with pytest.raises(ValueError, match="uniform grid"):
        qv.waveform(60.0, 1.0, **physical).to_gwpy()


@pytest.mark.parametrize(
    "epoch, exc, message",
    [
        (float("nan"), ValueError, r"epoch = nan is out of range: allowed finite s \(GPS\)"),
        (float("inf"), ValueError, r"epoch = inf is out of range"),
        ("abc", TypeError, r"epoch must be a real number, got str 'abc'"),
    ],
)
def test_an_epoch_that_is_no_gps_time_is_named(epoch, exc, message):
    w = qv.generate_td(**BBH, delta_t=1 / 1024)
    with pytest.raises(exc, match=message):
        w.to_gwpy(epoch=epoch)

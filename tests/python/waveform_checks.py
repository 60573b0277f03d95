"""Bitwise comparison of waveforms, for tests of batches, banks and their files; and the
GW150914-like signal the bilby tests inject."""

import numpy as np


def _same_value(a, b, where):
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), where
        for k in a:
            _same_value(a[k], b[k], f"{where}[{k!r}]")
    elif isinstance(a, (tuple, list)) and any(isinstance(x, np.ndarray) for x in a):
        assert type(a) is type(b) and len(a) == len(b), where
        for j, (x, y) in enumerate(zip(a, b)):
            _same_value(x, y, f"{where}[{j}]")
    elif isinstance(a, np.ndarray):
        assert isinstance(b, np.ndarray) and a.dtype == b.dtype, where
        np.testing.assert_array_equal(a, b, err_msg=where)
    else:
        assert a == b and type(a) is type(b), f"{where}: {a!r} != {b!r}"


def assert_same(a, b):
    """Same waveform, bit for bit, every field; or the same error (type and message)."""
    if isinstance(a, BaseException):
        assert type(b) is type(a) and str(b) == str(a), (a, b)
        return
    for name in (
        "domain",
        "t",
        "f",
        "hp",
        "hc",
        "modes",
        "dynamics",
        "merger_time",
        "params",
        "eob_params",
        "encounter",
    ):
        _same_value(getattr(a, name), getattr(b, name), name)


def assert_all_same(xs, ys):
    assert len(xs) == len(ys)
    for x, y in zip(xs, ys):
        assert_same(x, y)


# A GW150914-like binary in bilby's parameters, as the bilby tests inject it.
GW150914_LIKE = dict(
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

"""Property-based pass over the dictionary interface (hypothesis).

Any dictionary either gives a result or one of the interface's own errors
(TypeError, ValueError, KeyError, QuorvelinSError) with a message; it never
crashes, never leaves a Python error pending (which would surface as a
SystemError), and a result it gives is finite. The default profile is short
and derandomized, so that CI sees the same examples every time; set
HYPOTHESIS_PROFILE=long for a longer random search.
"""

import math
import os
import warnings

import EOBRun_module as eob
import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

settings.register_profile(
    "default",
    derandomize=True,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)
settings.register_profile(
    "long",
    max_examples=20000,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "default"))

CLEAR_ERRORS = (TypeError, ValueError, KeyError, eob.QuorvelinSError)

FLOAT_KEYS = [
    "M", "q", "chi1", "chi2", "Lambda1", "Lambda2", "r0", "initial_frequency", "ecc", "r_hyp", "H_hyp", "j_hyp",
    "pGSF_tidal", "dt_merger_interp", "dt_interp", "dt", "srate_interp", "srate", "alpha_sigmoid_Newt",
    "delta_t0_sigmoid_Newt", "alpha_sigmoid_NQC", "delta_t0_sigmoid_NQC", "distance", "inclination", "polarization",
    "coalescence_angle", "postadiabatic_dynamics_rmin", "compute_LR_guess", "compute_LSO_guess", "ode_abstol",
    "ode_reltol", "ode_tmax", "ode_stop_radius", "df", "C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2",
]  # fmt: skip
INT_KEYS = [
    "ecc_freq", "ecc_ics", "use_geometric_units", "use_spins", "use_tidal", "use_tidal_gravitomagnetic",
    "use_lambda234_fits", "use_speedytail", "interp_uniform_grid", "size", "ringdown_extend_array",
    "compute_ringdown", "postadiabatic_dynamics", "postadiabatic_dynamics_N", "postadiabatic_dynamics_size",
    "postadiabatic_dynamics_stop", "centrifugal_radius", "use_flm", "nqc", "nqc_coefs_flx", "nqc_coefs_hlm",
    "compute_LR", "compute_LSO", "output_hpc", "output_multipoles", "output_dynamics", "output_nqc",
    "output_nqc_coefs", "output_ringdown", "ode_timestep", "ode_integrator", "ode_stop_afterNdt", "domain", "arg_out",
]  # fmt: skip
LIST_KEYS = ["use_mode_lm", "output_lm"]
KEYS = FLOAT_KEYS + INT_KEYS + LIST_KEYS + ["chi_1", "Q", "inital_frequency"]

# Anything a caller might put in a dictionary, edge values included.
anything = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.sampled_from([0, 1, -1, 2**31 - 1, 2**31, -(2**31) - 1, 2**32 + 1, 2**63, 2**64]),
    st.booleans(),
    st.none(),
    st.text(max_size=3),
    st.binary(max_size=2),
    st.lists(st.integers(min_value=-(2**66), max_value=2**66), max_size=3),
    st.lists(st.floats(), max_size=2),
)


def check_clear(exc):
    assert isinstance(exc, CLEAR_ERRORS), repr(exc)
    assert str(exc), "an error without a message"


@given(st.dictionaries(st.sampled_from(KEYS), anything, max_size=6))
def test_any_dictionary_gives_parameters_or_a_clear_error(extra):
    d = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0}
    d.update(extra)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            eob.model.Parameters(d)
        except Exception as e:  # noqa: BLE001 - the property is about which exceptions
            check_clear(e)


# Runs: mostly sensible values of the keys a quick run reads, with the
# occasional bad one, so that both the results and the refusals are seen.
def sensible_or(strategy, *bad):
    return st.one_of(strategy, strategy, strategy, st.sampled_from(bad))


run_keys = st.fixed_dictionaries(
    {},
    optional={
        "q": sensible_or(st.floats(1.0, 8.0), 0.5, math.nan),
        "chi1": sensible_or(st.floats(-0.9, 0.9), 1.5, math.inf),
        "chi2": st.floats(-0.9, 0.9),
        "initial_frequency": sensible_or(st.floats(0.004, 0.02), 0.0, 1e-300),
        "inclination": sensible_or(st.floats(-7.0, 7.0), math.nan),
        "coalescence_angle": st.floats(-7.0, 7.0),
        "use_mode_lm": sensible_or(
            st.lists(st.integers(0, 34), min_size=1, max_size=4, unique=True), [2**40], [35], [1, 1]
        ),
        "interp_uniform_grid": st.sampled_from([0, 1]),
        "dt_interp": sensible_or(st.floats(0.1, 5.0), 1e-9, -1.0),
        "ringdown_extend_array": sensible_or(st.integers(0, 2000), -1, 2**40),
        "domain": st.sampled_from([0, 0, 1]),
        "df": sensible_or(st.floats(0.001, 0.01), 1e-12),
        "srate_interp": st.floats(0.5, 2.0),
        "output_lm": st.lists(st.integers(-1, 34), max_size=2),
        "chi_1": st.floats(-1.0, 1.0),
    },
)


@settings(max_examples=int(os.environ.get("QV_HYPOTHESIS_RUNS", "25")))
@given(extra=run_keys)
def test_runs_give_finite_waveforms_or_a_clear_error(extra, fast):
    d = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0, **fast}
    d.update(extra)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            out = eob.EOBRunPy(d)
        except Exception as e:  # noqa: BLE001
            check_clear(e)
            return
    assert len(out) in (3, 5)
    n = len(out[0])
    assert n > 0 and all(len(a) == n for a in out[1:])
    assert all(np.all(np.isfinite(a)) for a in out), "a run returned non-finite numbers"

"""The manual's table of the dictionary keys (EOBRun_module._parameter_docs) says what the code does."""

import EOBRun_module as eob
import pytest
from quorvelins import options

DOCS = {e["key"]: e for e in eob._parameter_docs()}
BASE = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0}
PHYSICAL = {"use_geometric_units": 0, "M": 60.0, "initial_frequency": 20.0}
# The keys that bring a bound into force where it holds only in some runs.
CONTEXT = {
    "M": PHYSICAL,
    "distance": PHYSICAL,
    "srate": PHYSICAL,
    "srate_interp": PHYSICAL,
    "pGSF_tidal": {"Lambda1": 400.0, "Lambda2": 400.0},
    "H_hyp": {"r_hyp": 100.0, "j_hyp": 4.0},
    "r_hyp": {"H_hyp": 1.01, "j_hyp": 4.0},
}


def test_every_key_of_the_dictionary_has_one_entry_with_a_meaning():
    keys = [e["key"] for e in eob._parameter_docs()]
    assert len(keys) == len(set(keys))
    assert set(keys) == set(options.DICT_KEYS) | {"arg_out"}
    assert set(options.MODEL_OPTIONS) <= set(keys)
    assert all(e["meaning"] for e in DOCS.values())
    # Both default sets are read from the record, not written into the table.
    assert DOCS["use_flm"]["default_bbh"] == options.OPTIONS["use_flm"]["HM"]
    assert DOCS["use_flm"]["default_bns"] == options.OPTIONS["use_flm"]["SSNLO"]


def _outside(e, side):
    bound = e[side]
    if e["kind"] == "int":
        return int(bound) - 1 if side == "low" else int(bound) + 1
    if e[f"{side}_open"]:
        return bound
    step = 1e-9 * max(1.0, abs(bound))
    return bound - step if side == "low" else bound + step


BOUNDS = [(key, side) for key, e in DOCS.items() for side in ("low", "high") if e[side] is not None]


@pytest.mark.parametrize("key,side", BOUNDS)
def test_each_documented_bound_is_enforced(key, side):
    value = _outside(DOCS[key], side)
    with pytest.raises((eob.QuorvelinSError, ValueError), match=rf"\b{key}\b"):
        eob.EOBRunPy({**BASE, **CONTEXT.get(key, {}), key: value})

import pytest

# A quick configuration that needs no NQC determination.
FAST = {"use_flm": 1, "nqc": 2, "nqc_coefs_flx": 2, "nqc_coefs_hlm": 2, "postadiabatic_dynamics": 0}


@pytest.fixture
def fast():
    return dict(FAST)


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    # Runs write ./data/waveform.txt by default: keep it inside the test's directory.
    monkeypatch.chdir(tmp_path)
    return tmp_path

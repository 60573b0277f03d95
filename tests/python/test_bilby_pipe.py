"""bilby_pipe with the QuorvelinS source models: the example ini through bilby_pipe_generation to a data dump."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("bilby_pipe")

INI = Path(__file__).resolve().parents[2] / "examples" / "bilby_pipe" / "gw150914_like.ini"

# bilby_pipe_generation imports lal (for a resampling this run does not do)
# and bilby's injection checks the signal's length with lalsimulation's chirp
# time; lalsuite ships other waveform models and is not installed. A stand-in
# of those two: an empty lal, and the chirp time from quorvelins.duration.
STAND_IN = {
    "lal.py": "",
    "lalsimulation.py": (
        "import quorvelins\n\n\n"
        "def SimInspiralTaylorF2ReducedSpinChirpTime(f, m1, m2, chi, order):\n"
        "    return quorvelins.duration(m1 / 1.988409870698051e30, m2 / 1.988409870698051e30, f_lower=f)\n"
    ),
}


def test_the_example_ini_runs_bilby_pipe_generation_to_a_data_dump(tmp_path):
    (tmp_path / "stand_in").mkdir()
    for name, text in STAND_IN.items():
        (tmp_path / "stand_in" / name).write_text(text)
    executable = Path(sys.executable).parent / "bilby_pipe_generation"
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "stand_in"), OPENBLAS_NUM_THREADS="1")
    run = subprocess.run(
        [str(executable), str(INI), "--outdir", str(tmp_path / "out")],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=280,
    )
    log = run.stdout + run.stderr
    assert run.returncode == 0, log[-3000:]
    assert (tmp_path / "out" / "data" / "gw150914_like_data_dump.pickle").stat().st_size > 0
    # bilby_pipe's default waveform arguments reached the source model: one note for those that mean nothing here.
    assert "'pn_spin_order': -1" in log and "'waveform_approximant': 'QuorvelinS'" in log
    assert len(re.findall(r"QuorvelinS: .*pn_spin_order.* no meaning for this model", log)) == 1
    # The injection is the model's (H1 and L1), and the relative-binning likelihood was set up on it.
    snrs = [float(x) for x in re.findall(r"optimal SNR = ([0-9.]+)", log)]
    assert len(snrs) == 2 and min(snrs) > 20
    assert float(re.search(r"Fiducial likelihood: ([0-9.]+)", log).group(1)) > 500

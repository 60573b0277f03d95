"""The README's examples run as written."""

import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()


def test_the_readme_python_examples_run_in_order(capsys, tmp_path):
    import matplotlib

    matplotlib.use("Agg")  # the pictures go to files
    blocks = re.findall(r"```python\n(.*?)```", README, re.S)
    assert len(blocks) >= 2
    namespace = {}
    for code in blocks:
        exec(compile(code, "README.md", "exec"), namespace)
    out = capsys.readouterr().out
    assert "s from 20 Hz to merger" in out and "(3, 3)" in out
    assert "log-likelihood ratio at the injection" in out
    assert (tmp_path / "modes.png").stat().st_size > 10000 and (tmp_path / "spectrum.png").stat().st_size > 10000


def test_the_readme_plot_commands_run_from_the_repository_root(tmp_path):
    # The repository root as the README sees it: its environment and examples.
    (tmp_path / ".venv").symlink_to(pathlib.Path(sys.prefix))
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    commands = [line for line in README.splitlines() if line.startswith(".venv/bin/quorvelins-plot")]
    assert len(commands) >= 2
    runs = [subprocess.Popen(shlex.split(line), cwd=tmp_path, stderr=subprocess.PIPE, text=True) for line in commands]
    for line, run in zip(commands, runs):
        _, err = run.communicate()
        assert run.returncode == 0, f"{line}: {err}"
        assert (tmp_path / shlex.split(line)[-1]).stat().st_size > 10000


def test_the_readme_batch_and_bank_example_runs(capsys):
    text = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    (code,) = [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if "qv.bank(" in b]
    exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})  # the bank too: it runs as a script
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "['Waveform', 'Waveform', 'Waveform', 'ValueError']"
    assert re.match(r"3 spin2z = 1.5 is out of range.* 4$", lines[1])
    assert lines[2] == "3 chunk files; 15 waveforms"

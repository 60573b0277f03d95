"""The README's Python examples run as written."""

import pathlib
import re

BLOCKS = re.findall(
    r"```python\n(.*?)```", (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(), re.S
)


def run(code):
    exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})


def test_the_readme_python_example_runs(capsys):
    run(BLOCKS[0])
    out = capsys.readouterr().out
    assert "s from 20 Hz to merger" in out and "(3, 3)" in out


def test_the_readme_batch_and_bank_example_runs(capsys):
    (code,) = [b for b in BLOCKS if "qv.bank(" in b]
    run(code)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "['Waveform', 'Waveform', 'Waveform', 'ValueError']"
    assert re.match(r"3 spin2z = 1.5 is out of range.* 4$", lines[1])
    assert lines[2] == "3 chunk files; 15 waveforms"

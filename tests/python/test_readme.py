"""The README's analyst example runs as written."""

import pathlib
import re


def test_the_readme_python_example_runs(capsys):
    text = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    exec(compile(code, "README.md", "exec"), {})
    out = capsys.readouterr().out
    assert "s from 20 Hz to merger" in out and "(3, 3)" in out

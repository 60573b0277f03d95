"""Pictures: each plot and the command quorvelins-plot render a non-trivial image."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest
import quorvelins as qv

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from quorvelins import plot as qplot  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
BBH = dict(mass1=36.0, mass2=29.0, spin1z=0.3, f_lower=20.0, distance=400.0)


def drawn(path, min_pixels=2000):
    """The picture exists and holds a drawing: enough pixels that are not background."""
    img = matplotlib.image.imread(str(path))
    ink = np.any(np.abs(img[..., :3] - img[0, 0, :3]) > 0.2, axis=-1)
    return img.shape[0] > 200 and img.shape[1] > 300 and int(ink.sum()) > min_pixels


def labels(ax):
    return [line.get_label() for line in ax.get_lines() if not line.get_label().startswith("_")]


@pytest.fixture(scope="module")
def td():
    return qv.generate_td(**BBH, delta_t=1 / 4096, mode_array=[(2, 2), (2, 1), (3, 3)])


@pytest.fixture(scope="module")
def fd():
    return qv.generate_fd(**BBH, delta_f=0.5, f_max=1024.0)


def noise(f):
    asd = np.full(len(f), np.inf)
    band = f >= 10.0
    asd[band] = 1e-23 * np.sqrt((f[band] / 50.0) ** -4 + 1 + (f[band] / 200.0) ** 2)
    return asd


@pytest.mark.parametrize("kind", ["polarizations", "modes", "spectrum", "spectrum+asd", "spectrum+asd pair"])
def test_each_plot_renders(kind, td, fd, tmp_path):
    if kind == "polarizations":
        ax = td.plot()
        assert [line.get_label() for line in ax.get_lines()][:2] == ["$h_+$", "$h_\\times$"]
        assert any(line.get_label() == "merger" and line.get_xdata()[0] == 0.0 for line in ax.get_lines())
    elif kind == "modes":
        top, bottom = td.plot_modes()
        assert labels(top) == ["(2,1)", "(2,2)", "(3,3)"]
        # The (2,2) frequency passes f_lower at the start and rises to the merger.
        f22 = bottom.get_lines()[1].get_ydata()
        assert abs(f22[2] / 20.0 - 1) < 0.02 and np.nanmax(f22) > 150.0
    elif kind == "spectrum":
        ax = fd.plot()
        assert ax.get_xscale() == "log" and len(ax.get_lines()) == 2
    else:
        asd = noise(fd.f) if kind == "spectrum+asd" else (fd.f[20:], noise(fd.f)[20:])
        ax = fd.plot(asd=asd)
        assert ax.get_lines()[-1].get_label() == "ASD"
    out = tmp_path / "picture.png"
    plt.gcf().savefig(out)
    plt.close("all")
    assert drawn(out)


def test_plots_refuse_what_they_cannot_draw(td, fd, fast):
    with pytest.raises(ValueError, match="asd goes with a frequency-domain"):
        td.plot(asd=np.ones(3))
    with pytest.raises(ValueError, match="one value per frequency"):
        fd.plot(asd=np.ones(3))
    with pytest.raises(ValueError, match="multipoles"):
        qv.generate_fd(**BBH, delta_f=0.5).plot_modes()
    # The model's own conventions: its clock (M here), the peak marked, modes keyed by index.
    w = qv.waveform(1.0, 2.0, modes=True, **fast, use_mode_lm=[(2, 2), (3, 3)])
    ax = w.plot()
    assert ax.get_xlabel() == "t [M]" and ax.get_lines()[-1].get_label() == "peak of $|h|$"
    top, _ = w.plot_modes()
    assert labels(top) == ["(2,2)", "(3,3)"]
    plt.close("all")


def test_the_command_draws_a_parameter_file_with_the_program_and_keeps_none_of_its_files(tmp_path):
    script = pathlib.Path(sys.executable).parent / "quorvelins-plot"
    r = subprocess.run(
        [str(script), str(EXAMPLES / "bbh_nonspinning.par"), "-o", "bbh.png"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert r.returncode == 0, r.stderr
    assert drawn(tmp_path / "bbh.png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bbh.png"]


def test_the_commands_parameter_file_errors_are_the_programs(tmp_path, capsys):
    bad = tmp_path / "bad.par"
    bad.write_text('M = 20;\noutput_dir = "./elsewhere";\n')
    assert qplot.main([str(bad), "-o", "bad.png"]) == 1
    assert "unknown parameter/wrong type for M" in capsys.readouterr().err
    assert not (tmp_path / "bad.png").exists() and not (tmp_path / "elsewhere").exists()


@pytest.mark.parametrize(
    "args",
    [
        ["mass1=36", "mass2=29", "spin1z=0.3", "f_lower=20", "use_flm=HM"],
        ["mass1=36", "mass2=29", "f_lower=20", "mode_array=[(2,2),(3,3)]", "--modes"],
        ["mass1=36", "mass2=29", "f_lower=20", "--fd", "--asd", "asd.txt"],
    ],
    ids=["polarizations", "modes", "spectrum"],
)
def test_the_command_draws_keyword_options(args, tmp_path):
    f = np.arange(10.0, 2048.0, 1.0)
    np.savetxt(tmp_path / "asd.txt", np.column_stack([f, noise(f)]))
    assert qplot.main(args + ["-o", "out.png"]) == 0
    assert drawn(tmp_path / "out.png")


@pytest.mark.parametrize(
    "args, text",
    [
        (["mass1=36", "mass2=29", "f_lowr=20"], "did you mean 'f_lower'"),
        (["mass1=36", "mass2=29", "f_lower=2000"], "f_lower = 2000.0 Hz is out of range"),
        (["file.par", "mass1=36"], "not both"),
        (["mass1=36", "--asd", "x.txt"], "--asd goes with --fd"),
        (["missing.par"], "No such file"),
        (["mass1=36", "mass2=29", "f_lower=20", "-o", "."], "-o . is a directory: give the picture's file name"),
        (["mass1=36", "mass2=29", "f_lower=20", "-o", "pictures/"], "-o pictures/ is a directory"),
    ],
)
def test_the_command_names_what_is_wrong(args, text, capsys):
    with pytest.raises(SystemExit) as e:
        qplot.main(args if "-o" in args else args + ["-o", "out.png"])
    assert e.value.code == 2 and text in capsys.readouterr().err
    assert not list(pathlib.Path().iterdir())

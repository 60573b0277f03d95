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


KINDS = ["polarizations", "modes", "spectrum", "spectrum+asd", "spectrum+asd pair"]
KINDS += ["whitened", "qtransform", "detector", "compare td", "compare fd"]
GPS = 1126259462.4


@pytest.mark.parametrize("kind", KINDS)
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
    elif kind.startswith("spectrum"):
        asd = noise(fd.f) if kind == "spectrum+asd" else (fd.f[20:], noise(fd.f)[20:])
        ax = fd.plot(asd=asd)
        assert ax.get_lines()[-1].get_label() == "ASD"
    elif kind == "whitened":
        ax = td.plot_whitened((fd.f, noise(fd.f)))
        assert ax.get_ylabel() == r"whitened strain [$\sigma$ of the noise]" and ax.get_xlim()[1] == td.t[-1]
        assert labels(ax)[0].startswith("$h_+$ (SNR ")
    elif kind == "qtransform":
        ax = td.plot_qtransform(asd=(fd.f, noise(fd.f)))
        (mesh,) = ax.collections
        energy = np.asarray(mesh.get_array()).reshape(len(mesh.get_coordinates()) - 1, -1)
        assert ax.get_yscale() == "log" and energy.max() == 1.0
        assert ax.figure.axes[-1].get_ylabel() == "energy / its peak (whitened)"
        # Whitened, the brightest tile is just before the merger, at a (2,2) frequency of the last cycles.
        freq, time = np.unravel_index(np.argmax(energy), energy.shape)
        coords = mesh.get_coordinates()
        assert -0.1 < coords[freq, time, 0] < 0.02 and 40.0 < coords[freq, time, 1] < 400.0
    elif kind == "detector":
        from bilby.gw.detector import get_empty_interferometer

        ax = td.plot_detector(["H1", "L1"], 1.2, -0.3, 0.5, GPS)
        h1, l1 = ax.get_lines()[:2]
        ifo = get_empty_interferometer("H1")
        fp, fc = (ifo.antenna_response(1.2, -0.3, GPS, 0.5, mode) for mode in ("plus", "cross"))
        np.testing.assert_allclose(h1.get_ydata(), fp * td.hp + fc * td.hc, rtol=1e-12)
        np.testing.assert_allclose(
            h1.get_xdata(), td.t + ifo.time_delay_from_geocenter(1.2, -0.3, GPS), rtol=0, atol=1e-9
        )
        # The two sites are ten light-milliseconds apart.
        assert 0 < abs(h1.get_xdata()[0] - l1.get_xdata()[0]) < 0.0101
        assert h1.get_label().startswith("H1: $F_+$ = ") and ax.get_xlabel() == f"t - {GPS:.3f} [s] (GPS)"
    else:
        w1, w2 = (td, qv.generate_td(**dict(BBH, spin1z=0.25), delta_t=1 / 4096))
        if kind == "compare fd":
            w1, w2 = fd, qv.generate_fd(**dict(BBH, spin1z=0.25), delta_f=0.5, f_max=1024.0)
        ax = qv.plot_compare(w1, w2)
        title = ax.get_title()
        assert title.startswith("match 0.9") and "flat noise from 20 Hz" in title
        # In frequency the title's match is quorvelins.match of the two.
        if kind == "compare fd":
            assert title.startswith(f"match {qv.match(w1, w2, 0.5, f_lower=20.0):.5f}")
        plt.close("all")
        assert qv.plot_compare(w1, w1).get_title().startswith("match 1.00000")
    out = tmp_path / "picture.png"
    plt.gcf().savefig(out)
    plt.close("all")
    assert drawn(out)


def test_the_mode_plot_shows_where_each_multipole_means_something():
    # A binary whose (2,1) amplitude passes through zero just after the merger: its phase jumps by pi there.
    w = qv.generate_td(**dict(BBH, spin2z=-0.1, inclination=0.4), delta_t=1 / 4096, mode_array=[(2, 2), (2, 1), (3, 3)])
    top, bottom = w.plot_modes()
    top.figure.canvas.draw()
    f21 = bottom.get_lines()[0].get_ydata()
    a21 = np.abs(w.modes[(2, 1)])
    assert np.nanmin(f21) > 0 and np.all(np.isnan(f21[a21 < 0.01 * a21.max()]))
    # The frequency axis from 0 to just above the highest ringdown frequency; amplitudes over four decades.
    assert bottom.get_ylim()[0] == 0 and np.nanmax(f21) < bottom.get_ylim()[1] < 1.15 * max(
        np.nanmax(line.get_ydata()) for line in bottom.get_lines() if len(line.get_ydata()) > 2
    )
    peak = np.abs(w.modes[(2, 2)]).max()
    np.testing.assert_allclose(top.get_ylim(), (1e-4 * peak, 2 * peak))
    assert top.get_xlim()[1] < w.t[-1]  # the ringdown's tail below the range is not drawn
    legend = top.get_legend()
    assert legend.get_window_extent().x0 >= top.get_window_extent().x1  # beside the data, not over it
    plt.close("all")


def test_the_whitened_signal_to_noise_ratio_is_the_frequency_domain_one(td):
    # <h, h> = 4 delta_f sum |h~|^2 / S from generate_fd, against the sum of squares of the whitened series.
    fd = qv.generate_fd(**BBH, delta_f=1 / 8, f_max=2048.0)
    asd = noise(fd.f)
    band = np.isfinite(asd) & (fd.f >= 20.0)
    expected = np.sqrt(4 * fd.delta_f * np.sum(np.abs(fd.hp[band]) ** 2 / asd[band] ** 2))
    ax = qv.generate_td(**BBH, delta_t=1 / 4096).plot_whitened((fd.f, asd))
    snr = float(labels(ax)[0].split("SNR ")[1].rstrip(")"))
    assert abs(snr / expected - 1) < 0.02, (snr, expected)
    plt.close("all")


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
    assert "geometric units" in ax.get_ylabel()  # not strain
    top, _ = w.plot_modes()
    assert labels(top) == ["(2,2)", "(3,3)"] and "nu M" in top.get_ylabel()
    plt.close("all")
    # Whitening, detectors and the Q-transform need seconds and strain in time; compare one grid and domain.
    asd = (fd.f, noise(fd.f))
    for call, message in [
        (lambda: w.plot_whitened(asd), "whitened needs seconds and strain: this waveform is in geometric units"),
        (lambda: w.plot_qtransform(), "qtransform needs seconds and strain"),
        (lambda: w.plot_detector("H1", 1.0, 0.2, 0.0, GPS), "detector needs seconds and strain"),
        (lambda: fd.plot_whitened(asd), "whitened needs a time-domain waveform"),
        (lambda: td.plot_whitened(np.ones(3)), "asd must be a pair"),
        (lambda: td.plot_whitened((np.array([1.0, 2.0]), np.ones(2))), "covers none of the waveform's frequencies"),
        (lambda: td.plot_detector("X9", 1.0, 0.2, 0.0, GPS), "ifo = 'X9' is not a detector bilby knows"),
        (lambda: td.plot_detector("H1", 1.0, 2.0, 0.0, GPS), r"dec = 2.0 is out of range"),
        (lambda: qv.plot_compare(td, fd), "compare needs two waveforms of the same domain"),
        (lambda: qv.plot_compare(td, qv.generate_td(**BBH, delta_t=1 / 2048)), "compare needs one delta_t"),
        (lambda: qv.plot_compare(td, w), "w2 is in geometric units"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()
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
        ["mass1=36", "mass2=29", "f_lower=20", "--whitened", "--asd", "asd.txt"],
        ["mass1=36", "mass2=29", "f_lower=20", "--qtransform"],
    ],
    ids=["polarizations", "modes", "spectrum", "whitened", "qtransform"],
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
        (["mass1=36", "--asd", "x.txt"], "--asd goes with --fd, --whitened or --qtransform"),
        (["mass1=36", "--whitened"], "--whitened needs the noise curve: --asd FILE"),
        (["mass1=36", "--whitened", "--qtransform", "--asd", "x.txt"], "give one kind of picture"),
        (["file.par", "--qtransform"], "--qtransform needs key=value options"),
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

"""Banks on Dask's distributed scheduler: bitwise the serial results, HDF5 files, a worker killed mid-bank."""

import importlib
import os
import pathlib
import re
import signal
import socket
import threading
import time

import h5py
import numpy as np
import psutil
import pytest
import quorvelins as qv
from conftest import FAST
from dask.distributed import Client, LocalCluster
from waveform_checks import assert_all_same

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
ENTRIES = [dict(M=1.0, q=1.0 + 0.2 * i, chi1=0.05 * (i % 5), **FAST) for i in range(11)]
ENTRIES[4] = dict(ENTRIES[4], q=0.7)  # refused by the model
TD = dict(mass1=40.0, mass2=25.0, f_lower=20.0, delta_t=1 / 2048, mode_array=[(2, 2), (2, 1), (3, 3)])
FD = dict(mass1=40.0, mass2=25.0, f_lower=20.0, delta_f=0.25, f_max=512.0)
HYPERBOLIC = dict(mass1=40.0, mass2=25.0, energy=1.01, separation=100.0, delta_t=1 / 2048)


@pytest.fixture(scope="module")
def cluster():
    # One cluster for the module (starting one costs seconds): two worker
    # processes of one thread each, the dashboard on a free port.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as c:
        with Client(c) as client:
            yield c, client


def finishing(call, seconds=60):
    """call() in a thread: its result, or its exception raised here; a call still running after
    ``seconds`` fails the test instead of hanging the suite."""
    out = {}

    def run():
        try:
            out["result"] = call()
        except BaseException as e:
            out["error"] = e

    runner = threading.Thread(target=run, daemon=True)
    runner.start()
    runner.join(seconds)
    assert not runner.is_alive(), f"still running after {seconds} s"
    if "error" in out:
        raise out["error"]
    return out["result"]


@pytest.fixture(scope="module")
def serial():
    return qv.batch(ENTRIES, threads=1, errors="return")


def test_a_bank_gives_bitwise_the_serial_results_in_input_order(cluster, serial):
    c, client = cluster
    assert_all_same(serial, qv.bank(ENTRIES, client, chunk_size=3, errors="return"))
    # A scheduler address works as well as a client, a generator as well as a list, chunks on threads
    # too; a bad entry raises after the bank, every result kept.
    with pytest.raises(qv.BatchError, match=r"batch entry 4 \(of 11\) failed: QuorvelinSError: q must be") as e:
        qv.bank(iter(ENTRIES), c.scheduler_address, chunk_size=4, threads=2)
    assert list(e.value.errors) == [4]
    assert_all_same(serial, e.value.results)
    # An entry that is not a dictionary, read late from a generator: named by its index.
    with pytest.raises(TypeError, match=r"batch entry 7 is not a dictionary of keywords: 5 \(int\)"):
        qv.bank(iter(ENTRIES[:7] + [5]), client, chunk_size=2)
    with pytest.raises(TypeError, match="items must be an iterable"):
        qv.bank(None, client)


CASES = [
    ("waveform", [dict(e, modes=True) for e in ENTRIES]),  # multipoles by index, (amplitude, phase), dynamics
    ("td", [dict(TD, mass2=m) for m in (20.0, 25.0, 30.0)] + [dict(TD, spin1z=2.0)]),  # (l, m) multipoles
    ("fd", [dict(FD, mass2=m) for m in (20.0, 25.0, 30.0, 35.0)]),  # complex spectra on f = k delta_f
    # captures and scatters, each saying which, and an encounter left bound (its error)
    ("hyperbolic", [dict(HYPERBOLIC, angular_momentum=j) for j in (3.8, 4.2, 5.0, 5.5)]),
]


@pytest.mark.parametrize("kind, entries", CASES, ids=[c[0] for c in CASES])
def test_output_files_hold_every_waveform_and_reload_equal(cluster, tmp_path, kind, entries):
    _, client = cluster
    serial = qv.batch(entries, kind=kind, threads=1, errors="return")
    files = qv.bank(entries, client, kind=kind, chunk_size=3, output=tmp_path / "bank", errors="return")
    n = (len(entries) + 2) // 3
    assert files == [str(tmp_path / "bank" / f"chunk-{c:06d}.h5") for c in range(n)]
    assert sorted(os.listdir(tmp_path / "bank")) == sorted([os.path.basename(f) for f in files] + ["bank.json"])
    # Each file: one group per entry, named by its index in the bank, its keywords as attributes.
    with h5py.File(files[1], "r") as f:
        assert list(f) == [str(i) for i in range(3, min(6, len(entries)))]
        g = f["3"]
        assert g.attrs["q" if kind == "waveform" else "mass2"] == entries[3]["q" if kind == "waveform" else "mass2"]
        assert ("error" in g) == isinstance(serial[3], Exception)
    assert_all_same(serial, qv.load_bank(tmp_path / "bank"))
    assert_all_same(serial[3:6], qv.load_bank(files[1]))
    with pytest.raises(FileExistsError, match="already holds a bank"):
        qv.bank(entries, client, kind=kind, output=tmp_path / "bank")


def _break_chunk_at(first):
    """On a worker: the chunk starting at entry ``first`` fails as a whole (counting its tries); None restores."""
    m = importlib.import_module("quorvelins.batch")
    m.__dict__.setdefault("real_run_entries", m.run_entries)
    m.tries = 0

    def failing(func, entries, threads, bar=None, first=0):
        if first == broken:
            m.tries += 1
            raise OSError("disk full")
        return m.real_run_entries(func, entries, threads, bar, first)

    broken = first
    m.run_entries = m.real_run_entries if first is None else failing
    return m.tries


@pytest.mark.parametrize("to_disk", [False, True], ids=["memory", "output"])
def test_a_chunk_whose_task_fails_stands_as_its_error_for_each_of_its_entries(cluster, tmp_path, serial, to_disk):
    _, client = cluster
    client.run(_break_chunk_at, 4)
    try:
        output = tmp_path / "bank" if to_disk else None
        with pytest.raises(qv.BatchError, match=r"batch entry 4 \(of 11\) failed: OSError: disk full") as e:
            qv.bank(ENTRIES, client, chunk_size=4, output=output, retries=1)
        tries = sum(client.run(lambda: importlib.import_module("quorvelins.batch").tries).values())
    finally:
        client.run(_break_chunk_at, None)
    assert tries == 2  # the first try and one retry
    assert list(e.value.errors) == [4, 5, 6, 7]
    results = qv.load_bank(output) if to_disk else e.value.results
    expected = serial[:4] + [OSError("disk full")] * 4 + serial[8:]
    assert_all_same(expected, results)


def test_a_bank_that_did_not_finish_does_not_load(tmp_path):
    (tmp_path / "chunk-000000.h5").write_bytes(b"")
    with pytest.raises(FileNotFoundError, match="bank.json is missing"):
        qv.load_bank(tmp_path)


def test_without_a_client_a_bank_starts_and_closes_a_cluster_of_its_own(monkeypatch, serial, capfd):
    # (quorvelins.batch names the function: the module is had by its full name)
    monkeypatch.setattr(importlib.import_module("quorvelins.batch"), "available_cores", lambda: 1)
    before = {p.pid for p in psutil.Process().children(recursive=True)}
    assert_all_same(serial[:3], qv.bank(ENTRIES[:3]))
    assert {p.pid for p in psutil.Process().children(recursive=True)} <= before
    # It says where its dashboard is, and closes without a word of its connections closing.
    err = capfd.readouterr().err
    assert re.fullmatch(r"quorvelins.bank: the Dask dashboard is at http://\S+/status\n", err), err


def test_a_worker_killed_mid_bank_leaves_the_bank_complete_and_bitwise_serial(cluster, serial):
    c, client = cluster
    pids = client.run(os.getpid)
    entries = ENTRIES * 6
    out = {}
    runner = threading.Thread(target=lambda: out.update(r=qv.bank(entries, client, chunk_size=2, errors="return")))
    runner.start()
    # Kill a worker while it computes a chunk of this bank.
    victim = None
    deadline = time.monotonic() + 30
    while victim is None and runner.is_alive() and time.monotonic() < deadline:
        busy = [w for w, keys in client.processing().items() if any("quorvelins-bank" in str(k) for k in keys)]
        victim = busy[0] if busy else time.sleep(0.002)
    assert victim is not None and runner.is_alive(), "the bank ended before a worker could be killed"
    os.kill(pids[victim], signal.SIGKILL)
    runner.join(60)
    assert not runner.is_alive()
    assert_all_same(serial * 6, out["r"])
    # The nanny brings a new worker process up; leave the cluster whole.
    client.wait_for_workers(2, timeout=60)
    assert pids[victim] not in client.run(os.getpid).values()


def test_a_chunk_whose_result_is_lost_with_its_worker_comes_back_complete(cluster, serial, monkeypatch):
    # The worker dies just after the client gathered the chunk's result and
    # before the bank looks at the future: the future says "lost", the result is here.
    import asyncio

    import distributed.client as dc

    c, client = cluster
    pids = client.run(os.getpid)
    real = dc.Client._gather
    state = {"killed": None}

    async def gather_then_kill(self, futures, *args, **kwargs):
        result = await real(self, futures, *args, **kwargs)
        key = futures[0].key if isinstance(futures, list) and futures else None
        if state["killed"] is None and isinstance(key, str) and key.startswith("quorvelins-bank"):
            who = (await self.scheduler.who_has(keys=[key]))[key]
            state["killed"] = who[0]
            os.kill(pids[who[0]], signal.SIGKILL)
            for _ in range(400):
                if futures[0].status == "lost":
                    break
                await asyncio.sleep(0.005)
        return result

    monkeypatch.setattr(dc.Client, "_gather", gather_then_kill)
    try:
        out = finishing(lambda: qv.bank(ENTRIES, client, chunk_size=3, errors="return"))
    finally:
        monkeypatch.undo()
        client.wait_for_workers(2, timeout=60)
    assert state["killed"] is not None
    assert_all_same(serial, out)


def test_a_bank_on_a_client_that_is_not_the_default_one(cluster, serial):
    # Another client, made later, is the process's default and runs its own event loop.
    _, client = cluster
    with LocalCluster(n_workers=0, processes=False, dashboard_address=":0") as other, Client(other) as default:
        assert default.loop is not client.loop
        for _ in range(2):
            assert_all_same(serial, finishing(lambda: qv.bank(ENTRIES, client, chunk_size=1, errors="return")))


def _bank_json(directory):
    import json

    with open(directory / "bank.json") as f:
        return json.load(f)


def test_each_chunk_is_sized_for_the_workers_present_when_it_leaves(tmp_path):
    # One worker at the start, three more once the bank runs (as SLURM jobs
    # start late): the chunks sent after they join are smaller, and they write some.
    import runpy

    script = runpy.run_path(str(EXAMPLES / "cluster_bank.py"))
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0") as c:
        out = tmp_path / "bank"

        def join_late():
            deadline = time.monotonic() + 30
            while not (out / "chunk-000000.h5").exists() and time.monotonic() < deadline:
                time.sleep(0.01)
            c.scale(4)

        joiner = threading.Thread(target=join_late)
        joiner.start()
        argv = ["--scheduler", c.scheduler_address, "--output", str(out), "--entries", "300"]
        assert finishing(lambda: script["main"](argv)) == 0
        joiner.join(30)
    m = _bank_json(out)
    sizes = [ch["count"] for ch in m["chunks"]]
    workers = {ch["worker"] for ch in m["chunks"]}
    assert sum(sizes) == 300 and m["errors"] == 0
    # The first chunks, unmeasured and for one thread, hold 32; later ones a
    # quarter of what is left per thread, down to one entry at the end.
    assert sizes[0] == 32 and sizes[-1] < 8 and len(sizes) > 12
    assert len(workers) >= 2, workers
    w = qv.load_bank(out)
    assert len(w) == 300 and all(isinstance(x, qv.Waveform) for x in w)


def test_the_memory_cap_bounds_a_chunk_once_a_waveform_was_measured(cluster, tmp_path, monkeypatch):
    _, client = cluster
    bank_module = importlib.import_module("quorvelins.bank")
    per_waveform = bank_module._nbytes([qv.generate_td(**TD)])
    monkeypatch.setattr(bank_module, "_CHUNK_BYTES", 2 * per_waveform)
    entries = [dict(TD, mass2=20.0 + 0.5 * i) for i in range(24)]
    qv.bank(entries, client, kind="td", output=tmp_path / "bank")
    sizes = [ch["count"] for ch in _bank_json(tmp_path / "bank")["chunks"]]
    # The first chunks leave before any is measured; once one is, at most two waveforms (a little
    # more than the (2,2)-only bytes of the first measurement).
    assert sum(sizes) == 24 and max(sizes[4:]) <= 2, sizes


def test_files_store_grids_as_start_and_step_and_the_minus_m_modes_as_reflections(cluster, tmp_path):
    _, client = cluster
    entries = [dict(TD, mass2=m) for m in (20.0, 25.0)]
    serial = qv.batch(entries, kind="td", threads=1)
    files = qv.bank(entries, client, kind="td", chunk_size=2, output=tmp_path / "a")
    with h5py.File(files[0], "r") as f:
        g = f["0/waveform"]
        assert "t" not in g and g.attrs["t_step"] == TD["delta_t"]
        assert sorted(g["modes"]) == ["2,1", "2,2", "3,3"]
        assert g["hp"].compression is None
    assert_all_same(serial, qv.load_bank(tmp_path / "a"))
    # modes=False: h+ and hx only, in memory as on disk; compression on request.
    files = qv.bank(entries, client, kind="td", output=tmp_path / "b", modes=False, compression="gzip")
    back = qv.load_bank(tmp_path / "b")
    assert [w.modes for w in back] == [{}, {}]
    np.testing.assert_array_equal(back[1].hc, serial[1].hc)
    with h5py.File(files[0], "r") as f:
        assert f["0/waveform/hp"].compression == "gzip" and f["0/waveform/hp"].shuffle
    assert [w.modes for w in qv.bank(entries, client, kind="td", modes=False)] == [{}, {}]


def test_a_bank_of_the_first_format_still_loads(tmp_path):
    # The first format: the time array and every multipole stored, no identity.
    import json

    w = qv.generate_td(**TD)
    with h5py.File(tmp_path / "chunk-000000.h5", "w") as f:
        f.attrs.update(format=1, kind="td", chunk=0, first=0, count=1)
        g = f.create_group("0", track_order=True).create_group("waveform", track_order=True)
        g.attrs.update(domain="TD", merger_time=w.merger_time, params=json.dumps({"mass1": 40.0}), eob_params="{}")
        g["t"], g["hp"], g["hc"] = w.t, w.hp, w.hc
        m = g.create_group("modes", track_order=True)
        m.attrs["keys"] = "lm"
        for (l, mm), h in w.modes.items():
            m[f"{l},{mm}"] = h
    (tmp_path / "bank.json").write_text(
        json.dumps(
            {
                "format": 1,
                "kind": "td",
                "entries": 1,
                "errors": 0,
                "chunks": [{"file": "chunk-000000.h5", "first": 0, "count": 1, "error": None}],
            }
        )
    )
    (back,) = qv.load_bank(tmp_path)
    np.testing.assert_array_equal(back.t, w.t)
    assert list(back.modes) == list(w.modes) and back.params == {"mass1": 40.0}


@pytest.fixture(scope="module")
def two_banks(cluster, tmp_path_factory):
    _, client = cluster
    root = tmp_path_factory.mktemp("banks")
    for name, entries in (("a", ENTRIES[:6]), ("b", ENTRIES[5:])):
        qv.bank(entries, client, chunk_size=3, output=root / name, errors="return")
    return root


def _copy(src, dst):
    import shutil

    shutil.copytree(src, dst)
    return dst


def _edit_manifest(directory, change):
    import json

    m = _bank_json(directory)
    change(m)
    (directory / "bank.json").write_text(json.dumps(m))


CORRUPT = [
    (
        "a chunk of another bank",
        lambda d, b: os.replace(b / "chunk-000001.h5", d / "chunk-000001.h5"),
        ValueError,
        r"chunk-000001.h5 belongs to another bank .* mixes the files of two banks",
    ),
    (
        "a file outside the bank",
        lambda d, b: _edit_manifest(d, lambda m: m["chunks"][0].update(file="../b/chunk-000000.h5")),
        ValueError,
        r"chunk 0 names the file '../b/chunk-000000.h5', which is not a chunk file of the bank's directory",
    ),
    (
        "an absolute file name",
        lambda d, b: _edit_manifest(d, lambda m: m["chunks"][1].update(file=str(b / "chunk-000000.h5"))),
        ValueError,
        "chunk 1 names the file '/",
    ),
    (
        "a manifest that is not JSON",
        lambda d, b: (d / "bank.json").write_text("{"),
        ValueError,
        r"bank.json is not a bank's manifest",
    ),
    (
        "a chunk file that is not HDF5",
        lambda d, b: (d / "chunk-000001.h5").write_text("text"),
        ValueError,
        r"chunk-000001.h5 is not a bank's chunk file: it is not an HDF5 file",
    ),
]


@pytest.mark.parametrize("name, corrupt, error, message", CORRUPT, ids=[c[0] for c in CORRUPT])
def test_a_directory_that_is_not_one_whole_bank_is_refused_on_load(two_banks, tmp_path, name, corrupt, error, message):
    d = _copy(two_banks / "a", tmp_path / "a")
    qv.load_bank(d)
    corrupt(d, _copy(two_banks / "b", tmp_path / "b"))
    with pytest.raises(error, match=message):
        qv.load_bank(d)


@pytest.mark.parametrize(
    "content, message",
    [(b"not a bank", "is not a bank's chunk file: it is not an HDF5 file"), (None, "is an HDF5 file but not a bank's")],
    ids=["text", "other hdf5"],
)
def test_load_bank_on_a_file_that_is_not_a_bank_names_the_file(tmp_path, content, message):
    path = tmp_path / "other.h5"
    if content is None:
        with h5py.File(path, "w") as f:
            f["x"] = [1.0]
    else:
        path.write_bytes(content)
    with pytest.raises(ValueError, match=f"{path}.*{message}"):
        qv.load_bank(path)
    with pytest.raises(FileNotFoundError, match="missing.h5: no such bank directory or chunk file"):
        qv.load_bank(tmp_path / "missing.h5")


def test_a_directory_is_claimed_by_one_bank_at_a_time(cluster, tmp_path):
    import json

    _, client = cluster
    d = tmp_path / "bank"
    d.mkdir()
    # A running bank's claim (this very process): refused, with or without overwrite, before any work.
    (d / "bank.lock").write_text(json.dumps({"bank": "0" * 32, "host": socket.gethostname(), "pid": os.getpid()}))
    for overwrite in (False, True):
        with pytest.raises(FileExistsError, match=r"is being written by another bank \(bank 0{32}, process"):
            qv.bank(ENTRIES[:2], client, output=d, overwrite=overwrite)
    assert sorted(os.listdir(d)) == ["bank.lock"]
    # The claim of a bank killed on this machine, and the temporary files its workers left:
    # refused as a bank's leftovers, cleared by overwrite=True.
    dead = psutil.Popen(["true"])
    dead.wait()
    (d / "bank.lock").write_text(json.dumps({"bank": "1" * 32, "host": socket.gethostname(), "pid": dead.pid}))
    (d / "chunk-000003.h5.0123abcd.tmp").write_bytes(b"half a chunk")
    with pytest.raises(FileExistsError, match="already holds a bank"):
        qv.bank(ENTRIES[:2], client, output=d)
    files = qv.bank(ENTRIES[:2], client, output=d, overwrite=True)
    assert sorted(os.listdir(d)) == sorted(["bank.json"] + [os.path.basename(f) for f in files])
    assert _bank_json(d)["bank"] != "1" * 32
    # A worker of a bank whose claim went writes no chunk.
    with pytest.raises(RuntimeError, match=r"no longer claimed by this bank \(bank.lock is gone\)"):
        importlib.import_module("quorvelins.bank").write_chunk(
            str(d / "chunk-000009.h5"), "waveform", 9, 0, [], [], "2" * 32
        )
    assert not (d / "chunk-000009.h5").exists()


def test_two_banks_started_together_into_one_directory(cluster, tmp_path):
    _, client = cluster
    d = tmp_path / "bank"
    outcomes = []

    def one(entries):
        try:
            outcomes.append(qv.bank(entries, client, chunk_size=2, output=d, errors="return"))
        except FileExistsError as e:
            outcomes.append(e)

    runners = [threading.Thread(target=one, args=(e,)) for e in (ENTRIES, ENTRIES[::-1])]
    for r in runners:
        r.start()
    for r in runners:
        r.join(60)
    assert not any(r.is_alive() for r in runners)
    assert sorted(type(o).__name__ for o in outcomes) == ["FileExistsError", "list"]
    winner = next(o for o in outcomes if isinstance(o, list))
    loaded = qv.load_bank(d)
    assert len(loaded) == len(ENTRIES) and len(winner) == 6


def test_the_cluster_script_writes_a_slurm_job_that_starts_workers_with_the_environment(capsys):
    pytest.importorskip("dask_jobqueue")
    import runpy

    script = runpy.run_path(str(EXAMPLES / "cluster_bank.py"))
    argv = ["--slurm", "4", "--cores", "6", "--venv", "/home/me/qv/.venv", "--output", "/shared/bank", "--dry-run"]
    with pytest.raises(SystemExit) as e:
        script["main"](argv)
    job = capsys.readouterr().out
    assert e.value.code == 0
    assert "#SBATCH --cpus-per-task=6" in job and "source /home/me/qv/.venv/bin/activate" in job
    assert re.search(r"dask_worker tcp://\S+ .*--nthreads 1 .*--nworkers 6", job), job

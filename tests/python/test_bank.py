"""Banks on Dask's distributed scheduler: bitwise the serial results, HDF5 files, a worker killed mid-bank."""

import importlib
import os
import signal
import threading
import time

import h5py
import psutil
import pytest
import quorvelins as qv
from conftest import FAST
from dask.distributed import Client, LocalCluster
from waveform_checks import assert_all_same

ENTRIES = [dict(M=1.0, q=1.0 + 0.2 * i, chi1=0.05 * (i % 5), **FAST) for i in range(11)]
ENTRIES[4] = dict(ENTRIES[4], q=0.7)  # refused by the model
TD = dict(mass1=40.0, mass2=25.0, f_lower=20.0, delta_t=1 / 2048, mode_array=[(2, 2), (2, 1), (3, 3)])


@pytest.fixture(scope="module")
def cluster():
    # One cluster for the module (starting one costs seconds): two worker
    # processes of one thread each, the dashboard on a free port.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as c:
        with Client(c) as client:
            yield c, client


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


CASES = [
    ("waveform", [dict(e, modes=True) for e in ENTRIES]),  # multipoles by index, (amplitude, phase), dynamics
    ("td", [dict(TD, mass2=m) for m in (20.0, 25.0, 30.0)] + [dict(TD, spin1z=2.0)]),  # (l, m) multipoles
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


def test_without_a_client_a_bank_starts_and_closes_a_cluster_of_its_own(monkeypatch, serial):
    # (quorvelins.batch names the function: the module is had by its full name)
    monkeypatch.setattr(importlib.import_module("quorvelins.batch"), "available_cores", lambda: 1)
    before = {p.pid for p in psutil.Process().children(recursive=True)}
    assert_all_same(serial[:3], qv.bank(ENTRIES[:3]))
    assert {p.pid for p in psutil.Process().children(recursive=True)} <= before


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

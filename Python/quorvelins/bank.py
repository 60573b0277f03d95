"""Template banks on Dask's distributed scheduler, in memory or streamed to HDF5 files.

Needs the ``cluster`` extra (``pip install quorvelins[cluster]``: dask's
distributed scheduler and h5py), imported only when a bank runs or loads.
"""

from __future__ import annotations

import itertools
import json
import math
import os
import re
import time
import uuid
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Tuple, Union

import numpy as np

from . import batch as _batch
from . import options as _opt
from .result import Waveform

__all__ = ["bank", "load_bank", "iter_bank", "local_cluster_shape"]

#: The file that completes a bank written to a directory, and the chunk files' names.
MANIFEST = "bank.json"
_CHUNK_FILE = re.compile(r"chunk-(\d+)\.h5$")
_FORMAT = 1


def chunk_file(chunk: int) -> str:
    return f"chunk-{chunk:06d}.h5"


def local_cluster_shape(cores: int, output: bool = False) -> Tuple[int, int]:
    """Worker processes and threads per process of the LocalCluster a bank starts on ``cores`` cores.

    The runs release the interpreter lock, so the threads of one process run
    them side by side and share its imports and memory; what
    generate_td/generate_fd still do under the lock (a few percent of their
    time, and the hand-overs of the lock) grows with the threads of a
    process, so a process gets two or three threads, whichever leaves fewer
    cores idle (two on a tie): 8 cores 4 x 2, 15 cores 5 x 3.
    A bank written to files (``output``) gets one process per core: h5py
    writes under a lock of its own, a few milliseconds per waveform, which
    would serialise the threads of a process (bench/bench_batch.py).
    """
    if output:
        return max(1, cores), 1
    if cores < 4:
        return 1, max(1, cores)
    threads = min((2, 3), key=lambda t: cores % t)
    return cores // threads, threads


def _connect(client: Any, output: bool):
    """(client, whether the bank owns it, the cluster it started or None)."""
    from dask.distributed import Client, LocalCluster

    if isinstance(client, Client):
        return client, False, None
    if isinstance(client, str):
        return Client(client), True, None
    if client is not None and isinstance(getattr(client, "scheduler_address", None), str):
        return Client(client.scheduler_address), True, None
    if client is not None:
        raise TypeError(
            f"client must be a dask.distributed.Client, a scheduler address or a cluster, got {type(client).__name__}"
        )
    processes, threads = local_cluster_shape(_batch.available_cores(), output)
    cluster = LocalCluster(n_workers=processes, threads_per_worker=threads, processes=True, dashboard_address=":0")
    try:
        return Client(cluster), True, cluster
    except BaseException:
        cluster.close()
        raise


def _slots(client) -> int:
    """Threads of the cluster's workers (1 while none has joined)."""
    workers = client.scheduler_info().get("workers", {})
    return max(1, sum(int(w.get("nthreads", 1)) for w in workers.values()))


# ---- On the worker -------------------------------------------------------------


def run_chunk(
    kind: str, chunk: int, first: int, entries: List[Dict[str, Any]], threads: int, directory: Optional[str]
) -> Any:
    """One chunk on a worker: its results, or, with a directory, its file written and a small receipt."""
    results, failed = _batch.run_entries(_batch.KINDS[kind], entries, threads, first=first)
    if directory is None:
        return results
    path = os.path.join(directory, chunk_file(chunk))
    write_chunk(path, kind, chunk, first, entries, results)
    return {
        "chunk": chunk,
        "file": chunk_file(chunk),
        "first": first,
        "count": len(entries),
        "errors": {i: (type(e).__name__, str(e)) for i, e in failed.items()},
    }


# ---- HDF5 ----------------------------------------------------------------------


def _attr(value: Any) -> Any:
    """An attribute value h5py can store; ``_value`` reads it back."""
    import h5py

    if value is None:
        return h5py.Empty("f8")
    if isinstance(value, (bool, np.bool_)):
        return np.bool_(value)
    if isinstance(value, (str, int, float, complex, np.number)):
        return value
    if isinstance(value, (list, tuple, np.ndarray)):
        a = np.asarray(value)
        if a.dtype.kind not in "biufc":
            raise TypeError(f"a bank cannot store the value {value!r}: numbers, text or lists of numbers only")
        return a
    raise TypeError(f"a bank cannot store the value {value!r} ({type(value).__name__})")


def _value(a: Any) -> Any:
    """The Python value of an attribute: lists for 1-d arrays, lists of tuples (mode pairs) for 2-d ones."""
    import h5py

    if isinstance(a, h5py.Empty):
        return None
    if isinstance(a, np.ndarray):
        if a.ndim == 2:
            return [tuple(row) for row in a.tolist()]
        return a.tolist()
    if isinstance(a, np.generic):
        return a.item()
    return a


def _write_attrs(node, d: Mapping[str, Any]) -> None:
    for k, v in d.items():
        node.attrs[k] = _attr(v)


def _mode_name(key: Any) -> str:
    return ",".join(str(x) for x in key) if isinstance(key, tuple) else str(key)


def _write_series(group, series: Mapping[Any, Any]) -> None:
    """Arrays, or sequences of arrays (the dictionary front's (amplitude, phase)), by key."""
    group.attrs["keys"] = "lm" if any(isinstance(k, tuple) for k in series) else "text"
    for key, v in series.items():
        name = _mode_name(key)
        if isinstance(v, (tuple, list)):
            sub = group.create_group(name, track_order=True)
            sub.attrs["sequence"] = type(v).__name__
            for j, x in enumerate(v):
                sub[str(j)] = x
        else:
            group[name] = v


def _read_series(group) -> Dict[Any, Any]:
    import h5py

    lm = group.attrs["keys"] == "lm"
    out = {}
    for name, node in group.items():  # in the order written (the groups track it)
        key = tuple(int(x) for x in name.split(",")) if lm else str(name)
        if isinstance(node, h5py.Group):
            seq = [node[str(j)][()] for j in range(len(node))]
            out[key] = tuple(seq) if node.attrs["sequence"] == "tuple" else seq
        else:
            out[key] = node[()]
    return out


def _tagged(v: Any) -> Any:
    """JSON-ready, tuples kept apart from lists (mode pairs are tuples)."""
    if isinstance(v, tuple):
        return {"tuple": [_tagged(x) for x in v]}
    if isinstance(v, (list, np.ndarray)):
        return [_tagged(x) for x in list(v)]
    if isinstance(v, dict):
        return {str(k): _tagged(x) for k, x in v.items()}
    return v.item() if isinstance(v, np.generic) else v


def _untagged(text: str) -> Dict[str, Any]:
    return json.loads(text, object_hook=lambda o: tuple(o["tuple"]) if o.keys() == {"tuple"} else o)


def _write_waveform(group, w: Waveform) -> None:
    # params and eob_params as one JSON text each (exact for floats): an
    # HDF5 attribute costs tens of microseconds, a waveform a few milliseconds.
    _write_attrs(
        group,
        {
            "domain": w.domain,
            "merger_time": w.merger_time,
            "params": json.dumps(_tagged(w.params)),
            "eob_params": json.dumps(_tagged(w.eob_params)),
        },
    )
    for name in ("t", "f", "hp", "hc"):
        if getattr(w, name) is not None:
            group[name] = getattr(w, name)
    for name, series in (("modes", w.modes), ("dynamics", w.dynamics)):
        if series:
            _write_series(group.create_group(name, track_order=True), series)


def _read_waveform(group) -> Waveform:
    arrays = {name: group[name][()] for name in ("t", "f", "hp", "hc") if name in group}
    series = {name: _read_series(group[name]) if name in group else {} for name in ("modes", "dynamics")}
    return Waveform(
        group.attrs["domain"],
        **arrays,
        **series,
        merger_time=_value(group.attrs["merger_time"]),
        params=_untagged(group.attrs["params"]),
        eob_params=_untagged(group.attrs["eob_params"]),
    )


def write_chunk(path: str, kind: str, chunk: int, first: int, entries, results) -> None:
    """One HDF5 file per chunk: a group per entry named by its index in the bank, its keywords as
    attributes, and the waveform (group "waveform") or the error (group "error", attributes type and message).

    Written under a temporary name and renamed, so that a worker dying
    mid-write leaves no partial file under the chunk's name.
    """
    import h5py

    tmp = f"{path}.{uuid.uuid4().hex}.tmp"
    try:
        with h5py.File(tmp, "w") as f:
            _write_attrs(f, {"format": _FORMAT, "kind": kind, "chunk": chunk, "first": first, "count": len(entries)})
            for i, (entry, r) in enumerate(zip(entries, results), first):
                g = f.create_group(str(i), track_order=True)
                _write_attrs(g, entry)
                if isinstance(r, BaseException):
                    _write_attrs(g.create_group("error"), {"type": type(r).__name__, "message": str(r)})
                else:
                    _write_waveform(g.create_group("waveform", track_order=True), r)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _exception(type_name: str, message: str) -> Exception:
    """A stored error as an exception: its own class for the package's and the common ones."""
    from EOBRun_module import QuorvelinSError

    known = {c.__name__: c for c in (QuorvelinSError, ValueError, TypeError, KeyError, RuntimeError, OSError)}
    if type_name in known:
        return known[type_name](message)
    return RuntimeError(f"{type_name}: {message}")


def _iter_chunk(path: str) -> Iterator[Union[Waveform, Exception]]:
    import h5py

    with h5py.File(path, "r") as f:
        first, count = int(f.attrs["first"]), int(f.attrs["count"])
        for i in range(first, first + count):
            g = f[str(i)]
            if "error" in g:
                e = g["error"].attrs
                yield _exception(str(e["type"]), str(e["message"]))
            else:
                yield _read_waveform(g["waveform"])


def iter_bank(path: Union[str, os.PathLike]) -> Iterator[Union[Waveform, Exception]]:
    """The waveforms of a bank written with ``output=``, one at a time, in input order.

    ``path`` is the bank's directory or one chunk file. A failed entry
    yields its exception (QuorvelinSError, ValueError, ... as raised; other
    types as RuntimeError naming the type). A directory without the bank's
    ``bank.json`` (a bank that did not finish) is a FileNotFoundError.
    """
    path = os.fspath(path)
    if not os.path.isdir(path):
        yield from _iter_chunk(path)
        return
    manifest = os.path.join(path, MANIFEST)
    if not os.path.exists(manifest):
        raise FileNotFoundError(f"{path} holds no complete bank: {MANIFEST} is missing (the bank did not finish)")
    with open(manifest) as f:
        m = json.load(f)
    for c in m["chunks"]:
        if c["file"] is None:  # the chunk's task itself failed: its error stands for every entry
            for _ in range(c["count"]):
                yield _exception(*c["error"])
        else:
            yield from _iter_chunk(os.path.join(path, c["file"]))


def load_bank(path: Union[str, os.PathLike]) -> List[Union[Waveform, Exception]]:
    """Every waveform of a bank written with ``output=`` (or of one chunk file ``path``), in input order."""
    return list(iter_bank(path))


def _prepare_output(output: Union[str, os.PathLike], overwrite: bool) -> str:
    directory = os.path.abspath(os.fspath(output))
    os.makedirs(directory, exist_ok=True)
    old = [n for n in os.listdir(directory) if _CHUNK_FILE.match(n) or n == MANIFEST]
    if old and not overwrite:
        raise FileExistsError(
            f"output = {directory!r} already holds a bank ({len(old)} files such as {sorted(old)[0]}): "
            "give another directory or overwrite=True"
        )
    for n in old:
        os.remove(os.path.join(directory, n))
    return directory


# ---- On the client ---------------------------------------------------------------


def _check_count(name: str, value: Any, low: int = 0) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < low:
        raise ValueError(f"{name} = {value!r} is out of range: allowed an integer >= {low}")
    return value


@_opt.strict_keywords()
def bank(
    items: Iterable[Mapping[str, Any]],
    client: Any = None,
    *,
    kind: str = "waveform",
    chunk_size: Optional[int] = None,
    output: Union[str, os.PathLike, None] = None,
    threads: int = 1,
    retries: int = 2,
    progress: Union[bool, str] = False,
    errors: str = "raise",
    overwrite: bool = False,
) -> List[Any]:
    """``batch`` on Dask's distributed scheduler: many waveforms over the workers of a cluster.

    ``items`` and ``kind`` as for ``batch`` (a generator is read lazily,
    chunk by chunk). ``client``: a ``dask.distributed.Client``, a scheduler
    address (``"tcp://host:8786"``) or a cluster object; by default a
    ``LocalCluster`` sized to this machine (``local_cluster_shape``), closed
    when the bank is done.

    The entries travel in chunks of ``chunk_size`` (default: about four
    chunks per worker thread, at most 256 entries; 64 for a generator); each
    chunk runs as one task, the thread batch with ``threads`` threads
    (default 1: a worker runs as many chunks side by side as it has threads).
    At most twice as many chunks as the cluster has threads (counted again
    every second, for workers that join late) are in flight at once.
    Results are bitwise those of serial calls.

    A worker that dies hands its chunks back to the scheduler, which runs
    them on another worker (up to dask's ``distributed.scheduler.allowed-failures``
    times per chunk); ``retries`` re-runs a chunk whose task raised (a
    failed file write, say).

    Without ``output``: the list of results in input order. With ``output``
    a directory (one that the client and every worker see): each chunk is
    written by its worker as ``chunk-NNNNNN.h5`` (NNNNNN the chunk index)
    and only a small receipt comes back, so a bank larger than memory
    streams to disk; ``bank.json`` completes the bank and the return value
    is the list of chunk files; ``load_bank``/``iter_bank`` read them back.
    A directory already holding a bank is a FileExistsError unless
    ``overwrite=True``.

    ``errors`` and ``progress`` as for ``batch``: a failing entry does not
    stop the bank; ``"raise"`` raises a ``BatchError`` after the bank (with
    ``output``, its ``.results`` is the list of files and the failing
    entries are recorded in them), ``"return"`` puts the exception in the
    entry's place.
    """
    _batch.check_choice("kind", kind, list(_batch.KINDS))
    _batch.check_choice("errors", errors, ["raise", "return"])
    func = _batch.KINDS[kind]
    if chunk_size is not None:
        _check_count("chunk_size", chunk_size, 1)
    threads = _check_count("threads", threads, 1)
    retries = _check_count("retries", retries)
    if progress not in (False, None, True, "always"):
        _batch.progress_bar(progress, 0)  # its ValueError
    directory = None if output is None else _prepare_output(output, overwrite)

    client, own_client, cluster = _connect(client, directory is not None)
    futures: Dict[Any, Tuple[int, int, int]] = {}
    bar = None
    try:
        bar = _batch.progress_bar(progress, len(items) if hasattr(items, "__len__") else None)
        from dask.distributed import as_completed

        slots = _slots(client)
        if chunk_size is None:
            chunk_size = min(256, max(1, math.ceil(len(items) / (4 * slots)))) if hasattr(items, "__len__") else 64
        source = iter(items)
        token = uuid.uuid4().hex[:8]
        chunk_count = itertools.count()
        total = 0

        def submit() -> bool:
            nonlocal total
            entries = [dict(p) for p in itertools.islice(source, chunk_size)]
            if not entries:
                return False
            _batch.check_entries(func, entries, total)
            c = next(chunk_count)
            fut = client.submit(
                run_chunk,
                kind,
                c,
                total,
                entries,
                threads,
                directory,
                key=f"quorvelins-bank-{token}-{c}",
                retries=retries,
            )
            futures[fut] = (c, total, len(entries))
            total += len(entries)
            done.add(fut)
            return True

        # Twice as many chunks in flight as the cluster has threads, counted
        # again now and then: workers of an adaptive cluster join late.
        counted = time.monotonic()

        def fill() -> None:
            nonlocal slots, counted
            if time.monotonic() - counted > 1.0:
                slots, counted = _slots(client), time.monotonic()
            while len(futures) < 2 * slots and submit():
                pass

        # Results are gathered in the background as chunks finish.
        done = as_completed(with_results=True, raise_errors=False)
        fill()
        chunks: Dict[int, Any] = {}
        failed: Dict[int, BaseException] = {}
        for fut, out in done:
            c, first, count = futures.pop(fut)
            if fut.status == "finished":
                if directory is None:
                    failed.update({first + i: r for i, r in enumerate(out) if isinstance(r, BaseException)})
                else:
                    failed.update({int(i): _exception(*e) for i, e in out["errors"].items()})
            else:  # the task itself failed (its retries spent, or a worker killed too often)
                try:
                    e = fut.exception()
                except BaseException as cancelled:  # cancelled from outside the bank
                    e = cancelled
                out = [e] * count if directory is None else {"chunk": c, "file": None, "first": first, "count": count}
                if directory is not None:
                    out["error"] = (type(e).__name__, str(e))
                failed.update({first + i: e for i in range(count)})
            chunks[c] = out
            fut.release()
            if bar is not None:
                if failed:
                    bar.set_postfix(failed=len(failed), refresh=False)
                bar.update(count)
            fill()
        failed = dict(sorted(failed.items()))
        if directory is None:
            results: List[Any] = [r for c in sorted(chunks) for r in chunks[c]]
        else:
            receipts = [chunks[c] for c in sorted(chunks)]
            manifest = {
                "format": _FORMAT,
                "kind": kind,
                "entries": total,
                "errors": len(failed),
                "chunks": [{k: r.get(k) for k in ("file", "first", "count", "error")} for r in receipts],
            }
            with open(os.path.join(directory, MANIFEST), "w") as f:
                json.dump(manifest, f, indent=1)
            results = [os.path.join(directory, r["file"]) for r in receipts if r["file"] is not None]
    finally:
        if futures:  # interrupted: nothing left running for nobody
            client.cancel(list(futures))
        if bar is not None:
            bar.close()
        if own_client:
            client.close()
        if cluster is not None:
            cluster.close()
    if failed and errors == "raise":
        raise _batch.batch_error(results, failed, total)
    return results
